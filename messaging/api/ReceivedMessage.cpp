#include "messaging/api/ReceivedMessage.h"

#include <algorithm>
#include <cstring>

#include "messaging/message/MessageLayout.h"
#include "messaging/smq/MMSharedPool.h"

namespace qz_stream_ns::detail {

bool ReceivedMessage::Read(qz_smq_ns::MMSharedPool* pool, const uint8_t* firstBuffer, uint32_t room) {
    m_payload.clear();
    m_firstBytes = 0;
    m_position = 0;
    m_subject.Assign(qzm::message::cSubject());
    m_reply.Assign(qzm::message::cSubject());
    qzm::message::DataMessageView view(firstBuffer, room);
    if (!view.IsValid()) return false;
    if (!qzm::message::ReadDestinationSubject(firstBuffer, room, &m_subject)) return false;
    if (!qzm::message::ReadReplySubject(firstBuffer, room, &m_reply)) return false;
    const uint32_t length = view.PayloadLength();
    uint32_t here = 0;
    const uint8_t* data = view.Payload(&here);
    if (length == 0) return true;
    if (data == nullptr) return false;
    m_firstBytes = std::min(here, length);
    if (m_firstBytes == length) {
        m_payload.assign(reinterpret_cast<const char*>(data), length);
        return true;
    }
    return pool != nullptr && qzm::message::CopyPayload(pool, firstBuffer, &m_payload);
}

uint32_t ReceivedMessage::Read(void* target, uint32_t n) {
    const size_t step = std::min<size_t>(n, m_payload.size() - m_position);
    std::memcpy(target, m_payload.data() + m_position, step);
    m_position += step;
    return static_cast<uint32_t>(step);
}

}  // namespace qz_stream_ns::detail
