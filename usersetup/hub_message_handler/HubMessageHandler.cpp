#include "usersetup/hub_message_handler/HubMessageHandler.h"

#include <atomic>
#include <cstdarg>
#include <map>
#include <mutex>
#include <thread>

#include "coreutils/log/QZLogger.h"
#include "coreutils/osabstraction/QZCriticalSection.h"
#include "coreutils/osabstraction/SysThread.h"
#include "coreutils/osabstraction/SysThreadCondition.h"
#include "usersetup/DataTableHandler.h"
#include "usersetup/FastAdvisoryHandler.h"
#include "usersetup/FastTimerHandler.h"
#include "usersetup/hub/CommonProtocols.h"
#include "usersetup/hub/Hub.h"

namespace qz_usersetup {

using qz_coreutils_ns::QZCriticalSection;
using qz_coreutils_ns::QZCriticalSectionLock;
using qz_datatable_ns::DataTableMsg;

void HubMessageHandlerCallback::ExecuteAction(HubMessageHandler&, qz_stream_ns::detail::FastDataHandlerAction& action) {
    action.Run();
}

namespace detail {

namespace {

__attribute__((format(printf, 2, 3))) void LogInfo(uint32_t id, const char* format, ...) {
    va_list args;
    va_start(args, format);
    qz_log::QZLogger::LogV(GetAppLogger(), qz_log::kSeverityInfo, id, format, args);
    va_end(args);
}

bool AcceptsAny(AbstractMessageProtocol*) { return true; }

}  // namespace

// The request queue: producers push onto a lock-free stack, the send thread alone pops, taking
// the whole stack at once and reversing it so that requests leave in the order they came.
class SendQueue {
public:
    ~SendQueue() {
        MessageParam discard;
        while (Pop(discard)) {
        }
    }
    void Push(const MessageParam& message) {
        Node* node = new Node{message, m_head.load()};
        while (!m_head.compare_exchange_weak(node->next, node)) {
        }
        ++m_count;
    }
    bool Pop(MessageParam& out) {
        if (m_consumer == nullptr) {
            Node* taken = m_head.exchange(nullptr);
            while (taken != nullptr) {
                Node* next = taken->next;
                taken->next = m_consumer;
                m_consumer = taken;
                taken = next;
            }
        }
        if (m_consumer == nullptr) return false;
        Node* first = m_consumer;
        m_consumer = first->next;
        --m_count;
        out = std::move(first->message);
        delete first;
        return true;
    }
    int Count() const { return m_count.load(); }

private:
    struct Node {
        MessageParam message;
        Node* next;
    };
    std::atomic<Node*> m_head{nullptr};
    Node* m_consumer = nullptr;
    std::atomic<int> m_count{0};
};

// What a reply timer reaches: cleared when the implementation goes, so that a late expiry
// touches nothing freed.
struct TimerLink {
    std::mutex lock;
    HubMessageHandlerImplementation* implementation = nullptr;
};

class SelfDeletingMessageTimer : public qz_stream_ns::FastTimerHandlerCallback {
public:
    SelfDeletingMessageTimer(std::shared_ptr<TimerLink> link, HubObserver* observer, const MessageParam& message,
                             uint32_t sentId, std::string user)
        : m_link(std::move(link)), m_observer(observer), m_message(message), m_sentId(sentId), m_user(std::move(user)) {}
    void OnShutdownComplete(qz_stream_ns::FastTimerHandler&) override { delete this; }
    void OnTimer(qz_stream_ns::FastTimerHandler&, qz_stream_ns::FastSessionThreadBase&) override;
    // Closes the timer; it deletes itself once closed.
    void Close() { m_timer.Shutdown(this); }

    std::shared_ptr<TimerLink> m_link;
    HubObserver* m_observer;
    MessageParam m_message;
    uint32_t m_sentId;
    std::string m_user;
    qz_stream_ns::FastTimerHandler m_timer;
};

class HubMessageHandlerImplementation : public qz_stream_ns::FastAdvisoryHandlerCallback,
                                        public qz_datatable_ns::DataTableCallback,
                                        public qz_datatable_ns::DataTableHandler {
public:
    explicit HubMessageHandlerImplementation(HubMessageHandler* owner) : m_handler(owner) {
        qz_coreutils_ns::SysConditionInit(m_sendEvent, false);
        m_link->implementation = this;
    }
    ~HubMessageHandlerImplementation() override {
        StopSendThread();
        {
            std::lock_guard<std::mutex> guard(m_link->lock);
            m_link->implementation = nullptr;
        }
        QZCriticalSectionLock guard(m_lock);
        for (auto& [id, entry] : m_inFlight) entry.timer->Close();
        m_inFlight.clear();
        qz_coreutils_ns::SysConditionDestroy(m_sendEvent);
    }

    // FastAdvisoryHandlerCallback
    void OnShutdownComplete(qz_stream_ns::FastAdvisoryHandler&) override { SubHandlerDown(); }
    void OnDaemonDisconnected(qz_stream_ns::FastAdvisoryHandler&) override {}
    void OnDaemonConnected(qz_stream_ns::FastAdvisoryHandler&) override {
        if (m_hub != nullptr) m_hub->Reconnect(false);
    }
    // DataTableCallback
    void OnShutdownComplete(qz_datatable_ns::DataTableHandler& handler) override {
        // The owner may free the hub, and this with it, once told: it is told last.
        qz_datatable_ns::DataTableCallback::OnShutdownComplete(handler);
        SubHandlerDown();
    }
    void ExecuteAction(qz_datatable_ns::DataTableHandler&, qz_stream_ns::detail::FastDataHandlerAction& action) override {
        if (HubMessageHandlerCallback* owner = m_owner.load()) owner->ExecuteAction(*m_handler, action);
        else action.Run();
    }
    void OnDataTableMsg(DataTableMsg& message) override;

    bool Initialize(qz_stream_ns::FastSessionThreadBase& session, bool startThread,
                    qz_stream_ns::FastDataHandler::OnDataType type, Hub* hub, HubMessageHandlerCallback* owner,
                    unsigned maxInFlight, unsigned sendDelay) {
        m_hub = hub;
        m_owner = owner;
        m_maxInFlight = static_cast<int>(maxInFlight);
        m_sendDelay = static_cast<int>(sendDelay);
        m_session = session;
        if (!qz_datatable_ns::DataTableHandler::Initialize(m_session, this, type)) return false;
        ++m_live;
        if (!m_advisory.Initialize(m_session, this)) return false;
        ++m_live;
        m_advisoryStarted = true;
        if (startThread) {
            if (qz_coreutils_ns::SysThreadCreate(&m_thread, &SendThread, this, "HubMessageSendThread", 0,
                                                 "hub_message_handler", 270) != 0)
                return false;
            m_threadStarted = true;
        }
        return true;
    }

    void Shutdown(HubMessageHandlerCallback* owner) {
        m_owner = owner;
        if (m_advisoryStarted) m_advisory.Shutdown(this);
        // The send thread may be inside a send: it ends before what it uses goes away.
        StopSendThread();
        qz_datatable_ns::DataTableHandler::Shutdown(this);
    }

    void Enqueue(MessageParam& message) {
        QZCriticalSectionLock guard(m_lock);
        AbstractMessageProtocol* protocol =
            m_hub != nullptr ? m_hub->FindMessageProtocol(message.m_messageType, AcceptsAny) : nullptr;
        if (protocol != nullptr) {
            if (protocol->ReadFromCache(message.m_cookie, message.m_parameters, message.m_observer)) {
                protocol->Subscribe(m_hub, message.m_parameters.m_userName, message.m_parameters);
                return;
            }
            message.m_protocol = protocol;
        }
        m_queue.Push(message);
        qz_coreutils_ns::SysConditionSignal(m_sendEvent);
    }

    void SendLoop();

    size_t InFlightCount() {
        QZCriticalSectionLock guard(m_lock);
        return m_inFlight.size();
    }
    size_t QueuedCount() const { return static_cast<size_t>(m_queue.Count()); }
    bool ServerChoiceOf(uint32_t sentId, uint32_t* choice) {
        QZCriticalSectionLock guard(m_lock);
        const auto found = m_inFlight.find(sentId);
        if (found == m_inFlight.end()) return false;
        *choice = found->second.serverChoice;
        return true;
    }

    // The time-out of the request sent under the id: queued again when the hub asks for it.
    void OnReplyTimeout(uint32_t sentId, bool resend) {
        QZCriticalSectionLock guard(m_lock);
        const auto found = m_inFlight.find(sentId);
        if (found == m_inFlight.end()) return;
        if (resend && m_running.load()) {
            m_queue.Push(found->second.message);
            qz_coreutils_ns::SysConditionSignal(m_sendEvent);
        }
        found->second.timer->Close();
        m_inFlight.erase(found);
    }

    std::atomic<int> m_timeout{20000};
    std::atomic<int> m_sendDelay{20};
    std::atomic<int> m_maxInFlight{40};
    Hub* m_hub = nullptr;

private:
    struct InFlightEntry {
        MessageParam message;
        std::unique_ptr<DataTableMsg> request;
        SelfDeletingMessageTimer* timer = nullptr;
        // Where the request went: a reply to it must come from there.
        std::string subject;
        // The hub's server choice it belongs to (ServerChoiceOf).
        uint32_t serverChoice = 0;
    };

    static int SendThread(void* self) {
        static_cast<HubMessageHandlerImplementation*>(self)->SendLoop();
        return 0;
    }
    void StopSendThread() {
        m_running = false;
        qz_coreutils_ns::SysConditionSignal(m_sendEvent);
        if (m_threadStarted) {
            m_threadStarted = false;
            qz_coreutils_ns::SysThreadJoinAndClose(&m_thread, nullptr, -1);
        }
    }
    void SubHandlerDown() {
        if (--m_live == 0) {
            if (HubMessageHandlerCallback* owner = m_owner.load()) owner->OnShutdownComplete(*m_handler);
        }
    }
    void Requeue(const MessageParam& message) {
        m_queue.Push(message);
        qz_coreutils_ns::SysConditionSignal(m_sendEvent);
    }
    void HandleOne(MessageParam& message);
    void SendStep(MessageParam& message);

    SendQueue m_queue;
    qz_coreutils_ns::SYSThreadCondition m_sendEvent;
    std::atomic<bool> m_running{true};
    qz_coreutils_ns::SysThreadContext m_thread;
    bool m_threadStarted = false;
    qz_stream_ns::FastAdvisoryHandler m_advisory;
    bool m_advisoryStarted = false;
    std::atomic<int> m_live{0};
    std::map<uint32_t, InFlightEntry> m_inFlight;
    qz_stream_ns::FastSessionThreadBase m_session;
    std::atomic<HubMessageHandlerCallback*> m_owner{nullptr};
    HubMessageHandler* m_handler;
    std::shared_ptr<TimerLink> m_link = std::make_shared<TimerLink>();
    QZCriticalSection m_lock{3000};
};

void SelfDeletingMessageTimer::OnTimer(qz_stream_ns::FastTimerHandler&, qz_stream_ns::FastSessionThreadBase&) {
    const std::shared_ptr<TimerLink> link = m_link;
    std::lock_guard<std::mutex> guard(link->lock);
    HubMessageHandlerImplementation* implementation = link->implementation;
    if (implementation == nullptr) return;
    const uint32_t sentId = m_sentId;
    const bool resend = m_observer != nullptr &&
                        m_observer->OnTimeout(m_message.m_cookie, m_user, static_cast<int>(sentId),
                                              m_message.m_messageType);
    // This timer may be closed (and deleted) from here on.
    implementation->OnReplyTimeout(sentId, resend);
}

void HubMessageHandlerImplementation::SendLoop() {
    while (m_running.load()) {
        qz_coreutils_ns::SysConditionWait(m_sendEvent, UINT32_MAX);
        while (m_queue.Count() > 0 && m_running.load()) {
            const int room = std::max(0, m_maxInFlight.load() - static_cast<int>(InFlightCount()));
            const int n = std::min(room, m_queue.Count());
            for (int i = 0; i < n && m_running.load(); ++i) {
                MessageParam message;
                if (!m_queue.Pop(message)) continue;
                HandleOne(message);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(m_sendDelay.load()));
        }
    }
}

void HubMessageHandlerImplementation::HandleOne(MessageParam& message) {
    if (message.m_protocol == nullptr) {
        const HubState state = m_hub->GetState();
        if (state == Uninitialized || state == WaitingForServerInfo) {
            Requeue(message);
            return;
        }
        AbstractMessageProtocol* protocol = m_hub->FindMessageProtocol(message.m_messageType, AcceptsAny);
        HubObserver* observer = message.m_observer;
        if (protocol == nullptr) {
            if (observer != nullptr &&
                m_hub->ObserverExists(*observer, message.m_parameters.m_userName, message.m_messageType))
                observer->OnSendMessageError(message.m_cookie, message.m_parameters, message.m_messageType,
                                             kNoProtocolForServer);
            return;
        }
        if (observer != nullptr &&
            m_hub->ObserverExists(*observer, message.m_parameters.m_userName, message.m_messageType) &&
            protocol->ReadFromCache(message.m_cookie, message.m_parameters, observer))
            return;
        message.m_protocol = protocol;
    }
    SendStep(message);
}

void HubMessageHandlerImplementation::SendStep(MessageParam& message) {
    AbstractMessageProtocol* protocol = message.m_protocol;
    // Read before the subject: a server taken in between makes the request count as sent
    // before it, never the other way round.
    const uint32_t sentUnder = m_hub->ServerChoice();
    const std::string subject = protocol->GetSubject(*m_hub);
    if (subject.empty()) {
        Requeue(message);
        return;
    }
    std::unique_ptr<DataTableMsg> request(protocol->CreateRequest(message.m_parameters, message.m_flag, *m_hub));
    if (!request) {
        if (message.m_observer != nullptr)
            message.m_observer->OnSendMessageError(message.m_cookie, message.m_parameters, message.m_messageType,
                                                   kRequestNotBuilt);
        return;
    }
    QZCriticalSectionLock guard(m_lock);
    Send(subject, *request);
    const uint32_t sentId = request->m_sendersMessageId;
    LogInfo(10004754, "QZUSHub sent message: %s, cookie: %d, sent ID: %d", request->m_messageName.c_str(),
            message.m_cookie, static_cast<int>(sentId));
    if (!protocol->ExpectsReply()) return;
    auto [at, fresh] = m_inFlight.try_emplace(sentId);
    if (fresh) {
        InFlightEntry& entry = at->second;
        entry.timer = new SelfDeletingMessageTimer(m_link, m_hub, message, sentId, request->m_userData);
        entry.message = message;
        entry.subject = subject;
        // A request to the chosen server belongs to the choice it went under; a broadcast (the
        // search for a server and the like) to the one it was made under.
        entry.serverChoice = subject == hub_texts::kLoginServersSubject ? message.m_serverChoice : sentUnder;
        entry.request = std::move(request);
        if (!entry.timer->m_timer.Initialize(m_session, entry.timer, m_timeout.load(), false))
            qz_log::QZLogger::Log(GetAppLogger(), qz_log::kSeverityError, kHubFailureLogId,
                                  "QZUSHub could not start the reply timer of sent ID: %d", static_cast<int>(sentId));
    }
    protocol->Subscribe(m_hub, at->second.message.m_parameters.m_userName, at->second.message.m_parameters);
}

void HubMessageHandlerImplementation::OnDataTableMsg(DataTableMsg& message) {
    QZCriticalSectionLock guard(m_lock);
    AbstractMessageProtocol* protocol = nullptr;
    int cookie = 0;
    const AbstractMessageProtocol::ParameterListType* parameters = nullptr;
    HubObserver* observer = m_hub;
    const uint32_t key = message.m_originalMessageId;
    auto found = m_inFlight.find(key);
    // A reply to a request sent to one server is taken only from that server.
    if (found != m_inFlight.end() && found->second.subject != hub_texts::kLoginServersSubject &&
        message.m_inboxOfSender != found->second.subject)
        found = m_inFlight.end();
    const bool inFlight = found != m_inFlight.end();
    if (inFlight) {
        found->second.timer->m_timer.Stop();
        protocol = found->second.message.m_protocol;
        cookie = found->second.message.m_cookie;
        parameters = &found->second.message.m_parameters;
        observer = found->second.message.m_observer;
    } else if (message.m_messageName == hub_texts::kAffectedUsersHeartbeat ||
               message.m_messageName == hub_texts::kAffectedUsersNotification) {
        protocol = m_hub->FindMessageProtocol(kAffectedUsersType, AcceptsAny);
    } else if (message.m_messageName == hub_texts::kServerInfoRequest) {
        protocol = m_hub->FindMessageProtocol(kServerInfoType, AcceptsAny);
    } else {
        LogInfo(10004763, "Hub::OnDataTableMsg unexpected message: %s, msgID: %d, user: %d",
                message.m_messageName.c_str(), static_cast<int>(key), message.m_userId);
        return;
    }
    if (protocol == nullptr) return;
    if (message.m_messageName.rfind(hub_texts::kAffectedUsersNotification, 0) != 0)
        LogInfo(10004759, "Hub::HandlingIncomingData: %s, cookie: %d, user: %d", message.m_messageName.c_str(), cookie,
                message.m_userId);
    bool processed = false;
    try {
        processed = protocol->ProcessReply(m_hub, message, cookie, parameters, observer);
    } catch (...) {
        // The request keeps waiting for a usable reply or its time-out.
        const auto again = m_inFlight.find(key);
        if (inFlight && again != m_inFlight.end()) again->second.timer->m_timer.Start(m_timeout.load(), false);
        throw;
    }
    const auto again = m_inFlight.find(key);
    if (processed) {
        if (inFlight && again != m_inFlight.end()) {
            again->second.timer->Close();
            m_inFlight.erase(again);
            // A slot is free: queued requests may go.
            qz_coreutils_ns::SysConditionSignal(m_sendEvent);
        }
        return;
    }
    LogInfo(10004760, "Hub::HandlingIncomingData error!");
    if (inFlight && again != m_inFlight.end()) again->second.timer->m_timer.Start(m_timeout.load(), false);
}

}  // namespace detail

HubMessageHandler::HubMessageHandler()
    : m_implementation(std::make_unique<detail::HubMessageHandlerImplementation>(this)) {}

HubMessageHandler::~HubMessageHandler() = default;

bool HubMessageHandler::Initialize(qz_stream_ns::FastSessionThreadBase& session, bool startThread,
                                   qz_stream_ns::FastDataHandler::OnDataType type, Hub* hub,
                                   HubMessageHandlerCallback* owner, unsigned maxInFlight, unsigned sendDelay) {
    m_hub = hub;
    return m_implementation->Initialize(session, startThread, type, hub, owner, maxInFlight, sendDelay);
}

void HubMessageHandler::Shutdown(HubMessageHandlerCallback* owner) { m_implementation->Shutdown(owner); }
void HubMessageHandler::Enqueue(MessageParam& message) { m_implementation->Enqueue(message); }
void HubMessageHandler::SetMaxInFlight(int value) { m_implementation->m_maxInFlight = value; }
void HubMessageHandler::SetSendDelay(int value) { m_implementation->m_sendDelay = value; }
void HubMessageHandler::SetTimeout(int value) { m_implementation->m_timeout = value; }
void HubMessageHandler::SendMessages() { m_implementation->SendLoop(); }
bool HubMessageHandler::ServerChoiceOf(uint32_t sentId, uint32_t* choice) const {
    return m_implementation->ServerChoiceOf(sentId, choice);
}
size_t HubMessageHandler::InFlightCount() const { return m_implementation->InFlightCount(); }
size_t HubMessageHandler::QueuedCount() const { return m_implementation->QueuedCount(); }

void HubMessageHandler::OnShutdownComplete(HubMessageHandler& handler) {
    // The hub's owner may free the hub, and this handler with it, once told: it is told last.
    HubMessageHandlerCallback::OnShutdownComplete(handler);
    if (m_hub != nullptr) {
        if (HubOwnerCallback* owner = m_hub->GetOwnerCallback()) owner->OnShutdownComplete(*m_hub);
    }
}

void HubMessageHandler::ExecuteAction(HubMessageHandler&, qz_stream_ns::detail::FastDataHandlerAction& action) {
    HubOwnerCallback* owner = m_hub != nullptr ? m_hub->GetOwnerCallback() : nullptr;
    if (owner != nullptr) owner->ExecuteAction(*m_hub, action);
    else action.Run();
}

}  // namespace qz_usersetup
