#pragma once
// The multicast part of a publisher: asks the daemon's PGM manager to resolve its stream,
// forwards every message to the manager until the stream is resolved and nothing forwarded is
// outstanding, then sends its packets itself through the sender of its interface.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "messaging/client/PublishResult.h"
#include "messaging/ipc/QZMPool.h"
#include "messaging/message/MessageLayout.h"
#include "messaging/message/Subject.h"
#include "messaging/net/NetUtil.h"
#include "messaging/pgm/PGMSender.h"
#include "messaging/smq/PoolSlotHandle.h"
#include "messaging/smq/Queue.h"

namespace qzm::client {
class cStatsByServiceContainer;
}  // namespace qzm::client

namespace qzm::daemon {
struct PGMResolver;
struct PGMOutboundStreamState;
}  // namespace qzm::daemon

namespace qzm::pgm {

class cOffloadedPGMSender;

// Sent and failed packets of one publisher's stream.
struct PGMPublisherCounters {
    std::atomic<uint32_t> sentPackets{0}, sentBytes{0};
    std::atomic<uint64_t> sentPackets64{0}, sentBytes64{0};
    std::atomic<uint32_t> failedPackets{0}, failedBytes{0};
};

// The statistics record of a multicast stream (statistics type 0, one per destination port),
// in a statistics block of the pool that the daemon's statistics engine reads.
struct PGMStreamStats {
    uint32_t sentPackets, sentBytes;
    uint64_t sentPackets64, sentBytes64;
    uint32_t failedPackets, failedBytes;
};
static_assert(sizeof(PGMStreamStats) == 32 && offsetof(PGMStreamStats, sentPackets64) == 8 &&
              offsetof(PGMStreamStats, failedPackets) == 24);
constexpr uint16_t kPGMStreamStatsType = 0;

class cPGMPublisher {
public:
    // Waits of the forwarding road, settable for tests.
    static constexpr uint32_t kMaxPending = 10;
    static constexpr int64_t kPendingWaitUs = 1000000;

    cPGMPublisher(int32_t channel, bool unrecoverable, bool offloaded);
    ~cPGMPublisher();
    cPGMPublisher(const cPGMPublisher&) = delete;
    cPGMPublisher& operator=(const cPGMPublisher&) = delete;

    // Sends the stream resolve request for the subject.
    bool Initialize(const qzm::message::cSubject& subject);
    bool SelectSender(int32_t channel, bool force);
    // The multicast route of a publish: forwarded while unresolved or offloaded, else direct
    // (on this thread or through the offload thread). The handle is consumed.
    qzm::client::PublishResult Publish(qzm::message::sIPCMessagePtr* message, bool noOffload, bool wait);
    qzm::client::PublishResult SendDovPGMManager(qzm::message::sIPCMessagePtr* message, bool noOffload, bool wait);
    // The direct send with the reply-address check.
    qzm::client::PublishResult Send(qzm::message::sIPCMessagePtr* message, bool wait);
    qzm::client::PublishResult SendDirect(qzm::message::sIPCMessagePtr* message, bool wait) { return Send(message, wait); }
    qzm::client::PublishResult SendUnrecoverable(qzm::message::sIPCMessagePtr* message);
    qzm::client::PublishResult SendRecoverable(qzm::message::sIPCMessagePtr* message, bool wait);
    static void Pause(uint32_t microseconds);

    bool IsResolved() const { return m_resolved.load(std::memory_order_acquire) != 0; }
    // The stream the daemon gave the publisher (also when the daemon sends all its packets);
    // false before it is resolved.
    bool ResolvedStream(PGMStreamParams* params) const;
    bool IsOffloaded() const { return m_offloaded != 0; }
    bool IsUnrecoverable() const { return m_unrecoverable != 0; }
    uint32_t SendCount() const { return m_sendCount.load(); }
    int32_t InProgress() const { return m_inProgress.load(); }
    const cPGMSenderPtr& Sender() const { return m_sender; }
    cOffloadedPGMSender* OffloadSender() const { return m_offload; }
    const PGMStreamParams& Params() const { return m_params; }
    const PGMPublisherCounters& Counters() const { return m_counters; }
    // The stream's statistics record once resolved; null while it has none.
    const PGMStreamStats* StreamStats() const { return m_streamStats; }
    // The resolver while the stream is not resolved (null after), for tests and the daemon.
    qzm::daemon::PGMResolver* Resolver() const;
    qzm::daemon::PGMOutboundStreamState* StreamState() const;
    // Tests: how long a publisher with more than kMaxPending forwards waits.
    void SetPendingWaitUs(int64_t us) { m_pendingWaitUs = us; }

private:
    qzm::client::PublishResult Forward(qzm::message::sIPCMessagePtr* message, qzm::daemon::PGMResolver* resolver,
                                       bool wait);
    qzm::client::PublishResult DirectAfterResolve(qzm::message::sIPCMessagePtr* message, bool noOffload, bool wait);
    // The buffers of the chain with their headers; false results counted in *failed.
    void PacketLoop(qzm::message::sIPCMessagePtr* message, bool recoverable, bool* anyFailed);
    void CountPacket(bool sent, uint32_t length);
    bool SwitchToDirect(qzm::daemon::PGMResolver* resolver);
    void Lock();
    void Unlock() { m_spin.store(0, std::memory_order_release); }

    qz_smq_ns::PoolSlotHandle m_resolver;
    std::shared_ptr<qzm::ipc::cQZMPool> m_pool;
    std::atomic<uint8_t> m_resolved{0};
    uint8_t m_unrecoverable = 0;
    cPGMSenderPtr m_sender;
    qzm::net::Address m_destination;
    qzm::net::Address m_interface;
    qz_smq_ns::QueueWriter m_repairStore;
    qz_smq_ns::PoolSlotHandle m_streamState;
    PGMStreamParams m_params{};
    cOffloadedPGMSender* m_offload = nullptr;
    std::atomic<uint32_t> m_sendCount{0};
    std::atomic<int32_t> m_inProgress{0};
    PGMPublisherCounters m_counters;
    std::unique_ptr<qzm::client::cStatsByServiceContainer> m_stats;
    PGMStreamStats* m_streamStats = nullptr;
    int32_t m_channel;
    uint8_t m_offloaded;
    std::atomic<uint32_t> m_spin{0};
    int64_t m_pendingWaitUs = kPendingWaitUs;
};

}  // namespace qzm::pgm
