#pragma once
// The wire bytes of a message as a publisher's first packet carries them, for tests that
// build PGM packets by hand: the header, a text subject, the payload's length and the payload;
// the small pool the receive side's tests rebuild messages in.
#include <arpa/inet.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "messaging/ipc/QZMPool.h"
#include "messaging/smq/MMSharedPool.h"

namespace qzmd_testing {

inline std::string WireMessage(const std::string& subject, const std::string& payload) {
    std::string m("QZM\x01\x07\x03\x00\x20\x00\x00\x00\x00", 12);
    m += subject;
    m.push_back('\0');
    const uint32_t n = htonl(static_cast<uint32_t>(payload.size()));
    m.append(reinterpret_cast<const char*>(&n), 4);
    return m + payload;
}

// The stream the receive side's tests send: its GSI, its group and its source (network order).
inline constexpr uint8_t kTestGsi[6] = {10, 77, 0, 1, 0, 1};
inline constexpr uint32_t kTestGroup = 0x01004DEF;   // 239.77.0.1
inline constexpr uint32_t kTestSource = 0x01004D0A;  // 10.77.0.1

// A PGM packet in an IPv4 datagram of protocol 113 from the source to the group (network order).
inline std::vector<uint8_t> InDatagram(const std::vector<uint8_t>& pgm, uint32_t source, uint32_t group) {
    std::vector<uint8_t> d(20 + pgm.size(), 0);
    d[0] = 0x45;
    d[9] = 113;
    std::memcpy(&d[12], &source, 4);
    std::memcpy(&d[16], &group, 4);
    std::memcpy(d.data() + 20, pgm.data(), pgm.size());
    return d;
}

// A pool of 256 buffers of 1024 bytes named prefix + this process's id, made and opened.
struct SmallPool {
    std::string name;
    qz_smq_ns::MMSharedPoolPtr creator;
    std::shared_ptr<qzm::ipc::cQZMPool> ipc;
    explicit SmallPool(const std::string& prefix) : name(prefix + std::to_string(::getpid())) {}
    // 0 when made and opened, else the creator's code (or -1: made, not opened).
    int Make() {
        qz_smq_ns::PoolParameters p;
        p.queues = 64;
        p.extraEntries = 2048;
        p.buffers = 256;
        p.bufferSize = 1024;
        p.maxBanks = 1;
        int rc = -1, err = 0;
        creator = qz_smq_ns::CreatePool(name, p, &rc, &err);
        if (!creator) return rc == 0 ? -2 : rc;
        ipc = std::make_shared<qzm::ipc::cQZMPool>();
        return ipc->Open(name, false) ? 0 : -1;
    }
};

}  // namespace qzmd_testing
