// The store's start and end: the folder of the table files, the observers, the store's own
// copy of the listener thread's session and the per-exchange file-transfer engines on it.
#include <memory>

#include "coreutils/Directories.h"
#include "coreutils/log/QZLogger.h"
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
    QZCriticalSectionLock guard(PTLock());
    detail::ProdTableStoreState& state = detail::PTState();
    if (state.m_mainObserver != nullptr && state.m_mainObserver != observer) return 0;
    state.m_mainObserver = observer;
    if (state.m_iMainUserValue != 0 && state.m_iMainUserValue != userValue) return 0;
    state.m_iMainUserValue = userValue;
    if (state.m_pSession) return 1;
    if (!session.GetReceiver()) {
        qz_log::QZLogger::Log(qz_log::GetCoreLogger(), qz_log::kSeverityError, kMsgSessionNotInitialised,
                              "PTAttachToProdTblEventLoop: Session is not initialized");
        return 0;
    }
    state.m_pSession = std::make_unique<qz_stream_ns::DOVmSession>(session);
    return 1;
}

int32_t PTSetEventCallback(PTEventCallback observer, int32_t userValue) {
    QZCriticalSectionLock guard(PTLock());
    detail::PTState().m_preDispatchObserver = observer;
    detail::PTState().m_iPreDispatchUserValue = userValue;
    return 1;
}

int32_t PTAddProdTableInbox(const char*, int32_t) { return 1; }

int32_t PTDetachFromProdTblEventLoop() {
    QZCriticalSectionLock guard(PTLock());
    detail::ProdTableStoreState& state = detail::PTState();
    if (state.m_pSession) {
        for (auto& engine : state.m_engines) engine.second->Shutdown();
        state.m_engines.clear();
        state.m_pSession.reset();
        state.m_mainObserver = nullptr;
        state.m_iMainUserValue = 0;
    }
    return 1;
}

int32_t PTShutdown() {
    QZCriticalSectionLock guard(PTLock());
    PTFreeTables();
    detail::PTState().m_bFolderTaken = false;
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
