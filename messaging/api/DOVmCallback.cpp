#include "messaging/api/DOVmCallback.h"

#include <memory>

#include "messaging/QZMException.h"
#include "messaging/api/CallbackErrors.h"
#include "messaging/api/DataHookEvents.h"
#include "messaging/api/ReceivedMessage.h"
#include "messaging/api/DOVErrorHooks.h"
#include "messaging/api/ReceivedObject.h"
#include "messaging/api/DOVmSender.h"
#include "messaging/client/Subscriber.h"
#include "messaging/message/MessageLayout.h"
#include "messaging/smq/MMSharedPool.h"
#include "messaging/sys/HighResTimer.h"
#include "messaging/util/ThreadUtil.h"

namespace qz_stream_ns {

using qzm::message::cSubject;

namespace {

// The time stamps of a delivery (message time-stamping): its start, and the record rebuilt.
constexpr uint32_t kDeliveryStartStamp = 50;
constexpr uint32_t kRebuiltStamp = 51;

// With message time-stamping on, the message stays alive in the calling thread's current-
// message holder until the handler has returned (or thrown); otherwise its buffers go back to
// the pool before the handler runs.
class CurrentMessage {
public:
    CurrentMessage(qz_smq_ns::PoolSlotHandle& message, bool timestamping) {
        qz_smq_ns::PoolSlotHandle* holder = timestamping ? qzm::util::GetThreadIPCMessage() : nullptr;
        if (holder != nullptr) {
            *holder = std::move(message);
            m_held = true;
        } else {
            message.Release();
        }
    }
    ~CurrentMessage() {
        if (m_held) qzm::util::ReleaseThreadIPCMessage();
    }
    CurrentMessage(const CurrentMessage&) = delete;
    CurrentMessage& operator=(const CurrentMessage&) = delete;

private:
    bool m_held = false;
};

thread_local uint32_t t_sendingHost = 0;

// The sending host of the message while its handler runs; nested handlers keep their own.
class HandledHost {
public:
    explicit HandledHost(uint32_t host) : m_outer(t_sendingHost) { t_sendingHost = host; }
    ~HandledHost() { t_sendingHost = m_outer; }
    HandledHost(const HandledHost&) = delete;
    HandledHost& operator=(const HandledHost&) = delete;

private:
    uint32_t m_outer;
};

// What a thread's deliveries read into, one message after the other: the received message
// (with the subject it read last) and the opaque record. A delivery made while another one is
// in progress on the same thread (from inside its handler) reads into its own.
struct DeliveryScratch {
    DeliveryScratch() : origin([this] { return detail::DescribeOrigin(message.Subject(), message.Reply()); }) {}
    DeliveryScratch(const DeliveryScratch&) = delete;
    DeliveryScratch& operator=(const DeliveryScratch&) = delete;
    detail::ReceivedMessage message;
    detail::KeptOpaque opaque;
    // Where the message came from, asked only when its record cannot be read.
    const std::function<std::string()> origin;
    bool busy = false;
};

class ScratchUse {
public:
    ScratchUse() {
        thread_local DeliveryScratch scratch;
        if (!scratch.busy) {
            m_scratch = &scratch;
            scratch.busy = true;
        } else {
            m_own = std::make_unique<DeliveryScratch>();
            m_scratch = m_own.get();
        }
    }
    ~ScratchUse() {
        if (!m_own) m_scratch->busy = false;
    }
    ScratchUse(const ScratchUse&) = delete;
    ScratchUse& operator=(const ScratchUse&) = delete;
    DeliveryScratch* operator->() const { return m_scratch; }

private:
    DeliveryScratch* m_scratch = nullptr;
    std::unique_ptr<DeliveryScratch> m_own;
};

}  // namespace

uint32_t HandledMessageSendingHost() { return t_sendingHost; }

DOVmDataCallbackBase::DOVmDataCallbackBase() = default;

DOVmDataCallbackBase::~DOVmDataCallbackBase() {
    if (m_session.GetReceiver()) m_session.ReleaseReceiver();
}

DOVmListenerHandle DOVmDataCallbackBase::StartOn(DOVmSession& session, cSubject& subject, bool flag,
                                                 const std::string& failureText) {
    if (!m_session.GetReceiver()) {
        m_session = session;
        AssociateWithReceiver(m_session.GetReceiver());
    }
    m_started.fetch_add(1);
    qzm::client::cSubscriber* registration = Start(subject, flag, 0, 0);
    if (registration == nullptr) {
        m_started.fetch_sub(1);
        DisassociateFromReceiver();
        if (m_session.GetReceiver()) m_session.ReleaseReceiver();
        throw DOVmException(failureText);
    }
    return DOVmListenerHandle{registration, GetListenerSubject(registration)};
}

DOVmListenerHandle DOVmDataCallbackBase::CreateListener(DOVmSession& session, const char* subject, uint16_t service,
                                                        bool flag) {
    if (!session.GetReceiver()) {
        throw DOVmException("DOVmDataCallbackBase::CreateListener called on an unitialized session");
    }
    if (subject == nullptr || *subject == '\0') {
        throw DOVmException("DOVmDataCallbackBase::CreateListener called on an empty subject");
    }
    cSubject target(subject, service, 1);
    return StartOn(session, target, flag, std::string("DOVmSession::CreateListener unable to start listener") + subject);
}

DOVmListenerHandle DOVmDataCallbackBase::CreateInbox(DOVmSession& session, uint16_t service, bool flag) {
    if (!session.GetReceiver()) {
        throw DOVmException("DOVmDataCallbackBase::CreateInbox called on an unitialized session");
    }
    cSubject inbox(nullptr, service, 1);
    inbox.SetAddressInbox(0, 0);
    return StartOn(session, inbox, flag, "DOVmDataCallbackBase::CreateInbox unable to start listener");
}

bool DOVmDataCallbackBase::Close() {
    m_started.store(0);
    DisassociateFromReceiver();
    if (m_session.GetReceiver()) m_session.ReleaseReceiver();
    return StopListening();
}

DOVmSubject DOVmDataCallbackBase::GetListenerSubject(const qzm::client::cSubscriber* registration) {
    return DOVmSubject::Borrow(const_cast<cSubject*>(&qzm::client::GetCallbackSubject(registration)));
}

void DOVmDataCallbackBase::HandleData(DOVmSession&, const DOVmSubject&, DOVmSender*, Streamable*,
                                      const DOVmListenerHandle&) {}

void DOVmDataCallbackBase::OnAdvisoryText(DOVmListenerHandle handle) {
    { const DOVmListenerHandle gone = std::move(handle); }
    qzm::client::EndProcessForUnexpectedCall();
}

void DOVmDataCallbackBase::OnAdvisory(DOVmListenerHandle handle) {
    { const DOVmListenerHandle gone = std::move(handle); }
    qzm::client::EndProcessForUnexpectedCall();
}

void DOVmDataCallbackBase::OnDataIsNOTHooked(qzm::client::cSubscriber* registration,
                                             qz_smq_ns::PoolSlotHandle& message) {
    if (!message.IsValid()) return;
    qz_smq_ns::MMSharedPool* pool = message.Pool().get();
    const ScratchUse scratch;
    detail::ReceivedMessage& received = scratch->message;
    const bool read = received.Read(pool, message.Buffer(), pool->UsableBufferSize());
    if (received.Subject().IsEmpty()) {
        detail::ReportEmptySubject();
        return;
    }
    if (!read) {
        detail::ReportDOVMessagingLine(834, "message payload could not be read", scratch->origin());
        return;
    }
    const DOVmSubject subject = DOVmSubject::Borrow(&received.Subject());
    detail::ReceivedObject object;
    const bool built = object.Build(received, scratch->origin, &scratch->opaque);
    // A password or key read from the message leaves the pool with the buffers' last release.
    if (object.CarriesSecret()) pool->WipeAtRelease(message.Buffer());
    if (!built) {
        if (object.CreationThrew()) detail::RunRecordCreationErrorHooks(object.CreationFailure());
        return;
    }
    const HandledHost host(qzm::message::SendingHostOf(message.Buffer()));
    const bool timestamping = qzm::util::IsMessageTimestampingOn();
    if (timestamping) qzm::message::AddMessageStamp(message, kRebuiltStamp);
    const CurrentMessage current(message, timestamping);
    const DOVmListenerHandle handle{registration, GetListenerSubject(registration)};
    if (received.Reply().IsEmpty()) {
        HandleData(m_session, subject, nullptr, object.Get(), handle);
        return;
    }
    DOVmSender reply = m_session.InternalCreateSender(&received.Reply(), false, 0);
    HandleData(m_session, subject, &reply, object.Get(), handle);
}

DOVmCallback::DOVmCallback() = default;
DOVmCallback::~DOVmCallback() = default;

void DOVmCallback::onData(qzm::client::cSubscriber* registration, qz_smq_ns::PoolSlotHandle& message) {
    if (StartedListeners() == 0 || !detail::DOVmFiniHelper::IsApiActive()) return;
    if (qzm::util::IsMessageTimestampingOn()) {
        // This thread's delivery start time.
        if (uint64_t* start = qzm::util::GetThreadTicksSlot()) *start = qzm::sys::HighResTimer::Now();
        qzm::message::AddMessageStamp(message, kDeliveryStartStamp);
    }
    detail::RunReported(detail::kOnDataErrors,
                        [&] { detail::RaiseDataHookEvent(detail::kDataHookBeforeMessage, GetSession()); });
    detail::RunReported(detail::kOnDataErrors, [&] { OnDataIsNOTHooked(registration, message); });
    detail::RunReported(detail::kOnDataErrors,
                        [&] { detail::RaiseDataHookEvent(detail::kDataHookAfterMessage, GetSession()); });
}

void DOVmCallback::onClose() {
    detail::RunReported(detail::kOnCloseErrors, [this] { CloseReaction(); });
}

void DOVmCallback::HandleTimer(DOVmSession&, DOVmTimerHandle&) {}

NonSelfDeletingDOVmCallback::NonSelfDeletingDOVmCallback() { qz_coreutils_ns::SysConditionInit(m_closed, true); }

NonSelfDeletingDOVmCallback::~NonSelfDeletingDOVmCallback() { qz_coreutils_ns::SysConditionDestroy(m_closed); }

void NonSelfDeletingDOVmCallback::CloseReaction() { qz_coreutils_ns::SysConditionSignal(m_closed); }

bool NonSelfDeletingDOVmCallback::WaitClosed(uint32_t timeoutMs) {
    return qz_coreutils_ns::SysConditionWait(m_closed, timeoutMs);
}

DOVmAdvisoryCallback::DOVmAdvisoryCallback(const DOVmSession& session) : m_session(session) {
    AssociateWithReceiver(m_session.GetReceiver());
}

DOVmAdvisoryCallback::~DOVmAdvisoryCallback() { DisassociateFromReceiver(); }

}  // namespace qz_stream_ns
