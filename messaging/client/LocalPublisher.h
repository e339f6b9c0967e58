#pragma once
#include <atomic>
#include <cstdint>
#include <memory>

#include "messaging/client/PooledRecordRef.h"
#include "messaging/client/PublishResult.h"
#include "messaging/ipc/QZMPool.h"
#include "messaging/message/MessageLayout.h"
#include "messaging/message/Subject.h"

namespace qzm::client {

// The destinations of one subject as the daemon's subscription manager keeps them: a chain of
// blocks of 16 listener destinations.
class sSubjectDestinations {
public:
    // Delivers the message to every destination of the chain that starts with the block (which
    // the caller holds pinned): each gets a duplicate, the last one served the handle itself;
    // every further record is pinned only while it is used. kPublishOk, or kPublishFailed when
    // a destination was not served (its queue full, or no duplicate could be had). The handle
    // is consumed.
    static PublishResult Push(const qz_smq_ns::MMSharedPoolPtr& pool, qzm::daemon::SubjectDestinationBlock* firstBlock,
                              qzm::message::sIPCMessagePtr* message);

private:
    // True when the destination counts as served: posted, or its queue is not running, was
    // replaced or no longer exists.
    static bool PushTo(const qz_smq_ns::MMSharedPoolPtr& pool, const qzm::daemon::ListenerDestination& destination,
                       qzm::message::sIPCMessagePtr* message);
};

// The same-host part of a publisher: asks the subscription manager once to resolve its
// subject, forwards messages through the manager while the answer is pending, and afterwards
// pushes them straight into the destination queues.
class cLocalPublisher {
public:
    cLocalPublisher(std::shared_ptr<qzm::ipc::cQZMPool> pool, const qzm::message::cSubject& subject);
    ~cLocalPublisher();
    cLocalPublisher(const cLocalPublisher&) = delete;
    cLocalPublisher& operator=(const cLocalPublisher&) = delete;

    // Sends the resolve request; false when the publisher already has one or it was not sent.
    bool ResolveSubscribers();
    // kPublishOk once the route took the message, also when some or all of the destinations'
    // queues were full (each is stalled and logged; a slow process never fails a publisher);
    // kPublishFailed when the route itself could not deliver or forward it (a message of another
    // pool is left to the caller).
    PublishResult PublishData(qzm::message::sIPCMessagePtr* message);
    // The queue id of the first destination of the subject (non-zero once a process of this
    // host listens); 0 when there is none or the records cannot be opened.
    uint32_t HasLocalDestination();

    void SetWaitForResolve(bool wait) { m_waitForResolve = wait ? 1 : 0; }
    bool IsResolved() const { return !qzm::daemon::RecordRefs::IsEmpty(m_destinations); }
    // The longest wait for a pending resolve (1 s; tests shorten it).
    void SetResolveWaitUs(uint32_t us) { m_resolveWaitUs = us; }

private:
    PublishResult PublishUnresolved(qzm::message::sIPCMessagePtr* message);
    // A message published before the publisher has a resolver: the resolver is made and goes to
    // the subscription manager with the message, which resolves the subject from it. False,
    // with the message untouched, when another thread made the resolver meanwhile.
    bool PublishFirst(qzm::message::sIPCMessagePtr* message, PublishResult* result);
    PublishResult Forward(qzm::message::sIPCMessagePtr* message, qzm::daemon::PublisherResolver* resolver);
    PublishResult Deliver(qzm::message::sIPCMessagePtr* message);
    // The subject's cross-connect record, which the publisher's own reference holds.
    qzm::daemon::CrossConnectSubject* CrossConnect();
    void Lock();
    void Unlock() { m_spin.store(0, std::memory_order_release); }

    qz_smq_ns::RecordRef m_destinations{0, 0, qz_smq_ns::kNoIndex};  // the subject's cross-connect record
    std::atomic<qzm::daemon::CrossConnectSubject*> m_crossConnect{nullptr};  // its body, once opened
    qz_smq_ns::PoolSlotHandle m_resolver;
    std::atomic<bool> m_hasResolver{false};  // set once m_resolver holds the resolver
    std::shared_ptr<qzm::ipc::cQZMPool> m_pool;
    uint8_t m_waitForResolve = 0;
    std::atomic<uint32_t> m_spin{0};
    qzm::message::cSubject m_subject;
    uint32_t m_resolveWaitUs = 1000000;
};

}  // namespace qzm::client
