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
// payload, gathered from the buffer chain.
class ReceivedMessage : public ReceivedPayload {
public:
    ReceivedMessage() = default;

    // Reads the message in its first buffer (room: the pool's usable buffer size); the pool
    // follows the chain when the payload goes on in further buffers. False when the message's
    // offsets do not fit its buffer or its chain is short.
    bool Read(qz_smq_ns::MMSharedPool* pool, const uint8_t* firstBuffer, uint32_t room);

    qzm::message::cSubject& Subject() { return m_subject; }
    qzm::message::cSubject& Reply() { return m_reply; }

    // The payload as a reading cursor.
    std::string_view FirstBufferBytes() const override { return std::string_view(m_payload).substr(0, m_firstBytes); }
    uint32_t Read(void* target, uint32_t n) override;
    uint64_t Remaining() const override { return m_payload.size() - m_position; }

private:
    qzm::message::cSubject m_subject;
    qzm::message::cSubject m_reply;
    std::string m_payload;
    size_t m_firstBytes = 0;
    size_t m_position = 0;
};

}  // namespace qz_stream_ns::detail
