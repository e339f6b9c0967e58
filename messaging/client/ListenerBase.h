#pragma once
#include <atomic>
#include <cstdint>
#include <list>
#include <memory>

#include <boost/intrusive_ptr.hpp>

#include "coreutils/osabstraction/QZCriticalSection.h"
#include "messaging/client/ReceiverObserver.h"
#include "messaging/message/Subject.h"
#include "messaging/smq/PoolSlotHandle.h"

namespace qzm::client {

class cReceiver;
class cSubscriber;
class cCallback;

// What the default of a listener operation that nothing may call does: the process ends
// with exit code -1.
[[noreturn]] void EndProcessForUnexpectedCall();

// The base of every listener: keeps the listener's subscriptions, starts and stops them, renews
// them after a daemon reconnect and receives their data on the receiver's thread.
class cListenerBase : public cReceiverObserver {
public:
    cListenerBase();
    ~cListenerBase() override;

    // Renews every subscription on the re-initialised receiver, then OnDaemonConnected.
    void OnReceiverReinitialized() override { Resubscribe(); }

    // Reserved operations (before and after onData): nothing in this library calls them; the
    // base ends the process with exit code -1.
    virtual void ReservedOperation1() { EndProcessForUnexpectedCall(); }
    // A message of one of the listener's subscriptions; the handle is the receiver's.
    virtual void onData(cSubscriber* subscription, qz_smq_ns::PoolSlotHandle& message) = 0;
    virtual void ReservedOperation2() { EndProcessForUnexpectedCall(); }
    // A publisher dropped data of the subscription.
    virtual void OnDataDropped(cSubscriber* /*subscription*/, qz_smq_ns::PoolSlotHandle& /*notice*/) {}
    // A stop completed while others are pending or subscriptions are still registered.
    virtual void OnSubscriptionStopped(cSubscriber* /*subscription*/) {}
    // The last pending stop completed and no subscription is left.
    virtual void onClose() = 0;

    // One subscription with a callback of its own; the new subscription or null. An address
    // inbox subject gets the inbox address the daemon completed.
    cSubscriber* Start(const std::shared_ptr<cReceiver>& receiver, qzm::message::cSubject* subject,
                       bool resubscribe, bool wait, uint32_t passThrough1, uint32_t passThrough2);
    // The same through the listener's one shared callback.
    cSubscriber* StartSingleCallback(const std::shared_ptr<cReceiver>& receiver, qzm::message::cSubject* subject,
                                     bool resubscribe, bool wait, uint8_t requestFlag, uint32_t passThrough1,
                                     uint32_t passThrough2);
    // Stops every subscription; false when one of them could not be stopped (it stays listed).
    bool StopListening();
    // A stop completed on the receiver's thread (called by the subscription).
    void ReleaseSubscription(cSubscriber* subscription);
    // Renews the subscriptions after the receiver was re-initialised.
    void Resubscribe();

    size_t SubscriptionCount();
    int32_t PendingStops() const { return m_pendingStops.load(); }

private:
    cSubscriber* StartRoutine(const std::shared_ptr<cReceiver>& receiver, qzm::message::cSubject* subject,
                              bool resubscribe, bool wait, bool single, uint8_t requestFlag, uint32_t passThrough1,
                              uint32_t passThrough2);

    std::list<cSubscriber*> m_subscriptions;
    qz_coreutils_ns::QZCriticalSection m_listLock{3000};
    std::atomic<int32_t> m_pendingStops{0};
    boost::intrusive_ptr<cCallback> m_sharedCallback;
    qz_coreutils_ns::QZCriticalSection m_sharedLock{3000};
    std::shared_ptr<cReceiver> m_sharedReceiver;
};

}  // namespace qzm::client
