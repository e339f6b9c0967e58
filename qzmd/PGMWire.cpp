#include "qzmd/PGMWire.h"

#include <arpa/inet.h>

#include <cstring>

#include "messaging/message/MessageLayout.h"
#include "messaging/pgm/PGMSender.h"
#include "qzmd/MulticastKey.h"

namespace qzmd {

using namespace qzm::pgm;
using qzm::message::kMaxPayloadLength;

namespace {

uint16_t Net16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
uint32_t Net32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 | p[3];
}
uint32_t Raw32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

// The length of a subject or reply field: text up to its NUL (within 128 bytes) or 8 bytes.
bool FieldLength(const uint8_t* at, size_t left, bool text, size_t* length) {
    if (!text) {
        if (left < qzm::message::kAddressSubjectBytes) return false;
        *length = qzm::message::kAddressSubjectBytes;
        return true;
    }
    const size_t most = std::min<size_t>(left, qzm::message::kMaxSubjectBytes);
    const void* nul = std::memchr(at, 0, most);
    if (nul == nullptr) return false;
    *length = static_cast<size_t>(static_cast<const uint8_t*>(nul) - at) + 1;
    return true;
}

// Where the options of a PGM packet (n bytes) lie: the offset of its OPT_LENGTH and the total
// length of its options; false when it has none or they do not fit in the packet.
bool OptionsOf(const uint8_t* p, size_t n, size_t* at, size_t* total) {
    const size_t header = PGMHeaderLength(p[4]);
    if (header == 0 || (p[5] & kPGMOptPresent) == 0 || n < header + 4) return false;
    if (p[header] != kPGMOptLength || p[header + 1] != 4) return false;
    const size_t t = Net16(p + header + 2);
    if (t < 4 || t > n - header) return false;
    *at = header;
    *total = t;
    return true;
}

}  // namespace

const char* PGMDropText(PGMDrop cause) {
    switch (cause) {
        case PGMDrop::kNone: return "none";
        case PGMDrop::kTruncated: return "truncated header";
        case PGMDrop::kBadChecksum: return "bad checksum";
        case PGMDrop::kBadLength: return "TSDU length beyond the packet";
        case PGMDrop::kUnknownType: return "unknown packet type";
        case PGMDrop::kUnconfigured: return "group or port not configured";
        case PGMDrop::kTooLarge: return "message over 32768 payload bytes";
        case PGMDrop::kBadMessage: return "data that opens or continues no message";
        case PGMDrop::kBadEdge: return "trailing edge ahead of its sequence";
        case PGMDrop::kNoStream: return "repair or continuation of no known stream";
        case PGMDrop::kNotOfStream: return "address, group or port not the stream's";
        case PGMDrop::kOutsideWindow: return "sequence outside the stream's window";
        case PGMDrop::kUnconfirmed: return "ahead of the stream's data, not confirmed by it";
        case PGMDrop::kStoreFull: return "receive store full";
        case PGMDrop::kUnauthenticated: return "no valid tag of the site's key";
        case PGMDrop::kCount: break;
    }
    return "?";
}

PGMDrop ParsePGMPacket(const uint8_t* d, size_t length, PGMPacket* out) {
    if (length < 20 || (d[0] >> 4) != 4) return PGMDrop::kTruncated;
    const size_t ihl = static_cast<size_t>(d[0] & 0x0F) * 4;
    if (ihl < 20 || length < ihl + 16) return PGMDrop::kTruncated;
    out->source = Raw32(d + 12);
    out->destination = Raw32(d + 16);
    const uint8_t* p = d + ihl;
    const size_t n = length - ihl;
    out->type = p[4];
    std::memcpy(out->gsi, p + 8, 6);
    out->sourcePort = Net16(p);
    out->destinationPort = Net16(p + 2);
    if (InternetChecksum(p, n) != 0) return PGMDrop::kBadChecksum;
    switch (out->type) {
        case kPGMOData:
        case kPGMRData: {
            if (n < kPGMDataHeaderSize) return PGMDrop::kTruncated;
            // The TSDU follows the options, when there are any.
            size_t at = 0, options = 0;
            if ((p[5] & kPGMOptPresent) != 0 && !OptionsOf(p, n, &at, &options)) return PGMDrop::kBadLength;
            out->tsduLength = Net16(p + 14);
            if (out->tsduLength > n - kPGMDataHeaderSize - options) return PGMDrop::kBadLength;
            out->sequence = Net32(p + 16);
            out->trailingEdge = Net32(p + 20);
            out->tsdu = p + kPGMDataHeaderSize + options;
            return PGMDrop::kNone;
        }
        case kPGMSpm: {
            if (n < kPGMNakSize) return PGMDrop::kTruncated;
            out->sequence = Net32(p + 16);
            out->trailingEdge = Net32(p + 20);
            out->leadingEdge = Net32(p + 24);
            out->nakSource = Raw32(p + 32);
            return PGMDrop::kNone;
        }
        case kPGMNak:
        case kPGMNcf: {
            if (n < kPGMNakSize) return PGMDrop::kTruncated;
            out->sequence = Net32(p + 16);
            out->nakSource = Raw32(p + 24);
            out->nakGroup = Raw32(p + 32);
            return PGMDrop::kNone;
        }
        default: return PGMDrop::kUnknownType;
    }
}

std::vector<uint8_t> BuildPGMNak(uint8_t type, const uint8_t gsi[6], uint16_t dataSourcePort,
                                 uint16_t dataDestinationPort, uint32_t sequence, uint32_t sourceNla,
                                 uint32_t groupNla) {
    std::vector<uint8_t> b(kPGMNakSize, 0);
    const bool nak = type == kPGMNak || type == kPGMNNak;
    const uint16_t from = htons(nak ? dataDestinationPort : dataSourcePort);
    const uint16_t to = htons(nak ? dataSourcePort : dataDestinationPort);
    std::memcpy(&b[0], &from, 2);
    std::memcpy(&b[2], &to, 2);
    b[4] = type;
    std::memcpy(&b[8], gsi, 6);
    const uint32_t seq = htonl(sequence);
    std::memcpy(&b[16], &seq, 4);
    b[21] = 1;  // AFI 1: IPv4
    std::memcpy(&b[24], &sourceNla, 4);
    b[29] = 1;
    std::memcpy(&b[32], &groupNla, 4);
    const uint16_t sum = InternetChecksum(b.data(), b.size());
    std::memcpy(&b[6], &sum, 2);
    return b;
}

std::vector<uint8_t> BuildPGMSpm(const uint8_t gsi[6], uint16_t sourcePort, uint16_t destinationPort,
                                 uint32_t spmSequence, uint32_t trailingEdge, uint32_t leadingEdge, uint32_t pathNla) {
    std::vector<uint8_t> b(kPGMNakSize, 0);
    const uint16_t from = htons(sourcePort), to = htons(destinationPort);
    std::memcpy(&b[0], &from, 2);
    std::memcpy(&b[2], &to, 2);
    b[4] = kPGMSpm;
    std::memcpy(&b[8], gsi, 6);
    const uint32_t words[3] = {htonl(spmSequence), htonl(trailingEdge), htonl(leadingEdge)};
    std::memcpy(&b[16], words, sizeof words);
    b[29] = 1;  // AFI 1: IPv4
    std::memcpy(&b[32], &pathNla, 4);
    const uint16_t sum = InternetChecksum(b.data(), b.size());
    std::memcpy(&b[6], &sum, 2);
    return b;
}

std::vector<uint8_t> FinishPGMPacket(const uint8_t* packet, size_t length, const MulticastKey& key) {
    if (key.Empty()) return std::vector<uint8_t>(packet, packet + length);
    const size_t header = length >= 16 ? PGMHeaderLength(packet[4]) : 0;
    if (header == 0 || length < header) return {};
    // OPT_LENGTH, then the tag option (its tag zeros until it is signed).
    uint8_t options[kPGMTagOptionsBytes] = {kPGMOptLength, 4, static_cast<uint8_t>(kPGMTagOptionsBytes >> 8),
                                            static_cast<uint8_t>(kPGMTagOptionsBytes), kPGMOptEnd | kPGMOptTag,
                                            kPGMTagOptionBytes};
    std::vector<uint8_t> b;
    b.reserve(length + sizeof options);
    b.insert(b.end(), packet, packet + header);
    b.insert(b.end(), options, options + sizeof options);
    b.insert(b.end(), packet + header, packet + length);
    b[5] |= kPGMOptPresent;
    b[6] = b[7] = 0;
    uint8_t* o = b.data() + header;
    key.Sign({{b.data(), b.size()}}, o + 8);
    // The checksum from the packet's own (RFC 1624; every builder of this road sets it): its
    // sum without the checksum field, less the old word of the options byte, plus the new one
    // and the options (which start and end on a word, so the TSDU's words stay as they were).
    uint16_t given, wordWas, wordIs;
    std::memcpy(&given, packet + 6, 2);
    std::memcpy(&wordWas, packet + 4, 2);
    std::memcpy(&wordIs, b.data() + 4, 2);
    uint32_t sum = static_cast<uint16_t>(~given) + static_cast<uint16_t>(~wordWas) + uint32_t{wordIs} +
                   static_cast<uint16_t>(~InternetChecksum(o, kPGMTagOptionsBytes));
    while ((sum >> 16) != 0) sum = (sum & 0xFFFF) + (sum >> 16);
    const uint16_t checksum = static_cast<uint16_t>(~sum);
    std::memcpy(&b[6], &checksum, 2);
    return b;
}

bool PGMTagValid(const uint8_t* d, size_t length, const MulticastKey& key) {
    if (length < 20 || (d[0] >> 4) != 4) return false;
    const size_t ihl = static_cast<size_t>(d[0] & 0x0F) * 4;
    if (ihl < 20 || length < ihl + 16) return false;
    const uint8_t* p = d + ihl;
    const size_t n = length - ihl;
    size_t at = 0, total = 0;
    if (!OptionsOf(p, n, &at, &total)) return false;
    // The first tag option among the options, up to the one marked the last.
    const size_t end = at + total;
    size_t tag = 0;
    for (size_t o = at + 4; tag == 0 && o + 2 <= end;) {
        const uint8_t type = p[o], optionLength = p[o + 1];
        if (optionLength < 4 || optionLength > end - o) return false;
        if ((type & ~kPGMOptEnd) == kPGMOptTag && optionLength == kPGMTagOptionBytes) tag = o + 4;
        if ((type & kPGMOptEnd) != 0) break;
        o += optionLength;
    }
    if (tag == 0) return false;
    static constexpr uint8_t kZeros[MulticastKey::kTagBytes] = {};
    const size_t after = tag + MulticastKey::kTagBytes;
    return key.Verify({{p, 6}, {kZeros, 2}, {p + 8, tag - 8}, {kZeros, sizeof kZeros}, {p + after, n - after}}, p + tag);
}

bool ReadWireMessage(const uint8_t* bytes, size_t length, WireMessageParts* parts) {
    using namespace qzm::message;
    if (length < kMessageHeaderSize || std::memcmp(bytes, "QZM", 3) != 0 || bytes[3] != kHeaderByte3 ||
        bytes[4] != kHeaderByte4 || bytes[5] != kHeaderByte5)
        return false;
    parts->flags = bytes[7];
    size_t at = kMessageHeaderSize, field = 0;
    parts->subject = at;
    if (!FieldLength(bytes + at, length - at, (parts->flags & kFlagSubjectText) != 0, &field)) return false;
    at += field;
    parts->reply = 0;
    if ((parts->flags & kFlagReplyAddress) != 0) {
        parts->reply = at;
        if (!FieldLength(bytes + at, length - at, (parts->flags & kFlagReplyText) != 0, &field)) return false;
        at += field;
    }
    parts->optionArea = 0;
    if ((parts->flags & kFlagOptionArea) != 0) {
        if (length - at < sizeof(sOptionAreaHeader)) return false;
        const size_t total = Net16(bytes + at);
        if (total < sizeof(sOptionAreaHeader) || total > length - at) return false;
        parts->optionArea = at;
        at += total;
    }
    if (length - at < kPayloadLengthSize) return false;
    parts->lengthWord = at;
    parts->payloadLength = Net32(bytes + at);
    parts->payload = at + kPayloadLengthSize;
    return true;
}

PGMReassembly::Result PGMReassembly::Add(const uint8_t* tsdu, size_t length, PGMDrop* cause) {
    if (m_bytes.empty()) {
        WireMessageParts parts;
        if (!ReadWireMessage(tsdu, length, &parts)) {
            *cause = PGMDrop::kBadMessage;
            return kDropped;
        }
        if (parts.payloadLength > kMaxPayloadLength) {
            *cause = PGMDrop::kTooLarge;
            return kDropped;
        }
        m_payloadAt = parts.payload;
        m_expected = parts.payload + parts.payloadLength;
    }
    m_bytes.append(reinterpret_cast<const char*>(tsdu), length);
    if (m_bytes.size() < m_expected) return kNeedMore;
    if (m_bytes.size() > m_expected) m_bytes.resize(m_expected);
    return kComplete;
}

bool PGMReassembly::Lose() {
    const bool open = !m_bytes.empty();
    m_bytes.clear();
    m_expected = m_payloadAt = 0;
    return open;
}

}  // namespace qzmd
