#pragma once
#include <ifaddrs.h>
#include <netinet/in.h>

#include <cstdint>
#include <string>
#include <vector>

namespace qzm::net {

// An IPv4 socket address (port and address in network byte order inside).
class Address {
public:
    Address();
    // Address and port in host byte order.
    Address(uint32_t hostAddress, uint16_t hostPort);
    Address(const Address& other) = default;
    Address& operator=(const Address& other) = default;
    virtual ~Address() = default;

    void SetAddress(uint32_t hostAddress);
    uint32_t GetAddress() const;  // host byte order
    uint16_t GetPort() const;     // host byte order
    std::string GetText() const;  // dotted address
    const sockaddr* SockAddr() const { return reinterpret_cast<const sockaddr*>(&m_addr); }
    static constexpr socklen_t Length() { return sizeof(sockaddr_in); }

private:
    sockaddr_in m_addr;
};
static_assert(sizeof(sockaddr_in) == 16);

// Seconds and microseconds since 1970-01-01 00:00 UTC, microseconds below 1,000,000.
struct TimeOfDay {
    uint32_t seconds = 0;
    uint32_t microseconds = 0;
};
TimeOfDay GetTimeOfDay();
// a - b, normalised; the caller gives a not earlier than b.
TimeOfDay operator-(const TimeOfDay& a, const TimeOfDay& b);

// The host's IPv4 addresses in host byte order: the first address of every interface that is
// up, the loopback interface last. Serialised by a process-wide lock.
// A list that cannot be had, or whose memory cannot be allocated, is logged and left empty.
void GetLocalIPs(std::vector<uint32_t>& addresses);
// The system's interface-list call (getifaddrs) that GetLocalIPs uses; tests put in one that
// fails. nullptr restores the system's.
using InterfaceListCall = int (*)(ifaddrs** list);
void SetInterfaceListCall(InterfaceListCall call);
bool IsLocalAddress(const char* addressText);
// The first address in network byte order, or 0.
uint32_t GetFirstLocalIP();
// The first address as dotted text, or "".
std::string GetFirstLocalIPText();

// The kernel's version, read once.
int GetOSMajorVersion();
int GetOSMinorVersion();
// Equal length and equal characters after conversion to upper case.
bool EqualsNoCase(const std::string& a, const std::string& b);
// The process's executable name without folder and extension; false when it cannot be read.
bool GetProcessBaseName(std::string& name);

}  // namespace qzm::net
