// Subscriptions of the receiving side against the real stand-in daemon, started as a child
// process of the test with its own port, namespace and registry root.
#include <gtest/gtest.h>
#include <unistd.h>

#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <chrono>
#include <string>
#include <thread>

#include "LogCapture.h"
#include "coreutils/tests/CoreLogCapture.h"
#include "messaging/client/AdvisoryHandler.h"
#include "messaging/client/DaemonMonitor.h"
#include "messaging/client/QZMInit.h"
#include "messaging/testing/DaemonProcess.h"
#include "recv_Support.h"

using namespace recv_testing;
using qzm::api::cQZMReceiver;
using qzm::api::detail::cDaemonMonitor;

namespace {

using qzm::ipc::kForwardAllocator;

// A publisher of the test: data messages forwarded through the daemon's subscription manager.
class Publisher {
public:
    bool Attach() { return m_client.Attach(cDaemonMonitor::Instance()->PoolName()); }
    bool Resolve(const char* subject, uint16_t service) {
        qzmd_testing::Publisher& p = m_publishers[Key(subject, service)];
        if (!m_client.Resolve(&p, subject, service)) return false;
        return qz_platform_testing::WaitUntil(
            [&] { return !qzmd::RecordRefs::IsEmpty(m_client.Resolver(&p)->crossConnect); }, 3000);
    }
    bool Send(const char* subject, uint16_t service, const std::string& text) {
        qzmd_testing::Publisher& p = m_publishers[Key(subject, service)];
        qz_smq_ns::PoolSlotHandle message;
        if (!MakeData(m_client.Pool(), 0, text, &message, subject, service)) return false;
        qz_smq_ns::PoolSlotHandle record;
        if (!m_client.Allocator(kForwardAllocator).Allocate(&record, 1000)) return false;
        auto* r = reinterpret_cast<qzmd::ForwardRequest*>(record.Payload());
        m_client.Refs().FromHandle(p.resolver, &r->resolver);
        r->message = qz_smq_ns::RecordRef{0, 0, message.Detach()};
        std::atomic_ref<uint32_t>(m_client.Resolver(&p)->unresolvedCount).fetch_add(1);
        return m_client.PostToManager(&record) == 0;
    }

private:
    static std::string Key(const char* subject, uint16_t service) {
        return std::string(subject) + "/" + std::to_string(service);
    }
    qzmd_testing::PoolClient m_client;
    std::map<std::string, qzmd_testing::Publisher> m_publishers;
};

class RecvQzmd : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("QZM_DAEMON_SVC_NAME", "no_such_daemon", 1);
        ::unsetenv("QZM_SMQ_REQUEST_PORT");
        cDaemonMonitor::Instance()->SetSleepFunction(
            [](uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms / 20)); });
        m_port = qzmd_testing::FreePort();
        m_daemon = std::make_unique<qzmd_testing::Daemon>(m_env, m_port, "first");
        ASSERT_TRUE(m_daemon->Up());
        QZMInitSettings settings;
        settings.usRequestPort = m_port;
        ASSERT_TRUE(InitializeQZM(settings));
        m_receiver = cQZMReceiver::Create(false, 1, qzm::client::cReceiver::kDefaultCacheSwitch,
                                          qzm::client::cReceiver::kDefaultCacheCutoff);
        m_receiver->SetReceiveTimeoutMs(20);
        ASSERT_TRUE(m_receiver->IsReady());
    }
    void TearDown() override {
        m_loop.reset();
        if (m_receiver) m_receiver->UnregisterFromDaemonMonitor();
        m_receiver.reset();
        ShutdownQZM();
        if (m_daemon) m_daemon->Stop();
    }

    qz_platform_testing::TestEnvironment m_env;
    uint16_t m_port = 0;
    std::unique_ptr<qzmd_testing::Daemon> m_daemon;
    std::shared_ptr<cQZMReceiver> m_receiver;
    std::unique_ptr<LoopThread> m_loop;
    LogCapture m_log;
};

// The test's daemon child serving the port, found among this process's children; -1 when none.
pid_t DaemonPid(uint16_t port) {
    const std::string wanted = "--port=" + std::to_string(port);
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream children(task.path() / "children");
        pid_t pid;
        while (children >> pid) {
            std::ifstream cmdline("/proc/" + std::to_string(pid) + "/cmdline");
            const std::string args((std::istreambuf_iterator<char>(cmdline)), std::istreambuf_iterator<char>());
            if (args.find(wanted) != std::string::npos) return pid;
        }
    }
    return -1;
}

std::vector<std::string> Sorted(std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
}

TEST_F(RecvQzmd, SubscriptionsReceiveWhatTheDaemonRoutesByPatternAndService) {
    m_loop = std::make_unique<LoopThread>(m_receiver);
    RecordingListener listener;
    struct Sub {
        const char* text;
        uint16_t service;
    } subs[] = {{"R.>", 5}, {"R.*.C", 5}, {"R.B.C", 6}};
    for (const Sub& s : subs) {
        qzm::message::cSubject subject(s.text, s.service);
        qzm::client::cSubscriber* subscription = listener.Start(m_receiver, &subject, true, true, 0, 0);
        ASSERT_NE(subscription, nullptr) << s.text;
        EXPECT_TRUE(subscription->IsActive());
    }
    Publisher publisher;
    ASSERT_TRUE(publisher.Attach());
    ASSERT_TRUE(publisher.Resolve("R.B.C", 5));
    ASSERT_TRUE(publisher.Resolve("R.B.C", 6));
    ASSERT_TRUE(publisher.Resolve("R.X", 5));
    ASSERT_TRUE(publisher.Resolve("Q.B.C", 5));

    ASSERT_TRUE(publisher.Send("R.B.C", 5, "one"));
    ASSERT_TRUE(listener.WaitForCount(2));
    ASSERT_TRUE(publisher.Send("R.B.C", 6, "two"));
    ASSERT_TRUE(listener.WaitForCount(3));
    ASSERT_TRUE(publisher.Send("Q.B.C", 5, "none"));
    ASSERT_TRUE(publisher.Send("R.X", 5, "three"));
    ASSERT_TRUE(listener.WaitForCount(4));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const auto texts = listener.Texts();
    const auto subjects = listener.Subjects();
    ASSERT_EQ(texts.size(), 4u);
    EXPECT_EQ(Sorted({texts[0], texts[1]}), (std::vector<std::string>{"one", "one"}));
    EXPECT_EQ(Sorted({subjects[0], subjects[1]}), (std::vector<std::string>{"R.*.C", "R.>"}));
    EXPECT_EQ(texts[2], "two");
    EXPECT_EQ(subjects[2], "R.B.C");
    EXPECT_EQ(texts[3], "three");
    EXPECT_EQ(subjects[3], "R.>");

    // Stopping: every stop completes on the loop thread, the last one closes the listener,
    // and the daemon routes nothing to it any more.
    EXPECT_TRUE(listener.StopListening());
    ASSERT_TRUE(qz_platform_testing::WaitUntil([&] { return listener.closed.load() == 1; }, 3000));
    EXPECT_EQ(listener.PendingStops(), 0);
    EXPECT_TRUE(m_daemon->LogHas("StopListen on subject R.B.C service 6"));
    ASSERT_TRUE(publisher.Send("R.B.C", 5, "after"));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(listener.Count(), 4u);
}

TEST_F(RecvQzmd, ADaemonRestartIsAdvisedAndTheListenersResubscribe) {
    CoreLogCapture& core = CoreLogCapture::Instance();
    core.Take();
    // The program's advisory handler, a listener of the receiver.
    CoreMessaging::AdvisoryHandler advisories;
    ASSERT_TRUE(advisories.AssociateWithReceiver(m_receiver));
    RecordingListener listener;
    ASSERT_TRUE(m_receiver->AddListener(&listener));
    qzm::api::RegisterReceiverWithDaemonMonitor(m_receiver.get());
    m_loop = std::make_unique<LoopThread>(m_receiver);
    qzm::message::cSubject subject("S.A", 2);
    ASSERT_NE(listener.Start(m_receiver, &subject, true, true, 0, 0), nullptr);
    const uint32_t firstQueue = m_receiver->QueueId();

    // Killed: no orderly goodbye reaches the client, only the broken link.
    const pid_t pid = DaemonPid(m_port);
    ASSERT_GT(pid, 0);
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    m_daemon.reset();
    ASSERT_TRUE(qz_platform_testing::WaitUntil([&] { return listener.disconnected.load() >= 1; }, 5000));
    m_daemon = std::make_unique<qzmd_testing::Daemon>(m_env, m_port, "second");
    ASSERT_TRUE(m_daemon->Up());
    ASSERT_TRUE(qz_platform_testing::WaitUntil([&] { return listener.connected.load() >= 1; }, 10000));
    EXPECT_NE(m_receiver->QueueId(), firstQueue);
    EXPECT_TRUE(m_daemon->LogHas("StartListen on subject S.A service 2"));

    // The core log: the disconnect advisory, then the connect advisory.
    const auto lines = core.Take();
    size_t down = lines.size(), up = lines.size();
    for (size_t i = 0; i < lines.size(); ++i) {
        if (down == lines.size() && lines[i].id == 10000833 && lines[i].text == "QZM Advisory: DaemonDisconnected")
            down = i;
        if (up == lines.size() && lines[i].id == 10000834 && lines[i].text == "QZM Advisory: DaemonConnected") up = i;
    }
    ASSERT_LT(down, lines.size());
    ASSERT_LT(up, lines.size());
    EXPECT_LT(down, up);

    Publisher publisher;
    ASSERT_TRUE(publisher.Attach());
    ASSERT_TRUE(publisher.Resolve("S.A", 2));
    ASSERT_TRUE(publisher.Send("S.A", 2, "after restart"));
    ASSERT_TRUE(listener.WaitForCount(1));
    EXPECT_EQ(listener.Texts(), std::vector<std::string>{"after restart"});

    m_receiver->RemoveListener(&listener);
    advisories.DisassociateFromReceiver();
    EXPECT_TRUE(listener.StopListening());
    EXPECT_TRUE(qz_platform_testing::WaitUntil([&] { return listener.closed.load() == 1; }, 3000));
}

}  // namespace
