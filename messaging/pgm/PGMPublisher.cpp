#include "messaging/pgm/PGMPublisher.h"

#include <arpa/inet.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "messaging/client/DaemonMonitor.h"
#include "messaging/client/PGMPublisherManager.h"
#include "messaging/client/PublishLog.h"
#include "messaging/client/QZMClientConfigInfo.h"
#include "messaging/client/Receiver.h"
#include "messaging/ipc/DaemonRecords.h"
#include "messaging/ipc/PoolManager.h"
#include "messaging/pgm/OffloadedPGMSender.h"
#include "messaging/sys/QZM_Log_Msg.h"
#include "messaging/sys/RateLimitedLog.h"
#include "messaging/util/ThreadUtil.h"

namespace qzm::pgm {

using namespace qzm::daemon;
using qz_smq_ns::PoolSlotHandle;
using qzm::client::kPublishFailed;
using qzm::client::kPublishOk;
using qzm::client::kPublishQueueFull;
using qzm::client::LogLimited;
using qzm::client::PublishResult;
using qzm::message::OptionBlockOf;
using qzm::message::OptionBytes;
using qzm::message::sIPCMessagePtr;
using qzm::sys::QZMLog;

namespace {

constexpr uint32_t kRecordWaitMs = 1000;

std::atomic_ref<uint32_t> Pending(PGMResolver* r) { return std::atomic_ref<uint32_t>(r->pendingCount); }

bool Connected() { return qzm::api::detail::IsDaemonConnected(); }

// The buffers of a message's chain, each of which goes out as one packet.
uint32_t PacketCount(const sIPCMessagePtr& message) {
    uint32_t n = 0;
    uint8_t* buffer = message.Buffer();
    while (buffer != nullptr) {
        ++n;
        if (reinterpret_cast<qz_smq_ns::BufferHeader*>(buffer)->hasNext != 1) break;
        if (message.Pool()->NextChainedBuffer(&buffer) == nullptr) break;
    }
    return n;
}

// The sequence numbers of a whole message, taken at once: the packets of one message follow
// each other in the stream even while other threads send on the same publisher, so that the
// receiving side can put the message together again (a continuation packet does not say which
// message it belongs to).
uint32_t TakeSequences(PGMOutboundStreamState* state, const sIPCMessagePtr& message) {
    return std::atomic_ref<uint32_t>(state->nextSequence).fetch_add(PacketCount(message));
}

}  // namespace

cPGMPublisher::cPGMPublisher(int32_t channel, bool unrecoverable, bool offloaded)
    : m_pool(qzm::ipc::cPoolManager::Instance()->GetPool()),
      m_unrecoverable(unrecoverable ? 1 : 0),
      m_stats(std::make_unique<qzm::client::cStatsByServiceContainer>(kPGMStreamStatsType)),
      m_channel(channel),
      m_offloaded(offloaded ? 1 : 0) {}

cPGMPublisher::~cPGMPublisher() {
    ForgetOffloadPublisher(this);
    m_resolver.Release();
    m_streamState.Release();
}

PGMResolver* cPGMPublisher::Resolver() const {
    return reinterpret_cast<PGMResolver*>(RecordRefs::Body(m_resolver, kPGMResolverKind));
}

PGMOutboundStreamState* cPGMPublisher::StreamState() const {
    return reinterpret_cast<PGMOutboundStreamState*>(RecordRefs::Body(m_streamState, kPGMStreamStateKind));
}

void cPGMPublisher::Lock() {
    uint32_t expected = 0;
    while (!m_spin.compare_exchange_weak(expected, 1, std::memory_order_acquire)) expected = 0;
}

void cPGMPublisher::Pause(uint32_t microseconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::microseconds(microseconds);
    while (std::chrono::steady_clock::now() < end) std::this_thread::yield();
}

bool cPGMPublisher::Initialize(const qzm::message::cSubject& subject) {
    if (m_resolver.IsValid()) {
        m_resolver.Release();
        return false;
    }
    if (!m_pool) return false;
    RecordRefs refs(m_pool->Pool().get());
    PoolSlotHandle resolver;
    if (!m_pool->Allocator(qzm::ipc::kPGMResolverAllocator).Allocate(&resolver, kRecordWaitMs)) {
        QZMLog(0, 10118155, "Unable to retrieve a free PGMResolverPtr to resolve the PGM stream!");
        return false;
    }
    auto* r = reinterpret_cast<PGMResolver*>(resolver.Payload());
    std::memset(r, 0, sizeof *r);
    RecordRefs::Clear(&r->streamState);
    r->unrecoverable = m_unrecoverable;
    PoolSlotHandle state;
    if (!m_pool->Allocator(qzm::ipc::kPGMStreamStateAllocator).Allocate(&state, kRecordWaitMs)) {
        QZMLog(0, 10118156, "Could not find a free PGM Stream State Ptr");
        return false;
    }
    auto* s = reinterpret_cast<PGMOutboundStreamState*>(state.Payload());
    std::memset(s, 0, sizeof *s);
    s->pid = static_cast<int32_t>(::getpid());
    s->one = 1;
    if (!refs.FromHandle(state, &r->streamState)) {
        RecordRefs::Clear(&r->streamState);
        QZMLog(0, 10118157, "Could not duplicate stream state handle");
        return false;
    }
    PoolSlotHandle request;
    if (!m_pool->Allocator(qzm::ipc::kPGMResolveRequestAllocator).Allocate(&request, kRecordWaitMs)) {
        QZMLog(0, 10118158, "Unable to retrieve a free resolve request to resolve PGM stream!");
        return false;
    }
    auto* q = reinterpret_cast<PGMStreamResolveRequest*>(request.Payload());
    std::memset(q, 0, sizeof *q);
    RecordRefs::Clear(&q->resolver);
    m_resolver = std::move(resolver);
    if (!m_resolver.IsValid()) {
        QZMLog(0, 10118159, "PGM Publisher unable to transfer PGM Resolver to handle!");
        return false;
    }
    if (!refs.FromHandle(m_resolver, &q->resolver)) {
        RecordRefs::Clear(&q->resolver);
        QZMLog(0, 10118160, "PGM Publisher unable to duplicate resolver handle!");
        m_resolver.Release();
        return false;
    }
    qzm::message::cSubject copy;
    copy.Assign(subject);
    std::memcpy(q->subject, &copy, sizeof q->subject);
    q->option = static_cast<uint32_t>(copy.GetOptionByte() & 0x7Fu);
    m_streamState = std::move(state);
    if (!m_streamState.IsValid()) {
        QZMLog(0, 10118161, "PGM Publisher unable to save outbound stream state handle!");
        m_resolver.Release();
        return false;
    }
    if (cPGMPublisherManager::Instance()->SendToManager(&request) != qz_smq_ns::kSmqOk) {
        request.Release();
        m_streamState.Release();
        m_resolver.Release();
        QZMLog(0, 10118162, "Error while sending PGM Stream Resolve Request to PGM manager");
        return false;
    }
    return true;
}

bool cPGMPublisher::SelectSender(int32_t channel, bool force) {
    if (m_sendCount.load() != 0) return false;
    if (!IsResolved() && !force) {
        m_channel = channel;
        return false;
    }
    m_channel = channel;
    cPGMPublisherManager* manager = cPGMPublisherManager::Instance();
    cOffloadedPGMSender* second = channel >= 0 ? manager->SecondOffloadSender() : nullptr;
    if (second != nullptr) {
        m_offload = second;
        m_sender = second->GetSender(m_interface);
    } else {
        m_offload = nullptr;
        m_sender = cPGMSenderManager::Instance()->GetSender(m_interface);
    }
    return true;
}

bool cPGMPublisher::SwitchToDirect(PGMResolver* resolver) {
    if (!m_repairStore.Open(m_pool->Pool(), resolver->repairQueue, nullptr) && m_unrecoverable == 0)
        QZMLog(0, 10118163, "PGM Publisher could not open the repair store queue 0x%x", resolver->repairQueue);
    std::memcpy(m_params.gsi, resolver->gsi, sizeof m_params.gsi);
    m_params.sourcePort = resolver->sourcePort;
    m_params.destinationPort = resolver->destinationPort;
    m_destination = qzm::net::Address(ntohl(resolver->groupAddress), 0);
    m_interface = qzm::net::Address(ntohl(resolver->interfaceAddress), 0);
    SelectSender(m_channel, true);
    m_streamStats = reinterpret_cast<PGMStreamStats*>(m_stats->GetStats(m_params.destinationPort));
    m_resolved.store(1, std::memory_order_release);
    // The resolver record is kept until the publisher goes: other publishing threads may still
    // be reading it.
    return true;
}

bool cPGMPublisher::ResolvedStream(PGMStreamParams* params) const {
    if (IsResolved()) {
        *params = m_params;
        return true;
    }
    PGMResolver* resolver = Resolver();
    if (resolver == nullptr || std::atomic_ref<uint8_t>(resolver->resolved).load() == 0) return false;
    std::memcpy(params->gsi, resolver->gsi, sizeof params->gsi);
    params->sourcePort = resolver->sourcePort;
    params->destinationPort = resolver->destinationPort;
    return true;
}

PublishResult cPGMPublisher::Publish(sIPCMessagePtr* message, bool noOffload, bool wait) {
    if (!IsResolved() || m_offloaded != 0) return SendDovPGMManager(message, noOffload, wait);
    return DirectAfterResolve(message, noOffload, wait);
}

PublishResult cPGMPublisher::DirectAfterResolve(sIPCMessagePtr* message, bool noOffload, bool wait) {
    m_sendCount.fetch_add(1);
    m_inProgress.fetch_add(1);
    if (!noOffload && m_offload != nullptr) {
        const PublishResult rc = m_offload->SendDataToOffloadThread(message, this, wait);
        m_inProgress.fetch_sub(1);
        return rc;
    }
    const PublishResult rc = Send(message, wait);
    m_inProgress.fetch_sub(1);
    return rc;
}

PublishResult cPGMPublisher::SendDovPGMManager(sIPCMessagePtr* message, bool noOffload, bool wait) {
    static qzm::sys::RateLimitedLog blockLimiter;
    if (IsResolved() && m_offloaded == 0) return DirectAfterResolve(message, noOffload, wait);
    PGMResolver* resolver = Resolver();
    if (resolver == nullptr) {
        if (IsResolved()) return DirectAfterResolve(message, noOffload, wait);
        QZMLog(0, 10118165, "PGMPublisher Failed to construct scoped pointer from pgm resolver handle. Dropping data!");
        message->Release();
        return kPublishFailed;
    }
    // Forwards wait for the resolve; once the daemon sends every packet of the stream, only the
    // manager's queue holds the publisher back.
    const bool daemonSends = std::atomic_ref<uint8_t>(resolver->daemonSends).load() != 0;
    if (!daemonSends && Pending(resolver).load() > kMaxPending) {
        if (qzm::sys::QZMTraceOn() && qzm::sys::RateLimitedLogCheck(blockLimiter, 2, 10118166, "PGM Publisher hit maximum"))
            qzm::sys::QZMTrace(2, 10118166,
                               "PGM Publisher hit maximum unresolved queue count. Blocking send for %d microseconds "
                               "waiting for resolve.",
                               1000000);
        const auto end = std::chrono::steady_clock::now() + std::chrono::microseconds(m_pendingWaitUs);
        while (Pending(resolver).load() != 0 && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (std::atomic_ref<uint8_t>(resolver->resolutionFailed).load() != 0) {
        QZMLog(0, 10118167, "cPGMPublisher::SendDovPGMManager: PGM resolution failed!");
        message->Release();
        return kPublishFailed;
    }
    Lock();
    if (m_offloaded == 0 && Pending(resolver).load() == 0) {
        // A daemon that tags the stream's packets with the site's key sends them all itself.
        if (!IsResolved() && std::atomic_ref<uint8_t>(resolver->resolved).load() != 0 &&
            std::atomic_ref<uint8_t>(resolver->daemonSends).load() == 0)
            SwitchToDirect(resolver);
        if (IsResolved()) {
            Unlock();
            return DirectAfterResolve(message, noOffload, wait);
        }
    } else if (m_offloaded == 0 && IsResolved()) {
        Unlock();
        return DirectAfterResolve(message, noOffload, wait);
    }
    Pending(resolver).fetch_add(1);
    Unlock();
    return Forward(message, resolver, wait);
}

PublishResult cPGMPublisher::Forward(sIPCMessagePtr* message, PGMResolver* resolver, bool wait) {
    auto fail = [&](PublishResult rc) {
        Pending(resolver).fetch_sub(1);
        message->Release();
        return rc;
    };
    if (!(message->Pool() == m_pool->Pool())) {
        QZMLog(0, 10118168, "cPGMPublisher::SendDovPGMManager: DataMessage has different pool.");
        return fail(kPublishFailed);
    }
    PoolSlotHandle request;
    if (!m_pool->Allocator(qzm::ipc::kPGMForwardRequestAllocator).Allocate(&request, kRecordWaitMs)) {
        QZMLog(0, 10118169,
               "cPGMPublisher::SendDovPGMManager: Unable to retrieve a free forward request to resolve PGM stream!");
        return fail(kPublishFailed);
    }
    PGMOutboundStreamState* state = StreamState();
    if (state == nullptr) {
        QZMLog(0, 10118170, "cPGMPublisher::SendDovPGMManager: shared state pointer is invalid. Dropping data!");
        return fail(kPublishFailed);
    }
    const uint32_t room = m_pool->Pool()->UsableBufferSize();
    uint32_t sequence = TakeSequences(state, *message);
    uint8_t* buffer = message->Buffer();
    for (; buffer != nullptr; ++sequence) {
        uint32_t length = 0;
        uint8_t* packet = PGMPacketOf(buffer, room, &length);
        if (packet != nullptr) {
            auto* h = reinterpret_cast<PGMDataHeader*>(packet);
            h->type = kPGMOData;
            const uint32_t trail = m_unrecoverable != 0 ? sequence + 1
                                                        : std::atomic_ref<uint32_t>(state->trailingEdge).load();
            h->sequence = htonl(sequence);
            h->trailingEdge = htonl(trail);
        }
        if (reinterpret_cast<qz_smq_ns::BufferHeader*>(buffer)->hasNext != 1) break;
        if (m_pool->Pool()->NextChainedBuffer(&buffer) == nullptr) break;
    }
    auto* f = reinterpret_cast<PGMForwardRequest*>(request.Payload());
    RecordRefs::Clear(&f->message);
    RecordRefs::Clear(&f->resolver);
    RecordRefs refs(m_pool->Pool().get());
    if (!message->IsValid() || !refs.FromHandle(m_resolver, &f->resolver)) {
        RecordRefs::Clear(&f->resolver);
        QZMLog(0, 10118171, "Error while constructing PGM forward request to publisher manager");
        return fail(kPublishFailed);
    }
    qzm::message::AddMessageStamp(*message, 102);
    f->message = RecordRef{0, 0, message->Detach()};
    while (Connected()) {
        const int rc = cPGMPublisherManager::Instance()->SendToManager(&request);
        if (rc == qz_smq_ns::kSmqOk) return kPublishOk;
        if (rc == qz_smq_ns::kSmqFull && wait) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            continue;
        }
        Pending(resolver).fetch_sub(1);
        if (rc == qz_smq_ns::kSmqFull) return kPublishQueueFull;
        if (qzm::sys::QZMLogOn()) qzm::sys::QZMLog(2, 10118172, "cPGMPublisher::SendDovPGMManager: SMQ err %d", rc);
        return kPublishFailed;  // the request goes with the message it holds
    }
    Pending(resolver).fetch_sub(1);
    return kPublishFailed;
}

PublishResult cPGMPublisher::Send(sIPCMessagePtr* message, bool wait) {
    static qzm::sys::RateLimitedLog zeroLimiter, invalidLimiter;
    const uint32_t room = message->Pool()->UsableBufferSize();
    qzm::message::DataMessageView view(message->Buffer(), room);
    const uint8_t flags = view.Flags();
    if ((flags & qzm::message::kFlagReplyAddress) != 0 && (flags & qzm::message::kFlagReplyText) == 0) {
        qzm::message::cSubject reply;
        if (qzm::message::ReadReplySubject(message->Buffer(), room, &reply) && reply.GetAddress() == 0) {
            qzm::message::cSubject subject;
            qzm::message::ReadDestinationSubject(message->Buffer(), room, &subject);
            qzm::sys::SetRateLimitBurst(1);
            qzm::sys::SetRateLimitWindow(60);
            if (qzm::sys::RateLimitedLogCheck(zeroLimiter, 0, 10118310, "inbox reply IP of zero"))
                QZMLog(0, 10118310,
                       "Trying to send PGM message containing inbox reply IP of zero, dropping message with subject: %s",
                       subject.GetText());
            message->Release();
            return kPublishFailed;
        }
    }
    if (!IsResolved()) return SendDovPGMManager(message, true, wait);
    if (!m_sender) {
        // No sender could be made for the interface: the message is dropped.
        qzm::sys::SetRateLimitBurst(10);
        qzm::sys::SetRateLimitWindow(60);
        if (qzm::sys::RateLimitedLogCheck(invalidLimiter, 2, 10118305, "Failed to send PGM data, PGM sender is invalid."))
            QZMLog(2, 10118305, "Failed to send PGM data, PGM sender is invalid.");
        message->Release();
        return kPublishFailed;
    }
    auto* o = OptionBlockOf(message->Buffer());
    o->addressWords[0] = htonl(m_sender->Interface().GetAddress());
    o->addressWords[1] = htonl(m_destination.GetAddress());
    return m_unrecoverable != 0 ? SendUnrecoverable(message) : SendRecoverable(message, wait);
}

void cPGMPublisher::PacketLoop(sIPCMessagePtr* message, bool recoverable, bool* anyFailed) {
    static qzm::sys::RateLimitedLog failedLimiter[2];
    const auto config = qzm::client::cQZMClientConfigInfo::Current();
    const uint32_t room = message->Pool()->UsableBufferSize();
    const uint32_t payload = qzm::message::DataMessageView(message->Buffer(), room).PayloadLength();
    const bool pace = config && config->iSmoothIntvl != 0 && payload > static_cast<uint32_t>(config->iSmoothSize);
    PGMOutboundStreamState* state = StreamState();
    if (qzm::util::IsMessageTimestampingOn()) {
        // The stages of the publishing host travel in the header's timing record.
        qzm::message::AddMessageStamp(*message, 101);
        qzm::message::CopyStampsIntoTimingRecord(message->Buffer(), room, 100, 199);
    }
    uint32_t sequence = TakeSequences(state, *message);
    uint8_t* buffer = message->Buffer();
    for (bool first = true; buffer != nullptr; first = false, ++sequence) {
        if (pace && !first) Pause(static_cast<uint32_t>(config->iSmoothIntvl));
        const uint32_t trail = recoverable ? std::atomic_ref<uint32_t>(state->trailingEdge).load() : sequence + 1;
        uint32_t length = 0;
        if (!WritePGMODataHeader(buffer, room, m_params, sequence, trail)) {
            QZMLog(0, recoverable ? 10118266 : 10118276,
                   recoverable ? "cPGMPublisher::SendRecoverable: WritePGMODataHeader failed"
                               : "cPGMPublisher::SendUnRecoverable: WritePGMODataHeader failed");
            *anyFailed = true;
        } else if (m_sender->SendPacket(buffer, room, m_destination, &length)) {
            CountPacket(true, length);
        } else {
            CountPacket(false, length);
            LogLimited(failedLimiter[recoverable ? 1 : 0], 0, recoverable ? 10118267 : 10118277, "%s",
                       recoverable ? "cPGMPublisher::SendRecoverable failed" : "cPGMPublisher::SendUnRecoverable failed");
            *anyFailed = true;
        }
        if (reinterpret_cast<qz_smq_ns::BufferHeader*>(buffer)->hasNext != 1) break;
        if (message->Pool()->NextChainedBuffer(&buffer) == nullptr) break;
    }
}

void cPGMPublisher::CountPacket(bool sent, uint32_t length) {
    if (sent) {
        m_counters.sentPackets.fetch_add(1);
        m_counters.sentBytes.fetch_add(length);
        m_counters.sentPackets64.fetch_add(1);
        m_counters.sentBytes64.fetch_add(length);
    } else {
        m_counters.failedPackets.fetch_add(1);
        m_counters.failedBytes.fetch_add(length);
    }
    PGMStreamStats* s = m_streamStats;
    if (s == nullptr) return;
    if (sent) {
        std::atomic_ref<uint32_t>(s->sentPackets).fetch_add(1);
        std::atomic_ref<uint32_t>(s->sentBytes).fetch_add(length);
        std::atomic_ref<uint64_t>(s->sentPackets64).fetch_add(1);
        std::atomic_ref<uint64_t>(s->sentBytes64).fetch_add(length);
    } else {
        std::atomic_ref<uint32_t>(s->failedPackets).fetch_add(1);
        std::atomic_ref<uint32_t>(s->failedBytes).fetch_add(length);
    }
}

PublishResult cPGMPublisher::SendUnrecoverable(sIPCMessagePtr* message) {
    if (StreamState() == nullptr) {
        QZMLog(0, 10118275, "cPGMPublisher::SendUnrecoverable: shared state pointer is invalid. Dropping data!");
        message->Release();
        return kPublishFailed;
    }
    bool failed = false;
    PacketLoop(message, false, &failed);
    message->Release();
    return failed ? kPublishFailed : kPublishOk;
}

PublishResult cPGMPublisher::SendRecoverable(sIPCMessagePtr* message, bool wait) {
    static qzm::sys::RateLimitedLog poolLimiter, invalidLimiter, missingLimiter, errLimiter;
    if (StreamState() == nullptr) {
        QZMLog(0, 10118265, "cPGMPublisher::SendRecoverable: shared state pointer is invalid. Dropping data!");
        message->Release();
        return kPublishFailed;
    }
    bool failed = false;
    PacketLoop(message, true, &failed);
    if (!(message->Pool() == m_pool->Pool())) {
        LogLimited(poolLimiter, 0, 10118268, "cPGMPublisher::SendRecoverable: DataMessage pool mismatch with PGMPublisher");
        message->Release();
        return kPublishFailed;
    }
    PoolSlotHandle request;
    if (!m_pool->Allocator(qzm::ipc::kPGMStoreRequestAllocator).Allocate(&request, kRecordWaitMs)) {
        QZMLog(0, 10118269,
               "cPGMPublisher::SendRecoverable: Unable to retrieve a free tPGMOutboundStreamStoreReqPtr. Will not send "
               "to DLR!");
        message->Release();
        return kPublishFailed;
    }
    auto* r = reinterpret_cast<PGMOutboundStreamStoreReq*>(request.Payload());
    std::memset(r, 0, sizeof *r);
    RecordRefs::Clear(&r->message);
    RecordRefs::Clear(&r->streamState);
    RecordRefs refs(m_pool->Pool().get());
    if (!message->IsValid() || !refs.FromHandle(m_streamState, &r->streamState)) {
        RecordRefs::Clear(&r->streamState);
        LogLimited(invalidLimiter, 0, 10118270, "cPGMPublisher::SendRecoverable: invalid hData or hPGMOutboundStreamState ");
        message->Release();
        return kPublishFailed;
    }
    r->message = RecordRef{0, 0, message->Detach()};
    while (Connected()) {
        const int rc = m_repairStore.Push(&request);
        if (rc == qz_smq_ns::kSmqOk) {
            m_repairStore.WakeReader();
            return kPublishOk;
        }
        if (rc == qz_smq_ns::kSmqFull && wait) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            continue;
        }
        if (rc == qz_smq_ns::kSmqFull) return kPublishQueueFull;
        LogLimited(errLimiter, 0, 10118273, "cPGMPublisher::SendRecoverable: SMQ err %d", rc);
        return kPublishFailed;
    }
    LogLimited(missingLimiter, 0, 10118271, "cPGMPublisher::SendRecoverable: Failed Daemon missing");
    return kPublishFailed;
}

}  // namespace qzm::pgm
