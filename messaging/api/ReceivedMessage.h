#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "messaging/api/ReceivedObject.h"
#include "messaging/message/Subject.h"

namespace qz_smq_ns {
class MMSharedPool;
}

namespace qz_stream_ns::detail {

// What the dispatch reads of a received data message: its subject, its reply address and its
// payload. The payload is read where it lies, buffer by buffer along the message's chain in the
// shared pool: nothing of it is copied until a record's fields (or an opaque payload's bytes)
// are taken out. The buffers must stay held while the message is read.
class ReceivedMessage : public ReceivedPayload {
public:
    ReceivedMessage() = default;

    // Reads the message in its first buffer (room: the pool's usable buffer size); the pool
    // follows the chain when the payload goes on in further buffers. False when the message's
    // offsets do not fit its buffer or its chain is short. Read again for the next message, it
    // keeps the subject it read when that message names the same one.
    bool Read(qz_smq_ns::MMSharedPool* pool, const uint8_t* firstBuffer, uint32_t room);

    qzm::message::cSubject& Subject() { return m_subject; }
    qzm::message::cSubject& Reply() { return m_reply; }

    // The payload as a reading cursor.
    std::string_view FirstBufferBytes() const override {
        return std::string_view(reinterpret_cast<const char*>(m_firstData), m_firstBytes);
    }
    uint32_t Read(void* target, uint32_t n) override;
    uint64_t Remaining() const override { return m_length - m_position; }

private:
    // Moves the cursor to the next buffer of the chain; false at its end.
    bool NextBuffer();
    // Whether the message names, as text, the subject read last (the same text and service).
    bool SameTextSubject(const uint8_t* firstBuffer, uint32_t room) const;

    qzm::message::cSubject m_subject;
    qzm::message::cSubject m_reply;
    bool m_replyIsEmpty = false;  // m_reply holds the empty subject as the last read left it
    uint32_t m_subjectBytes = 0;  // a text subject's bytes with its NUL, 0 for any other
    qz_smq_ns::MMSharedPool* m_pool = nullptr;
    uint32_t m_room = 0;
    const uint8_t* m_firstData = nullptr;
    uint32_t m_firstBytes = 0;
    uint32_t m_length = 0;
    uint32_t m_position = 0;
    // The cursor: the buffer it is in, and the bytes of it not read yet.
    uint8_t* m_buffer = nullptr;
    const uint8_t* m_data = nullptr;
    uint32_t m_here = 0;
};

}  // namespace qz_stream_ns::detail
