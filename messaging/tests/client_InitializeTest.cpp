#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "LogCapture.h"
#include "client_RecordingReceiver.h"
#include "client_ClientPoolSupport.h"
#include "client_ScriptedDaemon.h"
#include "messaging/client/DaemonMonitor.h"
#include "messaging/client/LowPriorityWorker.h"
#include "messaging/client/Publisher.h"
#include "messaging/client/QZMPublisherBase.h"
#include "messaging/client/QZMClientConfigInfo.h"
#include "messaging/client/QZMInit.h"
#include "messaging/ipc/DaemonRecords.h"
#include "messaging/pgm/PGMPublisher.h"
#include "messaging/pgm/PGMSender.h"
#include "platform/testing/TestEnvironment.h"

using qzm::api::detail::cDaemonMonitor;

namespace {

size_t IndexOf(const std::vector<LogCapture::Line>& lines, uint32_t id) {
    for (size_t i = 0; i < lines.size(); ++i)
        if (lines[i].id == id) return i;
    return lines.size();
}

class ClientStart : public ::testing::Test {
protected:
    void SetUp() override {
        ::unsetenv("QZM_SMQ_REQUEST_PORT");
        ::setenv("QZM_DAEMON_SVC_NAME", "no_such_daemon", 1);
        m_pool = MakeDaemonPool(m_poolName, &m_subMgr, &m_pgmOut);
        ASSERT_TRUE(m_pool);
        // Waits between attempts are cut short.
        cDaemonMonitor::Instance()->SetSleepFunction([](uint32_t) { std::this_thread::sleep_for(std::chrono::milliseconds(2)); });
    }
    void TearDown() override { ShutdownQZM(); }

    std::vector<LogCapture::Line> WaitFor(uint32_t id, size_t count = 1) {
        std::vector<LogCapture::Line> all;
        qz_platform_testing::WaitUntil(
            [&] {
                auto more = m_log.Take();
                all.insert(all.end(), more.begin(), more.end());
                return LogCapture::Count(all, id) >= count;
            },
            3000);
        return all;
    }

    qz_platform_testing::TestEnvironment m_env;
    std::string m_poolName = "C" + std::to_string(::getpid());
    qz_smq_ns::QueueRef m_subMgr, m_pgmOut;
    qz_smq_ns::MMSharedPoolPtr m_pool;
    LogCapture m_log;
};

TEST_F(ClientStart, ComesUpInOrderAndShutdownReleasesThePool) {
    ScriptedDaemon daemon({m_poolName + std::string(1, '\0'), ScriptedDaemon::Config("2.0"), {}, {}, false});
    QZMInitSettings settings;
    settings.usRequestPort = daemon.Port();
    ASSERT_TRUE(InitializeQZM(settings));
    EXPECT_TRUE(qzm::client::IsQZMInitialized());
    auto lines = m_log.Take();
    const size_t init = IndexOf(lines, 10119883), pool = IndexOf(lines, 10118606), linked = IndexOf(lines, 10119852);
    ASSERT_LT(linked, lines.size());
    EXPECT_LT(init, pool);
    EXPECT_LT(pool, linked);
    EXPECT_EQ(lines[linked].text, "SMQ Application successfully connected to the daemon! Pool Name: " + m_poolName);
    EXPECT_NE(lines[pool].text.find("Successfully Connected to IPC Pool with name " + m_poolName + " and 1 data bank(s)"),
              std::string::npos);
    EXPECT_TRUE(qzm::client::cLowPriorityWorker::Instance()->IsStarted());

    m_pool.reset();  // the daemon's own attachment goes first, as when the daemon has ended
    m_subMgr.Reset();
    m_pgmOut.Reset();
    ASSERT_TRUE(ShutdownQZM());
    lines = m_log.Take();
    ASSERT_LT(IndexOf(lines, 10119895), lines.size());
    const size_t released = IndexOf(lines, 10118518);
    ASSERT_LT(released, lines.size());
    EXPECT_EQ(lines[released].text, "SMQ Pool " + m_poolName + " successfully released");

    testing::internal::CaptureStdout();
    EXPECT_FALSE(InitializeQZM(settings));
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Calling InitializeQZM() after ShutdownQZM() has been called is not allowed. Fix your code!\n");
}

// The steps of the multicast road are in place once the client is up: the sender manager
// exists beside the publisher manager.
TEST_F(ClientStart, TheMulticastSenderManagerIsMadeByTheStart) {
    ScriptedDaemon daemon({m_poolName + std::string(1, '\0'), ScriptedDaemon::Config("2.0"), {}, {}, false});
    QZMInitSettings settings;
    settings.usRequestPort = daemon.Port();
    EXPECT_FALSE(qzm::pgm::cPGMSenderManager::Exists());
    ASSERT_TRUE(InitializeQZM(settings));
    EXPECT_TRUE(qzm::pgm::cPGMSenderManager::Exists());
    EXPECT_EQ(LogCapture::Count(m_log.Take(), 10119890), 0u);
}

// A resolved stream whose interface has no sender drops its message with result 3, even while
// the daemon is linked: it is not handed to the daemon to send.
TEST_F(ClientStart, AMulticastMessageWithoutASenderForItsInterfaceIsDroppedNotForwarded) {
    ScriptedDaemon daemon({m_poolName + std::string(1, '\0'), ScriptedDaemon::Config("2.0"), {}, {}, false});
    QZMInitSettings settings;
    settings.usRequestPort = daemon.Port();
    ASSERT_TRUE(InitializeQZM(settings));
    ASSERT_TRUE(qzm::api::detail::IsDaemonConnected());
    qzm::client::cQZMClientConfigHolder::Instance()->Change(
        [](qzm::client::cQZMClientConfigInfo& config) { config.bLocal = 0; });
    // The daemon's multicast manager reads its queue.
    ASSERT_TRUE(m_pgmOut.SetState(qz_smq_ns::kQueueOpen));
    m_pgmOut.Entry()->limit = 0xFFFFFFFFu;
    qzm::client::cPublisher p;  // a subject with a multicast part only
    ASSERT_TRUE(p.InitializePublisher(qzm::message::cSubject("_QZM.INFO.SYSTEM.LISTEN.START", 7), false, -1));
    qzm::pgm::cPGMPublisher* pgm = p.MulticastPart();
    ASSERT_NE(pgm, nullptr);
    // The daemon's part of the resolve: a stream on the loopback interface, which has no sender.
    qzm::daemon::PGMResolver* r = pgm->Resolver();
    ASSERT_NE(r, nullptr);
    r->interfaceAddress = htonl(0x7F000001);
    r->groupAddress = htonl(0xEFFF4D01);
    r->sourcePort = 0x8001;
    r->repairQueue = 0xFFFF0000;
    r->resolved = 1;
    qzm::message::sIPCMessagePtr m;
    ASSERT_TRUE(qzm::client::InitIPCDataMessage(qzm::ipc::cPoolManager::Instance()->GetPool()->Pool(), &m, 0));
    ASSERT_TRUE(p.InitializeMessage(&m, nullptr, nullptr));
    m_log.Take();
    EXPECT_EQ(pgm->Publish(&m, true, false), 3);
    EXPECT_FALSE(m.IsValid());
    EXPECT_TRUE(pgm->IsResolved());
    EXPECT_EQ(pgm->Sender(), nullptr);
    const auto lines = m_log.Take();
    EXPECT_EQ(LogCapture::Texts(lines, 10118305),
              std::vector<std::string>{"Failed to send PGM data, PGM sender is invalid."});
    EXPECT_EQ(r->pendingCount, 0u);
    // Nothing but the stream's resolve request reached the daemon's multicast manager.
    qz_smq_ns::PoolSlotHandle record;
    int forwards = 0, resolves = 0;
    while (qz_smq_ns::QueueReader::Pop(m_pool, m_pgmOut.Entry(), &record)) {
        forwards += record.Header()->typeWord == 0x100001 && record.Header()->versionWord == 0x705;
        resolves += record.Header()->typeWord == 0xC00001 && record.Header()->versionWord == 0x704;
        record.Release();
    }
    EXPECT_EQ(forwards, 0);
    EXPECT_EQ(resolves, 1);
}

TEST_F(ClientStart, NoDaemonFailsAfterTheLinksTries) {
    ScriptedDaemon* none = nullptr;
    (void)none;
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    QZMInitSettings settings;
    settings.usRequestPort = ntohs(a.sin_port);
    EXPECT_FALSE(InitializeQZM(settings));
    const auto lines = m_log.Take();
    EXPECT_EQ(LogCapture::Count(lines, 10119885), 1u);
    EXPECT_FALSE(qzm::client::IsQZMInitialized());
}

TEST_F(ClientStart, RequestPortVariableReplacesTheGivenPortUnlessEmpty) {
    ScriptedDaemon daemon({m_poolName + std::string(1, '\0'), ScriptedDaemon::Config("2.0"), {}, {}, false});
    ::setenv("QZM_SMQ_REQUEST_PORT", std::to_string(daemon.Port()).c_str(), 1);
    QZMInitSettings settings;
    settings.usRequestPort = 1;  // nothing listens there
    EXPECT_TRUE(InitializeQZM(settings));
    EXPECT_EQ(daemon.Links(), 1);
}

TEST_F(ClientStart, ADaemonRestartIsAnnouncedToReceiversAndTheLinkComesBack) {
    ScriptedDaemon daemon({m_poolName + std::string(1, '\0'), ScriptedDaemon::Config("2.0"), {}, {}, false});
    QZMInitSettings settings;
    settings.usRequestPort = daemon.Port();
    ASSERT_TRUE(InitializeQZM(settings));
    RecordingReceiver receiver;
    qzm::api::RegisterReceiverWithDaemonMonitor(&receiver);
    const uint32_t workerQueue = qzm::client::cLowPriorityWorker::Instance()->QueueId();
    m_log.Take();

    daemon.DropLinks();
    const auto lines = WaitFor(10119854);
    const size_t down = IndexOf(lines, 10119853), up = IndexOf(lines, 10119854);
    ASSERT_LT(up, lines.size());
    EXPECT_LT(down, up);
    // The daemon's request port, not the link's own end.
    EXPECT_EQ(lines[down].text, "SMQ Application disconnected from daemon on port " + std::to_string(daemon.Port()) +
                                    ". Reconnecting 1 times");
    EXPECT_EQ(lines[up].text, "Application successfully reconnected to the daemon! Pool Name: " + m_poolName + ".");
    EXPECT_EQ(receiver.disconnected.load(), 1);
    EXPECT_EQ(receiver.connected.load(), 1);
    EXPECT_EQ(daemon.Links(), 2);
    EXPECT_TRUE(cDaemonMonitor::Instance()->IsConnected());
    // The worker was restarted on a fresh queue of its own.
    EXPECT_TRUE(qzm::client::cLowPriorityWorker::Instance()->IsStarted());
    EXPECT_NE(qzm::client::cLowPriorityWorker::Instance()->QueueId(), workerQueue);
    receiver.UnregisterFromDaemonMonitor();
}

TEST_F(ClientStart, WhileNoDaemonAnswersAfterALossOneLineIsLoggedForManyAttempts) {
    auto daemon = std::make_unique<ScriptedDaemon>(
        ScriptedDaemon::Script{m_poolName + std::string(1, '\0'), ScriptedDaemon::Config("2.0"), {}, {}, false});
    QZMInitSettings settings;
    settings.usRequestPort = daemon->Port();
    ASSERT_TRUE(InitializeQZM(settings));
    const std::string port = std::to_string(daemon->Port());
    m_log.Take();
    daemon.reset();  // gone: nothing listens on its port any more
    std::vector<LogCapture::Line> all;
    qz_platform_testing::WaitUntil(
        [&] {
            auto more = m_log.Take();
            all.insert(all.end(), more.begin(), more.end());
            return LogCapture::Count(all, 10119950) >= 2;
        },
        30000);
    std::vector<std::string> silent;
    for (const auto& l : all)
        if (l.id == 10119950) silent.push_back(l.text);
    ASSERT_GE(silent.size(), 2u);
    const std::string text = "No messaging daemon answers on 127.0.0.1:" + port + " (QZM_SMQ_REQUEST_PORT); attempt ";
    EXPECT_EQ(silent[0], text + "1, trying again");
    EXPECT_EQ(silent[1], text + "100, trying again");
    EXPECT_EQ(LogCapture::Count(all, 10119853), 1u);
}

}  // namespace

namespace {

TEST_F(ClientStart, WithoutTheStatisticsQueueTheStartFailsAtItsLastStep) {
    qz_smq_ns::QueueRef stats;
    ASSERT_TRUE(stats.Open(m_pool, qz_smq_ns::kAnyQueueId, "StatsQueue"));
    stats.Close();
    ScriptedDaemon daemon({m_poolName + std::string(1, '\0'), ScriptedDaemon::Config("2.0"), {}, {}, false});
    QZMInitSettings settings;
    settings.usRequestPort = daemon.Port();
    EXPECT_FALSE(InitializeQZM(settings));
    EXPECT_FALSE(qzm::client::IsQZMInitialized());
    auto lines = m_log.Take();
    const size_t failed = IndexOf(lines, 10119894), engine = IndexOf(lines, 10118754);
    ASSERT_LT(failed, lines.size());
    EXPECT_EQ(lines[failed].text, "Unable to initialize Stats Engine Proxy!");
    EXPECT_EQ(lines[failed].severity, 0);
    ASSERT_LT(engine, failed);
    EXPECT_EQ(lines[engine].text, "cStatisticsEngineProxy failed to initialize engine queue");
}

}  // namespace
