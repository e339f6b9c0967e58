#include "messaging/ipc/AdminProtocol.h"

#include <cstring>

namespace qzm::daemon {

void AdminMessageReader::Append(const uint8_t* data, size_t size) {
    if (m_start > 0 && m_start == m_buffer.size()) {
        m_buffer.clear();
        m_start = 0;
    }
    m_buffer.insert(m_buffer.end(), data, data + size);
}

AdminMessageReader::Result AdminMessageReader::Next(AdminPairs* pairs, std::string* error) {
    pairs->clear();
    const size_t available = Buffered();
    if (available < 4) return Result::kNeedMore;
    const uint8_t* p = m_buffer.data() + m_start;
    const uint32_t n = static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                       static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
    if (n > m_maxLength) {
        *error = "length " + std::to_string(n) + " above the bound of " + std::to_string(m_maxLength);
        return Result::kTooLong;
    }
    if (n == 0) {
        *error = "empty message";
        return Result::kMalformed;
    }
    if (available - 4 < n) return Result::kNeedMore;
    const char* text = reinterpret_cast<const char*>(p + 4);
    size_t pos = 0;
    while (pos < n) {
        const void* keyEnd = std::memchr(text + pos, '\0', n - pos);
        if (keyEnd == nullptr) break;
        const size_t keyLength = static_cast<const char*>(keyEnd) - (text + pos);
        const size_t valuePos = pos + keyLength + 1;
        const void* valueEnd = valuePos < n ? std::memchr(text + valuePos, '\0', n - valuePos) : nullptr;
        if (valueEnd == nullptr) {
            *error = "pair without a terminated value at byte " + std::to_string(pos);
            return Result::kMalformed;
        }
        if (keyLength == 0) {
            *error = "pair with an empty key at byte " + std::to_string(pos);
            return Result::kMalformed;
        }
        const size_t valueLength = static_cast<const char*>(valueEnd) - (text + valuePos);
        pairs->emplace_back(std::string(text + pos, keyLength), std::string(text + valuePos, valueLength));
        pos = valuePos + valueLength + 1;
    }
    if (pos != n) {
        *error = "unterminated key at byte " + std::to_string(pos);
        pairs->clear();
        return Result::kMalformed;
    }
    m_start += 4 + n;
    return Result::kMessage;
}

std::string BuildAdminMessage(const AdminPairs& pairs) {
    std::string body;
    for (const auto& [key, value] : pairs) {
        body += key;
        body += '\0';
        body += value;
        body += '\0';
    }
    const uint32_t n = static_cast<uint32_t>(body.size());
    std::string out;
    for (int i = 0; i < 4; ++i) out += static_cast<char>((n >> (8 * i)) & 0xFF);
    return out + body;
}

const std::string* FindValue(const AdminPairs& pairs, const char* key) {
    for (const auto& [k, v] : pairs)
        if (k == key) return &v;
    return nullptr;
}

std::string BuildPoolNameReply(const std::string& poolName) {
    std::string out = poolName.substr(0, kMaxPoolNameLength);
    out.resize(kPoolNameReplySize, '\0');
    return out;
}

std::string BuildConfigReply(const std::string& config) {
    const uint32_t n = static_cast<uint32_t>(config.size());
    std::string out;
    for (int i = 0; i < 4; ++i) out += static_cast<char>((n >> (8 * i)) & 0xFF);
    return out + config;
}

std::string BuildRequestMinidumpLine() { return "RequestMinidump=1"; }

std::string BuildProxyLine(bool connected, const std::string& proxyName, int number) {
    std::string line = std::string(connected ? "ProxyConnect=" : "ProxyDisconnect=") + proxyName + ":" +
                       std::to_string(number);
    if (line.size() > kMaxSettingsLineLength) line.resize(kMaxSettingsLineLength);
    return line;
}

}  // namespace qzm::daemon
