// The store's start and end: the folder of the table files, the observers, the store's own
// copy of the listener thread's session with the inboxes, the update timer and the advisory
// handler on it, and the per-exchange file-transfer engines.
#include <exception>
#include <memory>
#include <vector>

#include "coreutils/Directories.h"
#include "coreutils/log/QZLogger.h"
#include "messaging/QZMException.h"
#include "tables/ProdTableProtocol.h"
#include "tables/ProdTableServerHooks.h"
#include "tables/ProdTableStore.h"
#include "tables/ProdTableStoreState.h"

namespace qz_core_ns {

using qz_coreutils_ns::QZCriticalSectionLock;

namespace {
constexpr uint32_t kMsgSessionNotInitialised = 10001132;
}  // namespace

detail::ProdTableStoreState& detail::PTState() {
    static auto* state = new ProdTableStoreState();  // the engines and the session may outlive static destruction
    return *state;
}

int32_t PTInit() {
    QZCriticalSectionLock guard(PTLock());
    detail::ProdTableStoreState& state = detail::PTState();
    if (!state.m_bFolderTaken) {
        state.m_folder = qz_coreutils_ns::GetPalvConfigDirectory();
        state.m_bFolderTaken = true;
    }
    return 1;
}

std::string PTGetTableFolder() {
    QZCriticalSectionLock guard(PTLock());
    return detail::PTState().m_folder;
}

int32_t PTAttachToProdTblEventLoop(qz_stream_ns::DOVmSession& session, PTEventCallback observer, int32_t userValue) {
    detail::ProdTableStoreState& state = detail::PTState();
    std::lock_guard<std::mutex> attaching(state.m_attachLock);
    {
        QZCriticalSectionLock guard(PTLock());
        if (state.m_mainObserver != nullptr && state.m_mainObserver != observer) return 0;
        state.m_mainObserver = observer;
        if (state.m_iMainUserValue != 0 && state.m_iMainUserValue != userValue) return 0;
        state.m_iMainUserValue = userValue;
        if (state.m_pSession) return 1;
    }
    if (!session.GetReceiver()) {
        qz_log::QZLogger::Log(qz_log::GetCoreLogger(), qz_log::kSeverityError, kMsgSessionNotInitialised,
                              "PTAttachToProdTblEventLoop: Session is not initialized");
        return 0;
    }
    // The listeners are built outside PTLock() (see m_attachLock); until they are installed
    // below, they find no timer and no session in the state and do nothing.
    auto ownSession = std::make_unique<qz_stream_ns::DOVmSession>(session);
    PTUpdateProdTableTimer* timer = nullptr;
    std::unique_ptr<PTUpdateAdvisoryHandler> advisory;
    PTInbox* inbox = nullptr;
    try {
        timer = new PTUpdateProdTableTimer(*ownSession);
        advisory = std::make_unique<PTUpdateAdvisoryHandler>(*ownSession);
        inbox = new PTInbox(*ownSession, 2, nullptr);
    } catch (const QZMException& e) {
        qz_log::QZLogger::Log(qz_log::GetCoreLogger(), qz_log::kSeverityError, 0, "PTAttachToProdTblEventLoop: %s",
                              e.what().c_str());
        if (timer != nullptr) timer->Close();
        return 0;
    }
    qz_stream_ns::DOVmSubject inboxSubject = inbox->GetSubject();
    QZCriticalSectionLock guard(PTLock());
    state.m_pSession = std::move(ownSession);
    {
        std::lock_guard<std::mutex> timerGuard(state.m_timerLock);
        state.m_pUpdateTimer = timer;
        state.m_pTimerSession = state.m_pSession.get();
    }
    state.m_pAdvisory = std::move(advisory);
    state.m_pInbox = inbox;
    state.m_inboxSubject = inboxSubject;
    return 1;
}

int32_t PTSetEventCallback(PTEventCallback observer, int32_t userValue) {
    QZCriticalSectionLock guard(PTLock());
    detail::PTState().m_preDispatchObserver = observer;
    detail::PTState().m_iPreDispatchUserValue = userValue;
    return 1;
}

int32_t PTAddProdTableInbox(const char* subject, int32_t acceptRepliesOnly) {
    QZCriticalSectionLock guard(PTLock());
    detail::ProdTableStoreState& state = detail::PTState();
    if (!state.m_pSession || subject == nullptr) return 1;
    try {
        state.m_extraInboxes.push_back(new PTInbox(*state.m_pSession, acceptRepliesOnly != 0 ? 3 : 1, subject));
    } catch (const QZMException& e) {
        qz_log::QZLogger::Log(qz_log::GetCoreLogger(), qz_log::kSeverityError, 0, "PTAddProdTableInbox: %s: %s", subject,
                              e.what().c_str());
    }
    return 1;
}

int32_t PTDetachFromProdTblEventLoop() {
    std::vector<PTInbox*> inboxes;
    std::map<int32_t, std::unique_ptr<CQZFTP_Ex>> engines;
    std::unique_ptr<PTUpdateAdvisoryHandler> advisory;
    PTUpdateProdTableTimer* timer = nullptr;
    std::unique_ptr<qz_stream_ns::DOVmSession> session;
    {
        QZCriticalSectionLock guard(PTLock());
        detail::ProdTableStoreState& state = detail::PTState();
        if (!state.m_pSession) return 1;
        inboxes.swap(state.m_extraInboxes);
        if (state.m_pInbox != nullptr) inboxes.push_back(state.m_pInbox);
        state.m_pInbox = nullptr;
        state.m_inboxSubject = qz_stream_ns::DOVmSubject();
        engines.swap(state.m_engines);
        advisory = std::move(state.m_pAdvisory);
        {
            std::lock_guard<std::mutex> timerGuard(state.m_timerLock);
            std::swap(timer, state.m_pUpdateTimer);
            state.m_pTimerSession = nullptr;
        }
        session = std::move(state.m_pSession);
        state.m_mainObserver = nullptr;
        state.m_iMainUserValue = 0;
    }
    // Closed outside the lock: a message or a timer waiting for it is what a close waits for.
    for (PTInbox* inbox : inboxes) {
        inbox->CancelTimer();
        inbox->Close();  // deletes itself
    }
    for (auto& engine : engines) engine.second->Shutdown();
    engines.clear();
    advisory.reset();
    if (timer != nullptr) timer->Close();
    session.reset();
    return 1;
}

int32_t PTShutdown() {
    {
        QZCriticalSectionLock guard(PTLock());
        PTFreeTables();
        detail::ProdTableStoreState& state = detail::PTState();
        state.m_handlers.clear();
        state.m_pendingDownload.reset();
        state.m_bFolderTaken = false;
    }
    // Outside the lock: a time-out being delivered takes it.
    PTCancelRequestTimeoutsOfCallback(&PTDownloadTimeoutCallback);
    return 1;
}

qz_stream_ns::DOVmSession* PTGetSession() {
    QZCriticalSectionLock guard(PTLock());
    return detail::PTState().m_pSession.get();
}

PTEventCallback PTGetMainObserver(int32_t* userValue) {
    QZCriticalSectionLock guard(PTLock());
    if (userValue != nullptr) *userValue = detail::PTState().m_iMainUserValue;
    return detail::PTState().m_mainObserver;
}

PTEventCallback PTGetPreDispatchObserver(int32_t* userValue) {
    QZCriticalSectionLock guard(PTLock());
    if (userValue != nullptr) *userValue = detail::PTState().m_iPreDispatchUserValue;
    return detail::PTState().m_preDispatchObserver;
}

CQZFTP_Ex* PTGetFileTransferEngine(int32_t exchange) {
    QZCriticalSectionLock guard(PTLock());
    detail::ProdTableStoreState& state = detail::PTState();
    auto found = state.m_engines.find(exchange);
    if (found != state.m_engines.end()) return found->second.get();
    if (!state.m_pSession) return nullptr;
    auto engine = std::make_unique<CQZFTP_Ex>();
    if (engine->Init(*state.m_pSession) != 0) return nullptr;
    return state.m_engines.emplace(exchange, std::move(engine)).first->second.get();
}

size_t PTFileTransferEngineCount() {
    QZCriticalSectionLock guard(PTLock());
    return detail::PTState().m_engines.size();
}

}  // namespace qz_core_ns
