#include "messaging/api/ReceivedMessage.h"

#include <algorithm>
#include <cstring>

#include "messaging/message/MessageLayout.h"
#include "messaging/smq/MMSharedPool.h"

namespace qz_stream_ns::detail {

bool ReceivedMessage::Read(qz_smq_ns::MMSharedPool* pool, const uint8_t* firstBuffer, uint32_t room) {
    m_pool = pool;
    m_room = room;
    m_firstData = nullptr;
    m_firstBytes = m_length = m_position = m_here = 0;
    m_buffer = nullptr;
    m_data = nullptr;
    qzm::message::DataMessageView view(firstBuffer, room);
    // What is not read again is set back to the empty subject whole, as a fresh reader has it.
    const bool valid = view.IsValid();
    const bool same = valid && SameTextSubject(firstBuffer, room);
    if (!same) {
        m_subject = qzm::message::GetEmptySubject();
        m_subjectBytes = 0;
    }
    if (!m_replyIsEmpty) {
        m_reply = qzm::message::GetEmptySubject();
        m_replyIsEmpty = true;
    }
    if (!valid) return false;
    if (!same) {
        if (!qzm::message::ReadDestinationSubject(firstBuffer, room, &m_subject)) return false;
        const int32_t kind = m_subject.GetKind();
        if (kind == qzm::message::cSubject::kText || kind == qzm::message::cSubject::kNamedInbox)
            m_subjectBytes = static_cast<uint32_t>(std::strlen(m_subject.StoredText())) + 1;
    }
    if ((view.Flags() & qzm::message::kFlagReplyAddress) != 0) {
        m_replyIsEmpty = false;
        if (!qzm::message::ReadReplySubject(firstBuffer, room, &m_reply)) return false;
    }
    const uint32_t length = view.PayloadLength();
    if (length == 0) return true;
    uint32_t here = 0;
    const uint8_t* data = view.Payload(&here);
    if (data == nullptr) return false;
    m_length = length;
    m_firstData = data;
    m_firstBytes = std::min(here, length);
    m_buffer = const_cast<uint8_t*>(firstBuffer);
    m_data = data;
    m_here = m_firstBytes;
    // The chain must carry the whole length; walking it copies nothing.
    uint64_t total = m_firstBytes;
    uint8_t* buffer = m_buffer;
    while (total < length) {
        if (pool == nullptr || pool->NextChainedBuffer(&buffer) == nullptr) return false;
        uint32_t more = 0;
        if (qzm::message::ContinuationData(buffer, room, &more) == nullptr || more == 0) return false;
        total += more;
    }
    return true;
}

bool ReceivedMessage::SameTextSubject(const uint8_t* firstBuffer, uint32_t room) const {
    const uint32_t bytes = m_subjectBytes;  // with its NUL; 0 unless a text subject was read
    if (bytes == 0) return false;
    qzm::message::DataMessageView view(firstBuffer, room);
    const qzm::message::sOptionBlock* o = view.Options();
    if ((view.Flags() & qzm::message::kFlagSubjectText) == 0 ||
        static_cast<uint16_t>(o->serviceNumber) != m_subject.GetServiceNumber())
        return false;
    const uint32_t at = o->subjectOffset;
    if (at == 0 || at >= room || bytes > room - at) return false;
    return std::memcmp(qzm::message::OptionBytes(firstBuffer) + at, m_subject.StoredText(), bytes) == 0;
}

bool ReceivedMessage::NextBuffer() {
    if (m_pool == nullptr || m_pool->NextChainedBuffer(&m_buffer) == nullptr) return false;
    m_data = qzm::message::ContinuationData(m_buffer, m_room, &m_here);
    m_here = std::min(m_here, m_length - m_position);
    return m_data != nullptr && m_here != 0;
}

uint32_t ReceivedMessage::Read(void* target, uint32_t n) {
    auto* out = static_cast<uint8_t*>(target);
    uint32_t copied = 0;
    while (copied < n && m_position < m_length) {
        if (m_here == 0 && !NextBuffer()) break;
        const uint32_t step = std::min(n - copied, m_here);
        std::memcpy(out + copied, m_data, step);
        copied += step;
        m_data += step;
        m_here -= step;
        m_position += step;
    }
    return copied;
}

}  // namespace qz_stream_ns::detail
