#pragma once
#include <atomic>
#include <cstdint>
#include <memory>

#include <boost/intrusive_ptr.hpp>

#include "messaging/ipc/DaemonRecords.h"
#include "messaging/ipc/QZMPool.h"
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
    // The messages publishers could not deliver to the destination since the last take (its
    // dropped-data mark, which they count up), cleared; 0 without a destination.
    uint32_t TakeDroppedCount();
    // Tells the owner of count lost messages, with one call of its dropped-data slot each.
    void TellDropped(qz_smq_ns::PoolSlotHandle& notice, uint64_t count);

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

}  // namespace qzm::client
