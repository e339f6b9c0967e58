#pragma once
// PGM packets as the daemon's multicast road reads and writes them (RFC 3208): the parse of a
// received IPv4 datagram of protocol 113, the source path messages, NAKs and NCFs it sends, and
// the reassembly of the messages a stream's data packets carry.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qzmd {

// Why a received packet was dropped.
enum class PGMDrop : uint8_t {
    kNone,
    kTruncated,      // shorter than its IP header or its PGM header
    kBadChecksum,
    kBadLength,      // a TSDU length beyond the packet
    kUnknownType,
    kUnconfigured,   // a group or port this daemon does not serve
    kTooLarge,       // a message over 32768 payload bytes
    kBadMessage,     // data that opens no message and continues none
    kBadEdge,        // a trailing edge ahead of the packet's own sequence
    kNoStream,       // a repair, or data that opens no message, of a stream not known here
    kNotOfStream,    // a stream's data from another address, or to another group or port
    kOutsideWindow,  // a sequence outside the window the stream accepts
    kUnconfirmed,    // ahead of the stream's data, and no data of the stream confirmed it
    kStoreFull,      // beyond what the receive side holds: its bytes, gaps or streams
    kCount
};
const char* PGMDropText(PGMDrop cause);

struct PGMPacket {
    uint32_t source = 0;       // IP source, network order
    uint32_t destination = 0;  // IP destination, network order
    uint8_t type = 0;
    uint8_t gsi[6] = {};
    uint16_t sourcePort = 0;       // host order
    uint16_t destinationPort = 0;  // host order
    uint32_t sequence = 0;         // data: its sequence; NAK / NCF: the requested one; SPM: its own
    uint32_t trailingEdge = 0;     // data, SPM
    uint32_t leadingEdge = 0;      // SPM
    const uint8_t* tsdu = nullptr;
    uint16_t tsduLength = 0;
    uint32_t nakSource = 0;  // NAK / NCF: the source NLA and the group NLA, SPM: the path NLA; network order
    uint32_t nakGroup = 0;
};

// Reads an IPv4 datagram; kNone when it is a well-formed PGM data, SPM, NAK or NCF packet.
PGMDrop ParsePGMPacket(const uint8_t* datagram, size_t length, PGMPacket* out);

// A NAK or NCF (36 bytes) for one sequence of the stream of (gsi, data source port): the ports
// as the RFC has them (a NAK goes from the data's destination port to its source port).
std::vector<uint8_t> BuildPGMNak(uint8_t type, const uint8_t gsi[6], uint16_t dataSourcePort,
                                 uint16_t dataDestinationPort, uint32_t sequence, uint32_t sourceNla,
                                 uint32_t groupNla);

// A source path message (36 bytes) of the stream of (gsi, source port): its own sequence, the
// stream's trailing and leading edges (the oldest sequence still repaired, the last one sent)
// and the path NLA (the sender's interface, network order).
std::vector<uint8_t> BuildPGMSpm(const uint8_t gsi[6], uint16_t sourcePort, uint16_t destinationPort,
                                 uint32_t spmSequence, uint32_t trailingEdge, uint32_t leadingEdge, uint32_t pathNla);

// One stream's messages rebuilt from its data packets in sequence order.
class PGMReassembly {
public:
    enum Result { kNeedMore, kComplete, kDropped };
    // The next TSDU of the stream. kComplete: *message holds the wire bytes of a whole message
    // (its header to its payload's end) and *payloadAt where its payload starts.
    Result Add(const uint8_t* tsdu, size_t length, PGMDrop* cause);
    // A packet of the stream was lost: the message open now is dropped (true when there was one).
    bool Lose();
    bool Open() const { return !m_bytes.empty(); }
    const std::string& Bytes() const { return m_bytes; }
    size_t PayloadAt() const { return m_payloadAt; }

private:
    std::string m_bytes;
    size_t m_payloadAt = 0;
    size_t m_expected = 0;
};

// Where the parts of a message's wire bytes lie: subject, reply, option area, length word,
// payload (offsets from the header's start); false when the bytes hold no whole header.
struct WireMessageParts {
    uint8_t flags = 0;
    size_t subject = 0, reply = 0, optionArea = 0, lengthWord = 0, payload = 0;
    uint32_t payloadLength = 0;
};
bool ReadWireMessage(const uint8_t* bytes, size_t length, WireMessageParts* parts);

}  // namespace qzmd
