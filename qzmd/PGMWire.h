#pragma once
// PGM packets as the daemon's multicast road reads and writes them (RFC 3208): the parse of a
// received IPv4 datagram of protocol 113, the source path messages, NAKs and NCFs it sends, and
// the reassembly of the messages a stream's data packets carry.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qzmd {

class MulticastKey;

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
    kUnauthenticated,  // no valid tag of the site's key (a daemon with a key)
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

// The site key's tag on a PGM packet: the options after the packet's type-specific header
// (RFC 3208 section 9), OPT_LENGTH and then the tag option, the last one (OPT_END set):
//   00 04 <total length 00 18> | <0x80 | kPGMOptTag> 14 00 00 <tag, 16 bytes>
// with the header's options byte 0x01 (options present, none network-significant) and the
// TSDU after the options (its length field unchanged). The tag is HMAC-SHA-256 cut to 16 bytes
// over the whole PGM packet (header, options, TSDU, to the datagram's end) with the checksum
// field and the tag's own 16 bytes as zeros; the checksum is then that of the final packet.
// A dissector that knows no option of the type shows it as an option of unknown type.
constexpr uint8_t kPGMOptPresent = 0x01;
constexpr uint8_t kPGMOptLength = 0x00;
constexpr uint8_t kPGMOptEnd = 0x80;
constexpr uint8_t kPGMOptTag = 0x21;  // a type RFC 3208 gives no option (it names 0x00 to 0x14)
constexpr size_t kPGMTagOptionBytes = 20;
constexpr size_t kPGMTagOptionsBytes = 4 + kPGMTagOptionBytes;
// A packet finished for the wire: with no key the packet as it is; with one, the packet (its
// header and TSDU, no options) with the tag options put in after the header, tagged with the
// key's first key and its checksum set again.
std::vector<uint8_t> FinishPGMPacket(const uint8_t* packet, size_t length, const MulticastKey& key);
// Whether the PGM packet of an IPv4 datagram carries a tag of one of the keys.
bool PGMTagValid(const uint8_t* datagram, size_t length, const MulticastKey& key);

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
