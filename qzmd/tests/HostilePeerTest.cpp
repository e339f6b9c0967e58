// The daemon under local processes that misuse its request port: it keeps serving the others.
#include <gtest/gtest.h>
#include <fcntl.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "messaging/testing/ClientScript.h"
#include "messaging/testing/DaemonProcess.h"
#include "platform/testing/TestEnvironment.h"

namespace {

using namespace qzmd_testing;

size_t ResidentBytes(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stoul(line.substr(6)) * 1024;
    return 0;
}

// A linked client subscribes, publishes to itself and receives; false when any step fails.
bool RoundTrip(uint16_t port, const char* subject) {
    LinkReply reply;
    int fd = -1;
    PoolClient client;
    Subscription s;
    Publisher p;
    std::string text;
    const bool ok = Link(port, &fd, &reply) && client.Attach(reply.poolName) &&
                    client.Subscribe(&s, subject, 0, true) == 2 && client.Resolve(&p, subject, 0) &&
                    client.Forward(&p, "through") == kSmqOk && client.Receive(&s, 10000, &text) && text == "through";
    if (fd >= 0) ::close(fd);
    return ok;
}

TEST(HostilePeerTest, IdleAndHalfSentConnectionsDoNotShutOutAClient) {
    TestEnvironment env;
    const uint16_t port = FreePort();
    ASSERT_NE(port, 0);
    // The idle connections have 20 s to identify themselves: the client below is served while
    // they are all still held, even on a loaded machine.
    Daemon daemon(env, port, "qzmd", {"--identify-ms=20000", "--port-buffer-bytes=33554432", "--port-unidentified=4000"});
    ASSERT_TRUE(daemon.Up());
    const size_t before = ResidentBytes(daemon.Pid());

    std::vector<int> idle;
    for (int i = 0; i < 5000; ++i) {
        const int fd = ConnectPort(port);
        if (fd >= 0) idle.push_back(fd);
    }
    EXPECT_GE(idle.size(), 4000u);

    // 1000 connections, each sending most of a 1 MiB message and then holding it.
    constexpr uint32_t kLength = 1u << 20;
    std::string half(4, '\0');
    std::memcpy(half.data(), &kLength, 4);
    half += std::string(kLength - 16, 'x');
    std::vector<std::pair<int, size_t>> heavy;
    for (int i = 0; i < 1000; ++i) {
        const int fd = ConnectPort(port);
        if (fd < 0) continue;
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
        heavy.push_back({fd, 0});
    }
    const auto pushUntil = std::chrono::steady_clock::now() + std::chrono::seconds(8);
    size_t busy = heavy.size();
    size_t peak = 0;
    while (busy > 0 && std::chrono::steady_clock::now() < pushUntil) {
        busy = 0;
        for (auto& [fd, sent] : heavy) {
            if (fd < 0 || sent == half.size()) continue;
            const ssize_t n = ::send(fd, half.data() + sent, half.size() - sent, MSG_NOSIGNAL);
            if (n > 0) sent += static_cast<size_t>(n);
            if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
                ::close(fd);
                fd = -1;
                continue;
            }
            busy += sent < half.size();
        }
        peak = std::max(peak, ResidentBytes(daemon.Pid()));
    }

    // Served while all of that is held open: no idle connection has been closed yet.
    EXPECT_TRUE(RoundTrip(port, "hostile.port.one"));
    EXPECT_EQ(daemon.LogText().find("not identified within"), std::string::npos) << "served only once they were closed";
    EXPECT_TRUE(daemon.LogHas("above its share")) << daemon.LogText().substr(daemon.LogText().size() - 3000);
    // The daemon reads what the kernel holds for it: its memory while it does.
    for (int i = 0; i < 20; ++i) {
        peak = std::max(peak, ResidentBytes(daemon.Pid()));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // Far below the gigabyte the half messages amount to: the bound with the readers' spare
    // capacity, and the connections' own state.
#if defined(__SANITIZE_ADDRESS__)
    constexpr size_t kSanitizerMemory = 256u << 20;  // what the sanitizer keeps of freed memory
#elif defined(__SANITIZE_THREAD__)
    constexpr size_t kSanitizerMemory = 256u << 20;  // the sanitizer's shadow of what the daemon touched
#else
    constexpr size_t kSanitizerMemory = 0;
#endif
    EXPECT_LT(peak, before + (160u << 20) + kSanitizerMemory) << peak;

    // The idle ones are closed once their time to identify has passed; a client is served again.
    EXPECT_TRUE(daemon.LogHas("not identified within 20000 ms", 30000));
    EXPECT_TRUE(RoundTrip(port, "hostile.port.two"));
    for (int fd : idle) ::close(fd);
    for (auto& [fd, sent] : heavy)
        if (fd >= 0) ::close(fd);
    EXPECT_TRUE(daemon.Stop());
}

TEST(HostilePeerTest, LinkedConnectionsOfOnePidAreBounded) {
    TestEnvironment env;
    const uint16_t port = FreePort();
    ASSERT_NE(port, 0);
    Daemon daemon(env, port, "qzmd", {"--port-per-pid=3"});
    ASSERT_TRUE(daemon.Up());
    std::vector<int> fds;
    for (int i = 0; i < 3; ++i) {
        LinkReply reply;
        int fd = -1;
        ASSERT_TRUE(Link(port, &fd, &reply));
        fds.push_back(fd);
    }
    const auto count = [&](const std::string& text) {
        const std::string log = daemon.LogText();
        size_t n = 0;
        for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
        return n;
    };
    const std::string mine = " pid " + std::to_string(::getpid()) + " ";
    ASSERT_TRUE(WaitUntil([&] { return count(mine + "linked") == 3; }, 3000));
    LinkReply reply;
    int fourth = -1;
    ASSERT_TRUE(Link(port, &fourth, &reply));
    EXPECT_TRUE(ClosedByPeer(fourth));
    EXPECT_TRUE(daemon.LogHas("holds 3 linked connections already"));
    ::close(fourth);
    // One of them goes: the process may link again.
    ::close(fds.back());
    fds.pop_back();
    ASSERT_TRUE(WaitUntil([&] { return count("of pid " + std::to_string(::getpid()) + " closed") == 1; }, 3000));
    int again = -1;
    ASSERT_TRUE(Link(port, &again, &reply));
    EXPECT_FALSE(ClosedByPeer(again, 300));
    fds.push_back(again);
    for (int fd : fds) ::close(fd);
    EXPECT_TRUE(daemon.Stop());
}

}  // namespace
