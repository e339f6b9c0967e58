#include "messaging/net/NetUtil.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <sys/time.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>

#include "messaging/sys/QZM_Log_Msg.h"

namespace qzm::net {

Address::Address() {
    std::memset(&m_addr, 0, sizeof m_addr);
    m_addr.sin_family = AF_INET;
}

Address::Address(uint32_t hostAddress, uint16_t hostPort) : Address() {
    m_addr.sin_addr.s_addr = htonl(hostAddress);
    m_addr.sin_port = htons(hostPort);
}

void Address::SetAddress(uint32_t hostAddress) { m_addr.sin_addr.s_addr = htonl(hostAddress); }
uint32_t Address::GetAddress() const { return ntohl(m_addr.sin_addr.s_addr); }
uint16_t Address::GetPort() const { return ntohs(m_addr.sin_port); }

std::string Address::GetText() const {
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &m_addr.sin_addr, text, sizeof text);
    return text;
}

TimeOfDay GetTimeOfDay() {
    timeval tv{};
    gettimeofday(&tv, nullptr);
    return TimeOfDay{static_cast<uint32_t>(tv.tv_sec), static_cast<uint32_t>(tv.tv_usec)};
}

TimeOfDay operator-(const TimeOfDay& a, const TimeOfDay& b) {
    TimeOfDay d;
    if (a.microseconds >= b.microseconds) {
        d.seconds = a.seconds - b.seconds;
        d.microseconds = a.microseconds - b.microseconds;
    } else {
        d.seconds = a.seconds - b.seconds - 1;
        d.microseconds = a.microseconds + 1000000 - b.microseconds;
    }
    return d;
}

namespace {
std::mutex g_localIpLock;
InterfaceListCall g_interfaceListCall = nullptr;

void LogNoAllocation() {
    qzm::sys::QZMLog(0, 10118734, "Memory allocation failed for IP_ADAPTER_ADDRESSES struct in getIPs");
}

// The interfaces' addresses, loopback last; false when the list cannot be had (logged).
bool CollectLocalIPs(std::vector<uint32_t>& addresses) {
    ifaddrs* list = nullptr;
    const InterfaceListCall call = g_interfaceListCall != nullptr ? g_interfaceListCall : &::getifaddrs;
    if (call(&list) != 0) {
        const int error = errno;
        if (error == ENOMEM) {
            LogNoAllocation();
            return false;
        }
        qzm::sys::QZMLog(0, 10118735, "No addresses were found in getIPs; error %s", std::strerror(error));
        return false;
    }
    try {
        std::vector<std::string> seen;
        std::vector<uint32_t> loopback;
        for (ifaddrs* it = list; it != nullptr; it = it->ifa_next) {
            if (it->ifa_addr == nullptr || it->ifa_addr->sa_family != AF_INET) continue;
            if ((it->ifa_flags & IFF_UP) == 0 || (it->ifa_flags & IFF_RUNNING) == 0) continue;
            std::string name = it->ifa_name != nullptr ? it->ifa_name : "";
            bool known = false;
            for (const auto& s : seen) known = known || s == name;
            if (known) continue;
            seen.push_back(name);
            const uint32_t address = ntohl(reinterpret_cast<const sockaddr_in*>(it->ifa_addr)->sin_addr.s_addr);
            ((it->ifa_flags & IFF_LOOPBACK) != 0 ? loopback : addresses).push_back(address);
        }
        addresses.insert(addresses.end(), loopback.begin(), loopback.end());
    } catch (const std::bad_alloc&) {
        ::freeifaddrs(list);
        LogNoAllocation();
        return false;
    }
    ::freeifaddrs(list);
    return true;
}
}  // namespace

void SetInterfaceListCall(InterfaceListCall call) {
    std::lock_guard<std::mutex> guard(g_localIpLock);
    g_interfaceListCall = call;
}

void GetLocalIPs(std::vector<uint32_t>& addresses) {
    std::lock_guard<std::mutex> guard(g_localIpLock);
    addresses.clear();
    if (!CollectLocalIPs(addresses)) {
        addresses.clear();  // a list cut short by a failed allocation is no list
        return;
    }
    if (addresses.empty()) {
        qzm::sys::QZMLog(0, 10118735, "No addresses were found in getIPs; error %s", std::strerror(EADDRNOTAVAIL));
    }
}

bool IsLocalAddress(const char* addressText) {
    if (addressText == nullptr) return false;
    if (std::strcmp(addressText, "127.0.0.1") == 0) return true;
    in_addr parsed{};
    if (inet_pton(AF_INET, addressText, &parsed) != 1) return false;
    std::vector<uint32_t> list;
    GetLocalIPs(list);
    for (uint32_t a : list) {
        if (a == ntohl(parsed.s_addr)) return true;
    }
    return false;
}

uint32_t GetFirstLocalIP() {
    std::vector<uint32_t> list;
    GetLocalIPs(list);
    return list.empty() ? 0 : htonl(list.front());
}

std::string GetFirstLocalIPText() {
    std::vector<uint32_t> list;
    GetLocalIPs(list);
    if (list.empty()) return std::string();
    return Address(list.front(), 0).GetText();
}

namespace {
struct OSVersion {
    int major = 0;
    int minor = 0;
    OSVersion() {
        utsname u{};
        if (uname(&u) == 0) std::sscanf(u.release, "%d.%d", &major, &minor);
    }
};
const OSVersion& GetOSVersion() {
    static const OSVersion version;
    return version;
}
}  // namespace

int GetOSMajorVersion() { return GetOSVersion().major; }
int GetOSMinorVersion() { return GetOSVersion().minor; }

bool EqualsNoCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i]))) return false;
    }
    return true;
}

bool GetProcessBaseName(std::string& name) {
    char path[4096];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return false;
    path[n] = '\0';
    std::string base = path;
    const size_t slash = base.find_last_of("/\\");
    if (slash != std::string::npos) base.erase(0, slash + 1);
    const size_t dot = base.find_last_of('.');
    if (dot != std::string::npos && dot > 0) base.erase(dot);
    if (base.empty()) return false;
    name = base;
    return true;
}

}  // namespace qzm::net
