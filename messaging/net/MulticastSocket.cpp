#include "messaging/net/MulticastSocket.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "messaging/sys/QZM_Log_Msg.h"

namespace qzm::net {

MulticastSocket::MulticastSocket() : m_created(GetTimeOfDay()) {}

MulticastSocket::~MulticastSocket() { Close(); }

bool MulticastSocket::Open(const Address& localAddress, uint8_t ttl, bool nonBlocking, bool overlapped) {
    (void)overlapped;  // every socket here can be used without blocking the caller
    if (m_socket < 0) {
        m_socket = ::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, kProtocolPGM);
        if (m_socket < 0) {
            qzm::sys::QZMLog(0, 10118717, "Unable to create multicast socket. Error %d", errno);
            return false;
        }
    }
    m_localAddress = localAddress;
    if (::bind(m_socket, localAddress.SockAddr(), Address::Length()) != 0) {
        qzm::sys::QZMLog(0, 10118718, "Failed to Bind to multicast interface %s. Error %d", localAddress.GetText().c_str(), errno);
        return false;
    }
    in_addr outbound{};
    outbound.s_addr = reinterpret_cast<const sockaddr_in*>(localAddress.SockAddr())->sin_addr.s_addr;
    if (::setsockopt(m_socket, IPPROTO_IP, IP_MULTICAST_IF, &outbound, sizeof outbound) != 0) {
        qzm::sys::QZMLog(0, 10118719, "Failed to set outbond interface on multicast socket to %s. Error %d",
                         localAddress.GetText().c_str(), errno);
        return false;
    }
    unsigned char ttlByte = ttl;
    if (::setsockopt(m_socket, IPPROTO_IP, IP_MULTICAST_TTL, &ttlByte, sizeof ttlByte) != 0) {
        qzm::sys::QZMLog(0, 10118720, "Unable to set TTL on multicast socket. Error %d", errno);
        return false;
    }
    unsigned char loop = 0;
    if (::setsockopt(m_socket, IPPROTO_IP, IP_MULTICAST_LOOP, &loop, sizeof loop) != 0) {
        qzm::sys::QZMLog(0, 10118721, "Unable to Disable Loopback on multicast socket. Error %d", errno);
        return false;
    }
    const int flags = ::fcntl(m_socket, F_GETFL, 0);
    if (flags < 0 || ::fcntl(m_socket, F_SETFL, nonBlocking ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK)) != 0) {
        qzm::sys::QZMLog(0, 10118722, "Unable to set multicast socket to Nonblocking. Error %d", errno);
        return false;
    }
    m_nonBlocking = nonBlocking ? 1 : 0;
    return true;
}

bool MulticastSocket::SetSendBufferSize(int bytes) {
    if (::setsockopt(m_socket, SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes) != 0) {
        qzm::sys::QZMLog(0, 10118726, "Unable to set send buffer size to %d bytes. Error %d", bytes, errno);
        return false;
    }
    return true;
}

int MulticastSocket::SendTo(const void* buffer, int length, const Address& destination) {
    for (;;) {
        const ssize_t sent = ::sendto(m_socket, buffer, static_cast<size_t>(length), MSG_NOSIGNAL, destination.SockAddr(),
                                      Address::Length());
        if (sent >= 0) {
            if (sent < length) {
                qzm::sys::QZMLog(0, 10118730, "Multicast Send failed! Sent %d bytes, expected to send %d bytes!",
                                 static_cast<int>(sent), length);
            }
            return static_cast<int>(sent);
        }
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
            sched_yield();
            continue;
        }
        qzm::sys::QZMLog(0, 10118729, "Unable to send multicast data. Error %d", errno);
        return -1;
    }
}

void MulticastSocket::Close() {
    if (m_socket >= 0) {
        ::close(m_socket);
        m_socket = -1;
    }
}

}  // namespace qzm::net
