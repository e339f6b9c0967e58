#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "LogCapture.h"
#include "client_RecordingReceiver.h"
#include "client_ScriptedDaemon.h"
#include "messaging/client/DaemonMonitor.h"
#include "messaging/client/QZMClientConfigInfo.h"
#include "platform/testing/TestEnvironment.h"

using qzm::api::detail::cDaemonMonitor;

namespace {

std::string Pool(const std::string& name) { return name + std::string(1, '\0'); }

const LogCapture::Line* Find(const std::vector<LogCapture::Line>& lines, uint32_t id) {
    for (const auto& l : lines)
        if (l.id == id) return &l;
    return nullptr;
}

bool WaitUntilReceived(ScriptedDaemon& daemon, size_t size) {
    return qz_platform_testing::WaitUntil([&] { return daemon.Received().size() >= size; }, 2000);
}

class DaemonLink : public ::testing::Test {
protected:
    qz_platform_testing::TestEnvironment m_env;
    LogCapture m_log;
};

TEST_F(DaemonLink, SetsUpTheLinkInOrderAndIdentifiesTheProcess) {
    ScriptedDaemon daemon({Pool("QZ_SMQ_test"), ScriptedDaemon::Config("2.0"), {}, {}, false});
    cDaemonMonitor monitor;
    ASSERT_TRUE(monitor.OpenLink(daemon.Port()));
    EXPECT_TRUE(monitor.IsConnected());
    EXPECT_TRUE(qzm::api::detail::IsDaemonConnected());
    EXPECT_EQ(monitor.PoolName(), "QZ_SMQ_test");
    EXPECT_EQ(monitor.Port(), daemon.Port());
    const std::string pid = std::to_string(::getpid());
    const std::string name = qzm::api::detail::ProcessModuleName();
    ASSERT_FALSE(name.empty());
    std::string ident = "procName" + std::string(1, '\0') + name + std::string(1, '\0') + "pid" + std::string(1, '\0') +
                        pid + std::string(1, '\0');
    std::string count(4, '\0');
    count[0] = static_cast<char>(ident.size());
    const std::string version("\x1b\x00\x00\x00QZMNG_PROTOCOL_VERSION\x00" "2.0\x00", 31);
    EXPECT_TRUE(WaitUntilReceived(daemon, version.size() + 4 + ident.size()));
    EXPECT_EQ(daemon.Received(), version + count + ident);
    EXPECT_EQ(Find(m_log.Take(), 10119859), nullptr);
    monitor.Stop();
    EXPECT_FALSE(qzm::api::detail::IsDaemonConnected());
}

TEST_F(DaemonLink, RefusesAnotherMajorVersionAndNotesAnotherMinor) {
    struct Case {
        std::string version;
        bool linked;
        uint32_t id;
        const char* text;
    } cases[] = {
        {"3.0", false, 10119859, "Protocol major version mismatch, daemon version 3.0, api version 2.0"},
        {"2.1", true, 10119860, "Protocol minor version mismatch, daemon version 2.1, api version 2.0"},
    };
    for (const Case& c : cases) {
        ScriptedDaemon daemon({Pool("P"), ScriptedDaemon::Config(c.version), {}, {}, false});
        cDaemonMonitor monitor;
        EXPECT_EQ(monitor.OpenLink(daemon.Port()), c.linked) << c.version;
        EXPECT_EQ(monitor.IsConnected(), c.linked);
        const auto lines = m_log.Take();
        const LogCapture::Line* line = Find(lines, c.id);
        ASSERT_NE(line, nullptr) << c.version;
        EXPECT_EQ(line->text, c.text);
        if (!c.linked) {
            // No identification follows a refused version.
            EXPECT_EQ(daemon.Received().find("procName"), std::string::npos);
        }
    }
}

TEST_F(DaemonLink, AConfigurationWithoutVersionIsAMajorMismatch) {
    ScriptedDaemon daemon({Pool("P"), "config;local=1;", {}, {}, false});
    cDaemonMonitor monitor;
    EXPECT_FALSE(monitor.OpenLink(daemon.Port()));
    const auto lines = m_log.Take();
    const LogCapture::Line* line = Find(lines, 10119859);
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(line->text, "Protocol major version mismatch, daemon version -1.-1, api version 2.0");
}

TEST_F(DaemonLink, PoolNameOfAFullReplyIsCutAndLongConfigurationsAreAssembled) {
    const std::string name(129, 'n');
    std::string rest = "local=1;MTU=1400;";
    while (rest.size() < 3000) rest += "Filler" + std::to_string(rest.size()) + "=1;";
    rest += "PGMPublisherQueueLimit=77;";
    ScriptedDaemon daemon({name, ScriptedDaemon::Config("2.0", rest), {700, 1500, 5000}, {}, false});
    cDaemonMonitor monitor;
    ASSERT_TRUE(monitor.OpenLink(daemon.Port()));
    EXPECT_EQ(monitor.PoolName(), std::string(128, 'n'));
    EXPECT_EQ(qzm::client::cQZMClientConfigInfo::Current()->iMTU, 1400);
    EXPECT_EQ(qzm::client::cQZMClientConfigInfo::Current()->iPGMPublisherQueueLimit, 77);
}

TEST_F(DaemonLink, ABadConfigurationFailsTheSetUp) {
    ScriptedDaemon daemon({Pool("P"), "nonsense", {}, {}, false});
    cDaemonMonitor monitor;
    EXPECT_FALSE(monitor.OpenLink(daemon.Port()));
    const auto lines = m_log.Take();
    EXPECT_EQ(LogCapture::Count(lines, 10119864), 1u);
    EXPECT_EQ(LogCapture::Count(lines, 10119857), 1u);
}

TEST_F(DaemonLink, NoDaemonFailsAfterFiveAttemptsEachFollowedByAServiceStartAndAWait) {
    int sleeps = 0;
    cDaemonMonitor monitor;
    monitor.SetSleepFunction([&](uint32_t ms) {
        EXPECT_EQ(ms, 1000u);
        ++sleeps;
    });
    ::setenv("QZM_DAEMON_SVC_NAME", "no_such_daemon", 1);
    // A port with no listener: bind one, then close it.
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    EXPECT_FALSE(monitor.Connect(ntohs(a.sin_port)));
    EXPECT_EQ(sleeps, 5);
    EXPECT_FALSE(monitor.IsConnected());
}

// A program on the port that accepts the link and stops answering holds the start up for
// kHandshakeWaitMs at most, once: it is named with what it sent, and no further attempt is made.
TEST_F(DaemonLink, AProgramThatAcceptsAndFallsSilentIsGivenUpOnceWithinTheHandshakeWait) {
    using Until = ScriptedDaemon::Script::Until;
    struct Case {
        Until until;
        uint32_t id;
        const char* what;
    } cases[] = {
        {Until::kNothing, 10119856, "no pool name"},
        {Until::kPoolName, 10119857, "its pool name but not its whole configuration"},
    };
    ::setenv("QZM_DAEMON_SVC_NAME", "no_such_daemon", 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedDaemon silent({Pool("P"), ScriptedDaemon::Config("2.0"), {}, {}, false, c.until});
        cDaemonMonitor monitor;
        monitor.SetSleepFunction([](uint32_t) {});
        m_log.Take();
        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(monitor.Connect(silent.Port()));
        const auto waited = std::chrono::steady_clock::now() - start;
        EXPECT_GE(waited, std::chrono::milliseconds(qzm::api::detail::kHandshakeWaitMs));
        EXPECT_LT(waited, std::chrono::milliseconds(qzm::api::detail::kHandshakeWaitMs + 5000));
        EXPECT_EQ(silent.Links(), 1);
        EXPECT_FALSE(monitor.IsConnected());
        EXPECT_EQ(monitor.SilentAnswer(), "The program on 127.0.0.1:" + std::to_string(silent.Port()) +
                                              " (QZM_SMQ_REQUEST_PORT) accepted the link but sent " + c.what +
                                              " within 5 s: it is not a messaging daemon");
        const auto lines = m_log.Take();
        EXPECT_EQ(LogCapture::Count(lines, c.id), 1u);
        if (c.until == Until::kNothing) {
            ASSERT_NE(Find(lines, 10119856), nullptr);
            EXPECT_EQ(Find(lines, 10119856)->text, "Failed to receive IPC Pool name from daemon, error: 110");
        }
    }
}

// A stop during the wait for a silent program ends the link set-up at once.
TEST_F(DaemonLink, AnInterruptEndsTheWaitForASilentProgramAtOnce) {
    ScriptedDaemon silent({Pool("P"), ScriptedDaemon::Config("2.0"), {}, {}, false, ScriptedDaemon::Script::Until::kNothing});
    cDaemonMonitor monitor;
    std::atomic<bool> done{false};
    std::thread connecting([&] {
        EXPECT_FALSE(monitor.Connect(silent.Port()));
        done = true;
    });
    ASSERT_TRUE(qz_platform_testing::WaitUntil([&] { return silent.Links() == 1; }, 5000));
    const auto start = std::chrono::steady_clock::now();
    monitor.Interrupt();
    EXPECT_TRUE(qz_platform_testing::WaitUntil([&] { return done.load(); }, 2000));
    connecting.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2000));
    EXPECT_EQ(silent.Links(), 1);
    EXPECT_EQ(monitor.SilentAnswer(), "");
    // Later set-ups give up at once too.
    EXPECT_FALSE(monitor.OpenLink(silent.Port()));
}

TEST_F(DaemonLink, SettingsLinesReachEveryReceiver) {
    cDaemonMonitor monitor;
    RecordingReceiver a, b;
    monitor.RegisterReceiver(&a);
    monitor.RegisterReceiver(&b);
    const std::string lines[] = {"ProxyConnect=router:7", "ProxyDisconnect=edge:12", "ProxyConnect=nocolon",
                                 "Something=else"};
    for (const std::string& l : lines) monitor.HandleSettingsLine(l.c_str(), l.size());
    const std::vector<std::string> expected{"router:7:1", "edge:12:2"};
    EXPECT_EQ(a.Advisories(), expected);
    EXPECT_EQ(b.Advisories(), expected);
    monitor.UnregisterReceiver(&a);
    monitor.HandleSettingsLine(lines[0].c_str(), lines[0].size());
    EXPECT_EQ(a.Advisories().size(), 2u);
    EXPECT_EQ(b.Advisories().size(), 3u);
    EXPECT_EQ(monitor.ReceiverCount(), 1u);
}

}  // namespace
