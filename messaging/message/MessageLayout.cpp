#include "messaging/message/MessageLayout.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>

#include "messaging/smq/MMSharedPool.h"
#include "messaging/sys/HighResTimer.h"
#include "messaging/util/ThreadUtil.h"

namespace qzm::message {

namespace {

uint32_t ReadWord(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// Reads the subject form at the option block offset: text (up to its NUL within the buffer
// and the 128-byte field) or the 8 address bytes.
bool ReadSubjectBytes(const uint8_t* buffer, uint32_t room, uint32_t offset, bool text, cSubject* target) {
    if (offset == 0 || offset >= room) return false;
    const uint8_t* p = OptionBytes(buffer) + offset;
    if (text) {
        const uint32_t limit = std::min(room - offset, kMaxSubjectBytes);
        const void* end = std::memchr(p, '\0', limit);
        if (end == nullptr) return false;
        target->SetNamedText(reinterpret_cast<const char*>(p), 0);
        return true;
    }
    if (room - offset < kAddressSubjectBytes) return false;
    target->SetAddressInbox(ReadWord(p), ReadWord(p + 4));
    return true;
}

// The collector's header, when the collector with all its entries lies (aligned) within the room.
sTimingCollectorHeader* CollectorOf(uint8_t* buffer, uint32_t room) {
    const uint32_t at = OptionBlockOf(buffer)->collectorOffset;
    const uint16_t capacity = CollectorCapacity(buffer, room);
    if (capacity == 0 || at % alignof(sTimingEntry) != 0 ||
        room - at - sizeof(sTimingCollectorHeader) < uint64_t{capacity} * kTimingEntrySize)
        return nullptr;
    return reinterpret_cast<sTimingCollectorHeader*>(OptionBytes(buffer) + at);
}

sTimingEntry* EntriesOf(sTimingCollectorHeader* collector) { return reinterpret_cast<sTimingEntry*>(collector + 1); }

}  // namespace

void InitDataBuffer(uint8_t* buffer, uint32_t room) {
    auto* h = reinterpret_cast<qz_smq_ns::BufferHeader*>(buffer);
    h->typeWord = kDataMessageType;
    h->versionWord = kDataMessageVersion;
    std::memset(OptionBytes(buffer), 0, kOptionBlockSize);
    sOptionBlock* o = OptionBlockOf(buffer);
    o->one = 1;
    o->capacity = room;
    o->collectorOffset = kTimingCollectorOffset;
    const uint32_t collector = kDefaultCollectorCapacity;  // capacity 20, used count 0
    std::memcpy(OptionBytes(buffer) + kTimingCollectorOffset, &collector, sizeof collector);
}

void InitContinuationBuffer(uint8_t* buffer, uint32_t room) {
    InitDataBuffer(buffer, room);
    sOptionBlock* o = OptionBlockOf(buffer);
    const uint32_t n = CollectorCapacity(buffer, room);
    o->transportHeaderOffset = TransportHeaderOffset(n);
    o->currentLength = ContinuationDataOffset(n);
}

uint16_t CollectorCapacity(const uint8_t* buffer, uint32_t room) {
    const uint32_t at = OptionBlockOf(buffer)->collectorOffset;
    if (at == 0 || at > room || room - at < sizeof(sTimingCollectorHeader)) return 0;
    uint16_t n;
    std::memcpy(&n, OptionBytes(buffer) + at, sizeof n);
    return n;
}

bool AddTimingStamp(uint8_t* buffer, uint32_t room, uint32_t code, uint64_t tick) {
    sTimingCollectorHeader* collector = CollectorOf(buffer, room);
    if (collector == nullptr) return false;
    std::atomic_ref<uint16_t> used(collector->used);
    uint16_t index = used.load(std::memory_order_relaxed);
    do {
        if (index >= collector->capacity) return false;
    } while (!used.compare_exchange_weak(index, static_cast<uint16_t>(index + 1), std::memory_order_relaxed));
    sTimingEntry& entry = EntriesOf(collector)[index];
    std::memcpy(entry.timeWords, &tick, sizeof tick);
    entry.code = code;
    return true;
}

std::vector<TimingStamp> ReadTimingStamps(const uint8_t* buffer, uint32_t room) {
    std::vector<TimingStamp> stamps;
    sTimingCollectorHeader* collector = CollectorOf(const_cast<uint8_t*>(buffer), room);
    if (collector == nullptr) return stamps;
    const uint16_t used = std::atomic_ref<uint16_t>(collector->used).load(std::memory_order_relaxed);
    const uint16_t count = used < collector->capacity ? used : collector->capacity;
    const sTimingEntry* entries = EntriesOf(collector);
    for (uint16_t i = 0; i < count; ++i) {
        TimingStamp stamp{entries[i].code, 0};
        std::memcpy(&stamp.tick, entries[i].timeWords, sizeof stamp.tick);
        stamps.push_back(stamp);
    }
    return stamps;
}

void AddMessageStamp(const sIPCMessagePtr& message, uint32_t code) {
    if (!qzm::util::IsMessageTimestampingOn() || !message.IsValid() || message.HoldsRecord()) return;
    AddTimingStamp(message.Buffer(), message.Pool()->UsableBufferSize(), code, qzm::sys::HighResTimer::Now());
}

bool CopyStampsIntoTimingRecord(uint8_t* buffer, uint32_t room, uint32_t lowCode, uint32_t highCode) {
    const sOptionBlock* o = OptionBlockOf(buffer);
    const uint32_t at = o->optionAreaOffset;
    if (at == 0 || static_cast<uint64_t>(at) + sizeof(sOptionAreaHeader) > room) return false;
    uint8_t* bytes = OptionBytes(buffer);
    const auto* area = reinterpret_cast<const sOptionAreaHeader*>(bytes + at);
    const uint32_t areaEnd = std::min<uint32_t>(room, at + (static_cast<uint32_t>(area->totalLength[0]) << 8 | area->totalLength[1]));
    // The records: a type byte, a length byte and that many bytes of data.
    for (uint32_t r = at + sizeof(sOptionAreaHeader); r + 2 <= areaEnd;) {
        const uint32_t end = std::min<uint32_t>(areaEnd, r + 2 + bytes[r + 1]);
        if (bytes[r] != kTimingRecordType) {
            r = end;
            continue;
        }
        // The record's stamps: a NUL-terminated label and 8 bytes each, up to the end mark.
        uint32_t q = r + 2;
        while (q < end && bytes[q] != kStampEndMark) {
            const auto* nul = static_cast<const uint8_t*>(std::memchr(bytes + q, 0, end - q));
            if (nul == nullptr) return false;
            q = static_cast<uint32_t>(nul - bytes) + 1 + 8;
        }
        if (q >= end) return false;
        uint32_t w = q + 1;
        for (const TimingStamp& stamp : ReadTimingStamps(buffer, room)) {
            if (stamp.code < lowCode || stamp.code > highCode || end - w < kTimingStampSize) continue;
            char label[8];
            std::snprintf(label, sizeof label, "T%02x", stamp.code & 0xFFu);
            std::memcpy(bytes + w, label, 4);
            for (int b = 0; b < 8; ++b) bytes[w + 4 + b] = static_cast<uint8_t>(stamp.tick >> (8 * b));
            w += kTimingStampSize;
        }
        std::memset(bytes + w, 0, end - w);
        return true;
    }
    return false;
}

const uint8_t* ContinuationData(const uint8_t* buffer, uint32_t room, uint32_t* bytes) {
    const sOptionBlock* o = OptionBlockOf(buffer);
    *bytes = 0;
    const uint32_t start = o->transportHeaderOffset + kTransportHeaderSize;
    if (o->transportHeaderOffset == 0 || start > room || o->currentLength > room || o->currentLength < start)
        return nullptr;
    *bytes = o->currentLength - start;
    return OptionBytes(buffer) + start;
}

bool CopyPayload(qz_smq_ns::MMSharedPool* pool, const uint8_t* firstBuffer, std::string* out) {
    out->clear();
    const uint32_t room = pool->UsableBufferSize();
    DataMessageView view(firstBuffer, room);
    if (!view.IsValid()) return false;
    const uint32_t length = view.PayloadLength();
    uint32_t here = 0;
    const uint8_t* data = view.Payload(&here);
    if (data == nullptr) return false;
    out->append(reinterpret_cast<const char*>(data), std::min(here, length));
    uint8_t* buffer = const_cast<uint8_t*>(firstBuffer);
    while (out->size() < length) {
        if (pool->NextChainedBuffer(&buffer) == nullptr) return false;
        data = ContinuationData(buffer, room, &here);
        if (data == nullptr || here == 0) return false;
        out->append(reinterpret_cast<const char*>(data), std::min<size_t>(here, length - out->size()));
    }
    return true;
}

bool ReadDestinationSubject(const uint8_t* buffer, uint32_t room, cSubject* target) {
    DataMessageView view(buffer, room);
    if (!view.HasHeader()) return false;
    if (!ReadSubjectBytes(buffer, room, view.Options()->subjectOffset, (view.Flags() & kFlagSubjectText) != 0, target))
        return false;
    target->SetServiceNumber(static_cast<uint16_t>(view.Options()->serviceNumber));
    return true;
}

bool ReadReplySubject(const uint8_t* buffer, uint32_t room, cSubject* target) {
    DataMessageView view(buffer, room);
    if (!view.HasHeader()) return false;
    const uint8_t flags = view.Flags();
    if ((flags & kFlagReplyAddress) == 0) return true;
    if (!ReadSubjectBytes(buffer, room, view.Options()->replyOffset, (flags & kFlagReplyText) != 0, target))
        return false;
    target->SetServiceNumber(static_cast<uint16_t>(view.Options()->serviceNumber));
    return true;
}

}  // namespace qzm::message
