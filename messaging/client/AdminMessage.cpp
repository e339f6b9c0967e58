#include "messaging/client/AdminMessage.h"

#include <cstring>

namespace qzm::api::detail {

AdminMessage::AdminMessage() : m_buffer(512, 0) { Reset(); }

void AdminMessage::SetCount(uint32_t count) {
    m_count = count;
    for (int i = 0; i < 4; ++i) m_buffer[i] = static_cast<uint8_t>(count >> (8 * i));
}

void AdminMessage::Add(const std::string& key, const std::string& value) {
    const size_t need = key.size() + value.size() + 2;
    size_t size = m_buffer.size();
    while (m_position + need >= size) size *= 2;
    if (size != m_buffer.size()) m_buffer.resize(size, 0);
    uint8_t* out = m_buffer.data() + m_position;
    std::memcpy(out, key.data(), key.size());
    out[key.size()] = 0;
    std::memcpy(out + key.size() + 1, value.data(), value.size());
    out[key.size() + 1 + value.size()] = 0;
    m_position += need;
    SetCount(m_count + static_cast<uint32_t>(need));
}

void AdminMessage::Add(const std::string& key, int64_t value) { Add(key, std::to_string(value)); }

void AdminMessage::Reset() {
    m_position = 4;
    SetCount(0);
}

}  // namespace qzm::api::detail
