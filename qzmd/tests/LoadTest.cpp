// Many client processes subscribing and publishing through one daemon at once.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <vector>

#include "messaging/testing/ClientScript.h"
#include "messaging/testing/DaemonProcess.h"

namespace {

using namespace qzmd_testing;

constexpr int kProcesses = 64;
constexpr int kMessagesEach = 20;

struct Result {
    int32_t ok;
    int32_t sent;
    int32_t received;
    int32_t countBackToZero;
    int64_t elapsedUs;
};

// One client process: subscribes to every load subject, publishes on its own, receives all.
[[noreturn]] void RunClient(uint16_t port, int index, int readyFd, int goFd, int resultFd) {
    Result r{};
    PoolClient client;
    LinkReply reply;
    int fd = -1;
    Subscription s;
    Publisher p;
    const std::string subject = "load." + std::to_string(index);
    r.ok = Link(port, &fd, &reply) && client.Attach(reply.poolName) && client.Subscribe(&s, "load.>", 0, true) == 2 &&
           client.Resolve(&p, subject.c_str(), 0);
    const char ready = r.ok ? 'y' : 'n';
    char go = 0;
    if (::write(readyFd, &ready, 1) != 1 || ::read(goFd, &go, 1) != 1) _exit(1);
    const auto start = std::chrono::steady_clock::now();
    for (int k = 0; r.ok && k < kMessagesEach; ++k)
        if (client.Forward(&p, subject + ":" + std::to_string(k)) == kSmqOk) ++r.sent;
    const auto deadline = start + std::chrono::seconds(15);
    std::string text;
    while (r.ok && r.received < kProcesses * kMessagesEach && std::chrono::steady_clock::now() < deadline)
        if (client.Receive(&s, 200, &text)) ++r.received;
    r.countBackToZero = r.ok && WaitUntil([&] { return std::atomic_ref<uint32_t>(client.Resolver(&p)->unresolvedCount).load() == 0; }, 2000);
    r.elapsedUs = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count();
    if (::write(resultFd, &r, sizeof r) != sizeof r) _exit(1);
    _exit(0);
}

TEST(LoadTest, SixtyFourProcessesLoseNoMessageWithinTheirLimits) {
    TestEnvironment env;
    const uint16_t port = FreePort();
    ASSERT_NE(port, 0);
    Daemon daemon(env, port);
    ASSERT_TRUE(daemon.Up());
    int ready[2], go[2], results[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(go), 0);
    ASSERT_EQ(::pipe(results), 0);
    std::vector<pid_t> children;
    for (int i = 0; i < kProcesses; ++i) {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) RunClient(port, i, ready[1], go[0], results[1]);
        children.push_back(pid);
    }
    int readyCount = 0;
    for (int i = 0; i < kProcesses; ++i) {
        char c = 0;
        ASSERT_EQ(::read(ready[0], &c, 1), 1);
        readyCount += c == 'y';
    }
    EXPECT_EQ(readyCount, kProcesses);
    const auto start = std::chrono::steady_clock::now();
    const std::string goBytes(kProcesses, 'g');
    ASSERT_EQ(::write(go[1], goBytes.data(), goBytes.size()), static_cast<ssize_t>(goBytes.size()));
    int64_t sent = 0, received = 0, slowest = 0;
    int zero = 0;
    for (int i = 0; i < kProcesses; ++i) {
        Result r{};
        ASSERT_EQ(::read(results[0], &r, sizeof r), static_cast<ssize_t>(sizeof r));
        EXPECT_EQ(r.received, kProcesses * kMessagesEach);
        sent += r.sent;
        received += r.received;
        zero += r.countBackToZero;
        slowest = std::max<int64_t>(slowest, r.elapsedUs);
    }
    const auto wall = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    for (pid_t pid : children) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
    EXPECT_EQ(sent, kProcesses * kMessagesEach);
    EXPECT_EQ(received, int64_t{kProcesses} * kProcesses * kMessagesEach);
    EXPECT_EQ(zero, kProcesses);
    std::cout << "load: " << kProcesses << " processes, " << sent << " messages forwarded, " << received
              << " deliveries in " << wall << " ms (slowest client " << slowest / 1000 << " ms)\n";
}

struct RingResult {
    int32_t index;
    int32_t ok;
    int32_t sent;
    int32_t received;
};

// One process of the ring: subscribes to its own subject, publishes on the next one's for the
// time given, and receives what the previous one sends. It reports what it sent, is told what
// its predecessor sent, and reports what it received once that is in (or after a bound).
[[noreturn]] void RunRingMember(uint16_t port, int index, int seconds, int readyFd, int goFd, int resultFd) {
    RingResult r{index, 0, 0, 0};
    PoolClient client;
    LinkReply reply;
    int fd = -1;
    Subscription s;
    Publisher p;
    const std::string mine = "ring." + std::to_string(index);
    const std::string next = "ring." + std::to_string((index + 1) % kProcesses);
    r.ok = Link(port, &fd, &reply) && client.Attach(reply.poolName) && client.Subscribe(&s, mine.c_str(), 0, true) == 2 &&
           client.Resolve(&p, next.c_str(), 0);
    const char ready = r.ok ? 'y' : 'n';
    char go = 0;
    if (::write(readyFd, &ready, 1) != 1 || ::read(goFd, &go, 1) != 1) _exit(1);
    const auto stopSending = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    std::string text;
    // Sends in bursts and drains between them, as a busy client does.
    while (r.ok && std::chrono::steady_clock::now() < stopSending) {
        for (int k = 0; k < 50; ++k)
            if (client.Forward(&p, next + ":" + std::to_string(r.sent)) == kSmqOk) ++r.sent;
        while (client.Receive(&s, 0, &text)) ++r.received;
    }
    if (::write(resultFd, &r, sizeof r) != sizeof r) _exit(1);
    int32_t expected = -1;
    if (::read(goFd, &expected, sizeof expected) != sizeof expected) _exit(1);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (r.received < expected && std::chrono::steady_clock::now() < deadline)
        if (client.Receive(&s, 200, &text)) ++r.received;
    if (::write(resultFd, &r, sizeof r) != sizeof r) _exit(1);
    _exit(0);
}

// 64 clients publishing in a ring through a daemon of the default pool size: the pool never
// runs dry and every message arrives. QZ_RING_SECONDS sets how long they publish.
TEST(LoadTest, RingOfSixtyFourClientsOnTheDefaultPoolLosesNothing) {
    const char* secondsText = std::getenv("QZ_RING_SECONDS");
    const int seconds = secondsText != nullptr ? std::atoi(secondsText) : 5;
    TestEnvironment env;
    const uint16_t port = FreePort();
    ASSERT_NE(port, 0);
    Daemon daemon(env, port, "qzmd", {"--buffers=10240", "--buffer-size=32768", "--entries=50000", "--banks=4"});
    ASSERT_TRUE(daemon.Up());
    int ready[2], results[2];
    std::vector<std::array<int, 2>> go(kProcesses);
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(results), 0);
    std::vector<pid_t> children;
    for (int i = 0; i < kProcesses; ++i) {
        ASSERT_EQ(::pipe(go[i].data()), 0);
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) RunRingMember(port, i, seconds, ready[1], go[i][0], results[1]);
        children.push_back(pid);
    }
    for (int i = 0; i < kProcesses; ++i) {
        char c = 0;
        ASSERT_EQ(::read(ready[0], &c, 1), 1);
        EXPECT_EQ(c, 'y');
    }
    for (int i = 0; i < kProcesses; ++i) ASSERT_EQ(::write(go[i][1], "g", 1), 1);
    std::vector<int32_t> sentBy(kProcesses, 0);
    int64_t sent = 0, received = 0;
    for (int i = 0; i < kProcesses; ++i) {
        RingResult r{};
        ASSERT_EQ(::read(results[0], &r, sizeof r), static_cast<ssize_t>(sizeof r));
        ASSERT_TRUE(r.index >= 0 && r.index < kProcesses);
        sentBy[r.index] = r.sent;
        sent += r.sent;
    }
    for (int i = 0; i < kProcesses; ++i) {
        const int32_t fromPrevious = sentBy[(i + kProcesses - 1) % kProcesses];
        ASSERT_EQ(::write(go[i][1], &fromPrevious, sizeof fromPrevious), static_cast<ssize_t>(sizeof fromPrevious));
    }
    for (int i = 0; i < kProcesses; ++i) {
        RingResult r{};
        ASSERT_EQ(::read(results[0], &r, sizeof r), static_cast<ssize_t>(sizeof r));
        EXPECT_EQ(r.received, sentBy[(r.index + kProcesses - 1) % kProcesses]) << r.index;
        received += r.received;
    }
    for (pid_t pid : children) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
    for (auto& pipe : go) ::close(pipe[0]), ::close(pipe[1]);
    for (int fd : {ready[0], ready[1], results[0], results[1]}) ::close(fd);
    EXPECT_GT(sent, 0);
    EXPECT_EQ(received, sent);
    const std::string log = daemon.LogText();
    EXPECT_EQ(log.find("out of buffers"), std::string::npos);
    EXPECT_EQ(log.find("slow consumer"), std::string::npos);
    std::cout << "ring: " << kProcesses << " clients, " << sent << " messages in " << seconds << " s, " << received
              << " received\n";
}

}  // namespace
