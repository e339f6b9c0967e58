#include "messaging/client/LocalPublisher.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "messaging/client/LocalPublisherManager.h"
#include "messaging/client/PublishLog.h"
#include "messaging/ipc/DestinationPush.h"
#include "messaging/smq/MMSharedPool.h"
#include "messaging/smq/Queue.h"
#include "messaging/sys/QZM_Log_Msg.h"

namespace qzm::client {

using namespace qz_smq_ns;
using namespace qzm::daemon;
using qzm::ipc::kForwardAllocator;
using qzm::ipc::kResolveAllocator;
using qzm::ipc::kResolverAllocator;
using qzm::message::sIPCMessagePtr;
using qzm::sys::QZMLog;

namespace {

constexpr uint32_t kRecordWaitMs = 1000;
constexpr uint32_t kUnresolvedBlockCount = 10;

std::atomic_ref<uint32_t> UnresolvedCount(PublisherResolver* resolver) {
    return std::atomic_ref<uint32_t>(resolver->unresolvedCount);
}

void LowerCount(PublisherResolver* resolver) { UnresolvedCount(resolver).fetch_sub(1); }

// The message's subject text for the slow-consumer line ("" when it carries none).
std::string SubjectTextOf(const sIPCMessagePtr& message) {
    qzm::message::cSubject subject;
    if (!qzm::message::ReadDestinationSubject(message.Buffer(), message.Pool()->UsableBufferSize(), &subject))
        return "";
    return subject.GetText();
}

}  // namespace

// ---- sSubjectDestinations ----

bool sSubjectDestinations::PushTo(const MMSharedPoolPtr& pool, const ListenerDestination& destination,
                                  sIPCMessagePtr* message) {
    const DestinationPush push = PushToDestination(pool, destination, message, [] { StampMessage(8); });
    if (push.result == DestinationPushResult::kDelivered) return true;
    if (push.QueueFull()) {
        if (push.result == DestinationPushResult::kFullNotMarked)
            QZMLog(2, 10118827, "Could not mark queue as stalled; current state is %d", push.stateFound);
        const std::string subject = SubjectTextOf(*message);
        QZMLog(0, 10118822, "Detected slow consumer in PID %d QID 0x%x while publishing on subject %s", push.pid,
               push.queueId, subject.c_str());
    }
    message->Release();
    return push.Served();
}

PublishResult sSubjectDestinations::Push(const MMSharedPoolPtr& pool, SubjectDestinationBlock* firstBlock,
                                        sIPCMessagePtr* message) {
    static qzm::sys::RateLimitedLog duplicateLimiter1, duplicateLimiter2, missedLimiter;
    PublishResult result = kPublishOk;
    int destinations = 0, missed = 0;  // a send that reached some destinations says how many it missed
    MMSharedPool* records = pool.get();
    SubjectDestinationBlock* block = firstBlock;
    // The block after the current one is pinned in whichever of the two does not hold the current one.
    PinnedRecord chain[2];
    int spare = 0;
    while (block != nullptr) {
        int first = -1;
        for (size_t i = 0; i < kDestinationsPerBlock; ++i) {
            if (RecordRefs::IsEmpty(block->destinations[i])) continue;
            if (first < 0) {
                first = static_cast<int>(i);
                continue;
            }
            PinnedRecord destination;
            auto* d = destination.Pin<ListenerDestination>(records, block->destinations[i], kListenerDestinationKind);
            if (d == nullptr) continue;
            ++destinations;
            sIPCMessagePtr duplicate;
            if (!message->Duplicate(&duplicate, 0)) {
                LogLimited(duplicateLimiter1, 0, 10118820,
                           "sSubjectDestinations::RecursivePush: failed to duplicate msg buffer (out of buffers?) (1)");
                result = kPublishFailed;
                ++missed;
                continue;
            }
            if (!PushTo(pool, *d, &duplicate)) {
                result = kPublishFailed;
                ++missed;
            }
        }
        // An empty word is not pinned: a block the manager links meanwhile serves the next message.
        auto* next = RecordRefs::IsEmpty(block->next)
                         ? nullptr
                         : chain[spare].Pin<SubjectDestinationBlock>(records, block->next, kDestinationBlockKind);
        PinnedRecord destination;
        auto* d = first >= 0 ? destination.Pin<ListenerDestination>(records, block->destinations[first],
                                                                    kListenerDestinationKind)
                             : nullptr;
        if (d != nullptr) {
            ++destinations;
            if (next == nullptr) {
                if (!PushTo(pool, *d, message)) {
                    result = kPublishFailed;
                    ++missed;
                }
            } else {
                sIPCMessagePtr duplicate;
                if (!message->Duplicate(&duplicate, 0)) {
                    LogLimited(duplicateLimiter2, 0, 10118821,
                               "sSubjectDestinations::Push: failed to duplicate msg buffer (out of buffers?) (2)");
                    result = kPublishFailed;
                    ++missed;
                } else if (!PushTo(pool, *d, &duplicate)) {
                    result = kPublishFailed;
                    ++missed;
                }
            }
        }
        block = next;
        spare ^= 1;
    }
    message->Release();
    if (missed > 0 && missed < destinations)
        LogLimited(missedLimiter, 0, 10118820, "sSubjectDestinations::Push: the message missed %d of %d destinations",
                   missed, destinations);
    return result;
}

// ---- cLocalPublisher ----

cLocalPublisher::cLocalPublisher(std::shared_ptr<qzm::ipc::cQZMPool> pool, const qzm::message::cSubject& subject)
    : m_pool(std::move(pool)) {
    m_subject.Assign(subject);
}

cLocalPublisher::~cLocalPublisher() {
    if (m_pool && !RecordRefs::IsEmpty(m_destinations)) RecordRefs(m_pool->Pool().get()).Release(&m_destinations);
    m_resolver.Release();
}

void cLocalPublisher::Lock() {
    uint32_t expected = 0;
    while (!m_spin.compare_exchange_weak(expected, 1, std::memory_order_acquire)) expected = 0;
}

bool cLocalPublisher::ResolveSubscribers() {
    if (!m_pool || !RecordRefs::IsEmpty(m_destinations) || m_resolver.IsValid()) return false;
    PoolSlotHandle resolver;
    if (!m_pool->Allocator(kResolverAllocator).Allocate(&resolver, kRecordWaitMs)) {
        QZMLog(0, 10118800, "Unable to retrieve a free PublisherResolverPtr to resolve the publishers. Dropping Data!");
        return false;
    }
    auto* body = reinterpret_cast<PublisherResolver*>(resolver.Payload());
    body->unresolvedCount = 0;
    body->reserved4 = 0;
    RecordRefs::Clear(&body->crossConnect);
    PoolSlotHandle request;
    if (!m_pool->Allocator(kResolveAllocator).Allocate(&request, kRecordWaitMs)) {
        QZMLog(0, 10118801, "Unable to retrieve a free PublisherForwardReq to publish data. Dropping Data!");
        return false;
    }
    auto* r = reinterpret_cast<ResolveRequest*>(request.Payload());
    std::memset(r, 0, sizeof *r);
    RecordRefs refs(m_pool->Pool().get());
    if (!refs.FromHandle(resolver, &r->resolver)) {
        RecordRefs::Clear(&r->resolver);
        QZMLog(0, 10118802,
               "Error while sending PublisherForwardReq to subscription manager, invalid hPublisherResolver");
        return false;
    }
    std::memcpy(r->subject, &m_subject, sizeof r->subject);
    m_resolver = std::move(resolver);
    m_hasResolver.store(m_resolver.IsValid(), std::memory_order_release);
    if (qzm::subscription::cLocalPublisherManager::Instance()->Post(&request) != kSmqOk) {
        QZMLog(0, 10118803, "Error while sending PublisherForwardReq to subscription manager");
        return false;
    }
    return true;
}

PublishResult cLocalPublisher::PublishData(sIPCMessagePtr* message) {
    static qzm::sys::RateLimitedLog poolLimiter;
    if (!m_pool || !(message->Pool() == m_pool->Pool())) {
        LogLimited(poolLimiter, 0, 10118824, "cLocalPublisher::PublishData: publisher and message have different SMQ POOL");
        return kPublishFailed;
    }
    const PublishResult rc = IsResolved() ? Deliver(message) : PublishUnresolved(message);
    return message->IsValid() ? kPublishFailed : rc;
}

CrossConnectSubject* cLocalPublisher::CrossConnect() {
    CrossConnectSubject* cc = m_crossConnect.load(std::memory_order_acquire);
    if (cc != nullptr) return cc;
    // The publisher's own reference keeps the record for as long as the publisher lives.
    cc = RecordRefs(m_pool->Pool().get()).Open<CrossConnectSubject>(m_destinations, kCrossConnectKind);
    if (cc != nullptr) m_crossConnect.store(cc, std::memory_order_release);
    return cc;
}

PublishResult cLocalPublisher::Deliver(sIPCMessagePtr* message) {
    static qzm::sys::RateLimitedLog pushLimiter;
    const MMSharedPoolPtr& pool = m_pool->Pool();
    CrossConnectSubject* crossConnect = CrossConnect();
    if (crossConnect == nullptr) {
        QZMLog(0, 10118825, "Local Publisher failed to construct scoped pointer from subject handle. Dropping data!");
        message->Release();
        return kPublishFailed;
    }
    StampMessage(100);
    PinnedRecord firstBlock;
    auto* block = firstBlock.Pin<SubjectDestinationBlock>(pool.get(), crossConnect->firstBlock, kDestinationBlockKind);
    if (block == nullptr) {
        // Nobody on this host listens.
        message->Release();
        return kPublishOk;
    }
    const PublishResult rc = sSubjectDestinations::Push(pool, block, message);
    if (rc == kPublishFailed) LogLimited(pushLimiter, 0, 10118805, "Local Publisher::ResolveSubscribers push failed. Dropping data!");
    else if (rc != kPublishOk) QZMLog(0, 10118806, "Local Publisher::ResolveSubscribers push unexpected failure %d. Dropping data!", rc);
    // The route took the message: a destination that could not take it (a full queue is now
    // stalled and its reader told) was logged above and never fails the publisher, also when
    // every destination was full.
    return kPublishOk;
}

bool cLocalPublisher::PublishFirst(sIPCMessagePtr* message, PublishResult* result) {
    auto drop = [&](uint32_t id, const char* text) {
        QZMLog(0, id, "%s", text);
        message->Release();
        *result = kPublishFailed;
        return true;
    };
    if (IsResolved()) {
        *result = Deliver(message);
        return true;
    }
    PoolSlotHandle resolver;
    if (!m_pool->Allocator(kResolverAllocator).Allocate(&resolver, kRecordWaitMs))
        return drop(10118807, "Unable to retrieve a free PublisherResolverPtr to resolve the publishers. Dropping Data!");
    auto* body = reinterpret_cast<PublisherResolver*>(resolver.Payload());
    body->unresolvedCount = 0;
    body->reserved4 = 0;
    RecordRefs::Clear(&body->crossConnect);
    PoolSlotHandle request;
    if (!m_pool->Allocator(kForwardAllocator).Allocate(&request, kRecordWaitMs))
        return drop(10118808, "Unable to retrieve a free PublisherForwardReq to publish data. Dropping Data!");
    auto* r = reinterpret_cast<ForwardRequest*>(request.Payload());
    RecordRefs::Clear(&r->resolver);
    RecordRefs::Clear(&r->message);
    Lock();
    if (m_hasResolver.load(std::memory_order_acquire)) {
        // Another thread's first message made the resolver meanwhile.
        Unlock();
        return false;
    }
    m_resolver = std::move(resolver);
    m_hasResolver.store(m_resolver.IsValid(), std::memory_order_release);
    Unlock();
    if (!m_resolver.IsValid() || !RecordRefs(m_pool->Pool().get()).FromHandle(m_resolver, &r->resolver)) {
        RecordRefs::Clear(&r->resolver);
        return drop(10118809, "Local Publisher failed to valid hPublisherResolver");
    }
    PublisherResolver* kept = reinterpret_cast<PublisherResolver*>(RecordRefs::Body(m_resolver, kPublisherResolverKind));
    if (kept == nullptr) {
        if (IsResolved()) {
            *result = Deliver(message);
            return true;
        }
        return drop(10118810, "Local Publisher failed to construct a scoped pointer from temp resolver handle.");
    }
    UnresolvedCount(kept).fetch_add(1);
    StampMessage(6);
    r->message = RecordRef{0, 0, message->Detach()};
    if (qzm::subscription::cLocalPublisherManager::Instance()->Post(&request) != kSmqOk) {
        LowerCount(kept);
        QZMLog(0, 10118811, "Error while sending PublisherForwardReq to subscription manager");
        *result = kPublishFailed;  // releasing the request releases the message with it
        return true;
    }
    *result = kPublishOk;
    return true;
}

PublishResult cLocalPublisher::PublishUnresolved(sIPCMessagePtr* message) {
    PublishResult first = kPublishFailed;
    if (!m_hasResolver.load(std::memory_order_acquire) && PublishFirst(message, &first)) return first;
    auto* resolver = reinterpret_cast<PublisherResolver*>(RecordRefs::Body(m_resolver, kPublisherResolverKind));
    if (resolver == nullptr) {
        QZMLog(0, 10118812,
               "Local Publisher failed to construct a scoped pointer from temp resolver handle. Dropping data!");
        message->Release();
        return kPublishFailed;
    }
    if (m_waitForResolve != 0 && UnresolvedCount(resolver).load() > kUnresolvedBlockCount) {
        if (qzm::sys::QZMTraceOn()) {
            qzm::sys::QZMTrace(2, 10118813,
                               "Local Publisher on subject '%s' reached %d unresolved send count. Blocking for %d us "
                               "waiting for resolve.",
                               m_subject.GetText(), static_cast<int>(UnresolvedCount(resolver).load()),
                               static_cast<int>(m_resolveWaitUs));
        }
        const auto end = std::chrono::steady_clock::now() + std::chrono::microseconds(m_resolveWaitUs);
        while (UnresolvedCount(resolver).load() != 0 && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    Lock();
    if (UnresolvedCount(resolver).load() != 0 || RecordRefs::IsEmpty(resolver->crossConnect)) {
        if (IsResolved()) {
            Unlock();
            return Deliver(message);
        }
        UnresolvedCount(resolver).fetch_add(1);
        Unlock();
        return Forward(message, resolver);
    }
    if (!IsResolved() && !RecordRefs(m_pool->Pool().get()).Copy(resolver->crossConnect, &m_destinations)) {
        Unlock();
        QZMLog(0, 10118804, "Local Publisher failed to transfer cross connect subject handle. Dropping data!");
        message->Release();
        return kPublishFailed;
    }
    Unlock();
    return Deliver(message);
}

PublishResult cLocalPublisher::Forward(sIPCMessagePtr* message, PublisherResolver* resolver) {
    PoolSlotHandle request;
    if (!m_pool->Allocator(kForwardAllocator).Allocate(&request, kRecordWaitMs)) {
        LowerCount(resolver);
        QZMLog(0, 10118817, "Unable to retrieve a free PublisherForwardReq to publish data. Dropping Data!");
        message->Release();
        return kPublishFailed;
    }
    auto* r = reinterpret_cast<ForwardRequest*>(request.Payload());
    RecordRefs::Clear(&r->resolver);
    RecordRefs::Clear(&r->message);
    if (!RecordRefs(m_pool->Pool().get()).FromHandle(m_resolver, &r->resolver)) {
        LowerCount(resolver);
        QZMLog(0, 10118818, "cLocalPublisher::ResolveSubscribers failed to valid hPublisherResolver");
        message->Release();
        return kPublishFailed;
    }
    StampMessage(7);
    if (!message->IsValid()) {
        LowerCount(resolver);
        QZMLog(0, 10118826, "Local Publisher failed to transfer data message into forward request.");
        return kPublishFailed;
    }
    r->message = RecordRef{0, 0, message->Detach()};
    const int rc = qzm::subscription::cLocalPublisherManager::Instance()->Post(&request);
    if (rc != kSmqOk) {
        LowerCount(resolver);
        QZMLog(0, 10118819, "Error while sending PublisherForwardReq to subscription manager; ret=%d", rc);
        return kPublishFailed;  // releasing the request releases the message with it
    }
    return kPublishOk;
}

uint32_t cLocalPublisher::HasLocalDestination() {
    if (!m_pool || !IsResolved()) return 0;
    const MMSharedPoolPtr& pool = m_pool->Pool();
    PooledRecordRef crossConnect, block;
    if (!crossConnect.Open(pool, m_destinations, kCrossConnectKind) ||
        !block.Open(pool, crossConnect.Get<CrossConnectSubject>()->firstBlock, kDestinationBlockKind))
        return 0;
    for (RecordRef& ref : block.Get<SubjectDestinationBlock>()->destinations) {
        if (RecordRefs::IsEmpty(ref)) continue;
        PooledRecordRef destination;
        if (!destination.Open(pool, ref, kListenerDestinationKind)) return 0;
        const uint32_t queue = destination.Get<ListenerDestination>()->queueWord;
        return queue == kNoQueue ? 0 : queue;
    }
    return 0;
}

}  // namespace qzm::client
