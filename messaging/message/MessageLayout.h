#pragma once
// The layout of a data message in the shared-memory pool, as publishers write it and receivers
// read it. A message is a chain of pool buffers; each buffer is
//
//   buffer + 0    slot header (qz_smq_ns::BufferHeader, 24 bytes)
//   buffer + 24   option block (sOptionBlock, 152 bytes); every offset below counts from here
//   +152          timing collector: 16-bit capacity n, 16-bit used count, n entries of 16 bytes
//   +16n+156      transport header (24 bytes, left empty on this host)
//   +16n+180      first buffer only: message header (sQZMMessageHeader, 12 bytes), then the
//                 subject bytes, the reply-address bytes (flag 0x40), the option area (flag
//                 0x08), the 4-byte payload length (network order) and the payload
//                 continuation buffers: payload data
//
// Offsets that are read back from shared memory are checked against the buffer's room before
// they are followed.
#include <arpa/inet.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "messaging/message/Subject.h"
#include "messaging/smq/PoolLayout.h"
#include "messaging/smq/PoolSlotHandle.h"

namespace qz_smq_ns {
class MMSharedPool;
}

namespace qzm::message {

constexpr uint32_t kDataMessageType = 0x980000u;
constexpr uint32_t kDataMessageVersion = 1025;

constexpr uint32_t kOptionBlockOffset = qz_smq_ns::kBufferHeaderSize;  // from the buffer start
constexpr uint32_t kOptionBlockSize = 152;
constexpr uint32_t kTimingCollectorOffset = 152;  // option block offsets from here on
constexpr uint16_t kDefaultCollectorCapacity = 20;
constexpr uint32_t kTimingEntrySize = 16;
constexpr uint32_t kTransportHeaderSize = 24;
constexpr uint32_t kMessageHeaderSize = 12;
constexpr uint32_t kMaxSubjectBytes = 128;  // text and its NUL
constexpr uint32_t kAddressSubjectBytes = 8;
constexpr uint32_t kPayloadLengthSize = 4;
constexpr uint32_t kMaxPayloadLength = 32768;

constexpr uint32_t TransportHeaderOffset(uint32_t collectorCapacity) { return 16 * collectorCapacity + 156; }
constexpr uint32_t MessageHeaderOffset(uint32_t collectorCapacity) {
    return TransportHeaderOffset(collectorCapacity) + kTransportHeaderSize;
}
// Where a continuation buffer's data starts.
constexpr uint32_t ContinuationDataOffset(uint32_t collectorCapacity) { return MessageHeaderOffset(collectorCapacity); }

// The option block: host-order words; an offset word of 0 means "absent".
struct sOptionBlock {
    uint32_t one;                    // 0: 1
    uint32_t reserved4;              // 4
    uint32_t collectorOffset;        // 8: 152
    uint32_t currentLength;          // 12: just past the last written byte
    uint32_t capacity;               // 16: the end of the buffer
    uint32_t reserved20[3];          // 20
    uint32_t serviceNumber;          // 32: the subject's service
    uint32_t addressWords[2];        // 36, 40: network order, multicast route only
    uint32_t sendingHost;            // 44: see SendingHostOf
    uint32_t transportHeaderOffset;  // 48
    uint32_t messageHeaderOffset;    // 52
    uint32_t subjectOffset;          // 56
    uint32_t replyOffset;            // 60
    uint32_t reserved64;             // 64
    uint32_t optionAreaOffset;       // 68
    uint32_t lengthWordOffset;       // 72
    uint32_t payloadOffset;          // 76
    uint32_t reserved80[18];         // 80
};
static_assert(sizeof(sOptionBlock) == kOptionBlockSize);
static_assert(offsetof(sOptionBlock, collectorOffset) == 8 && offsetof(sOptionBlock, currentLength) == 12 &&
              offsetof(sOptionBlock, capacity) == 16 && offsetof(sOptionBlock, serviceNumber) == 32 &&
              offsetof(sOptionBlock, addressWords) == 36 && offsetof(sOptionBlock, sendingHost) == 44);
static_assert(offsetof(sOptionBlock, transportHeaderOffset) == 48 && offsetof(sOptionBlock, messageHeaderOffset) == 52 &&
              offsetof(sOptionBlock, subjectOffset) == 56 && offsetof(sOptionBlock, replyOffset) == 60 &&
              offsetof(sOptionBlock, optionAreaOffset) == 68 && offsetof(sOptionBlock, lengthWordOffset) == 72 &&
              offsetof(sOptionBlock, payloadOffset) == 76);

// The timing collector in a buffer: its capacity and used count, then its entries.
struct sTimingCollectorHeader {
    uint16_t capacity;
    uint16_t used;
};
static_assert(sizeof(sTimingCollectorHeader) == 4);
// One entry: a 64-bit time value (kept as two host-order words: the entries are 4-aligned),
// the stamp code, 4 bytes that are not written.
struct sTimingEntry {
    uint32_t timeWords[2];
    uint32_t code;
    uint32_t unwritten;
};
static_assert(sizeof(sTimingEntry) == kTimingEntrySize && offsetof(sTimingEntry, code) == 8);
// With the default capacity the collector ends where the transport header starts.
static_assert(kTimingCollectorOffset + sizeof(sTimingCollectorHeader) + kDefaultCollectorCapacity * kTimingEntrySize ==
              TransportHeaderOffset(kDefaultCollectorCapacity));
static_assert(TransportHeaderOffset(kDefaultCollectorCapacity) == 476 && MessageHeaderOffset(kDefaultCollectorCapacity) == 500);

// Header flag bits (byte 7).
constexpr uint8_t kFlagOptionArea = 0x08;
constexpr uint8_t kFlagSubjectText = 0x20;
constexpr uint8_t kFlagReplyAddress = 0x40;
constexpr uint8_t kFlagReplyText = 0x80;

// The message header that opens the bytes sent on the wire.
struct sQZMMessageHeader {
    char magic[3];   // "QZM"
    uint8_t byte3;   // 1
    uint8_t byte4;   // 7
    uint8_t byte5;   // 3
    uint8_t byte6;   // 0
    uint8_t flags;   // 7
    uint16_t zero8;  // 8
    uint16_t zero10;
};
static_assert(sizeof(sQZMMessageHeader) == kMessageHeaderSize && offsetof(sQZMMessageHeader, flags) == 7 &&
              offsetof(sQZMMessageHeader, zero8) == 8 && offsetof(sQZMMessageHeader, zero10) == 10);
constexpr uint8_t kHeaderByte3 = 1, kHeaderByte4 = 7, kHeaderByte5 = 3, kHeaderByte6 = 0;

// Option area: 16-bit total length (network order; 5 without records), 16-bit option flags
// (host order), 8-bit record count, then records of {type, data length, data}.
struct sOptionAreaHeader {
    uint8_t totalLength[2];
    uint8_t optionFlags[2];
    uint8_t recordCount;
};
static_assert(sizeof(sOptionAreaHeader) == 5);
constexpr uint16_t kOptionUnrecoverable = 1;
constexpr uint8_t kTimingRecordType = 1;
constexpr uint32_t kTimingStampSize = 12;  // 4-byte tag and 8-byte time value
constexpr uint8_t kStampEndMark = 0xFF;
constexpr uint32_t kMaxOptionRecordData = 255;

// Accessors over one buffer of a message (buffer = its slot header).
inline sOptionBlock* OptionBlockOf(uint8_t* buffer) {
    return reinterpret_cast<sOptionBlock*>(buffer + kOptionBlockOffset);
}
inline const sOptionBlock* OptionBlockOf(const uint8_t* buffer) {
    return reinterpret_cast<const sOptionBlock*>(buffer + kOptionBlockOffset);
}
inline uint8_t* OptionBytes(uint8_t* buffer) { return buffer + kOptionBlockOffset; }
inline const uint8_t* OptionBytes(const uint8_t* buffer) { return buffer + kOptionBlockOffset; }

// The handle of a message in the pool: its stack entry (whose two routing words carry the
// destination's callback id) and its first buffer.
using sIPCMessagePtr = qz_smq_ns::PoolSlotHandle;

inline bool IsDataMessage(const uint8_t* buffer) {
    const auto* h = reinterpret_cast<const qz_smq_ns::BufferHeader*>(buffer);
    return h->typeWord == kDataMessageType && h->versionWord == kDataMessageVersion;
}

// A freshly taken buffer as the first buffer of a data message: type and version words, the
// option block zeroed with words 0 = 1, 8 = 152, 16 = room, and the collector's capacity 20
// and used count 0. room is the pool's usable buffer size.
void InitDataBuffer(uint8_t* buffer, uint32_t room);
// A continuation buffer: as above, then its transport-header offset (word 48) and its current
// length (word 12) set so that its data starts right after the transport header.
void InitContinuationBuffer(uint8_t* buffer, uint32_t room);
// The timing-collector capacity: 16 bits at the offset option block word 8 names; 0 when that
// offset does not lie within the room.
uint16_t CollectorCapacity(const uint8_t* buffer, uint32_t room);

// The timing collector of a message's first buffer: the stages the message passed, with the
// high-resolution tick of each. Handles of one message on several queues share the buffer, so
// the used count is raised atomically.
struct TimingStamp {
    uint32_t code;
    uint64_t tick;
};
// Adds the stamp while the collector has room; false when it is full or does not fit the room.
bool AddTimingStamp(uint8_t* buffer, uint32_t room, uint32_t code, uint64_t tick);
// The stamps in the order they were added.
std::vector<TimingStamp> ReadTimingStamps(const uint8_t* buffer, uint32_t room);
// With message time-stamping on, stamps the message with the code and the current tick.
void AddMessageStamp(const sIPCMessagePtr& message, uint32_t code);
// Copies the collector's stamps with codes from lowCode to highCode (both included) into the
// room the header's timing record keeps after its end mark, as the record's own stamps are
// written (12 bytes each), and zeroes what is left of that room. The stamps that do not fit
// are left out. False when the header has no timing record with such room.
bool CopyStampsIntoTimingRecord(uint8_t* buffer, uint32_t room, uint32_t lowCode, uint32_t highCode);

// Read view of a received data message's first buffer; room is the pool's usable buffer size
// (the bytes after the slot header). Every accessor checks the offsets it follows.
class DataMessageView {
public:
    DataMessageView(const uint8_t* buffer, uint32_t room) : m_buffer(buffer), m_room(room) {}

    // A data message whose header, subject and length word lie within the buffer.
    bool IsValid() const {
        if (m_room < kOptionBlockSize || !IsDataMessage(m_buffer)) return false;
        const sOptionBlock* o = Options();
        return Fits(o->messageHeaderOffset, kMessageHeaderSize) && Fits(o->subjectOffset, 1) &&
               Fits(o->lengthWordOffset, kPayloadLengthSize) && Fits(o->payloadOffset, 0) && o->currentLength <= m_room;
    }
    const sOptionBlock* Options() const { return OptionBlockOf(m_buffer); }
    // Whether the message header lies within the buffer. Its offset is the writer's word, so
    // the header is read as bytes, never through a pointer to the struct (which needs 2-byte
    // alignment).
    bool HasHeader() const { return Fits(Options()->messageHeaderOffset, kMessageHeaderSize); }
    // The header's flag byte; 0 when the message has no header.
    uint8_t Flags() const {
        const uint32_t at = Options()->messageHeaderOffset;
        if (!Fits(at, kMessageHeaderSize)) return 0;
        return OptionBytes(m_buffer)[at + offsetof(sQZMMessageHeader, flags)];
    }
    // The payload length (host order); 0 when the message has no length word.
    uint32_t PayloadLength() const {
        const uint32_t at = Options()->lengthWordOffset;
        if (!Fits(at, kPayloadLengthSize)) return 0;
        uint32_t word;
        std::memcpy(&word, OptionBytes(m_buffer) + at, sizeof word);
        return ntohl(word);
    }
    // The payload bytes in this buffer (up to the current length), null when none.
    const uint8_t* Payload(uint32_t* bytesHere) const {
        const sOptionBlock* o = Options();
        *bytesHere = 0;
        if (!Fits(o->payloadOffset, 0) || o->currentLength > m_room || o->currentLength < o->payloadOffset)
            return nullptr;
        *bytesHere = o->currentLength - o->payloadOffset;
        return OptionBytes(m_buffer) + o->payloadOffset;
    }

private:
    bool Fits(uint32_t offset, uint32_t size) const { return offset != 0 && offset <= m_room && size <= m_room - offset; }
    const uint8_t* m_buffer;
    uint32_t m_room;
};

// The host a received message came from, as the daemon that rebuilt it from the network knows
// it: the IPv4 source address (network order) of its multicast packets, or the address of the
// proxy link it came in on. The daemon writes it into option block word 44 of the message's
// first buffer before handing the message on; a message published on this host has none (0),
// for a publisher zeroes the word with the rest of the block. Neither the bytes on the wire nor
// any word a publisher or receiver of another build reads change.
inline void StampSendingHost(uint8_t* firstBuffer, uint32_t address) { OptionBlockOf(firstBuffer)->sendingHost = address; }
// 0 for a message published on this host.
inline uint32_t SendingHostOf(const uint8_t* firstBuffer) { return OptionBlockOf(firstBuffer)->sendingHost; }

// The data a continuation buffer holds: from its transport header + 24 to its current length.
const uint8_t* ContinuationData(const uint8_t* buffer, uint32_t room, uint32_t* bytes);

// The whole payload of a message, gathered from its buffer chain; false when the chain is
// shorter than the length word says or a buffer's offsets do not fit.
bool CopyPayload(qz_smq_ns::MMSharedPool* pool, const uint8_t* firstBuffer, std::string* out);

// The subject and the reply address of a received message. ReadReplySubject leaves the target
// untouched without flag 0x40. False when the bytes do not lie within the buffer.
bool ReadDestinationSubject(const uint8_t* buffer, uint32_t room, cSubject* target);
bool ReadReplySubject(const uint8_t* buffer, uint32_t room, cSubject* target);

}  // namespace qzm::message
