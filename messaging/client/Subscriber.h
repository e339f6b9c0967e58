#pragma once
#include <atomic>
#include <cstdint>
#include <memory>

#include "messaging/client/Callback.h"
#include "messaging/ipc/DaemonRecords.h"
#include "messaging/ipc/QZMPool.h"
#include "messaging/message/Subject.h"
#include "messaging/smq/PoolLayout.h"
#include "messaging/smq/PoolSlotHandle.h"

namespace qzm::client {

class cReceiver;
class cListenerBase;

// One subject of one listener on one receiver.
class cSubscriber {
public:
    cSubscriber(const std::shared_ptr<cReceiver>& receiver, const qzm::message::cSubject& subject,
                cListenerBase* owner, bool resubscribe, uint8_t requestFlag, uint32_t passThrough1,
                uint32_t passThrough2);
    ~cSubscriber();
    cSubscriber(const cSubscriber&) = delete;
    cSubscriber& operator=(const cSubscriber&) = delete;

    // False when already active; otherwise activates and subscribes (undone on failure).
    bool Start(const CallbackPtr& callback, bool wait, bool flag);
    // Sends the StartListen request; with wait, true only for an answer of success.
    bool Subscribe(bool wait, bool flag);
    // Sends the StopListen request and schedules OnStopComplete on the receiver.
    bool Unsubscribe(bool flag);
    // Runs on the receiver's thread once the stop request went.
    void OnStopComplete();
    // The final destruction; true when done or handed over to the receiver's thread.
    bool TryDestroy();
    // Deletes the subscription (an execution request on the receiver's thread).
    void OnDestroy();
    // Gives up a subscription whose destination stays referenced: its pool references go.
    void Sterilize();

    bool IsActive() const { return m_active != 0; }
    void SetActive(bool active) { m_active = active ? 1 : 0; }
    bool Resubscribes() const { return m_resubscribe != 0; }
    std::shared_ptr<cReceiver> GetReceiver() const { return m_receiver; }
    CallbackPtr GetCallback() const { return m_callback; }
    const std::shared_ptr<qzm::message::cSubject>& Subject() const { return m_subject; }
    cListenerBase* Owner() const { return m_owner; }
    // The subject text for log lines.
    const char* SubjectText() const;

private:
    void CloseResponse(qz_smq_ns::QueueRef* response);

    std::shared_ptr<cReceiver> m_receiver;
    cListenerBase* m_owner;
    std::shared_ptr<qzm::message::cSubject> m_subject;
    std::shared_ptr<qzm::ipc::cQZMPool> m_pool;
    uint8_t m_active = 0;
    uint8_t m_resubscribe;
    uint8_t m_requestFlag;
    CallbackPtr m_callback;
    uint32_t m_passThrough1;
    uint32_t m_passThrough2;
};

// The subject of a subscription, or the process's empty subject when it has none.
const qzm::message::cSubject& GetCallbackSubject(const cSubscriber* subscription);

}  // namespace qzm::client
