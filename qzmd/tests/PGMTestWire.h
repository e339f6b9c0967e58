#pragma once
// The wire bytes of a message as a publisher's first packet carries them, for tests that
// build PGM packets by hand: the header, a text subject, the payload's length and the payload.
#include <arpa/inet.h>

#include <cstdint>
#include <string>

namespace qzmd_testing {

inline std::string WireMessage(const std::string& subject, const std::string& payload) {
    std::string m("QZM\x01\x07\x03\x00\x20\x00\x00\x00\x00", 12);
    m += subject;
    m.push_back('\0');
    const uint32_t n = htonl(static_cast<uint32_t>(payload.size()));
    m.append(reinterpret_cast<const char*>(&n), 4);
    return m + payload;
}

}  // namespace qzmd_testing
