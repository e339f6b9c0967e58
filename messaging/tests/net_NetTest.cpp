#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <netinet/ip.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <vector>

#include "LogCapture.h"
#include "messaging/client/QZMClientConfigInfo.h"
#include "messaging/net/MulticastSocket.h"
#include "messaging/net/NetUtil.h"

using namespace qzm::net;

namespace {

// Runs the body in a child process inside a network namespace of its own (only loopback,
// nothing leaves the machine). Returns the child's exit code, or -1 when no namespace can be
// made here (no rights).
int InOwnNetworkNamespace(bool loopbackUp, const std::function<int()>& body) {
    int ready[2];
    if (pipe(ready) != 0) return -2;
    const pid_t pid = fork();
    if (pid == 0) {
        close(ready[0]);
        alarm(10);
        char verdict = 'n';
        if (unshare(CLONE_NEWNET) != 0) {
            (void)!write(ready[1], &verdict, 1);
            _exit(0);
        }
        verdict = 'y';
        (void)!write(ready[1], &verdict, 1);
        if (loopbackUp) {
            const int s = socket(AF_INET, SOCK_DGRAM, 0);
            ifreq ifr{};
            std::strcpy(ifr.ifr_name, "lo");
            ioctl(s, SIOCGIFFLAGS, &ifr);
            ifr.ifr_flags = static_cast<short>(ifr.ifr_flags | IFF_UP | IFF_RUNNING);
            if (ioctl(s, SIOCSIFFLAGS, &ifr) != 0) _exit(90);
            close(s);
        }
        _exit(body());
    }
    close(ready[1]);
    char verdict = 'n';
    (void)!read(ready[0], &verdict, 1);
    close(ready[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (verdict != 'y') return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

}  // namespace

TEST(Net, AddressValue) {
    Address empty;
    EXPECT_EQ(empty.GetText(), "0.0.0.0");
    EXPECT_EQ(empty.GetPort(), 0);
    Address a(0x0A000001, 7500);
    EXPECT_EQ(a.GetText(), "10.0.0.1");
    EXPECT_EQ(a.GetPort(), 7500);
    const auto* raw = reinterpret_cast<const sockaddr_in*>(a.SockAddr());
    EXPECT_EQ(raw->sin_family, AF_INET);
    EXPECT_EQ(raw->sin_port, htons(7500));
    EXPECT_EQ(raw->sin_addr.s_addr, htonl(0x0A000001));
    Address b(a);
    b.SetAddress(0x7F000001);
    EXPECT_EQ(b.GetText(), "127.0.0.1");
    EXPECT_EQ(b.GetPort(), 7500);
    EXPECT_EQ(Address::Length(), 16);
}

TEST(Net, TimeOfDayDifference) {
    TimeOfDay a{10, 200}, b{8, 900000};
    TimeOfDay d = a - b;
    EXPECT_EQ(d.seconds, 1u);
    EXPECT_EQ(d.microseconds, 100200u);
    const TimeOfDay now = GetTimeOfDay();
    EXPECT_LT(now.microseconds, 1000000u);
    EXPECT_GT(now.seconds, 1700000000u);
}

TEST(Net, SmallUtilities) {
    EXPECT_TRUE(EqualsNoCase("Palvoren", "PALVOREN"));
    EXPECT_FALSE(EqualsNoCase("Palvoren", "PALVORE"));
    std::string name;
    ASSERT_TRUE(GetProcessBaseName(name));
    EXPECT_EQ(name, "messaging_tests");
    EXPECT_GT(GetOSMajorVersion(), 0);
    EXPECT_TRUE(IsLocalAddress("127.0.0.1"));
    EXPECT_FALSE(IsLocalAddress("not an address"));
    EXPECT_FALSE(IsLocalAddress(nullptr));
}

TEST(Net, AddressesInANamespaceWithLoopbackOnly) {
    const int rc = InOwnNetworkNamespace(true, [] {
        std::vector<uint32_t> list;
        GetLocalIPs(list);
        if (list.size() != 1 || list[0] != 0x7F000001) return 1;
        if (GetFirstLocalIPText() != "127.0.0.1") return 2;
        if (GetFirstLocalIP() != htonl(0x7F000001)) return 3;
        if (IsLocalAddress("10.1.2.3")) return 4;
        return 0;
    });
    if (rc == -1) GTEST_SKIP() << "no network namespace can be made here";
    EXPECT_EQ(rc, 0);
}

TEST(Net, NoAddressesLogsAndGivesEmpty) {
    const int rc = InOwnNetworkNamespace(false, [] {
        LogCapture capture;
        if (!GetFirstLocalIPText().empty()) return 1;
        const auto lines = capture.Take();
        if (LogCapture::Count(lines, 10118735) != 1) return 2;
        if (lines[0].text.rfind("No addresses were found in getIPs; error ", 0) != 0) return 3;
        // Without an address the client cannot send PGM itself.
        if (qzm::client::cQZMClientConfigInfo::ProbeDirectSend()) return 4;
        return 0;
    });
    if (rc == -1) GTEST_SKIP() << "no network namespace can be made here";
    EXPECT_EQ(rc, 0);
}

// The interface list cannot be had: a failed allocation is told by its own line, any other
// error by the no-address line with the system's text; either way the list is empty.
TEST(Net, AFailedInterfaceListGivesAnEmptyListWithItsLine) {
    struct Case {
        const char* name;
        InterfaceListCall call;
        uint32_t id;
        const char* text;
    };
    const Case cases[] = {
        {"no memory",
         [](ifaddrs**) {
             errno = ENOMEM;
             return -1;
         },
         10118734, "Memory allocation failed for IP_ADAPTER_ADDRESSES struct in getIPs"},
        {"no right",
         [](ifaddrs**) {
             errno = EACCES;
             return -1;
         },
         10118735, "No addresses were found in getIPs; error Permission denied"},
    };
    struct Restore {
        ~Restore() { SetInterfaceListCall(nullptr); }
    } restore;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture capture;
        SetInterfaceListCall(c.call);
        std::vector<uint32_t> list{1, 2};
        GetLocalIPs(list);
        EXPECT_TRUE(list.empty());
        EXPECT_EQ(GetFirstLocalIP(), 0u);
        EXPECT_EQ(GetFirstLocalIPText(), "");
        const auto lines = capture.Take();
        ASSERT_EQ(lines.size(), 3u);  // one line for each of the three calls
        for (const auto& line : lines) {
            EXPECT_EQ(line.id, c.id);
            EXPECT_EQ(line.severity, 0);
            EXPECT_EQ(line.text, c.text);
        }
    }
    SetInterfaceListCall(nullptr);
    std::vector<uint32_t> list;
    GetLocalIPs(list);
    EXPECT_FALSE(list.empty()) << "every Linux host has at least its loopback interface up";
}

TEST(MulticastSocketTest, OpenAndSendOverLoopbackWithRawRights) {
    // Raw sockets need CAP_NET_RAW; the test runs inside its own network namespace so that
    // nothing it sends can leave the machine.
    const int rc = InOwnNetworkNamespace(true, [] {
        MulticastSocket socket;
        if (!socket.Open(Address(0x7F000001, 0), 64, true, false)) return errno == EPERM ? 77 : 1;
        if (!socket.IsNonBlocking() || socket.GetLocalAddress().GetText() != "127.0.0.1") return 2;
        unsigned char ttl = 0, loop = 1;
        socklen_t len = 1;
        getsockopt(socket.Handle(), IPPROTO_IP, IP_MULTICAST_TTL, &ttl, &len);
        len = 1;
        getsockopt(socket.Handle(), IPPROTO_IP, IP_MULTICAST_LOOP, &loop, &len);
        if (ttl != 64 || loop != 0) return 3;
        if (!socket.SetSendBufferSize(65536)) return 4;
        const int receiver = ::socket(AF_INET, SOCK_RAW, MulticastSocket::kProtocolPGM);
        if (receiver < 0) return 5;
        const uint8_t packet[] = {0x1f, 0x40, 0x1f, 0x41, 0x04, 0x00, 0x00, 0x00, 'p', 'g', 'm'};
        if (socket.SendTo(packet, sizeof packet, Address(0x7F000001, 0)) != static_cast<int>(sizeof packet)) return 6;
        uint8_t in[256];
        const ssize_t n = recv(receiver, in, sizeof in, 0);
        if (n < 20) return 7;
        const iphdr* ip = reinterpret_cast<const iphdr*>(in);
        if (ip->protocol != MulticastSocket::kProtocolPGM) return 8;
        const size_t header = ip->ihl * 4u;
        if (static_cast<size_t>(n) != header + sizeof packet || std::memcmp(in + header, packet, sizeof packet) != 0) return 9;
        close(receiver);
        socket.Close();
        if (socket.IsOpen()) return 10;
        // With raw rights and an address, the client can send PGM itself.
        if (!qzm::client::cQZMClientConfigInfo::ProbeDirectSend()) return 11;
        return 0;
    });
    if (rc == -1) GTEST_SKIP() << "no network namespace can be made here";
    if (rc == 77) GTEST_SKIP() << "no right to open raw sockets here";
    EXPECT_EQ(rc, 0);
}

TEST(MulticastSocketTest, FailuresAreLogged) {
    const int rc = InOwnNetworkNamespace(true, [] {
        LogCapture capture;
        MulticastSocket socket;
        // An address that is not this host's cannot be bound.
        if (socket.Open(Address(0x0A0B0C0D, 0), 64, false, false)) return 1;
        const auto lines = capture.Take();
        if (lines.empty()) return 2;
        if (lines[0].id == 10118717) return 77;  // no raw rights: failed at the first step
        if (lines[0].id != 10118718) return 3;
        if (lines[0].text.rfind("Failed to Bind to multicast interface 10.11.12.13. Error ", 0) != 0) return 4;
        return 0;
    });
    if (rc == -1) GTEST_SKIP() << "no network namespace can be made here";
    if (rc == 77) GTEST_SKIP() << "no right to open raw sockets here";
    EXPECT_EQ(rc, 0);
}
