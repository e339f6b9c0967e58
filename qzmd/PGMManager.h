#pragma once
// The multicast manager on "PGMOutMgr": resolves the streams of publishers (a GSI and source
// port of their own, the service's group and port, the interface, the repair-store queue),
// sends the messages they forward until then, keeps the packets of recoverable streams in a
// bounded repair store from which NAKs of other hosts are answered, and sends the source path
// messages of the streams. Without multicast
// configured every resolve is answered by marking the resolver failed.
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "messaging/ipc/DaemonRecords.h"
#include "messaging/net/NetUtil.h"
#include "messaging/pgm/PGMSender.h"
#include "messaging/smq/MMSharedPool.h"
#include "messaging/smq/PoolSlotHandle.h"
#include "messaging/smq/Queue.h"
#include "qzmd/DaemonSettings.h"
#include "qzmd/QZMDLog.h"

namespace qzmd {

// A stream's identity on the wire: its GSI and source port.
struct PGMStreamKey {
    uint8_t gsi[6] = {};
    uint16_t sourcePort = 0;
    bool operator<(const PGMStreamKey& o) const {
        const int c = std::memcmp(gsi, o.gsi, sizeof gsi);
        return c != 0 ? c < 0 : sourcePort < o.sourcePort;
    }
};

// The packets of the recoverable streams of this host, by sequence, each stream bounded: the
// oldest goes first and the stream's trailing edge moves past it.
class PGMRepairStore {
public:
    PGMRepairStore(size_t packetsPerStream, const RecordRefs* refs) : m_bound(packetsPerStream), m_refs(refs) {}
    ~PGMRepairStore();
    PGMRepairStore(const PGMRepairStore&) = delete;
    PGMRepairStore& operator=(const PGMRepairStore&) = delete;
    // Keeps a copy of a packet (24-byte header and TSDU); the stream state, when named, has its
    // trailing edge moved as packets are forgotten.
    void Store(const PGMStreamKey& key, uint32_t sequence, const uint8_t* packet, size_t length,
               const RecordRef* state);
    // The stored packet, or null.
    const std::vector<uint8_t>* Find(const PGMStreamKey& key, uint32_t sequence) const;
    bool Knows(const PGMStreamKey& key) const { return m_streams.count(key) != 0; }
    size_t Packets() const;
    // The packets stored for the stream since it began (0 when it is not stored).
    uint64_t Stored(const PGMStreamKey& key) const;
    // The store's count on the stream state of a stored stream; null when it holds none.
    const RecordRef* StateOf(const PGMStreamKey& key) const;
    std::vector<PGMStreamKey> Keys() const;
    // Forgets a stream with its packets and its count on the stream state; the packets it held.
    size_t Forget(const PGMStreamKey& key);

private:
    struct Stream {
        std::deque<std::pair<uint32_t, std::vector<uint8_t>>> packets;
        uint64_t stored = 0;
        RecordRef state{0, 0, qz_smq_ns::kNoIndex};  // the store's own count on it
    };
    size_t m_bound;
    const RecordRefs* m_refs;
    std::map<PGMStreamKey, Stream> m_streams;
};

// What the streams of this host repair, whoever asks (a NAK's source address is anyone's to
// forge): a sequence at most once every kIntervalMs, however many peers ask for it (NAK
// elimination); a stream's repairs at most kSharePercent of the packets it stored, with kBurst
// saved up at most (and at first); and only a sequence that a peer asked for before, at least
// kAskAgainMs earlier (a receiver asks again after its NAK interval while no repair comes; a
// flood of NAKs from ever new addresses asks once from each). The first asks kept are bounded.
class PGMRepairLimit {
public:
    static constexpr int64_t kIntervalMs = 100;
    static constexpr uint32_t kSharePercent = 25;
    static constexpr uint32_t kBurst = 64;
    static constexpr int64_t kAskAgainMs = 20;
    static constexpr size_t kMaxAsks = 65536;
    enum class Verdict { kRepair, kRepairedLately, kFirstAsk, kOverShare };
    // Whether the NAK of the peer for the sequence is repaired now (counted as a repair when
    // it is); stored: the packets the stream stored so far.
    Verdict Judge(const PGMStreamKey& key, uint32_t sequence, uint32_t peer, uint64_t stored, int64_t nowMs);
    void Forget(const PGMStreamKey& key) { m_streams.erase(key); }
    size_t Asks() const { return m_asks.size(); }

private:
    struct Stream {
        uint64_t stored = 0;
        uint32_t credit = kBurst * 100;  // repairs in hundredths
        std::unordered_map<uint32_t, int64_t> repairedAt;
    };
    static uint64_t AskKey(const PGMStreamKey& key, uint32_t sequence, uint32_t peer);
    std::map<PGMStreamKey, Stream> m_streams;
    std::unordered_map<uint64_t, int64_t> m_asks;  // first asks: when
    std::deque<uint64_t> m_askOrder;               // the oldest first
};

class PGMManager {
public:
    // repairQueue: the queue the publishers' store requests arrive on (may be closed when
    // multicast is off).
    PGMManager(qz_smq_ns::MMSharedPoolPtr pool, const DaemonSettings* settings = nullptr,
               qz_smq_ns::QueueRef* repairQueue = nullptr);
    ~PGMManager();
    PGMManager(const PGMManager&) = delete;
    PGMManager& operator=(const PGMManager&) = delete;

    // Handles one record popped from the manager's queue; the record is used up.
    void Handle(qz_smq_ns::PoolSlotHandle* record);
    // Handles the records held back by the settings' delay that are due, and sends the source
    // path messages of this host's streams: one kSpmHeartbeatMs after a stream's leading edge
    // moved, and one every kSpmAmbientMs besides, with the stream's trailing edge (the oldest
    // sequence its store still repairs; for an unrecoverable stream the one after the leading
    // edge) and leading edge (the last sequence sent), so that receivers learn of packets lost
    // at the end of a burst and of what can no longer be repaired.
    void Tick();
    static constexpr int64_t kSpmHeartbeatMs = 100;
    static constexpr int64_t kSpmAmbientMs = 1000;
    // Handles one record of the repair-store queue; used up.
    void HandleStore(qz_smq_ns::PoolSlotHandle* record);
    // A NAK of another host for a stream of this host: NCF, then RDATA from the store.
    void AnswerNak(const PGMStreamKey& key, uint32_t sequence, uint32_t group, uint16_t destinationPort,
                   uint32_t peer);
    // Whether the stream is one of this host's.
    bool OwnsStream(const PGMStreamKey& key) const { return m_store.Knows(key) || m_ownStreams.count(key) != 0; }
    // Forgets the streams whose publishers have gone (nothing but this daemon counts their
    // stream state any more), with their stored packets; the number of streams forgotten.
    size_t Sweep();

    uint64_t Resolves() const { return m_resolves; }
    uint64_t Forwards() const { return m_forwards; }
    uint64_t Repairs() const { return m_repairs; }
    uint64_t Unstored() const { return m_unstored; }
    // NAKs not repaired by the repair limit: the sequence was repaired lately, the peer asked
    // for it the first time, the stream's share of repairs was used up.
    uint64_t Eliminated() const { return m_eliminated; }
    uint64_t FirstAsks() const { return m_firstAsks; }
    uint64_t OverShare() const { return m_overShare; }
    // NAKs dropped because they named a group and port that the stream is not sent to.
    uint64_t Misdirected() const { return m_misdirected; }
    // Peers whose NAKs are counted now (bounded: windows that ended are let go).
    size_t NakPeers() const { return m_peers.size(); }
    static constexpr size_t kMaxNakPeers = 4096;
    const PGMRepairStore& Store() const { return m_store; }
    PGMRepairStore& Store() { return m_store; }

private:
    void Resolve(PGMStreamResolveRequest* request);
    void Forward(PGMForwardRequest* request);
    // Sends every buffer of a message of the stream (headers completed here) and, for a
    // recoverable stream, stores it.
    void SendForwarded(qz_smq_ns::PoolSlotHandle* message, const PGMResolver& resolver);
    void StorePackets(qz_smq_ns::PoolSlotHandle* message, const RecordRef* state);
    qzm::pgm::cPGMSenderPtr Sender();
    // Sends a packet (header and TSDU, no options) as the wire has it: with the site key's tag
    // when the daemon has a key.
    bool SendPacket(qzm::pgm::cPGMSender& sender, const uint8_t* packet, size_t length, const qzm::net::Address& to);
    bool PeerAllowed(uint32_t peer);
    // Whether the group and port a NAK names are where the stream's packets go.
    bool NakAimsAtStream(const PGMStreamKey& key, uint32_t group, uint16_t port) const;

    qz_smq_ns::MMSharedPoolPtr m_pool;
    RecordRefs m_refs;
    const DaemonSettings* m_settings;
    qz_smq_ns::QueueRef* m_repairQueue;
    qzm::pgm::cPGMSenderCollection m_senders;
    PGMRepairStore m_store;
    PGMRepairLimit m_repairLimit;
    RateLimit m_shareLimit;  // of the lines of NAKs past a stream's share
    // Sends the source path messages of this host's streams that are due.
    void SendSpms(int64_t nowMs);

    struct OwnStream {
        RecordRef state{0, 0, qz_smq_ns::kNoIndex};  // the manager's own count on it
        uint8_t unrecoverable = 0;
        uint32_t group = 0;  // network order
        uint16_t destinationPort = 0;
        uint32_t spmSequence = 0;
        int64_t lastSpmMs = -1;
        uint32_t lastLead = 0;
    };
    std::map<PGMStreamKey, OwnStream> m_ownStreams;
    std::deque<std::pair<int64_t, qz_smq_ns::PoolSlotHandle>> m_delayed;  // due time, record
    int64_t m_lastSpmCheckMs = 0;
    bool m_replaying = false;
    uint16_t m_nextStream;
    struct PeerBudget {
        int64_t windowStartMs = 0;
        uint32_t used = 0;
    };
    std::map<uint32_t, PeerBudget> m_peers;
    int64_t m_lastPeerSweepMs = 0;
    uint64_t m_resolves = 0;
    uint64_t m_forwards = 0;
    uint64_t m_repairs = 0;
    uint64_t m_unstored = 0;
    uint64_t m_misdirected = 0;
    uint64_t m_eliminated = 0;
    uint64_t m_firstAsks = 0;
    uint64_t m_overShare = 0;
};

}  // namespace qzmd
