#pragma once
// The administration protocol of the request port: the client's length-prefixed key/value
// messages and the daemon's replies (pool name, configuration string, settings lines).
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace qzm::daemon {

constexpr const char* kVersionKey = "QZMNG_PROTOCOL_VERSION";
constexpr const char* kProcNameKey = "procName";
constexpr const char* kPidKey = "pid";
constexpr size_t kPoolNameReplySize = 129;
constexpr size_t kMaxPoolNameLength = 128;
constexpr uint32_t kMaxAdminMessageLength = 1u << 20;  // 1 MiB
constexpr size_t kMaxSettingsLineLength = 500;

using AdminPairs = std::vector<std::pair<std::string, std::string>>;

// Cuts the byte stream of one connection into administration messages: a 4-byte
// little-endian count N, then N bytes of pairs (key, NUL, value, NUL).
class AdminMessageReader {
public:
    enum class Result { kNeedMore, kMessage, kMalformed, kTooLong };

    explicit AdminMessageReader(uint32_t maxLength = kMaxAdminMessageLength) : m_maxLength(maxLength) {}

    void Append(const uint8_t* data, size_t size);
    // The next whole message; kMalformed / kTooLong leave the stream unusable (the daemon
    // closes the connection).
    Result Next(AdminPairs* pairs, std::string* error);
    size_t Buffered() const { return m_buffer.size() - m_start; }

private:
    std::vector<uint8_t> m_buffer;
    size_t m_start = 0;
    uint32_t m_maxLength;
};

// The bytes of one administration message (as the client's builder makes them).
std::string BuildAdminMessage(const AdminPairs& pairs);
// The value of a key, or null.
const std::string* FindValue(const AdminPairs& pairs, const char* key);

// Exactly 129 bytes: the name, then NUL bytes.
std::string BuildPoolNameReply(const std::string& poolName);
// The 4-byte little-endian length and the configuration string.
std::string BuildConfigReply(const std::string& config);

// Settings lines sent to a linked client.
std::string BuildRequestMinidumpLine();
// "ProxyConnect=" / "ProxyDisconnect=", the proxy's name, ":", its number.
std::string BuildProxyLine(bool connected, const std::string& proxyName, int number);

}  // namespace qzm::daemon

// The daemon's own code names these unqualified.
namespace qzmd {
using namespace qzm::daemon;
}  // namespace qzmd
