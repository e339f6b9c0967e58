#pragma once
#include <atomic>
#include <cstdint>

#include "coreutils/osabstraction/SysThreadCondition.h"
#include "messaging/api/DOVmSession.h"
#include "messaging/api/DOVmTimerCallbackBase.h"
#include "messaging/api/QZMListenerBase.h"
#include "messaging/message/Subject.h"
#include "stream/Streamable.h"

namespace qz_stream_ns {

// What the listener-creating operations return: the subscription (it belongs to the listener)
// and its subject.
struct DOVmListenerHandle {
    qzm::client::cSubscriber* registration = nullptr;
    DOVmSubject subject;
};

// The host that the message whose data handler runs on the calling thread came from: its IPv4
// address in network order as the local messaging daemon knows it (the source of its multicast
// packets, or its proxy link), 0 for a message published on this host. A text in the message
// (an inbox subject, an address field) names a host; this is where the message really came
// from. 0 outside a data handler.
uint32_t HandledMessageSendingHost();

// The base of the data listeners: each message on one of its subjects reaches HandleData as
// the rebuilt record (or a DOVmOpaque) on the thread of the session's receiver.
class DOVmDataCallbackBase : public qzm::api::cQZMListenerBase {
public:
    DOVmDataCallbackBase();
    ~DOVmDataCallbackBase() override;

    // Subscribes to the subject on the session's receiver (the first one associates the
    // listener with it). Throws DOVmException on failure, having undone what it took.
    DOVmListenerHandle CreateListener(DOVmSession& session, const char* subject, uint16_t service, bool flag);
    // A private reply subject of the listener.
    DOVmListenerHandle CreateInbox(DOVmSession& session, uint16_t service, bool flag);
    // Ends every subscription and runs the close reaction.
    bool Close();
    // The subject of a subscription (the empty subject when there is none).
    static DOVmSubject GetListenerSubject(const qzm::client::cSubscriber* registration);
    static DOVmSubject GetListenerSubject(const DOVmListenerHandle& handle) {
        return GetListenerSubject(handle.registration);
    }

    // The data handler; the base does nothing. The subject, reply sender, object and handle
    // live for the call only.
    virtual void HandleData(DOVmSession& session, const DOVmSubject& subject, DOVmSender* reply, Streamable* object,
                            const DOVmListenerHandle& handle);
    virtual void CloseReaction() = 0;
    // Advisory entries of a data listener: nothing calls them on one; the base destroys the
    // handle and ends the process with exit code -1.
    virtual void OnAdvisoryText(DOVmListenerHandle handle);
    virtual void OnAdvisory(DOVmListenerHandle handle);

    // Rebuilds one message and delivers it to HandleData.
    void OnDataIsNOTHooked(qzm::client::cSubscriber* registration, qz_smq_ns::PoolSlotHandle& message);

    int32_t StartedListeners() const { return m_started.load(); }
    DOVmSession& GetSession() { return m_session; }

private:
    DOVmListenerHandle StartOn(DOVmSession& session, qzm::message::cSubject& subject, bool flag,
                               const std::string& failureText);

    DOVmSession m_session;
    std::atomic<int32_t> m_started{0};
};

// A data listener that can also serve as a timer callback.
class DOVmCallback : public DOVmDataCallbackBase, public DOVmTimerCallbackBase {
public:
    DOVmCallback();
    ~DOVmCallback() override;

    // A message of a subscription: dropped when no listener is started or the facade is gone,
    // otherwise delivered inside the error reporters.
    void onData(qzm::client::cSubscriber* registration, qz_smq_ns::PoolSlotHandle& message) override;
    // CloseReaction inside the error reporters.
    void onClose() override;
    void HandleTimer(DOVmSession& session, DOVmTimerHandle& handle) override;
};

// Deletes itself when closed; not to be touched after its close.
class SelfDeletingDOVmCallback : public DOVmCallback {
public:
    void CloseReaction() override { delete this; }
};

// Sets its event when closed; its owner waits on it.
class NonSelfDeletingDOVmCallback : public DOVmCallback {
public:
    NonSelfDeletingDOVmCallback();
    ~NonSelfDeletingDOVmCallback() override;
    void CloseReaction() override;
    // True once closed (waiting up to timeoutMs).
    bool WaitClosed(uint32_t timeoutMs);

private:
    qz_coreutils_ns::SYSThreadCondition m_closed;
};

// A listener of the daemon's connect and disconnect advisories on the session's receiver.
class DOVmAdvisoryCallback : public qzm::api::cQZMListenerBase {
public:
    // Not associated with a receiver.
    DOVmAdvisoryCallback() = default;
    // Copies the session and associates with its receiver.
    explicit DOVmAdvisoryCallback(const DOVmSession& session);
    ~DOVmAdvisoryCallback() override;

    void onData(qzm::client::cSubscriber*, qz_smq_ns::PoolSlotHandle&) override {}
    void onClose() override {}

private:
    DOVmSession m_session;
};

}  // namespace qz_stream_ns
