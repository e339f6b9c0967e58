#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qzm::api::detail {

// Administration message to the daemon: a 32-bit little-endian byte count, then key/value
// pairs, each key and value followed by a NUL byte.
class AdminMessage {
public:
    AdminMessage();

    void Add(const std::string& key, const std::string& value);
    void Add(const std::string& key, int64_t value);
    void Reset();

    const uint8_t* Data() const { return m_buffer.data(); }
    size_t Size() const { return m_position; }
    size_t Capacity() const { return m_buffer.size(); }

private:
    void SetCount(uint32_t count);
    std::vector<uint8_t> m_buffer;
    size_t m_position = 4;
    uint32_t m_count = 0;
};

}  // namespace qzm::api::detail
