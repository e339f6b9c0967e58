#pragma once
#include <cstdint>
#include <cstring>

#include "messaging/message/MessageLayout.h"
#include "messaging/smq/MMSharedPoolPtr.h"
#include "stream/MessageStreaming.h"

namespace qzm::client {

// The writer's position in a message: the message and a copy of its slot words, its first and
// current buffer, and within the current buffer the start of the stretch not yet committed,
// the position, the highest position reached and the end, as option block offsets.
struct cDataBufferCursor {
    qz_smq_ns::MMSharedPool* pool = nullptr;  // the message's handle holds it
    qzm::message::sIPCMessagePtr* message = nullptr;
    uint32_t slotIndex = qz_smq_ns::kNoIndex;
    uint32_t slotBuffer = qz_smq_ns::kNoIndex;
    uint8_t* first = nullptr;
    uint8_t* current = nullptr;
    uint32_t start = 0;
    uint32_t position = 0;
    uint32_t highest = 0;
    uint32_t end = 0;
};

// Streams a payload straight into a prepared message's buffer chain. Each buffer holds data up
// to its transport-header offset + the MTU, so that a buffer's packet stays within the MTU,
// and never past the end of the buffer; a further buffer is waited for as the first one was
// (up to bufferWaitMs while the pool is empty), so that a publisher that outruns its readers is
// held back instead of failing the send. Ending the writer commits the payload length.
class cStreamingDataBufferWriter : public qz_stream_ns::MessageStreamWriter {
public:
    static constexpr uint32_t kBufferWaitMs = 1000;

    // The handle holds a message prepared by cPublisher::InitializeMessage.
    cStreamingDataBufferWriter(qzm::message::sIPCMessagePtr* message, int32_t mtu,
                               uint32_t bufferWaitMs = kBufferWaitMs);
    ~cStreamingDataBufferWriter() override;
    cStreamingDataBufferWriter(const cStreamingDataBufferWriter&) = delete;
    cStreamingDataBufferWriter& operator=(const cStreamingDataBufferWriter&) = delete;

    bool Write(const void* bytes, uint32_t n) {
        if (!m_ended && m_cursor.position < m_cursor.end && n <= m_cursor.end - m_cursor.position) {
            // The usual write: it fits the current buffer (an empty one may come without bytes).
            if (n != 0) std::memcpy(qzm::message::OptionBytes(m_cursor.current) + m_cursor.position, bytes, n);
            m_cursor.position += n;
            if (m_cursor.position > m_cursor.highest) m_cursor.highest = m_cursor.position;
            return true;
        }
        return WriteAcross(bytes, n);
    }
    bool Append(const void* bytes, uint32_t n) override { return Write(bytes, n); }
    uint32_t Room() const override {
        return m_ended || m_cursor.position >= m_cursor.end ? 0 : m_cursor.end - m_cursor.position;
    }
    // Commits what was written and lets go of the pool (the destructor does it too).
    void End();

    // True once a write failed because the pool had no free buffer within the wait.
    bool OutOfBuffers() const { return m_outOfBuffers; }

    // Makes a fresh buffer a continuation of the message; false refuses it.
    virtual bool PrepareContinuation(uint8_t* buffer);

private:
    // A write that does not fit the current buffer: it goes on in the next ones.
    bool WriteAcross(const void* bytes, uint32_t n);
    bool NextBuffer();
    void Commit();
    uint32_t EndOf(const uint8_t* buffer) const;

    cDataBufferCursor m_cursor;
    uint32_t m_room = 0;
    int32_t m_mtu;
    uint32_t m_bufferWaitMs;
    bool m_ended = false;
    bool m_outOfBuffers = false;
};

}  // namespace qzm::client
