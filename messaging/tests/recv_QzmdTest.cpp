// Subscriptions of the receiving side against the real stand-in daemon, started as a child
// process of the test with its own port, namespace and registry root.
#include <gtest/gtest.h>
#include <unistd.h>

#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <chrono>
#include <string>
#include <thread>

#include "LogCapture.h"
#include "coreutils/tests/CoreLogCapture.h"
#include "messaging/QZMException.h"
#include "messaging/api/DOVmSender.h"
#include "messaging/api/DOVmTimerCallbackBase.h"
#include "messaging/api/QZMTimer.h"
#include "messaging/client/AdvisoryHandler.h"
#include "messaging/client/DOVmFiniHelper.h"
#include "messaging/ipc/ExecutionRequestManager.h"
#include "messaging/client/DaemonMonitor.h"
#include "messaging/client/Publisher.h"
#include "messaging/client/QZMClientConfigInfo.h"
#include "messaging/client/QZMInit.h"
#include "messaging/testing/DaemonProcess.h"
#include "messaging/testing/TwoHosts.h"
#include "recv_Support.h"
#include "stream/DOVmOpaque.h"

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
        m_daemon = std::make_unique<qzmd_testing::Daemon>(m_env, m_port, "first", DaemonOptions());
        ASSERT_TRUE(m_daemon->Up());
        QZMInitSettings settings;
        settings.usRequestPort = m_port;
        ASSERT_TRUE(InitializeQZM(settings));
        m_receiver = cQZMReceiver::Create(false, 1, qzm::client::cReceiver::kDefaultCacheSwitch,
                                          qzm::client::cReceiver::kDefaultCacheCutoff);
        m_receiver->SetReceiveTimeoutMs(20);
        ASSERT_TRUE(m_receiver->IsReady());
    }
    // The daemon's options beyond the fixture's own.
    virtual std::vector<std::string> DaemonOptions() const { return {}; }
    void TearDown() override {
        m_loop.reset();
        if (m_receiver) m_receiver->UnregisterFromDaemonMonitor();
        m_receiver.reset();
        ShutdownQZM();
        if (m_daemon) m_daemon->Stop();
    }

    // The fixture's receiver, heard by the listener and told of the daemon, runs its loop.
    void RunLoopWith(RecordingListener& listener) {
        ASSERT_TRUE(m_receiver->AddListener(&listener));
        qzm::api::RegisterReceiverWithDaemonMonitor(m_receiver.get());
        m_loop = std::make_unique<LoopThread>(m_receiver);
    }

    struct Ticker : qz_stream_ns::DOVmTimerCallbackBase {
        void HandleTimer(qz_stream_ns::DOVmSession&, qz_stream_ns::DOVmTimerHandle&) override { ++ticks; }
        std::atomic<int> ticks{0};
    };
    // The program's facade, a listener, a session and a repeating timer on it.
    struct Ticking {
        qz_stream_ns::detail::DOVmFiniHelper facade;
        RecordingListener listener;
        qz_stream_ns::DOVmSession session;
        Ticker ticker;
        qz_stream_ns::DOVmTimerHandle handle;
    };
    // Starts the facade, the listener with the receiver's loop, the session on the receiver and
    // a 20 ms repeating timer on it; returns once it ticked twice.
    void StartTicking(Ticking& t) {
        ASSERT_TRUE(t.facade.Init(nullptr));
        ASSERT_NO_FATAL_FAILURE(RunLoopWith(t.listener));
        t.session.Init(m_receiver);
        t.handle = t.ticker.CreateTimer(t.session, 20, true, true);
        ASSERT_TRUE(qz_platform_testing::WaitUntil([&] { return t.ticker.ticks.load() >= 2; }, 3000));
    }

    // Kills the daemon (no orderly goodbye reaches the client, only the broken link) and starts
    // a new one on the port; returns once the listener has heard both.
    void KillAndRestartDaemon(RecordingListener& listener);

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

void RecvQzmd::KillAndRestartDaemon(RecordingListener& listener) {
    const pid_t pid = DaemonPid(m_port);
    ASSERT_GT(pid, 0);
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    m_daemon.reset();
    ASSERT_TRUE(qz_platform_testing::WaitUntil([&] { return listener.disconnected.load() >= 1; }, 5000));
    m_daemon = std::make_unique<qzmd_testing::Daemon>(m_env, m_port, "second");
    ASSERT_TRUE(m_daemon->Up());
    ASSERT_TRUE(qz_platform_testing::WaitUntil([&] { return listener.connected.load() >= 1; }, 10000));
}

TEST_F(RecvQzmd, ADaemonRestartIsAdvisedAndTheListenersResubscribe) {
    CoreLogCapture& core = CoreLogCapture::Instance();
    core.Take();
    // The program's advisory handler, a listener of the receiver.
    CoreMessaging::AdvisoryHandler advisories;
    ASSERT_TRUE(advisories.AssociateWithReceiver(m_receiver));
    RecordingListener listener;
    ASSERT_NO_FATAL_FAILURE(RunLoopWith(listener));
    qzm::message::cSubject subject("S.A", 2);
    ASSERT_NE(listener.Start(m_receiver, &subject, true, true, 0, 0), nullptr);
    const uint32_t firstQueue = m_receiver->QueueId();

    ASSERT_NO_FATAL_FAILURE(KillAndRestartDaemon(listener));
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

// A repeating timer follows its receiver to the pool of the restarted daemon: the ticks go on
// there, and the callable and close task left on the old pool are given up.
TEST_F(RecvQzmd, ARepeatingTimerTicksOnTheNewPoolAfterARestart) {
    Ticking t;
    ASSERT_NO_FATAL_FAILURE(StartTicking(t));
    const qz_smq_ns::MMSharedPoolPtr firstPool = t.handle.timer->CallableHandle().Pool();
    const auto localHandle = [](const qz_smq_ns::PoolSlotHandle& item) {
        return qzm::ipc::cCallableItem(item).Record()->localHandle;
    };
    const uint32_t oldCallable = localHandle(t.handle.timer->CallableHandle());
    const uint32_t oldCloseTask = localHandle(t.handle.timer->CloseTask());
    const auto& callables = qzm::ipc::cPoolManager::Instance()->Callables();
    ASSERT_TRUE(callables->Contains(oldCallable));
    ASSERT_TRUE(callables->Contains(oldCloseTask));

    ASSERT_NO_FATAL_FAILURE(KillAndRestartDaemon(t.listener));
    const qz_smq_ns::MMSharedPoolPtr secondPool = qzm::ipc::cPoolManager::Instance()->GetPool()->Pool();
    ASSERT_FALSE(secondPool == firstPool);
    // Ticks on the new pool. The timer's handles belong to the thread that moves them: they
    // are read here only after ticks that came after the move.
    ASSERT_TRUE(qz_platform_testing::WaitUntil([&] { return !callables->Contains(oldCallable); }, 5000));
    const int before = t.ticker.ticks.load();
    EXPECT_TRUE(qz_platform_testing::WaitUntil([&] { return t.ticker.ticks.load() >= before + 3; }, 3000));
    EXPECT_TRUE(t.handle.timer->CallableHandle().Pool() == secondPool);
    EXPECT_TRUE(t.handle.timer->CloseTask().Pool() == secondPool);
    EXPECT_TRUE(qzm::ipc::cCallableItem(t.handle.timer->CallableHandle()).IsArmed());
    // The old pool's callable and close task are gone.
    EXPECT_FALSE(callables->Contains(oldCallable));
    EXPECT_FALSE(callables->Contains(oldCloseTask));
    t.ticker.CancelTimer();
    t.session.ReleaseReceiver();
    m_receiver->RemoveListener(&t.listener);
    t.facade.Release();
}

// A session whose event loop has ended, kept by a copy (as a component keeps the session it was
// given), reads nothing more: a restarted daemon is linked to at the first attempt, and the
// running receiver hears of it, instead of the relink failing on the stopped one and starting
// over for ever.
TEST_F(RecvQzmd, ASessionWhoseLoopEndedDoesNotHoldUpTheRelink) {
    qz_stream_ns::detail::DOVmFiniHelper facade;
    ASSERT_TRUE(facade.Init(nullptr));
    RecordingListener listener;
    ASSERT_NO_FATAL_FAILURE(RunLoopWith(listener));
    auto ended = cQZMReceiver::Create(false, 1, qzm::client::cReceiver::kDefaultCacheSwitch,
                                      qzm::client::cReceiver::kDefaultCacheCutoff);
    ended->SetReceiveTimeoutMs(20);
    auto session = std::make_unique<qz_stream_ns::DOVmSession>();
    session->Init(ended);
    const qz_stream_ns::DOVmSession kept(*session);
    ended.reset();
    std::thread loop([&] { session->ProcessEvents(); });
    ASSERT_TRUE(qz_platform_testing::WaitUntil([&] { return cDaemonMonitor::Instance()->ReceiverCount() == 2; }, 3000));
    session->Stop();
    loop.join();
    session.reset();
    EXPECT_EQ(cDaemonMonitor::Instance()->ReceiverCount(), 1u);
    m_log.Take();

    ASSERT_NO_FATAL_FAILURE(KillAndRestartDaemon(listener));
    std::vector<LogCapture::Line> lines;
    EXPECT_TRUE(qz_platform_testing::WaitUntil(
        [&] {
            auto more = m_log.Take();
            lines.insert(lines.end(), more.begin(), more.end());
            return LogCapture::Count(lines, 10119854) >= 1;
        },
        5000));
    EXPECT_EQ(LogCapture::Count(lines, 10119876), 0u);  // "Unable to send Daemon Connect message ..."
    EXPECT_EQ(LogCapture::Count(lines, 10119853), 1u);  // one disconnection, one relink
    EXPECT_EQ(LogCapture::Count(lines, 10119854), 1u);
    m_receiver->RemoveListener(&listener);
    facade.Release();
}

// The daemon announces service 9800 as a proxy service; 9950 is local by its number.
class RecvQzmdWithProxy : public RecvQzmd {
protected:
    std::vector<std::string> DaemonOptions() const override { return {"--proxy-services=9800"}; }
};

// A reconnect storm: the daemon is killed and started again several times while two threads
// publish, on a proxy service and on a local one, and the event loop's listeners receive.
// Every configuration a thread reads is one a daemon sent, whole; both listeners hear the
// publishers again after every restart; the proxy publisher keeps its proxy part.
TEST_F(RecvQzmdWithProxy, AReconnectStormLeavesNoHalfBuiltConfigurationAndTheListenersHearAgain) {
    using qz_stream_ns::DOVmOpaque;
    using qz_stream_ns::DOVmSender;
    using qzm::client::cQZMClientConfigInfo;
    struct Road {
        const char* subject;
        uint16_t service;
        bool proxy;
        RecordingListener listener;
        std::atomic<bool> hasProxyPart{false};
    };
    Road roads[2] = {{"STORM.P", 9800, true, {}, {}}, {"STORM.L", 9950, false, {}, {}}};
    ASSERT_TRUE(cQZMClientConfigInfo::Current()->IsProxyService(9800));
    qz_stream_ns::detail::DOVmFiniHelper facade;  // the senders' hold on the running client
    ASSERT_TRUE(facade.Init(nullptr));
    qzm::api::RegisterReceiverWithDaemonMonitor(m_receiver.get());
    m_loop = std::make_unique<LoopThread>(m_receiver);
    for (Road& road : roads) {
        ASSERT_TRUE(m_receiver->AddListener(&road.listener));
        qzm::message::cSubject subject(road.subject, road.service);
        ASSERT_NE(road.listener.Start(m_receiver, &subject, true, true, 0, 0), nullptr) << road.subject;
    }

    std::atomic<bool> stop{false};
    std::atomic<int> halfBuilt{0};
    std::vector<std::thread> threads;
    // A failed check leaves through here: the threads and the loop end before the listeners go.
    struct Ending {
        std::atomic<bool>& stop;
        std::vector<std::thread>& threads;
        std::unique_ptr<LoopThread>& loop;
        ~Ending() {
            stop.store(true);
            for (std::thread& t : threads)
                if (t.joinable()) t.join();
            loop.reset();
        }
    } ending{stop, threads, m_loop};
    for (Road& road : roads) {
        threads.emplace_back([&stop, &road] {
            std::unique_ptr<DOVmSender> sender;
            while (!stop.load()) {
                try {
                    if (!sender) sender = std::make_unique<DOVmSender>(qzm::message::cSubject(road.subject, road.service));
                    sender->Send(DOVmOpaque("storm", 5));
                    // The parts are rebuilt after a reconnect under the publisher's lock.
                    qz_coreutils_ns::ReadWriteLock::ReaderScope parts(sender->Publisher()->Lock());
                    road.hasProxyPart.store(sender->Publisher()->HasProxyPart());
                } catch (const qz_stream_ns::DOVmException&) {
                } catch (const QZMException&) {
                    // The daemon is away: the sends fail until the link is back.
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
    }
    threads.emplace_back([&] {
        while (!stop.load()) {
            const qzm::client::ConfigSnapshot c = cQZMClientConfigInfo::Current();
            if (c->bParsed != 1 || c->iDaemonMajor != 2 || !c->IsProxyService(9800) || c->IsProxyService(9950))
                ++halfBuilt;
        }
    });
    auto heard = [&roads](size_t l, size_t p) {
        return roads[0].listener.WaitForCount(p + 1, 10000) && roads[1].listener.WaitForCount(l + 1, 10000);
    };

    constexpr int kRestarts = 4;
    for (int restart = 0; restart < kRestarts; ++restart) {
        ASSERT_TRUE(heard(roads[1].listener.Count(), roads[0].listener.Count())) << "before restart " << restart;
        const pid_t pid = DaemonPid(m_port);
        ASSERT_GT(pid, 0);
        ASSERT_EQ(::kill(pid, SIGKILL), 0);
        m_daemon.reset();
        ASSERT_TRUE(qz_platform_testing::WaitUntil(
            [&] { return roads[0].listener.disconnected.load() > restart && roads[1].listener.disconnected.load() > restart; },
            5000));
        m_daemon = std::make_unique<qzmd_testing::Daemon>(m_env, m_port, "storm" + std::to_string(restart),
                                                          DaemonOptions());
        ASSERT_TRUE(m_daemon->Up());
        ASSERT_TRUE(qz_platform_testing::WaitUntil(
            [&] { return roads[0].listener.connected.load() > restart && roads[1].listener.connected.load() > restart; },
            10000));
    }
    const bool heardAtEnd = heard(roads[1].listener.Count(), roads[0].listener.Count());
    stop.store(true);
    for (std::thread& t : threads) t.join();
    threads.clear();
    EXPECT_TRUE(heardAtEnd) << "after the last restart";
    EXPECT_EQ(halfBuilt.load(), 0);
    EXPECT_TRUE(roads[0].hasProxyPart.load());
    EXPECT_FALSE(roads[1].hasProxyPart.load());
    for (Road& road : roads) {
        m_receiver->RemoveListener(&road.listener);
        EXPECT_TRUE(road.listener.StopListening());
    }
}

// Random words written into the running pool: the daemon finds its structures broken, logs
// why and serves from a fresh pool; the subscriber links again and resubscribes there, a new
// client is served, and the subscriber's exit (its timer cancelled, its receiver closed) is not
// held up by what it still maps of the broken pool.
TEST_F(RecvQzmd, ADamagedPoolIsReplacedAndItsClientsLinkAgain) {
    Ticking t;
    ASSERT_NO_FATAL_FAILURE(StartTicking(t));
    qzm::message::cSubject subject("S.D", 2);
    ASSERT_NE(t.listener.Start(m_receiver, &subject, true, true, 0, 0), nullptr);
    const std::string firstPool = cDaemonMonitor::Instance()->PoolName();
    {
        // Words anywhere in the bank's structures: header, queue registry, stack entries.
        const qz_smq_ns::MMSharedPoolPtr& pool = qzm::ipc::cPoolManager::Instance()->GetPool()->Pool();
        auto* base = reinterpret_cast<uint8_t*>(pool->Header());
        const uint32_t words = std::atomic_ref<uint32_t>(pool->Header()->bufferOffset).load() / 4;
        std::mt19937 random(25);
        for (int i = 0; i < 64; ++i)
            std::atomic_ref<uint32_t>(reinterpret_cast<uint32_t*>(base)[random() % words]).store(random());
    }
    ASSERT_TRUE(m_daemon->LogHas("is damaged (", 5000));
    ASSERT_TRUE(m_daemon->LogHas("replaced by the fresh pool", 5000));
    ASSERT_TRUE(qz_platform_testing::WaitUntil([&] { return t.listener.connected.load() >= 1; }, 10000));
    EXPECT_NE(cDaemonMonitor::Instance()->PoolName(), firstPool);

    Publisher publisher;
    ASSERT_TRUE(publisher.Attach());
    ASSERT_TRUE(publisher.Resolve("S.D", 2));
    ASSERT_TRUE(publisher.Send("S.D", 2, "fresh pool"));
    ASSERT_TRUE(t.listener.WaitForCount(1));
    EXPECT_EQ(t.listener.Texts(), std::vector<std::string>{"fresh pool"});

    const auto exitStart = std::chrono::steady_clock::now();
    t.ticker.CancelTimer();
    m_receiver->RemoveListener(&t.listener);
    t.listener.StopListening();
    m_loop.reset();
    m_receiver->UnregisterFromDaemonMonitor();
    m_receiver.reset();
    ShutdownQZM();
    EXPECT_LT(std::chrono::steady_clock::now() - exitStart, std::chrono::seconds(5));
}

// ---- records across a daemon restart ----

using qzm_testing::EnvText;
using qzm_testing::SelfPath;

// A publishing process of the restart test: publishes "<name>:<n>;" (n = 1, 2, ...) on the
// subject RESTART_PUB_SUBJECT, service 2, about one a millisecond, until the file
// RESTART_PUB_DIR/stop appears; then writes the numbers of the records whose Send returned
// (the records it accepted) to RESTART_PUB_DIR/<name>.accepted. Its daemon monitor waits
// RESTART_PUB_SLEEP_SCALE times the waits it is given, so that it links again before or after
// the subscriber.
TEST(RestartPublisher, Role) {
    const std::string dir = EnvText("RESTART_PUB_DIR");
    if (dir.empty()) GTEST_SKIP() << "publisher role of the daemon restart test";
    const std::string name = EnvText("RESTART_PUB_NAME");
    const double scale = std::atof(EnvText("RESTART_PUB_SLEEP_SCALE").c_str());
    ::setenv("QZM_DAEMON_SVC_NAME", "no_such_daemon", 1);
    cDaemonMonitor::Instance()->SetSleepFunction([scale](uint32_t ms) {
        std::this_thread::sleep_for(std::chrono::microseconds(static_cast<int64_t>(ms * 1000.0 * scale)));
    });
    QZMInitSettings settings;
    settings.usRequestPort = static_cast<uint16_t>(std::atoi(EnvText("RESTART_PUB_PORT").c_str()));
    qz_stream_ns::detail::DOVmFiniHelper facade;
    ASSERT_TRUE(facade.Init(&settings));
    std::vector<uint32_t> accepted;
    {
        qz_stream_ns::DOVmSender sender(qzm::message::cSubject(EnvText("RESTART_PUB_SUBJECT").c_str(), 2));
        for (uint32_t n = 1;; ++n) {
            if (n % 16 == 0 && std::filesystem::exists(dir + "/stop")) break;
            const std::string text = name + ":" + std::to_string(n) + ";";
            try {
                sender.Send(qz_stream_ns::DOVmOpaque(text.data(), text.size()));
                accepted.push_back(n);
            } catch (const qz_stream_ns::DOVmException&) {
            } catch (const QZMException&) {
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    std::string numbers;
    for (uint32_t n : accepted) numbers += std::to_string(n) + "\n";
    qzm_testing::WriteWhole(dir + "/" + name + ".accepted", numbers);
    facade.Release();
}

// What a subscriber's listener heard, in order: records of the publishers and the daemon's
// disconnect and connect notices.
class SequenceListener : public qzm::client::cListenerBase {
public:
    struct Event {
        char kind;  // 'r' a record, 'd' disconnected, 'c' connected
        std::string publisher;
        uint32_t number;
    };
    void onData(qzm::client::cSubscriber*, qz_smq_ns::PoolSlotHandle& message) override {
        // The record's text stands behind the header of the streamed payload.
        const std::string payload = PayloadOf(message);
        const size_t colon = payload.find(':'), end = payload.find(';');
        if (colon == std::string::npos || end == std::string::npos || colon == 0) return;
        Add({'r', payload.substr(colon - 1, 1), static_cast<uint32_t>(std::stoul(payload.substr(colon + 1, end - colon - 1)))});
    }
    void onClose() override { ++closed; }
    void OnDaemonDisconnected() override { Add({'d', "", 0}); }
    void OnDaemonConnected() override { Add({'c', "", 0}); }

    std::vector<Event> Events() {
        std::lock_guard<std::mutex> g(m_lock);
        return m_events;
    }
    size_t Records(const std::string& publisher) {
        std::lock_guard<std::mutex> g(m_lock);
        return m_records[publisher];
    }
    size_t Count(char kind) {
        std::lock_guard<std::mutex> g(m_lock);
        return static_cast<size_t>(std::count_if(m_events.begin(), m_events.end(), [kind](const Event& e) { return e.kind == kind; }));
    }
    std::atomic<int> closed{0};

private:
    void Add(Event e) {
        std::lock_guard<std::mutex> g(m_lock);
        if (e.kind == 'r') ++m_records[e.publisher];
        m_events.push_back(std::move(e));
    }
    std::mutex m_lock;
    std::vector<Event> m_events;
    std::map<std::string, size_t> m_records;
};

// Per record a publisher accepted: delivered, or lost but covered by a disconnect notice that
// the listener got between the publisher's last record before the gap and its first after it.
struct RestartCount {
    size_t accepted = 0, delivered = 0, covered = 0, lost = 0;
    bool inOrder = true;  // no record twice, none out of order
};

RestartCount CountAcrossRestart(const std::vector<SequenceListener::Event>& events, const std::string& publisher,
                                const std::vector<uint32_t>& accepted) {
    RestartCount c;
    std::vector<std::pair<uint32_t, size_t>> delivered;  // number, position in the events
    for (size_t i = 0; i < events.size(); ++i) {
        if (events[i].kind != 'r' || events[i].publisher != publisher) continue;
        if (!delivered.empty() && events[i].number <= delivered.back().first) c.inOrder = false;
        delivered.emplace_back(events[i].number, i);
    }
    c.accepted = accepted.size();
    for (uint32_t n : accepted) {
        auto next = std::lower_bound(delivered.begin(), delivered.end(), std::make_pair(n, size_t{0}));
        if (next != delivered.end() && next->first == n) {
            ++c.delivered;
            continue;
        }
        const size_t from = next == delivered.begin() ? 0 : std::prev(next)->second;
        const size_t to = next == delivered.end() ? events.size() : next->second;
        const bool told = std::any_of(events.begin() + static_cast<std::ptrdiff_t>(from),
                                      events.begin() + static_cast<std::ptrdiff_t>(to),
                                      [](const SequenceListener::Event& e) { return e.kind == 'd'; });
        ++(told ? c.covered : c.lost);
    }
    return c;
}

// The daemon is killed (SIGKILL) under two publishing processes and started again at once. One
// publisher links again before the subscriber, the other after it (the subscriber's monitor
// waits as it does by default). Every record that Send accepted reaches the subscriber's
// listener, once and in order, or the listener is told of the disconnect in its gap.
TEST_F(RecvQzmd, EveryRecordSentAcrossADaemonRestartIsDeliveredOrCoveredByADisconnectNotice) {
    cDaemonMonitor::Instance()->SetSleepFunction(nullptr);
    const std::string subject = "RESTART.S." + std::to_string(::getpid());
    SequenceListener listener;
    ASSERT_TRUE(m_receiver->AddListener(&listener));
    qzm::api::RegisterReceiverWithDaemonMonitor(m_receiver.get());
    m_loop = std::make_unique<LoopThread>(m_receiver);
    qzm::message::cSubject s(subject.c_str(), 2);
    ASSERT_NE(listener.Start(m_receiver, &s, true, true, 0, 0), nullptr);

    struct Role {
        const char* name;
        const char* sleepScale;
    } roles[] = {{"A", "0.05"}, {"B", "2"}};
    std::vector<std::unique_ptr<qz_platform_testing::ChildProcess>> publishers;
    ::setenv("RESTART_PUB_DIR", m_env.Dir().c_str(), 1);
    ::setenv("RESTART_PUB_PORT", std::to_string(m_port).c_str(), 1);
    ::setenv("RESTART_PUB_SUBJECT", subject.c_str(), 1);
    for (const Role& r : roles) {
        ::setenv("RESTART_PUB_NAME", r.name, 1);
        ::setenv("RESTART_PUB_SLEEP_SCALE", r.sleepScale, 1);
        publishers.push_back(std::make_unique<qz_platform_testing::ChildProcess>(
            std::vector<std::string>{SelfPath(), "--gtest_filter=RestartPublisher.Role"},
            m_env.Dir() + "/" + r.name + ".out"));
        ASSERT_TRUE(publishers.back()->Started());
    }
    for (const char* v : {"RESTART_PUB_DIR", "RESTART_PUB_PORT", "RESTART_PUB_SUBJECT", "RESTART_PUB_NAME",
                          "RESTART_PUB_SLEEP_SCALE"})
        ::unsetenv(v);
    // A failed check leaves through here: the publishers are told to stop first.
    struct Stopping {
        std::string file;
        ~Stopping() { std::ofstream(file) << "stop"; }
    } stopping{m_env.Dir() + "/stop"};
    auto heardBoth = [&](size_t a, size_t b) {
        return qz_platform_testing::WaitUntil(
            [&] { return listener.Records("A") >= a && listener.Records("B") >= b; }, 20000);
    };
    ASSERT_TRUE(heardBoth(100, 100));

    const pid_t pid = DaemonPid(m_port);
    ASSERT_GT(pid, 0);
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    m_daemon.reset();
    m_daemon = std::make_unique<qzmd_testing::Daemon>(m_env, m_port, "second");
    ASSERT_TRUE(m_daemon->Up());
    // The subscriber renewed its subscription on the new daemon, and both publishers' records
    // reach it there.
    ASSERT_TRUE(qz_platform_testing::WaitUntil([&] { return listener.Count('c') >= 1; }, 20000));
    ASSERT_TRUE(heardBoth(listener.Records("A") + 200, listener.Records("B") + 200))
        << "A " << listener.Records("A") << " B " << listener.Records("B");
    std::ofstream(m_env.Dir() + "/stop") << "stop";
    std::map<std::string, std::vector<uint32_t>> accepted;
    for (size_t i = 0; i < publishers.size(); ++i) {
        int status = 0;
        ASSERT_TRUE(publishers[i]->Wait(20000, &status));
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << qz_platform_testing::Slurp(m_env.Dir() + "/" + roles[i].name + ".out");
        std::ifstream in(m_env.Dir() + "/" + roles[i].name + ".accepted");
        for (uint32_t n; in >> n;) accepted[roles[i].name].push_back(n);
        ASSERT_FALSE(accepted[roles[i].name].empty());
    }
    // The last records sent are on their way still.
    qz_platform_testing::WaitUntil(
        [&] {
            const auto events = listener.Events();
            for (const Role& r : roles) {
                const uint32_t last = accepted[r.name].back();
                if (std::none_of(events.begin(), events.end(),
                                 [&](const SequenceListener::Event& e) { return e.publisher == r.name && e.number == last; }))
                    return false;
            }
            return true;
        },
        5000);
    const auto events = listener.Events();
    for (const Role& r : roles) {
        const RestartCount c = CountAcrossRestart(events, r.name, accepted[r.name]);
        std::printf("publisher %s: accepted %zu, delivered %zu, covered by a disconnect notice %zu, lost %zu\n", r.name,
                    c.accepted, c.delivered, c.covered, c.lost);
        EXPECT_TRUE(c.inOrder) << r.name;
        EXPECT_EQ(c.lost, 0u) << r.name;
    }
    EXPECT_GE(listener.Count('d'), 1u);
    m_receiver->RemoveListener(&listener);
    EXPECT_TRUE(listener.StopListening());
    EXPECT_TRUE(qz_platform_testing::WaitUntil([&] { return listener.closed.load() == 1; }, 3000));
}

}  // namespace
