#pragma once
#include <atomic>
#include <cstdint>
#include <memory>

#include <boost/intrusive_ptr.hpp>

#include "messaging/ipc/DaemonRecords.h"
#include "messaging/ipc/QZMPool.h"
#include "messaging/message/Subject.h"
#include "messaging/smq/PoolLayout.h"
#include "messaging/smq/PoolSlotHandle.h"

namespace qzm::client {

class cReceiver;
class cListenerBase;
class cSubscriber;

// What the receiver calls for the messages of a subscription. It publishes a listener
// destination record that names the receiver's queue and the callback's identifier; the
// identifier is registered with the receiver, which calls only identifiers it knows.
class cCallback {
public:
    cCallback(cListenerBase* owner, cSubscriber* subscription);
    virtual ~cCallback();
    cCallback(const cCallback&) = delete;
    cCallback& operator=(const cCallback&) = delete;

    // Deletes the object when no longer referenced.
    virtual void Release();
    // Publishes (or replaces) the listener destination for the receiver.
    virtual bool Register(const std::shared_ptr<cReceiver>& receiver);
    // The shared kinds drop their destination and register again; a plain callback keeps it.
    virtual bool Renew();
    // True when no publisher holds the listener destination any more.
    virtual bool IsIdle();
    // Marks the callback inactive.
    virtual void ResetFlag() { m_active.store(0); }
    // Withdraws the queue and the identifier from the destination record.
    virtual bool ClearDestination();

    void AddRef() { m_refCount.fetch_add(1, std::memory_order_relaxed); }
    // One more reference unless the last one is already gone (the object is being deleted).
    bool TryAddRef();
    int32_t RefCount() const { return m_refCount.load(); }
    void SetActive(bool active) { m_active.store(active ? 1 : 0); }
    bool IsActive() const { return m_active.load() != 0; }

    // Called by the receiver's dispatch.
    void Dispatch(qz_smq_ns::PoolSlotHandle& message);
    void OnDataDropped(qz_smq_ns::PoolSlotHandle& notice);

    // A new counted reference to the destination record into target; false when none is held.
    bool CopyDestination(qz_smq_ns::RecordRef* target) const;
    bool HasDestination() const;
    // Releases the destination reference (withdrawing the identifier first).
    void ReleaseDestination();
    int64_t Identifier() const { return m_id; }
    cSubscriber* Subscription() const { return m_subscription; }
    void SetSubscription(cSubscriber* subscription) { m_subscription = subscription; }
    cListenerBase* Owner() const { return m_owner; }

protected:
    bool Fill(const std::shared_ptr<cReceiver>& receiver);
    qzm::daemon::ListenerDestination* Resolve() const;

    std::atomic<int32_t> m_refCount{0};
    std::atomic<uint8_t> m_active{0};
    qz_smq_ns::RecordRef m_destination{0, 0, qz_smq_ns::kNoIndex};
    std::shared_ptr<qzm::ipc::cQZMPool> m_pool;
    std::weak_ptr<cReceiver> m_receiver;
    int64_t m_id = 0;
    cListenerBase* m_owner;
    cSubscriber* m_subscription;
};

// One callback and one destination for all subscriptions of a listener.
class cSharedCallback : public cCallback {
public:
    explicit cSharedCallback(cListenerBase* owner) : cCallback(owner, nullptr) {}
    bool Register(const std::shared_ptr<cReceiver>& receiver) override;
    bool Renew() override;
    bool IsIdle() override;
    bool ClearDestination() override;
};

// As cSharedCallback, but stays registered and active while others still reference it.
class cRouterSharedCallback : public cSharedCallback {
public:
    explicit cRouterSharedCallback(cListenerBase* owner) : cSharedCallback(owner) {}
    bool ClearDestination() override;
};

inline void intrusive_ptr_add_ref(cCallback* c) { c->AddRef(); }
inline void intrusive_ptr_release(cCallback* c) { c->Release(); }
using CallbackPtr = boost::intrusive_ptr<cCallback>;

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
