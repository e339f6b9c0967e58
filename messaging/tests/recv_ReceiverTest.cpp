// The receiver and its receive loop over a pool made in this process: dispatch by callback
// identifier, queue states, control messages, caching and the slow-consumer cut-off.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <string>

#include "LogCapture.h"
#include "client_ClientPoolSupport.h"
#include "messaging/client/QZMClientConfigInfo.h"
#include "messaging/client/SMQRollingStore.h"
#include "messaging/client/SubscriptionManagerProxy.h"
#include "messaging/ipc/DestinationPush.h"
#include "messaging/stats/QZMClientStatsManager.h"
#include "messaging/util/TimerManager.h"
#include "recv_Support.h"

using namespace recv_testing;
using qzm::api::cQZMReceiver;
using qzm::client::CallbackPtr;
using qzm::client::cCallback;
using qzm::client::cReceiver;
using Take = qzm::message::cSMQRollingStore::Take;

namespace {

constexpr int32_t kWaitMs = 20;

class RecvReceiver : public ClientPoolTest {
protected:
    RecvReceiver() : ClientPoolTest("RR") {}

    std::shared_ptr<cQZMReceiver> MakeReceiver(uint32_t cacheSwitch = cReceiver::kDefaultCacheSwitch,
                                               uint32_t cutoff = cReceiver::kDefaultCacheCutoff) {
        auto r = cQZMReceiver::Create(false, 1, cacheSwitch, cutoff);
        r->SetReceiveTimeoutMs(kWaitMs);
        return r;
    }
    // A callback of the listener registered on the receiver.
    static CallbackPtr MakeCallback(RecordingListener* listener, const std::shared_ptr<cReceiver>& receiver) {
        CallbackPtr callback(new cCallback(listener, nullptr));
        EXPECT_TRUE(callback->Register(receiver));
        callback->SetActive(true);
        return callback;
    }
    bool WaitForLog(uint32_t id, size_t count = 1, int timeoutMs = 3000) {
        return qz_platform_testing::WaitUntil(
            [&] {
                auto more = m_log.Take();
                m_lines.insert(m_lines.end(), more.begin(), more.end());
                return LogCapture::Count(m_lines, id) >= count;
            },
            timeoutMs);
    }
    size_t Logged(uint32_t id) {
        auto more = m_log.Take();
        m_lines.insert(m_lines.end(), more.begin(), more.end());
        return LogCapture::Count(m_lines, id);
    }

    void ExpectOneCachingPeriod(const std::shared_ptr<cQZMReceiver>& receiver, const std::function<void()>& between);

    LogCapture m_log;
    std::vector<LogCapture::Line> m_lines;
};

TEST_F(RecvReceiver, TheQueueTakesTheWakeCountOnlyBelowTheLimitAndTheConfiguredQueueLimit) {
    qzm::client::cQZMClientConfigHolder::Instance()->Change(
        [](qzm::client::cQZMClientConfigInfo& config) { config.iClientReceiverQueueLimit = 123; });
    struct Case {
        uint32_t wake, expected;
    } cases[] = {{5, 5}, {0x3FFFF, 0x3FFFF}, {0x40000, 1}, {0x7FFFFFFF, 1}};
    for (const Case& c : cases) {
        cQZMReceiver r(c.wake);
        ASSERT_TRUE(r.IsReady());
        EXPECT_EQ(r.WakeCount(), c.expected) << c.wake;
        EXPECT_EQ(r.QueueLimit(), 123u);
        EXPECT_EQ(r.QueueState(), qz_smq_ns::kQueueCreating);
    }
}

TEST_F(RecvReceiver, OnlyRegisteredCallbackIdentifiersAreCalledAndCounted) {
    ASSERT_TRUE(qzm::stats::cStatisticsEngineProxy::Instance()->Initialize());
    qzm::stats::cQZMClientStatsManager::Instance();
    auto receiver = MakeReceiver();
    RecordingListener listener;
    CallbackPtr callback = MakeCallback(&listener, receiver);
    LoopThread loop(receiver);
    ASSERT_TRUE(PushData(*receiver, 0x7777, "forged"));
    ASSERT_TRUE(PushData(*receiver, callback->Identifier(), "real"));
    ASSERT_TRUE(listener.WaitForCount(1));
    EXPECT_TRUE(WaitForLog(10118562));
    EXPECT_EQ(listener.Texts(), std::vector<std::string>{"real"});
    // Service 1 counted the one delivered message and its payload ("real" and its NUL).
    const qzm::client::ServiceCounters* counters = receiver->Statistics().Counters(1);
    ASSERT_NE(counters, nullptr);
    EXPECT_EQ(counters->messages, 1u);
    EXPECT_EQ(counters->bytes, 5u);
    EXPECT_EQ(counters->bytes64, 5u);
    // A callback that is gone is no longer known either.
    const int64_t id = callback->Identifier();
    callback.reset();
    ASSERT_TRUE(PushData(*receiver, id, "late"));
    EXPECT_TRUE(WaitForLog(10118562, 2));
    EXPECT_EQ(listener.Count(), 1u);
}

// Callbacks registered and let go on this thread while the loop looks others up: one that
// stays gets every message, and a message queued behind the end of a callback's life is never
// given to it (the loop's own count on it ends with the dispatch before).
TEST_F(RecvReceiver, CallbacksComingAndGoingWhileTheLoopDispatchesAreCalledOnlyWhileTheyLive) {
    auto receiver = MakeReceiver();
    RecordingListener steady;
    RecordingListener passing;
    CallbackPtr kept = MakeCallback(&steady, receiver);
    LoopThread loop(receiver);
    constexpr int kRounds = 200;
    for (int i = 0; i < kRounds; ++i) {
        CallbackPtr brief = MakeCallback(&passing, receiver);
        const int64_t id = brief->Identifier();
        ASSERT_TRUE(PushData(*receiver, id, "alive"));
        ASSERT_TRUE(PushData(*receiver, kept->Identifier(), "kept"));
        brief.reset();
        ASSERT_TRUE(PushData(*receiver, id, "late"));
        // The next registration runs while the loop looks the late message up.
        ASSERT_TRUE(steady.WaitForCount(i + 1));
    }
    EXPECT_TRUE(WaitForLog(10118562, kRounds, 10000));
    for (const std::string& text : passing.Texts()) EXPECT_EQ(text, "alive");
    EXPECT_LE(passing.Count(), static_cast<size_t>(kRounds));
}

TEST_F(RecvReceiver, AStalledQueueIsEmptiedWithoutDeliveryAndReadsAgain) {
    auto receiver = MakeReceiver();
    RecordingListener listener;
    EventObserver observer;
    receiver->AddListener(&observer);
    CallbackPtr callback = MakeCallback(&listener, receiver);
    listener.Gate();
    LoopThread loop(receiver);
    const GateOpener opener(&listener);  // a failed check must not leave the loop held
    ASSERT_TRUE(PushData(*receiver, callback->Identifier(), "first"));
    ASSERT_TRUE(listener.WaitForCount(1));
    // While the loop is held in the handler, three more arrive and a publisher stalls the queue.
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(PushData(*receiver, callback->Identifier(), "stale"));
    ASSERT_TRUE(receiver->SetQueueState(qz_smq_ns::kQueueStalled));
    listener.Open();
    ASSERT_TRUE(WaitForLog(10118538));
    EXPECT_EQ(receiver->QueueState(), qz_smq_ns::kQueueOpen);
    ASSERT_TRUE(PushData(*receiver, callback->Identifier(), "after"));
    ASSERT_TRUE(listener.WaitForCount(2));
    EXPECT_EQ(listener.Texts(), (std::vector<std::string>{"first", "after"}));
    EXPECT_EQ(observer.Events(), (std::vector<std::string>{"disconnected", "connected"}));
    receiver->RemoveListener(&observer);
}

TEST_F(RecvReceiver, ADisconnectedQueueIsEmptiedAndItsListenersReinitialized) {
    auto receiver = MakeReceiver();
    EventObserver observer;
    receiver->AddListener(&observer);
    LoopThread loop(receiver);
    ASSERT_TRUE(receiver->SetQueueState(qz_smq_ns::kQueueHeld));
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    EXPECT_EQ(Logged(10118539), 0u);  // held: the loop waits for the daemon to finish
    ASSERT_TRUE(receiver->SetQueueState(qz_smq_ns::kQueueDisconnected));
    ASSERT_TRUE(WaitForLog(10118539));
    EXPECT_EQ(receiver->QueueState(), qz_smq_ns::kQueueOpen);
    EXPECT_EQ(observer.Events(), (std::vector<std::string>{"disconnected", "reinitialized", "connected"}));
    receiver->RemoveListener(&observer);
}

TEST_F(RecvReceiver, ControlMessagesReachTheListenersOnTheLoopThread) {
    auto receiver = MakeReceiver();
    EventObserver observer;
    receiver->AddListener(&observer);
    LoopThread loop(receiver);
    const std::string longName(200, 'p');
    ASSERT_TRUE(receiver->SendProxyAdvisory(longName.c_str(), 7, cQZMReceiver::kProxyConnected));
    ASSERT_TRUE(receiver->SendProxyAdvisory("px", 8, cQZMReceiver::kProxyDisconnected));
    ASSERT_TRUE(receiver->SendProxyAdvisory("px", 9, 3));  // no such kind: nothing
    ASSERT_TRUE(receiver->SendDaemonDisconnected());
    ASSERT_TRUE(observer.WaitForCount(3));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(observer.Events(), (std::vector<std::string>{"proxy up " + std::string(127, 'p') + " 7",
                                                           "proxy down px 8", "disconnected"}));
    EXPECT_EQ(Logged(10119880), 1u);
    receiver->RemoveListener(&observer);
}

TEST_F(RecvReceiver, ADaemonConnectedMessageRebuildsTheQueuesOnTheCurrentPool) {
    auto receiver = MakeReceiver();
    EventObserver observer;
    receiver->AddListener(&observer);
    LoopThread loop(receiver);
    const uint32_t before = receiver->QueueId();
    auto cookie = std::make_shared<qzm::client::cResetCookie>(qzm::ipc::cPoolManager::Instance()->GetPool());
    ASSERT_TRUE(receiver->SendDaemonConnected(cookie));
    cookie.reset();
    ASSERT_TRUE(observer.WaitForCount(1));
    EXPECT_TRUE(WaitForLog(10119879));
    EXPECT_NE(receiver->QueueId(), before);
    EXPECT_EQ(receiver->QueueState(), qz_smq_ns::kQueueOpen);
    EXPECT_EQ(observer.Events(), std::vector<std::string>{"reinitialized"});
    // The rebuilt queue delivers.
    RecordingListener listener;
    CallbackPtr callback = MakeCallback(&listener, receiver);
    ASSERT_TRUE(PushData(*receiver, callback->Identifier(), "new queue"));
    EXPECT_TRUE(listener.WaitForCount(1));
    receiver->RemoveListener(&observer);
}

// The listeners hear of a disconnect again at the reconnect when records reached them after
// the last notice (publishers still on the old pool deliver after the daemon went; what the
// move loses comes after them), and when the first notice never came; not otherwise.
TEST_F(RecvReceiver, AReconnectAfterRecordsSinceTheDisconnectNoticeTellsTheListenersAgain) {
    struct Case {
        const char* steps;  // r a record delivered, d the disconnect message, c the connect message
        std::vector<std::string> events;
    } cases[] = {
        {"rdc", {"disconnected", "reinitialized"}},
        {"rdrc", {"disconnected", "disconnected", "reinitialized"}},
        {"rdrrdc", {"disconnected", "disconnected", "reinitialized"}},
        {"rc", {"disconnected", "reinitialized"}},  // the first notice could not be posted
        {"c", {"reinitialized"}},
        {"rdrcrc", {"disconnected", "disconnected", "reinitialized", "disconnected", "reinitialized"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.steps);
        auto receiver = MakeReceiver();
        EventObserver observer;
        receiver->AddListener(&observer);
        RecordingListener listener;
        CallbackPtr callback = MakeCallback(&listener, receiver);
        LoopThread loop(receiver);
        size_t records = 0, events = 0;
        for (const char* step = c.steps; *step != '\0'; ++step) {
            if (*step == 'r') {
                ASSERT_TRUE(PushData(*receiver, callback->Identifier(), "r"));
                ASSERT_TRUE(listener.WaitForCount(++records));
                continue;
            }
            if (*step == 'd') {
                ASSERT_TRUE(receiver->SendDaemonDisconnected());
            } else {
                auto cookie = std::make_shared<qzm::client::cResetCookie>(qzm::ipc::cPoolManager::Instance()->GetPool());
                ASSERT_TRUE(receiver->SendDaemonConnected(cookie));
            }
            // A step is handled when its own event is in: the connect message's is its last.
            ASSERT_TRUE(qz_platform_testing::WaitUntil(
                [&] {
                    const auto e = observer.Events();
                    return e.size() > events && e.back() == (*step == 'd' ? "disconnected" : "reinitialized");
                },
                3000));
            events = observer.Events().size();
        }
        EXPECT_EQ(observer.Events(), c.events);
        loop.Stop();
        receiver->RemoveListener(&observer);
    }
}

// m0 is held in the handler while m1..m4 queue up; m0 is let go, then `between` runs, m5..m9
// queue up and all is let through: one caching period, everything delivered in order.
void RecvReceiver::ExpectOneCachingPeriod(const std::shared_ptr<cQZMReceiver>& receiver,
                                          const std::function<void()>& between) {
    RecordingListener listener;
    CallbackPtr callback = MakeCallback(&listener, receiver);
    listener.Gate();
    LoopThread loop(receiver);
    const GateOpener opener(&listener);  // a failed check must not leave the loop held
    ASSERT_TRUE(PushData(*receiver, callback->Identifier(), "m0"));
    ASSERT_TRUE(listener.WaitForCount(1));
    for (int i = 1; i <= 4; ++i) ASSERT_TRUE(PushData(*receiver, callback->Identifier(), "m" + std::to_string(i)));
    listener.Permit(1);
    ASSERT_TRUE(listener.WaitForCount(2));
    EXPECT_EQ(Logged(10118541), 0u);
    between();
    for (int i = 5; i <= 9; ++i) ASSERT_TRUE(PushData(*receiver, callback->Identifier(), "m" + std::to_string(i)));
    listener.Open();
    ASSERT_TRUE(listener.WaitForCount(10));
    EXPECT_TRUE(WaitForLog(10118542));
    EXPECT_EQ(Logged(10118541), 1u);
    std::vector<std::string> expected;
    for (int i = 0; i <= 9; ++i) expected.push_back("m" + std::to_string(i));
    EXPECT_EQ(listener.Texts(), expected);
    EXPECT_EQ(Logged(10118543), 0u);
}

// A depth equal to the switch does not cache; one more does.
TEST_F(RecvReceiver, AQueueOneDeeperThanTheSwitchIsCachedAndDeliveredInOrder) {
    ExpectOneCachingPeriod(MakeReceiver(4), [] {});
}

// The loop keeps the configured switch between messages: a configuration made current while
// it runs is taken from the next message on.
TEST_F(RecvReceiver, ASwitchConfiguredWhileTheLoopRunsIsTakenFromTheNextMessage) {
    auto setSwitch = [](int32_t value) {
        qzm::client::cQZMClientConfigHolder::Instance()->Change(
            [value](qzm::client::cQZMClientConfigInfo& config) { config.iReceiverCacheSwitch = value; });
    };
    setSwitch(1000);
    ExpectOneCachingPeriod(MakeReceiver(), [&] { setSwitch(2); });
}

// The fill that starts a caching period throws away what it cached and what was queued: that
// loss is logged as the caching thread logs its own.
TEST_F(RecvReceiver, ACacheFullDuringTheFillStallsTheQueueWithTheSlowConsumerLine) {
    auto receiver = MakeReceiver(4, 1);  // the cache has its first block only
    RecordingListener listener;
    CallbackPtr callback = MakeCallback(&listener, receiver);
    listener.Gate();
    LoopThread loop(receiver);
    const GateOpener opener(&listener);  // a failed check must not leave the loop held
    ASSERT_TRUE(PushData(*receiver, callback->Identifier(), "first"));
    ASSERT_TRUE(listener.WaitForCount(1));
    ASSERT_EQ(PushCopies(*receiver, callback->Identifier(), "flood", 1000), 1000u);
    const uint32_t qid = receiver->QueueId();
    listener.Open();
    ASSERT_TRUE(WaitForLog(10118538));  // the stall was handled
    EXPECT_EQ(listener.Count(), 1u);    // nothing cached or queued was delivered
    ASSERT_EQ(Logged(10118543), 1u);
    EXPECT_EQ(Logged(10118541), 0u);  // no caching period was started
    for (const LogCapture::Line& line : m_lines) {
        if (line.id != 10118543) continue;
        EXPECT_EQ(line.severity, 0);
        char prefix[96];
        std::snprintf(prefix, sizeof prefix,
                      "Receiver in caching mode became slow consumer; dropping data: QID=0x%x WrBytes=", qid);
        EXPECT_EQ(line.text.rfind(prefix, 0), 0u) << line.text;
        EXPECT_NE(line.text.find(" CacheLimit=1"), std::string::npos) << line.text;
    }
    EXPECT_FALSE(receiver->IsSlowConsumer());
    ASSERT_TRUE(PushData(*receiver, callback->Identifier(), "after"));
    ASSERT_TRUE(listener.WaitForCount(2));
    EXPECT_EQ(listener.Texts().back(), "after");
}

TEST_F(RecvReceiver, ACacheFullOnTheCachingThreadMakesASlowConsumer) {
    auto receiver = MakeReceiver(4, 1);
    RecordingListener listener;
    CallbackPtr callback = MakeCallback(&listener, receiver);
    listener.Gate();
    LoopThread loop(receiver);
    const GateOpener opener(&listener);  // a failed check must not leave the loop held
    ASSERT_TRUE(PushData(*receiver, callback->Identifier(), "first"));
    ASSERT_TRUE(listener.WaitForCount(1));
    ASSERT_EQ(PushCopies(*receiver, callback->Identifier(), "cached", 5), 5u);
    listener.Permit(1);
    // The loop now delivers from the cache and is held again on the first cached message while
    // the caching thread takes the flood off the queue until the cache is full.
    ASSERT_TRUE(listener.WaitForCount(2));
    EXPECT_TRUE(WaitForLog(10118541));
    // Pushes stop being accepted once the caching thread stalled the queue.
    EXPECT_GT(PushCopies(*receiver, callback->Identifier(), "flood", 1000), 600u);
    EXPECT_TRUE(WaitForLog(10118543));
    EXPECT_TRUE(receiver->IsSlowConsumer());
    listener.Open();
    ASSERT_TRUE(WaitForLog(10118538));
    EXPECT_FALSE(receiver->IsSlowConsumer());
    const auto texts = listener.Texts();
    for (const std::string& t : texts) EXPECT_NE(t, "flood");
}

// Every way a slow consumer loses messages: the cache refused during the loop's own fill, the
// caching thread's cache refused, a publisher found the queue full (and then stalled). Each
// message handed to the receiver is either delivered or reaches the listener as a dropped-data
// notice; the listeners hear of a disconnect and a connect, and no daemon event is logged.
TEST_F(RecvReceiver, EveryMessageASlowConsumerLosesReachesItsListenerAsADroppedNotice) {
    struct Case {
        const char* name;
        uint32_t cacheSwitch, cutoff;
        // With the listener held on its first message: hands messages to the receiver and lets
        // the listener go; how many it handed.
        std::function<size_t(cQZMReceiver&, RecordingListener&, cCallback&)> drive;
    };
    const Case cases[] = {
        {"the fill's cut", 4, 1,
         [](cQZMReceiver& r, RecordingListener& l, cCallback& c) {
             const size_t n = PushCopies(r, c.Identifier(), "flood", 1000);
             l.Open();
             return n;
         }},
        {"the caching thread's cut", 4, 1,
         [](cQZMReceiver& r, RecordingListener& l, cCallback& c) {
             size_t n = PushCopies(r, c.Identifier(), "cached", 5);
             l.Permit(1);
             // The second message comes from the cache: the caching thread runs.
             EXPECT_TRUE(l.WaitForCount(2));
             n += PushCopies(r, c.Identifier(), "flood", 1000);
             EXPECT_TRUE(qz_platform_testing::WaitUntil([&] { return r.IsSlowConsumer(); }, 3000));
             l.Open();
             return n;
         }},
        {"a publisher's full queue", cReceiver::kDefaultCacheSwitch, cReceiver::kDefaultCacheCutoff,
         [](cQZMReceiver& r, RecordingListener& l, cCallback& c) {
             const qz_smq_ns::MMSharedPoolPtr& pool = r.Pool()->Pool();
             qz_smq_ns::QueueEntry* queue = pool->FindQueue(r.QueueId(), nullptr, 0);
             EXPECT_NE(queue, nullptr);
             if (queue != nullptr) std::atomic_ref<uint32_t>(queue->limit).store(10);
             qz_smq_ns::RecordRef ref{0, 0, qz_smq_ns::kNoIndex};
             EXPECT_TRUE(c.CopyDestination(&ref));
             qzm::daemon::RecordRefs refs(pool.get());
             auto* d = reinterpret_cast<qzm::daemon::ListenerDestination*>(
                 refs.Open(ref, qzm::daemon::kListenerDestinationKind));
             size_t n = 0;
             for (; d != nullptr && n < 50; ++n) {
                 qz_smq_ns::PoolSlotHandle m;
                 if (!MakeData(pool, 0, "published", &m)) break;
                 qzm::daemon::PushToDestination(pool, *d, &m);
             }
             refs.Release(&ref);
             l.Open();
             return n;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_lines.clear();
        m_log.Take();
        auto receiver = MakeReceiver(c.cacheSwitch, c.cutoff);
        RecordingListener listener;
        receiver->AddListener(&listener);
        CallbackPtr callback = MakeCallback(&listener, receiver);
        listener.Gate();
        {
            LoopThread loop(receiver);
            const GateOpener opener(&listener);
            ASSERT_TRUE(PushData(*receiver, callback->Identifier(), "first"));
            ASSERT_TRUE(listener.WaitForCount(1));
            const size_t handed = c.drive(*receiver, listener, *callback);
            ASSERT_GT(handed, 0u);
            ASSERT_TRUE(WaitForLog(10118538));  // the stall was handled
            ASSERT_TRUE(PushData(*receiver, callback->Identifier(), "after"));
            ASSERT_TRUE(qz_platform_testing::WaitUntil(
                [&] {
                    const std::vector<std::string> texts = listener.Texts();
                    return !texts.empty() && texts.back() == "after";
                },
                3000));
            const size_t delivered = listener.Count() - 2;  // of the handed ones
            EXPECT_GT(listener.dropped.load(), 0);
            EXPECT_EQ(static_cast<size_t>(listener.dropped.load()) + delivered, handed);
            EXPECT_EQ(listener.disconnected.load(), 1);
            EXPECT_EQ(listener.connected.load(), 1);
            EXPECT_EQ(Logged(10119879), 0u);  // "... reinitializing due to daemon reconnect."
            EXPECT_EQ(Logged(10119880), 0u);  // "... notified of daemon disconnect."
            ASSERT_EQ(Logged(10118545), 1u);
            for (const LogCapture::Line& line : m_lines) {
                if (line.id != 10118545) continue;
                EXPECT_NE(line.text.find(" lost " + std::to_string(listener.dropped.load()) + " message(s)"),
                          std::string::npos)
                    << line.text;
            }
        }
        receiver->RemoveListener(&listener);
    }
}

TEST_F(RecvReceiver, StopListeningOfASubscriptionWhoseRenewalFailedClosesTheListener) {
    // The manager queue accepts the first subscribe (sent without an answer) and then refuses.
    ASSERT_TRUE(m_subMgr.SetState(qz_smq_ns::kQueueOpen));
    std::atomic_ref<uint32_t>(m_subMgr.Entry()->limit).store(100);
    qzm::client::cSubscriptionManagerProxy::Instance()->Init();
    auto receiver = MakeReceiver();
    RecordingListener listener;
    qzm::message::cSubject subject("A.B", 3);
    ASSERT_NE(listener.Start(receiver, &subject, true, false, 0, 0), nullptr);
    ASSERT_TRUE(m_subMgr.SetState(qz_smq_ns::kQueueNamed));
    listener.Resubscribe();
    EXPECT_EQ(Logged(10118505), 1u);
    EXPECT_EQ(listener.connected.load(), 1);
    EXPECT_TRUE(listener.StopListening());
    EXPECT_EQ(listener.closed.load(), 1);
    EXPECT_EQ(listener.PendingStops(), 0);
    EXPECT_EQ(listener.SubscriptionCount(), 0u);
}

TEST_F(RecvReceiver, StopListeningWithNothingToStopClosesAtOnce) {
    RecordingListener listener;
    EXPECT_TRUE(listener.StopListening());
    EXPECT_EQ(listener.closed.load(), 1);
}

TEST_F(RecvReceiver, ASelfDeletingListenerWhoseStopCompletesAtOnceIsNotTouchedAfterItsClose) {
    // A listener that deletes itself when closed, like the facade's self-deleting callbacks.
    class SelfDeletingListener : public qzm::client::cListenerBase {
    public:
        explicit SelfDeletingListener(std::atomic<int>& closed) : m_closed(closed) {}
        void onData(qzm::client::cSubscriber*, qz_smq_ns::PoolSlotHandle&) override {}
        void onClose() override {
            ++m_closed;
            delete this;
        }

    private:
        std::atomic<int>& m_closed;
    };
    ASSERT_TRUE(m_subMgr.SetState(qz_smq_ns::kQueueOpen));
    std::atomic_ref<uint32_t>(m_subMgr.Entry()->limit).store(100);
    qzm::client::cSubscriptionManagerProxy::Instance()->Init();
    auto receiver = MakeReceiver();
    std::atomic<int> closed{0};
    auto* listener = new SelfDeletingListener(closed);
    qzm::message::cSubject subject("S.D", 3);
    ASSERT_NE(listener->Start(receiver, &subject, true, false, 0, 0), nullptr);
    // The receive loop ran and ended: the stop's completion cannot be queued and runs at once.
    { LoopThread loop(receiver); }
    EXPECT_TRUE(listener->StopListening());
    EXPECT_EQ(closed.load(), 1);
}

TEST_F(RecvReceiver, StopMakesTheLoopReturnAndLaterPostsAreRefused) {
    auto receiver = MakeReceiver();
    {
        LoopThread loop(receiver);
        EXPECT_TRUE(receiver->IsReaderAlive());
        EXPECT_FALSE(receiver->IsLoopThread());
    }
    EXPECT_FALSE(receiver->IsReaderAlive());
    qz_smq_ns::PoolSlotHandle message;
    ASSERT_TRUE(MakeData(receiver->Pool()->Pool(), 1, "x", &message));
    EXPECT_FALSE(receiver->TryPushRequestWhileReaderAlive(&message));
    EXPECT_TRUE(message.IsValid());
}

// Right after a message the loop looks at its empty queue before it sleeps, and nobody wakes a
// loop that does not sleep: a stop that comes meanwhile must still end it, however long its wait.
// Each round stops a little later after the message.
TEST_F(RecvReceiver, AStopRightAfterAMessageEndsTheLoopWhateverItsWait) {
    for (int round = 0; round < 20; ++round) {
        auto receiver = MakeReceiver();
        receiver->SetReceiveTimeoutMs(600000);
        RecordingListener listener;
        CallbackPtr callback = MakeCallback(&listener, receiver);
        LoopThread loop(receiver);
        ASSERT_TRUE(PushData(*receiver, callback->Identifier(), "m"));
        while (listener.Count() == 0) std::this_thread::yield();
        const auto stopAt = std::chrono::steady_clock::now() + std::chrono::microseconds(round * 3);
        while (std::chrono::steady_clock::now() < stopAt) {
        }
        receiver->Stop();
        EXPECT_TRUE(qz_platform_testing::WaitUntil([&] { return !receiver->IsReaderAlive(); }, 20000))
            << "round " << round << ": the loop still waits after the stop";
        loop.Stop();
    }
}

TEST_F(RecvReceiver, AStoppedSubscriptionThatStaysReferencedIsRetriedAndGivenUp) {
    // Nobody reads the manager queue: the requests waiting there keep the listener destination
    // referenced, so the subscription can never be destroyed.
    ASSERT_TRUE(m_subMgr.SetState(qz_smq_ns::kQueueOpen));
    std::atomic_ref<uint32_t>(m_subMgr.Entry()->limit).store(100);
    qzm::client::cSubscriptionManagerProxy::Instance()->Init();
    ASSERT_TRUE(qzm::util::cTimerManager::Instance()->Start());
    auto receiver = MakeReceiver();
    RecordingListener listener;
    LoopThread loop(receiver);
    qzm::message::cSubject subject("T.Z", 4);
    ASSERT_NE(listener.Start(receiver, &subject, true, false, 0, 0), nullptr);
    EXPECT_TRUE(listener.StopListening());
    ASSERT_TRUE(qz_platform_testing::WaitUntil([&] { return listener.closed.load() == 1; }, 3000));
    // Five ticks of 100 ms, then one report.
    EXPECT_EQ(Logged(10118587), 0u);
    ASSERT_TRUE(WaitForLog(10118587, 1, 3000));
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    EXPECT_EQ(Logged(10118587), 1u);
    EXPECT_EQ(Logged(10118586), 0u);
}

TEST_F(RecvReceiver, ADroppedDataNoticeClearsTheMarkTellsTheListenerAndIsRecycled) {
    auto receiver = MakeReceiver();
    RecordingListener listener;
    CallbackPtr callback = MakeCallback(&listener, receiver);
    std::shared_ptr<qzm::ipc::cQZMPool> pool = receiver->Pool();
    qzm::daemon::RecordRefs refs(pool->Pool().get());
    qz_smq_ns::RecordRef destination{0, 0, qz_smq_ns::kNoIndex};
    ASSERT_TRUE(callback->CopyDestination(&destination));
    auto* d = refs.Open<qzm::daemon::ListenerDestination>(destination, qzm::daemon::kListenerDestinationKind);
    ASSERT_NE(d, nullptr);
    d->droppedMark = 1;
    LoopThread loop(receiver);
    qzm::ipc::cPoolAllocator& notices = pool->Allocator(21);
    qz_smq_ns::PoolSlotHandle notice;
    ASSERT_TRUE(notices.Allocate(&notice, 100));
    const uint32_t spare = notices.Depth();
    const int64_t id = callback->Identifier();
    std::memcpy(notice.Payload(), &id, sizeof id);
    ASSERT_EQ(receiver->PostToQueue(&notice), 0);
    ASSERT_TRUE(qz_platform_testing::WaitUntil([&] { return listener.dropped.load() == 1; }, 3000));
    EXPECT_EQ(d->droppedMark, 0u);
    EXPECT_TRUE(qz_platform_testing::WaitUntil([&] { return notices.Depth() == spare + 1; }, 1000));
    refs.Release(&destination);
}

// A receiver that notes how many messages were delivered at each end of a batch.
class BatchReceiver : public cQZMReceiver {
public:
    BatchReceiver(RecordingListener* listener) : m_listener(listener) {}
    void OnEndOfBatch() override {
        std::lock_guard<std::mutex> g(m_lock);
        ends.push_back(m_listener->Count());
    }
    std::vector<size_t> Ends() {
        std::lock_guard<std::mutex> g(m_lock);
        return ends;
    }

private:
    RecordingListener* m_listener;
    std::mutex m_lock;
    std::vector<size_t> ends;
};

TEST_F(RecvReceiver, WithTheEndOfBatchFlagTheHookFollowsEveryBatchAndAnEmptyPop) {
    qzm::client::cQZMClientConfigHolder::Instance()->Change(
        [](qzm::client::cQZMClientConfigInfo& config) { config.iMaxDataEnd = 3; });
    RecordingListener listener;
    auto receiver = std::make_shared<BatchReceiver>(&listener);
    receiver->SetReceiveTimeoutMs(kWaitMs);
    receiver->SetEndOfBatch(true);
    CallbackPtr callback = MakeCallback(&listener, receiver);
    ASSERT_TRUE(receiver->SetQueueState(qz_smq_ns::kQueueOpen));
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(PushData(*receiver, callback->Identifier(), "b" + std::to_string(i)));
    LoopThread loop(receiver);
    ASSERT_TRUE(listener.WaitForCount(5));
    ASSERT_TRUE(qz_platform_testing::WaitUntil([&] { return receiver->Ends().size() >= 2; }, 3000));
    const auto ends = receiver->Ends();
    EXPECT_EQ(ends[0], 3u);
    EXPECT_EQ(ends[1], 5u);
}

TEST_F(RecvReceiver, AnUnsubscribeMeetingAFullManagerQueueRetriesAndKeepsTheSubscription) {
    ASSERT_TRUE(m_subMgr.SetState(qz_smq_ns::kQueueOpen));
    std::atomic_ref<uint32_t>(m_subMgr.Entry()->limit).store(100);
    qzm::client::cSubscriptionManagerProxy::Instance()->Init();
    auto receiver = MakeReceiver();
    RecordingListener listener;
    qzm::message::cSubject subject("T.F", 4);
    ASSERT_NE(listener.Start(receiver, &subject, true, false, 0, 0), nullptr);
    const uint32_t pushes = static_cast<uint32_t>(m_subMgr.Entry()->pushCount);
    std::atomic_ref<uint32_t>(m_subMgr.Entry()->limit).store(m_subMgr.Depth());  // full from now on
    EXPECT_FALSE(listener.StopListening());
    EXPECT_EQ(Logged(10118582), 1u);  // the retry is announced once
    EXPECT_EQ(Logged(10118583), 1u);
    EXPECT_EQ(static_cast<uint32_t>(m_subMgr.Entry()->pushCount), pushes);
    EXPECT_EQ(listener.SubscriptionCount(), 1u);
    EXPECT_EQ(listener.PendingStops(), 0);
    EXPECT_EQ(listener.closed.load(), 0);
    // Room again: the next stop goes through.
    std::atomic_ref<uint32_t>(m_subMgr.Entry()->limit).store(100);
    EXPECT_TRUE(listener.StopListening());
    EXPECT_EQ(static_cast<uint32_t>(m_subMgr.Entry()->pushCount), pushes + 1);
    // Without a running loop the completion waits in the request queue; stopping runs it.
    EXPECT_EQ(listener.closed.load(), 0);
    EXPECT_FALSE(receiver->Stop());
    EXPECT_EQ(listener.closed.load(), 1);
}

TEST_F(RecvReceiver, TheCacheCopiesDataMessagesGivesTheirBuffersBackAndRebuildsThemInOrder) {
    const qz_smq_ns::MMSharedPoolPtr& pool = qzm::ipc::cPoolManager::Instance()->GetPool()->Pool();
    auto freeBuffers = [&] {
        return qz_smq_ns::ListCount(std::atomic_ref<uint64_t>(pool->Header()->freeBuffers.word).load());
    };
    qzm::message::cSMQRollingStore cache(pool, cReceiver::kDefaultCacheCutoff);
    const uint32_t before = freeBuffers();
    qz_smq_ns::PoolSlotHandle a, b, bAgain;
    ASSERT_TRUE(MakeData(pool, 11, "alpha", &a));
    ASSERT_TRUE(MakeData(pool, 12, "beta", &b));
    ASSERT_TRUE(b.Duplicate(&bAgain, 100));
    ASSERT_TRUE(bAgain.SetRoutingWords(13, 0));
    ASSERT_TRUE(cache.Add(&a));
    ASSERT_TRUE(cache.Add(&b));
    ASSERT_TRUE(cache.Add(&bAgain));  // the same buffer for another callback: kept, not copied
    EXPECT_FALSE(a.IsValid());
    // alpha's buffer went back to the pool; beta's is still held by its second message.
    EXPECT_EQ(freeBuffers(), before - 1);
    const auto written = cache.Snapshot();
    EXPECT_EQ(written.WrPckts, 3u);
    EXPECT_EQ(written.DupPush, 1u);
    EXPECT_GT(written.WrBytes, 0u);
    struct Expected {
        const char* text;
        uint32_t routing;
    } expected[] = {{"alpha", 11}, {"beta", 12}, {"beta", 13}};
    for (const Expected& e : expected) {
        qz_smq_ns::PoolSlotHandle m;
        ASSERT_EQ(cache.TakeNext(&m), Take::kMessage);
        EXPECT_EQ(TextOf(m), e.text);
        EXPECT_EQ(m.Entry()->word2, e.routing);
        EXPECT_EQ(m.Header()->typeWord, cReceiver::kDataType);
    }
    qz_smq_ns::PoolSlotHandle none;
    EXPECT_EQ(cache.TakeNext(&none), Take::kEmpty);
    EXPECT_EQ(cache.Snapshot().RdPckts, 3u);
    EXPECT_EQ(cache.Snapshot().RdBytes, written.WrBytes);
    cache.Reset();
    EXPECT_EQ(freeBuffers(), before);
}

}  // namespace

namespace {

std::string Pattern(size_t n) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + i % 23);
    return s;
}

// Every free buffer of the pool, held until the holder goes.
std::vector<qz_smq_ns::PoolSlotHandle> TakeAllBuffers(const qz_smq_ns::MMSharedPoolPtr& pool) {
    std::vector<qz_smq_ns::PoolSlotHandle> held;
    for (;;) {
        qz_smq_ns::PoolSlotHandle h;
        if (!pool->AllocateSlot(&h, 0)) return held;
        held.push_back(std::move(h));
    }
}

TEST_F(RecvReceiver, TheCacheCopiesAChainedMessageAndRebuildsItWhenABufferIsFree) {
    const qz_smq_ns::MMSharedPoolPtr& pool = qzm::ipc::cPoolManager::Instance()->GetPool()->Pool();
    qzm::message::cSMQRollingStore cache(pool, cReceiver::kDefaultCacheCutoff);
    const std::string payload = Pattern(3000);
    qz_smq_ns::PoolSlotHandle before, chained, after;
    ASSERT_TRUE(MakeData(pool, 1, "before", &before));
    ASSERT_TRUE(MakeChainedData(pool, 2, payload, &chained));
    ASSERT_EQ(reinterpret_cast<const qz_smq_ns::BufferHeader*>(chained.Buffer())->hasNext, 1);
    ASSERT_TRUE(MakeData(pool, 3, "after", &after));
    for (qz_smq_ns::PoolSlotHandle* m : {&before, &chained, &after}) ASSERT_TRUE(cache.Add(m));
    qz_smq_ns::PoolSlotHandle m;
    ASSERT_EQ(cache.TakeNext(&m), Take::kMessage);
    EXPECT_EQ(TextOf(m), "before");
    m.Release();
    {
        // No buffer to rebuild it in: it stays the oldest message.
        auto held = TakeAllBuffers(pool);
        EXPECT_EQ(cache.TakeNext(&m), Take::kNoBuffer);
        EXPECT_EQ(cache.TakeNext(&m), Take::kNoBuffer);
        EXPECT_FALSE(m.IsValid());
    }
    ASSERT_EQ(cache.TakeNext(&m), Take::kMessage);
    EXPECT_EQ(m.Entry()->word2, 2u);
    EXPECT_EQ(PayloadOf(m), payload);
    m.Release();
    ASSERT_EQ(cache.TakeNext(&m), Take::kMessage);
    EXPECT_EQ(TextOf(m), "after");
    m.Release();
    EXPECT_EQ(cache.TakeNext(&m), Take::kEmpty);
    const auto counters = cache.Snapshot();
    EXPECT_EQ(counters.RdPckts, 3u);
    EXPECT_EQ(counters.RdBytes, counters.WrBytes);
}

// A copied message takes the bytes it uses: its option block, the collector's head and the
// stamps it holds, and its bytes from the transport header on; rebuilt, it reads as it did
// (header, subject, payload, stamps), chained or not.
TEST_F(RecvReceiver, TheCacheKeepsOnlyTheBytesAMessageUsesAndRebuildsThemAsTheyWere) {
    const qz_smq_ns::MMSharedPoolPtr& pool = qzm::ipc::cPoolManager::Instance()->GetPool()->Pool();
    const uint32_t room = pool->UsableBufferSize();
    struct Case {
        const char* name;
        std::string payload;
        uint32_t stamps;
    } cases[] = {{"short", "a few bytes", 0}, {"stamped", "stamped", 3}, {"chained", Pattern(3000), 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        qzm::message::cSMQRollingStore cache(pool, cReceiver::kDefaultCacheCutoff);
        qz_smq_ns::PoolSlotHandle m;
        ASSERT_TRUE(c.payload.size() > 100 ? MakeChainedData(pool, 7, c.payload, &m)
                                           : MakeData(pool, 7, c.payload, &m));
        for (uint32_t i = 0; i < c.stamps; ++i) ASSERT_TRUE(qzm::message::AddTimingStamp(m.Buffer(), room, 60 + i, 1000 + i));
        const auto* o = qzm::message::OptionBlockOf(m.Buffer());
        const std::vector<uint8_t> header(qzm::message::OptionBytes(m.Buffer()),
                                          qzm::message::OptionBytes(m.Buffer()) + o->payloadOffset);
        // What the message's buffer holds, before the cache gives it back to the pool.
        const uint32_t used = o->currentLength, transport = o->transportHeaderOffset, payloadAt = o->payloadOffset;
        const std::string payload = PayloadOf(m);
        const auto stamps = qzm::message::ReadTimingStamps(m.Buffer(), room);
        ASSERT_EQ(stamps.size(), c.stamps);
        ASSERT_TRUE(cache.Add(&m));
        // The first buffer took its used stretches only.
        const uint32_t firstBytes = 156 + 16 * c.stamps + (used - transport);
        if (c.payload.size() <= 100) {
            EXPECT_EQ(cache.Snapshot().WrBytes, firstBytes);
        } else {
            EXPECT_GT(cache.Snapshot().WrBytes, firstBytes);
        }
        qz_smq_ns::PoolSlotHandle back;
        ASSERT_EQ(cache.TakeNext(&back), Take::kMessage);
        const auto* b = qzm::message::OptionBlockOf(back.Buffer());
        EXPECT_EQ(b->currentLength, used);
        // The option block, the collector's head and stamps, and the header from the transport
        // header to the payload.
        const uint8_t* got = qzm::message::OptionBytes(back.Buffer());
        EXPECT_EQ(0, std::memcmp(got, header.data(), 156 + 16 * c.stamps));
        EXPECT_EQ(0, std::memcmp(got + transport, header.data() + transport, payloadAt - transport));
        EXPECT_EQ(PayloadOf(back), payload);
        const auto rebuilt = qzm::message::ReadTimingStamps(back.Buffer(), room);
        ASSERT_EQ(rebuilt.size(), stamps.size());
        for (size_t i = 0; i < stamps.size(); ++i) {
            EXPECT_EQ(rebuilt[i].code, stamps[i].code);
            EXPECT_EQ(rebuilt[i].tick, stamps[i].tick);
        }
        EXPECT_EQ(cache.Snapshot().RdBytes, cache.Snapshot().WrBytes);
    }
}

// A listener that runs a hook after recording a message, on the loop thread.
class HookedListener : public RecordingListener {
public:
    void onData(qzm::client::cSubscriber* subscription, qz_smq_ns::PoolSlotHandle& message) override {
        {
            std::lock_guard<std::mutex> g(m_payloadLock);
            m_payloads.push_back(PayloadOf(message));
        }
        if (hook) hook(message);
        RecordingListener::onData(subscription, message);
    }
    std::vector<std::string> Payloads() {
        std::lock_guard<std::mutex> g(m_payloadLock);
        return m_payloads;
    }
    std::function<void(qz_smq_ns::PoolSlotHandle&)> hook;

private:
    std::mutex m_payloadLock;
    std::vector<std::string> m_payloads;
};

TEST_F(RecvReceiver, AChainedMessageCachedAmongOthersArrivesWholeAndInOrderAndOnlyWaitsForABuffer) {
    auto receiver = MakeReceiver(4);
    HookedListener listener;
    CallbackPtr callback = MakeCallback(&listener, receiver);
    const std::string payload = Pattern(3000);
    // While the long message is handled, the pool's free buffers are taken away (and the message
    // itself kept): the next cached message has no buffer to be rebuilt in.
    std::vector<qz_smq_ns::PoolSlotHandle> held;
    std::mutex heldLock;
    qz_smq_ns::PoolSlotHandle kept;
    listener.hook = [&](qz_smq_ns::PoolSlotHandle& message) {
        if (PayloadOf(message) != payload) return;
        ASSERT_TRUE(message.Duplicate(&kept, 100));
        std::lock_guard<std::mutex> g(heldLock);
        held = TakeAllBuffers(message.Pool());
    };
    listener.Gate();
    LoopThread loop(receiver);
    const GateOpener opener(&listener);
    const uint64_t id = callback->Identifier();
    ASSERT_TRUE(PushData(*receiver, id, "m0"));
    ASSERT_TRUE(listener.WaitForCount(1));
    ASSERT_TRUE(PushData(*receiver, id, "m1"));
    qz_smq_ns::PoolSlotHandle chained;
    ASSERT_TRUE(MakeChainedData(receiver->Pool()->Pool(), static_cast<int64_t>(id), payload, &chained));
    ASSERT_EQ(receiver->PostToQueue(&chained), 0);
    for (int i = 3; i <= 6; ++i) ASSERT_TRUE(PushData(*receiver, id, "m" + std::to_string(i)));
    listener.Open();
    ASSERT_TRUE(listener.WaitForCount(3));
    // The message after the long one waits for a buffer; nothing is dropped meanwhile.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(listener.Texts().size(), 3u);
    {
        std::lock_guard<std::mutex> g(heldLock);
        EXPECT_FALSE(held.empty());
        held.clear();
    }
    kept.Release();
    ASSERT_TRUE(listener.WaitForCount(7));
    EXPECT_TRUE(WaitForLog(10118541));
    const auto payloads = listener.Payloads();
    ASSERT_EQ(payloads.size(), 7u);
    EXPECT_EQ(payloads[2], payload);
    const std::vector<std::string> texts = listener.Texts();
    const std::vector<std::string> expected = {"m0", "m1", texts[2], "m3", "m4", "m5", "m6"};
    EXPECT_EQ(texts, expected);
    EXPECT_EQ(Logged(10118543), 0u);
}

}  // namespace
