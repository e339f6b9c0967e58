#pragma once
// The receive side of the multicast road: a raw PGM socket on the configured interface that
// has joined the configured groups. Data packets are checked and put in sequence order per
// stream, gaps are asked for again with NAKs, whole messages are rebuilt in the pool and
// handed on; NAKs of other hosts for this host's streams go to the PGM manager.
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "messaging/smq/MMSharedPool.h"
#include "messaging/smq/PoolSlotHandle.h"
#include "qzmd/DaemonSettings.h"
#include "qzmd/PGMManager.h"
#include "qzmd/PGMWire.h"
#include "qzmd/QZMDLog.h"

namespace qzmd {

class PGMReceiver {
public:
    using Deliver = std::function<void(qz_smq_ns::PoolSlotHandle* message)>;
    // Sends a packet (a NAK) to a host, unicast.
    using SendTo = std::function<void(const std::vector<uint8_t>& packet, uint32_t host)>;

    // Waits of the repair: a NAK again after kNakIntervalMs, a gap given up after kGiveUpMs.
    static constexpr int64_t kNakIntervalMs = 50;
    static constexpr int64_t kGiveUpMs = 2000;
    static constexpr size_t kMaxPendingPackets = 4096;

    PGMReceiver(qz_smq_ns::MMSharedPoolPtr pool, const DaemonSettings& settings, PGMManager* manager, Deliver deliver);
    ~PGMReceiver();
    PGMReceiver(const PGMReceiver&) = delete;
    PGMReceiver& operator=(const PGMReceiver&) = delete;

    // The socket on the interface, joined to every configured group.
    bool Open(std::string* error);
    int Fd() const { return m_fd; }
    // Reads up to most packets that are waiting; the number read.
    size_t Poll(size_t most);
    // NAKs again and gives up gaps; nowMs from a steady clock.
    void Tick(int64_t nowMs);
    // One received IPv4 datagram (ifIndex: the interface it came in on, 0 = the configured one).
    void HandleDatagram(const uint8_t* datagram, size_t length, int ifIndex, int64_t nowMs);
    // Tests: sends NAKs through this instead of the socket.
    void SetSendTo(SendTo sendTo) { m_sendTo = std::move(sendTo); }

    struct Counters {
        uint64_t packets = 0, delivered = 0, lostPackets = 0, lostMessages = 0, repaired = 0, naksSent = 0,
                 naksReceived = 0, ncfsReceived = 0, droppedBySetting = 0, duplicates = 0;
        std::array<uint64_t, static_cast<size_t>(PGMDrop::kCount)> drops{};
    };
    const Counters& Count() const { return m_counters; }

private:
    struct Gap {
        int64_t firstMs = 0;
        int64_t lastNakMs = -1;
    };
    struct Stream {
        bool started = false;
        uint32_t next = 0;
        uint32_t source = 0;  // the sender's address, network order
        uint32_t group = 0;
        uint16_t destinationPort = 0;
        uint16_t service = 0;
        std::map<uint32_t, std::vector<uint8_t>> pending;  // ahead of next, by sequence
        std::map<uint32_t, Gap> gaps;
        PGMReassembly reassembly;
        bool skipping = false;  // after a loss: continuation data of the lost message
    };

    void Data(const PGMPacket& p, int64_t nowMs);
    void Advance(const PGMStreamKey& key, Stream& s, uint32_t trailingEdge);
    void Lose(const PGMStreamKey& key, Stream& s, uint32_t sequence);
    void Process(Stream& s, const uint8_t* tsdu, size_t length);
    void Drop(PGMDrop cause, const PGMPacket* p);
    void SendNak(const PGMStreamKey& key, const Stream& s, uint32_t sequence);
    bool BuildMessage(const std::string& bytes, uint16_t service, uint32_t source, qz_smq_ns::PoolSlotHandle* message);
    static bool Before(uint32_t a, uint32_t b) { return static_cast<int32_t>(a - b) < 0; }

    qz_smq_ns::MMSharedPoolPtr m_pool;
    const DaemonSettings& m_settings;
    PGMManager* m_manager;
    Deliver m_deliver;
    SendTo m_sendTo;
    int m_fd = -1;
    int m_ifIndex = 0;
    uint32_t m_interface = 0;  // network order
    std::set<std::pair<PGMStreamKey, uint32_t>> m_dropped;  // test drops done, per stream
    std::map<PGMStreamKey, Stream> m_streams;
    Counters m_counters;
    std::array<RateLimit, static_cast<size_t>(PGMDrop::kCount)> m_dropLimits{};
    RateLimit m_lossLimit, m_nakLimit;
    std::map<uint32_t, std::pair<int64_t, uint32_t>> m_nakBudget;  // per peer: window start, NAKs
};

}  // namespace qzmd
