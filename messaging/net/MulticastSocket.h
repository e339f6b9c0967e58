#pragma once
#include <cstdint>

#include "messaging/net/NetUtil.h"

namespace qzm::net {

// The raw IPv4 socket of protocol 113 through which the library sends the PGM packets it
// builds itself. Opening it needs the right to open raw sockets. Used by one sending thread at
// a time.
class MulticastSocket {
public:
    static constexpr int kProtocolPGM = 113;

    MulticastSocket();
    ~MulticastSocket();
    MulticastSocket(const MulticastSocket&) = delete;
    MulticastSocket& operator=(const MulticastSocket&) = delete;

    // Creates, binds to the local address, sets the outgoing multicast interface, the TTL,
    // loop-back off and the blocking mode; stops and logs at the first failing step.
    bool Open(const Address& localAddress, uint8_t ttl, bool nonBlocking, bool overlapped);
    bool SetSendBufferSize(int bytes);
    // The bytes sent, or -1. A send that would block is retried after a yield.
    int SendTo(const void* buffer, int length, const Address& destination);
    void Close();

    bool IsOpen() const { return m_socket >= 0; }
    int Handle() const { return m_socket; }
    const Address& GetLocalAddress() const { return m_localAddress; }
    bool IsNonBlocking() const { return m_nonBlocking != 0; }
    const TimeOfDay& GetCreationTime() const { return m_created; }

private:
    int m_socket = -1;
    Address m_localAddress;
    uint8_t m_nonBlocking = 0;
    TimeOfDay m_created;
    uint32_t m_counters[20] = {};
};

}  // namespace qzm::net
