#include "messaging/message/MessageHeaderWriter.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>

#include "messaging/util/ThreadUtil.h"

namespace qzm::message {

namespace {

uint16_t ReadNet16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
void WriteNet16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}

}  // namespace

bool IsTextKind(int32_t kind) { return kind == cSubject::kText || kind == cSubject::kNamedInbox; }

bool MessageHeaderWriter::Start() {
    sOptionBlock* o = Options();
    if (o->subjectOffset != 0) {
        m_stage = o->lengthWordOffset != 0 ? kLength : kNone;
        return m_stage == kLength;
    }
    const uint32_t at = o->messageHeaderOffset;
    if (at == 0 || at > m_room || m_room - at < kMessageHeaderSize) return false;
    auto* h = reinterpret_cast<sQZMMessageHeader*>(At(at));
    std::memcpy(h->magic, "QZM", 3);
    h->byte3 = kHeaderByte3;
    h->byte4 = kHeaderByte4;
    h->byte5 = kHeaderByte5;
    h->byte6 = kHeaderByte6;
    h->flags = 0;
    h->zero8 = 0;
    h->zero10 = 0;
    m_cursor = at + kMessageHeaderSize;
    m_stage = kHeader;
    return true;
}

bool MessageHeaderWriter::AppendSubjectBytes(cSubject& subject) {
    if (IsTextKind(subject.GetKind())) {
        const char* text = subject.GetText();
        const uint32_t bytes = static_cast<uint32_t>(strnlen(text, kMaxSubjectBytes - 1)) + 1;
        if (!Room(bytes)) return false;
        std::memcpy(At(m_cursor), text, bytes - 1);
        *At(m_cursor + bytes - 1) = 0;
        m_cursor += bytes;
        return true;
    }
    if (!Room(kAddressSubjectBytes)) return false;
    const uint32_t address = subject.GetAddress(), port = subject.GetPortWord();
    std::memcpy(At(m_cursor), &address, 4);
    std::memcpy(At(m_cursor + 4), &port, 4);
    m_cursor += kAddressSubjectBytes;
    return true;
}

bool MessageHeaderWriter::WriteSubject(cSubject& subject) {
    if (m_stage != kHeader) return false;
    auto* h = reinterpret_cast<sQZMMessageHeader*>(At(Options()->messageHeaderOffset));
    const int32_t kind = subject.GetKind();
    if (IsTextKind(kind)) h->flags |= kFlagSubjectText;
    else h->flags &= static_cast<uint8_t>(~kFlagSubjectText);
    Options()->serviceNumber = subject.GetServiceNumber();
    Options()->subjectOffset = m_cursor;
    if (kind != cSubject::kAddressInbox && !IsTextKind(kind)) return false;
    if (!AppendSubjectBytes(subject)) return false;
    m_stage = kSubject;
    return true;
}

bool MessageHeaderWriter::WriteReplySubject(cSubject& reply) {
    if (m_stage != kSubject) return false;
    auto* h = reinterpret_cast<sQZMMessageHeader*>(At(Options()->messageHeaderOffset));
    const int32_t kind = reply.GetKind();
    h->flags |= kFlagReplyAddress;
    if (IsTextKind(kind)) h->flags |= kFlagReplyText;
    else h->flags &= static_cast<uint8_t>(~kFlagReplyText);
    Options()->replyOffset = m_cursor;
    if (kind != cSubject::kAddressInbox && !IsTextKind(kind)) return false;
    if (!AppendSubjectBytes(reply)) return false;
    m_stage = kReply;
    return true;
}

sOptionAreaHeader* MessageHeaderWriter::OptionArea(uint16_t flags, uint8_t records) {
    sOptionBlock* o = Options();
    if (o->optionAreaOffset != 0) return reinterpret_cast<sOptionAreaHeader*>(At(o->optionAreaOffset));
    if (!Room(sizeof(sOptionAreaHeader))) return nullptr;
    auto* area = reinterpret_cast<sOptionAreaHeader*>(At(m_cursor));
    WriteNet16(area->totalLength, sizeof(sOptionAreaHeader));
    std::memcpy(area->optionFlags, &flags, 2);
    area->recordCount = records;
    o->optionAreaOffset = m_cursor;
    m_cursor += sizeof(sOptionAreaHeader);
    reinterpret_cast<sQZMMessageHeader*>(At(o->messageHeaderOffset))->flags |= kFlagOptionArea;
    return area;
}

bool MessageHeaderWriter::WriteUnrecoverableMark() {
    if (m_stage < kSubject || m_stage > kOptions) return false;
    const bool existed = Options()->optionAreaOffset != 0;
    sOptionAreaHeader* area = OptionArea(kOptionUnrecoverable, 0);
    if (area == nullptr) return false;
    if (existed) {
        uint16_t flags;
        std::memcpy(&flags, area->optionFlags, 2);
        flags |= kOptionUnrecoverable;
        std::memcpy(area->optionFlags, &flags, 2);
    }
    m_stage = kOptions;
    return true;
}

bool MessageHeaderWriter::WriteTimingRecord(const qzm::util::cTimingCollector& collector, uint32_t additionalStamps) {
    if (m_stage < kSubject || m_stage > kOptions) return false;
    const bool existed = Options()->optionAreaOffset != 0;
    if (existed && m_stage != kOptions) return false;
    sOptionAreaHeader* area = OptionArea(0, 1);
    if (area == nullptr || !Room(2)) return false;
    if (existed) ++area->recordCount;
    uint8_t* record = At(m_cursor);
    record[0] = kTimingRecordType;
    const uint32_t limit = std::min<uint32_t>(kMaxOptionRecordData, m_room - m_cursor - 2);
    uint32_t length = static_cast<uint32_t>(collector.WriteStamps(record + 2, limit));
    if (additionalStamps != 0 && length < limit) {
        record[2 + length++] = kStampEndMark;
        const uint32_t reserve = std::min(additionalStamps * kTimingStampSize, limit - length);
        std::memset(record + 2 + length, 0, reserve);
        length += reserve;
    }
    record[1] = static_cast<uint8_t>(length);
    WriteNet16(area->totalLength, static_cast<uint16_t>(ReadNet16(area->totalLength) + length + 2));
    m_cursor += length + 2;
    m_stage = kOptions;
    return true;
}

bool MessageHeaderWriter::WriteLength(uint32_t payloadLength) {
    sOptionBlock* o = Options();
    const uint32_t value = htonl(payloadLength);
    if (m_stage == kLength) {
        if (o->lengthWordOffset == 0 || o->lengthWordOffset > m_room - kPayloadLengthSize) return false;
        std::memcpy(At(o->lengthWordOffset), &value, 4);
        return true;
    }
    if (m_stage < kSubject || !Room(kPayloadLengthSize)) return false;
    std::memcpy(At(m_cursor), &value, 4);
    o->lengthWordOffset = m_cursor;
    m_cursor += kPayloadLengthSize;
    o->payloadOffset = m_cursor;
    m_stage = kLength;
    return true;
}

}  // namespace qzm::message
