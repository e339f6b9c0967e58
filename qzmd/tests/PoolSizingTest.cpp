// The daemon's pool sizing against what its clients take of it, and its report of a pool that
// runs low.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "messaging/api/DOVmCallback.h"
#include "messaging/api/DOVmSender.h"
#include "messaging/api/DOVmSession.h"
#include "messaging/client/DOVmFiniHelper.h"
#include "messaging/client/QZMInit.h"
#include "messaging/message/MessageLayout.h"
#include "messaging/testing/ClientScript.h"
#include "messaging/testing/DaemonProcess.h"
#include "qzmd/DaemonSettings.h"
#include "stream/DOVmOpaque.h"

namespace {

using namespace qzmd_testing;

qzmd::DaemonSettings Parsed(std::vector<std::string> args) {
    args.insert(args.begin(), "qzmd");
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    qzmd::DaemonSettings settings;
    std::string error;
    EXPECT_TRUE(settings.ParseArguments(static_cast<int>(argv.size()), argv.data(), &error)) << error;
    return settings;
}

TEST(PoolSizingTest, GivenStackEntriesAreTakenAsTheyAre) {
    for (const auto& [option, entries] : std::vector<std::pair<std::string, uint32_t>>{
             {"--entries=0", 0}, {"--entries=120000", 120000}, {"--entries=50000", 50000}})
        EXPECT_EQ(Parsed({option}).StackEntries(), entries) << option;
}

// Whatever the geometry, a pool of the computed size is made: its entries fit the lists'
// 18-bit counts beside the buffers of every bank it may grow to.
TEST(PoolSizingTest, APoolOfTheComputedSizeIsMade) {
    TestEnvironment env;
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"--banks=1"},
        {"--buffer-size=1024"},
        {"--buffers=16", "--buffer-size=256", "--banks=255"},
        {"--buffers=60000"},
        {"--buffers=65535"},
    };
    int n = 0;
    for (const auto& args : cases) {
        const qzmd::DaemonSettings s = Parsed(args);
        std::string text;
        for (const std::string& a : args) text += a + " ";
        const qz_smq_ns::PoolParameters p = s.Pool();
        int rc = 0, error = 0;
        const qz_smq_ns::MMSharedPoolPtr pool =
            qz_smq_ns::CreatePool("SIZING" + std::to_string(n++), p, &rc, &error);
        ASSERT_TRUE(pool) << text << "entries " << p.extraEntries << ": " << rc;
        EXPECT_GE(pool->TotalEntries() - pool->TotalBuffers(), p.extraEntries) << text;
        EXPECT_LE(pool->TotalEntries() - pool->TotalBuffers() + uint64_t{s.buffers} * s.maxBanks,
                  qz_smq_ns::kListCountMask)
            << text;
    }
}

// At the default 32768-byte buffers (32804 usable) a client cuts one buffer of execution
// requests into 1366 records and one of callables into 585, each record but the first taking
// a stack entry of its own: the default pool has those for every client its first bank's 255
// queues register (three each), and a duplicate for every buffer's message besides.
TEST(PoolSizingTest, TheDefaultPoolHasRoomForTheClientsItsQueuesRegister) {
    const qzmd::DaemonSettings defaults;
    EXPECT_GE(defaults.StackEntries(), 255u / 3 * (1365 + 584) + 10240);
}

// One client of the messaging library: linked, listening, with a timer that has ticked once
// (its execution request taken), until the pipe closes.
[[noreturn]] void RunLibraryClient(uint16_t port, int readyFd, int endFd) {
    struct Client : qz_stream_ns::NonSelfDeletingDOVmCallback {
        void HandleData(qz_stream_ns::DOVmSession&, const qz_stream_ns::DOVmSubject&, qz_stream_ns::DOVmSender*,
                        qz_stream_ns::Streamable*, const qz_stream_ns::DOVmListenerHandle&) override {
            heard = true;
        }
        void HandleTimer(qz_stream_ns::DOVmSession&, qz_stream_ns::DOVmTimerHandle&) override { ticked = true; }
        std::atomic<bool> heard{false}, ticked{false};
    };
    qz_stream_ns::detail::DOVmFiniHelper core;
    QZMInitSettings settings;
    settings.usRequestPort = port;
    if (!core.Init(&settings)) _exit(3);
    char ready = 'n';
    {
        qz_stream_ns::DOVmSession session("sizing", "0", "", 0);
        Client client;
        const std::string subject = "SIZING." + std::to_string(::getpid());
        session.CreateListenerForService(subject.c_str(), 0, &client);
        session.CreateTimer(&client, 10, false);
        std::thread loop([&session] { session.ProcessEvents(); });
        const bool up = WaitUntil(
            [&] {
                qz_stream_ns::DOVmSender(qz_stream_ns::DOVmSubject(subject, 0)).Send(qz_stream_ns::DOVmOpaque("p", 1));
                return WaitUntil([&] { return client.heard && client.ticked; }, 100);
            },
            60000);
        ready = up ? 'y' : 'n';
        if (::write(readyFd, &ready, 1) != 1) _exit(1);
        char end;
        while (::read(endFd, &end, 1) > 0) {
        }
        session.Stop();
        loop.join();
        client.Close();
    }
    core.Release();
    _exit(ready == 'y' ? 0 : 4);
}

// Clients of the messaging library take no more of the default pool's stack entries than its
// sizing counts on: each cuts at most one buffer of execution requests and one of callables.
TEST(PoolSizingTest, LibraryClientsCutOneBufferOfEachOfTheirOwnRecords) {
    constexpr int kClients = 8;
    TestEnvironment env;
    const uint16_t port = FreePort();
    ASSERT_NE(port, 0);
    ::setenv("QZM_DAEMON_SVC_NAME", "no_such_daemon", 1);
    // The daemon with its own defaults.
    const std::string log = env.Dir() + "/qzmd.log";
    ChildProcess daemon({kDaemon, "--port=" + std::to_string(port), "--log=" + log}, env.Dir() + "/qzmd.out");
    ASSERT_TRUE(WaitUntil([&] { return Slurp(log).find("listening on") != std::string::npos; }, 30000)) << Slurp(log);
    int ready[2], end[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(end), 0);
    std::vector<pid_t> children;
    for (int i = 0; i < kClients; ++i) {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ::close(ready[0]);
            ::close(end[1]);
            RunLibraryClient(port, ready[1], end[0]);
        }
        children.push_back(pid);
    }
    ::close(ready[1]);
    ::close(end[0]);
    int up = 0;
    for (int i = 0; i < kClients; ++i) {
        char c = 0;
        ASSERT_EQ(::read(ready[0], &c, 1), 1);
        up += c == 'y';
    }
    EXPECT_EQ(up, kClients);
    PoolClient client;
    LinkReply reply;
    int fd = -1;
    ASSERT_TRUE(Link(port, &fd, &reply) && client.Attach(reply.poolName));
    const qz_smq_ns::PoolCensus census = client.Pool()->TakeCensus();
    const uint64_t requests = uint64_t{qz_smq_ns::kExecRequestType} << 32 | qz_smq_ns::kExecRequestVersion;
    const uint64_t callables = uint64_t{qz_smq_ns::kCallableType} << 32 | qz_smq_ns::kCallableVersion;
    const auto count = [](const std::map<uint64_t, uint32_t>& counts, uint64_t key) {
        const auto found = counts.find(key);
        return found == counts.end() ? 0u : found->second;
    };
    EXPECT_EQ(count(census.buffersByType, callables), static_cast<uint32_t>(kClients)) << census.Holders(10);
    EXPECT_LE(count(census.buffersByType, requests), static_cast<uint32_t>(kClients)) << census.Holders(10);
    EXPECT_LE(count(census.entriesByType, callables) + count(census.entriesByType, requests), kClients * (584u + 1365u))
        << census.Holders(10);
    ::close(end[1]);
    for (pid_t pid : children) {
        int status = 0;
        if (!WaitUntil([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, 30000)) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
        }
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    ::close(ready[0]);
    ::close(fd);
    ::unsetenv("QZM_DAEMON_SVC_NAME");
}

// A pool whose free stack entries or (once it can grow no further) free buffers run low is
// reported once, with its largest holders; the daemon's stop names the lowest counts it saw.
TEST(PoolSizingTest, APoolRunningLowIsReportedOnceWithItsHolders) {
    struct Case {
        const char* what;      // the counts of the report
        const char* lowest;    // the low-water line's part
        bool duplicates;       // entries taken as duplicates of one message, else whole buffers
        const char* byType;    // the report's part that names the holders by type
    };
    const Case cases[] = {
        {"of 4096 stack entries free", "lowest free stack entries ", true, "stack entries by type: 0x980000/0 "},
        {"of 4096 buffers free (1 of at most 1 bank(s))", "lowest free buffers ", false, "buffers by type: 0x980000/0 "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestEnvironment env;
        const uint16_t port = FreePort();
        ASSERT_NE(port, 0);
        Daemon daemon(env, port, "qzmd", {"--entries=4096"});
        ASSERT_TRUE(daemon.Up());
        PoolClient client;
        LinkReply reply;
        int fd = -1;
        ASSERT_TRUE(Link(port, &fd, &reply) && client.Attach(reply.poolName));
        const qz_smq_ns::MMSharedPoolPtr& pool = client.Pool();
        qz_smq_ns::QueueRef holder;
        ASSERT_TRUE(holder.Create(pool, "HOLDER", qz_smq_ns::kQueueOpen, 0xFFFFFFFFu));
        qz_smq_ns::PoolSlotHandle message;
        ASSERT_TRUE(pool->AllocateSlot(&message, 1000));
        message.Header()->typeWord = qzm::message::kDataMessageType;
        // Messages in a queue, as for a slow reader or many destinations: below an eighth, then
        // all given back, then lower still and held until the daemon stops (its lowest count
        // shows that it looked then too).
        const auto fillTo = [&](uint32_t left) {
            while ((c.duplicates ? pool->FreeEntries() : pool->FreeBuffers()) >= left) {
                qz_smq_ns::PoolSlotHandle held;
                if (c.duplicates ? !message.Duplicate(&held, 0) : !pool->AllocateSlot(&held, 0)) return false;
                held.Header()->typeWord = qzm::message::kDataMessageType;
                if (holder.Push(&held) != qz_smq_ns::kSmqOk) return false;
            }
            return true;
        };
        ASSERT_TRUE(fillTo(4096 / 8 - 64));
        ASSERT_TRUE(daemon.LogHas("is running low", 10000)) << daemon.LogText();
        pool->DrainList(&holder.Entry()->incoming);
        ASSERT_TRUE(fillTo(100));
        ASSERT_TRUE(daemon.Stop());
        pool->DrainList(&holder.Entry()->incoming);
        message.Release();
        holder.Close();
        ::close(fd);
        const std::string text = daemon.LogText();
        size_t reports = 0;
        for (size_t at = text.find("is running low"); at != std::string::npos; at = text.find("is running low", at + 1))
            ++reports;
        EXPECT_EQ(reports, 1u) << text;
        const size_t report = text.find("is running low");
        const std::string line = text.substr(report, text.find('\n', report) - report);
        EXPECT_NE(line.find(c.what), std::string::npos) << line;
        EXPECT_NE(line.find("\"HOLDER\" (pid " + std::to_string(::getpid())), std::string::npos) << line;
        EXPECT_NE(line.find(c.byType), std::string::npos) << line;
        const size_t lowest = text.find(c.lowest);
        ASSERT_NE(lowest, std::string::npos) << text;
        EXPECT_LT(std::stoul(text.substr(lowest + std::strlen(c.lowest))), 100u) << text;
    }
}

}  // namespace
