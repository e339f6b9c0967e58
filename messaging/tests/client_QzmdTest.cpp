// The client against the real stand-in daemon, started as a child process of the test.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "LogCapture.h"
#include "client_RecordingReceiver.h"
#include "messaging/client/DaemonMonitor.h"
#include "messaging/client/LowPriorityWorker.h"
#include "messaging/client/QZMInit.h"
#include "messaging/testing/DaemonProcess.h"

using qzm::api::detail::cDaemonMonitor;

namespace {

class ClientQzmd : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("QZM_DAEMON_SVC_NAME", "no_such_daemon", 1);
        ::unsetenv("QZM_SMQ_REQUEST_PORT");
        cDaemonMonitor::Instance()->SetSleepFunction(
            [](uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms / 20)); });
    }
    void TearDown() override { ShutdownQZM(); }

    // Every line logged so far, waiting until the id has appeared count times.
    std::vector<LogCapture::Line> WaitFor(uint32_t id, size_t count = 1, int timeoutMs = 5000) {
        qz_platform_testing::WaitUntil(
            [&] {
                auto more = m_log.Take();
                m_lines.insert(m_lines.end(), more.begin(), more.end());
                return LogCapture::Count(m_lines, id) >= count;
            },
            timeoutMs);
        return m_lines;
    }
    static size_t IndexOf(const std::vector<LogCapture::Line>& lines, uint32_t id, size_t from = 0) {
        for (size_t i = from; i < lines.size(); ++i)
            if (lines[i].id == id) return i;
        return lines.size();
    }

    qz_platform_testing::TestEnvironment m_env;
    LogCapture m_log;
    std::vector<LogCapture::Line> m_lines;
};

TEST_F(ClientQzmd, LinksUpIdentifiesItselfSurvivesARestartAndReleasesThePool) {
    const uint16_t port = qzmd_testing::FreePort();
    auto daemon = std::make_unique<qzmd_testing::Daemon>(m_env, port, "first");
    ASSERT_TRUE(daemon->Up());
    QZMInitSettings settings;
    settings.usRequestPort = port;
    ASSERT_TRUE(InitializeQZM(settings));
    auto lines = WaitFor(10119852);
    const size_t init = IndexOf(lines, 10119883), pool = IndexOf(lines, 10118606), linked = IndexOf(lines, 10119852);
    ASSERT_LT(linked, lines.size());
    EXPECT_LT(init, pool);
    EXPECT_LT(pool, linked);
    EXPECT_NE(lines[pool].text.find("Successfully Connected to IPC Pool with name "), std::string::npos);
    EXPECT_NE(lines[pool].text.find(" data bank(s) "), std::string::npos);
    const std::string firstPool = cDaemonMonitor::Instance()->PoolName();
    EXPECT_FALSE(firstPool.empty());
    // The daemon heard the process name and id.
    EXPECT_TRUE(daemon->LogHas(std::to_string(::getpid())));

    RecordingReceiver receiver;
    qzm::api::RegisterReceiverWithDaemonMonitor(&receiver);
    ASSERT_TRUE(daemon->Stop());
    daemon.reset();
    lines = WaitFor(10119853);
    ASSERT_LT(IndexOf(lines, 10119853), lines.size());
    EXPECT_TRUE(qz_platform_testing::WaitUntil([&] { return receiver.disconnected.load() == 1; }, 3000));

    daemon = std::make_unique<qzmd_testing::Daemon>(m_env, port, "second");
    ASSERT_TRUE(daemon->Up());
    lines = WaitFor(10119854, 1, 10000);
    const size_t up = IndexOf(lines, 10119854);
    ASSERT_LT(up, lines.size());
    const std::string secondPool = cDaemonMonitor::Instance()->PoolName();
    EXPECT_NE(secondPool, firstPool);
    EXPECT_EQ(lines[up].text, "Application successfully reconnected to the daemon! Pool Name: " + secondPool + ".");
    EXPECT_EQ(receiver.connected.load(), 1);
    EXPECT_TRUE(qzm::client::cLowPriorityWorker::Instance()->IsStarted());
    receiver.UnregisterFromDaemonMonitor();

    ASSERT_TRUE(ShutdownQZM());
    lines = WaitFor(10118518, 2);
    // The first pool went when the reconnection's cookie was dropped; the second goes now.
    const size_t released = IndexOf(lines, 10118518, IndexOf(lines, 10119895));
    ASSERT_LT(released, lines.size());
    EXPECT_EQ(lines[released].text, "SMQ Pool " + secondPool + " successfully released");
    EXPECT_TRUE(daemon->Stop());
}

}  // namespace
