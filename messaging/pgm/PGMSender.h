#pragma once
// The sending end of the multicast road: one raw PGM socket per local interface with its rate
// limit, the tables of senders by interface, and the writer of the data-packet header.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>

#include <boost/intrusive_ptr.hpp>

#include "messaging/net/MulticastSocket.h"
#include "messaging/net/NetUtil.h"
#include "messaging/util/Singleton.h"

namespace qzm::pgm {

// PGM packet types (RFC 3208).
enum PGMType : uint8_t { kPGMSpm = 0, kPGMOData = 4, kPGMRData = 5, kPGMNak = 8, kPGMNNak = 9, kPGMNcf = 10 };
constexpr uint32_t kPGMDataHeaderSize = 24;
constexpr uint32_t kPGMNakSize = 36;  // NAK, NNAK, NCF: the header and the request with both addresses

// The parameters the daemon gives a stream: GSI, then the ports in host order.
struct PGMStreamParams {
    uint8_t gsi[6];
    uint16_t sourcePort;
    uint16_t destinationPort;
};
static_assert(sizeof(PGMStreamParams) == 10);

// The header fields in wire order (multi-byte fields in network order).
struct PGMDataHeader {
    uint16_t sourcePort;
    uint16_t destinationPort;
    uint8_t type;
    uint8_t options;
    uint16_t checksum;
    uint8_t gsi[6];
    uint16_t tsduLength;
    uint32_t sequence;
    uint32_t trailingEdge;
};
static_assert(sizeof(PGMDataHeader) == kPGMDataHeaderSize && offsetof(PGMDataHeader, checksum) == 6 &&
              offsetof(PGMDataHeader, gsi) == 8 && offsetof(PGMDataHeader, tsduLength) == 14 &&
              offsetof(PGMDataHeader, sequence) == 16 && offsetof(PGMDataHeader, trailingEdge) == 20);

// The length of the header of a packet type as this road sends it (IPv4 addresses), before
// its options; 0 for a type it does not send.
uint32_t PGMHeaderLength(uint8_t type);
// The RFC 1071 sum of the header (its length taken from the type) and its TSDU, computed with
// the checksum field as 0; the field keeps its value.
uint16_t PGMChecksum(uint8_t* header);
// The plain one's-complement checksum of bytes (an odd last byte as a word with a zero low
// byte on the wire, i.e. padded with zero).
uint16_t InternetChecksum(const uint8_t* bytes, size_t length);

// Writes the ODATA header and its checksum at the transport-header position of one buffer of
// a message (buffer = its slot header, room = the pool's usable buffer size).
bool WritePGMODataHeader(uint8_t* buffer, uint32_t room, const PGMStreamParams& params, uint32_t sequence,
                         uint32_t trailingEdge);
// The packet of one buffer: its transport header and the bytes after it; null when the
// buffer's offsets do not fit.
uint8_t* PGMPacketOf(uint8_t* buffer, uint32_t room, uint32_t* length);

// The token bucket of one sender: bytes per refill interval from "TSRate=" and "TSScale=".
struct PGMTokenBucket {
    uint32_t bucketSize = 0;
    uint32_t refillPerMs = 0;
    // False for a scale outside 1..1000 or a bucket below one packet of the MTU.
    static bool Compute(int32_t rate, int32_t scale, int32_t mtu, PGMTokenBucket* out);
};

class cPGMSender {
public:
    // bypass: no rate limit. rate, scale: "TSRate=" and "TSScale=" (already checked).
    cPGMSender(const qzm::net::Address& interfaceAddress, bool bypass, int32_t rate, int32_t scale);
    virtual ~cPGMSender();
    cPGMSender(const cPGMSender&) = delete;
    cPGMSender& operator=(const cPGMSender&) = delete;

    bool HasSocket() const;
    // The packet of a buffer whose header is written; length out: the packet's bytes.
    bool SendMessage(uint8_t* buffer, uint32_t room, const qzm::net::Address& destination, uint32_t* length);
    // One packet, rate-limited unless the bypass flag is set.
    bool Send(const uint8_t* bytes, uint32_t length, const qzm::net::Address& destination);
    bool SendPacket(uint8_t* buffer, uint32_t room, const qzm::net::Address& destination, uint32_t* length) {
        return SendMessage(buffer, room, destination, length);
    }

    void SetBypass() { m_bypass.store(1, std::memory_order_relaxed); }
    bool IsBypassed() const { return m_bypass.load(std::memory_order_relaxed) != 0; }
    uint32_t BucketSize() const { return m_bucketSize; }
    uint32_t RefillRate() const { return m_refillRate; }
    uint32_t Tokens() const { return m_tokens; }
    const qzm::net::Address& Interface() const { return m_interface; }

    friend void intrusive_ptr_add_ref(cPGMSender* p) { p->m_refCount.fetch_add(1, std::memory_order_relaxed); }
    friend void intrusive_ptr_release(cPGMSender* p) {
        if (p->m_refCount.fetch_sub(1, std::memory_order_acq_rel) == 1) delete p;
    }

private:
    void CreateSocket();
    bool PlainSend(const uint8_t* bytes, uint32_t length, const qzm::net::Address& destination);
    void Refill();

    std::atomic<int32_t> m_refCount{0};
    std::unique_ptr<qzm::net::MulticastSocket> m_socket;
    mutable std::mutex m_socketLock;
    qzm::net::Address m_interface;
    uint32_t m_bucketSize = 0;
    uint32_t m_tokens = 0;
    uint32_t m_refillRate = 0;
    std::atomic<uint8_t> m_bypass{0};
    qzm::net::TimeOfDay m_lastRefill;
};

using cPGMSenderPtr = boost::intrusive_ptr<cPGMSender>;

// Senders by interface address (host order).
class cPGMSenderCollection {
public:
    cPGMSenderPtr GetSender(const qzm::net::Address& interfaceAddress);
    size_t Size();

private:
    std::shared_mutex m_lock;
    std::unordered_map<uint32_t, cPGMSenderPtr> m_senders;
};

class cPGMSenderManager : public qzm::util::Singleton<cPGMSenderManager, 1> {
public:
    ~cPGMSenderManager() override = default;
    cPGMSenderPtr GetSender(const qzm::net::Address& interfaceAddress) { return m_senders.GetSender(interfaceAddress); }

private:
    cPGMSenderCollection m_senders;
};

// The rate-limit settings of the current client configuration (bypass from "TSEnable=").
struct PGMRateSettings {
    bool bypass = true;
    int32_t rate = 300;
    int32_t scale = 1;
};
PGMRateSettings CurrentRateSettings();

}  // namespace qzm::pgm
