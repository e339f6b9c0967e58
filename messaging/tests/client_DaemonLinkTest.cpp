#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <string>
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
