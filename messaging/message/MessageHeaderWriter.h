#pragma once
#include <cstdint>

#include "messaging/message/MessageLayout.h"
#include "messaging/message/Subject.h"

namespace qzm::util {
class cTimingCollector;
}

namespace qzm::message {

// Writes the message header of a data message's first buffer in place, step by step: start,
// subject, reply address, option-area records, length word. Each step is refused (false) out
// of order; a refused step leaves the bytes written so far.
class MessageHeaderWriter {
public:
    enum Stage : int { kNone = 0, kHeader = 1, kSubject = 2, kReply = 3, kOptions = 5, kLength = 6 };

    // buffer: the first buffer (its slot header); room: the bytes after the slot header.
    MessageHeaderWriter(uint8_t* buffer, uint32_t room) : m_buffer(buffer), m_room(room) {}

    // Writes the 12 header bytes at option block word 52, unless the block already has a
    // subject (then the stage becomes 6 when it also has a length word, else it stays 0).
    bool Start();
    bool WriteSubject(cSubject& subject);
    bool WriteReplySubject(cSubject& reply);
    bool WriteUnrecoverableMark();
    // The stamps of the collector as a type-1 record, with the end mark and the room for
    // additionalStamps further stamps when that is not 0.
    bool WriteTimingRecord(const qzm::util::cTimingCollector& collector, uint32_t additionalStamps);
    // Reserves the length word (stages 2 to 5) or, at stage 6, rewrites its value.
    bool WriteLength(uint32_t payloadLength);

    Stage GetStage() const { return m_stage; }
    // The option block offset just past the last byte written.
    uint32_t Cursor() const { return m_cursor; }

private:
    sOptionBlock* Options() const { return OptionBlockOf(m_buffer); }
    uint8_t* At(uint32_t offset) const { return OptionBytes(m_buffer) + offset; }
    bool Room(uint32_t bytes) const { return m_cursor <= m_room && bytes <= m_room - m_cursor; }
    bool AppendSubjectBytes(cSubject& subject);
    // The option area, made at the cursor when missing; null when it does not fit.
    sOptionAreaHeader* OptionArea(uint16_t flags, uint8_t records);

    uint8_t* m_buffer;
    uint32_t m_room;
    uint32_t m_cursor = 0;
    Stage m_stage = kNone;
};

// The text a subject is written with: for kinds 2 and 4 its text, else null.
bool IsTextKind(int32_t kind);

}  // namespace qzm::message
