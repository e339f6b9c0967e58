// Timer ticks as execution requests: posting, skipping, cancelling from every side.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <vector>
#include <thread>

#include "LogCapture.h"
#include "client_ClientPoolSupport.h"
#include "coreutils/osabstraction/SysThread.h"
#include "messaging/api/IPCTimer.h"

using namespace qzm::ipc;
using qz_smq_ns::PoolSlotHandle;

namespace {

constexpr int32_t kHour = 3600000;  // long enough that the timer thread never fires in a test

// A timer whose ticks go to a queue that the test reads; the reading thread is its target.
class QueueTickTimer : public cIPCTimer {
public:
    ~QueueTickTimer() override { Cancel(); }
    void Tick() {
        ++ticks;
        if (onTick) onTick();
    }
    bool Move() { return MoveCallable(cPoolManager::Instance()->GetExecutionRequestManager()); }
    bool CreateFor(qz_smq_ns::QueueWriter* writer) {
        m_writer = writer;
        return Create(cCallableWithNoArg<QueueTickTimer, &QueueTickTimer::Tick>(this));
    }
    void SetTargetThread() { m_target.store(qz_coreutils_ns::SysGetCurrentThreadId()); }

    std::atomic<int> ticks{0};
    std::function<void()> onTick;

protected:
    bool PostRequest(PoolSlotHandle* request) override {
        return m_writer != nullptr && PostExecutionRequest(*m_writer, request) == 0;
    }
    bool OnTargetThread() const override { return m_target.load() == qz_coreutils_ns::SysGetCurrentThreadId(); }

private:
    qz_smq_ns::QueueWriter* m_writer = nullptr;
    std::atomic<uint32_t> m_target{0};
};

class IPCTimer : public ClientPoolTest {
protected:
    IPCTimer() : ClientPoolTest("apitimer") {}
    void SetUp() override {
        ClientPoolTest::SetUp();
        m_client = cPoolManager::Instance()->GetPool()->Pool();
        ASSERT_TRUE(m_queue.Create(m_client, "receiver", qz_smq_ns::kQueueOpen, 100));
        ASSERT_TRUE(m_timer.CreateFor(&m_queue));
    }
    void TearDown() override {
        m_timer.Cancel();
        Drain();
        ClientPoolTest::TearDown();
    }
    // Runs what the queue holds, as the receive loop does; the number of callables run.
    int Drain() {
        m_timer.SetTargetThread();
        int ran = 0;
        PoolSlotHandle popped;
        while (qz_smq_ns::QueueReader::Pop(m_client, m_queue.Entry(), &popped)) {
            ran += ExecuteRequestIfCurrent(popped, *cPoolManager::Instance()->Callables()) ? 1 : 0;
            cPoolManager::Instance()->GetExecutionRequestManager()->ReleaseExecutionRequestSlot(&popped);
        }
        return ran;
    }

    qz_smq_ns::MMSharedPoolPtr m_client;
    qz_smq_ns::QueueWriter m_queue;
    QueueTickTimer m_timer;
};

TEST_F(IPCTimer, ExpiriesBeforeTheRunLeaveOneRequest) {
    ASSERT_TRUE(m_timer.Reset(kHour, true));
    EXPECT_TRUE(m_timer.IsScheduled());
    EXPECT_TRUE(m_timer.OnExpiry());
    EXPECT_TRUE(m_timer.OnExpiry());
    EXPECT_EQ(Drain(), 1);
    EXPECT_TRUE(m_timer.OnExpiry());
    EXPECT_EQ(Drain(), 1);
    EXPECT_EQ(m_timer.ticks.load(), 2);
}

TEST_F(IPCTimer, TickWhileTheCallbackRunsIsSkipped) {
    m_timer.onTick = [&] {
        EXPECT_TRUE(m_timer.IsSlowTimerCallback(false));
        m_timer.OnExpiry();  // the timer thread expires meanwhile
    };
    ASSERT_TRUE(m_timer.Reset(kHour, true));
    m_timer.OnExpiry();
    EXPECT_EQ(Drain(), 1);
    EXPECT_EQ(Drain(), 0);
    EXPECT_FALSE(m_timer.IsSlowTimerCallback(false));
    m_timer.OnExpiry();
    EXPECT_EQ(Drain(), 1);
}

// A tick skipped while the callback still runs is logged, at trace level 2 only, with what the
// timer was last set with: its interval, or the date and time of an alarm clock.
TEST_F(IPCTimer, SkippedTickIsLoggedWithTheIntervalOrTheScheduledTime) {
    const qz_coreutils_ns::QZDate date(31, 12, 2098);
    const qz_coreutils_ns::QZTime time(23, 59, 58, 250);  // far enough that the timer thread never fires
    const struct {
        const char* name;
        std::function<bool()> arm;
        uint32_t id;
        std::string text;
    } cases[] = {
        {"interval", [&] { return m_timer.Reset(kHour, true); }, 10118603,
         "cIPCTimer with interval=3600000 ms is attempting to schedule a timer callback while previous callback still "
         "active; skipping it this time."},
        {"alarm clock", [&] { return m_timer.ResetAt(date, time); }, 10118622,
         "cIPCTimer is attempting to schedule a timer callback at 31.12.2098 23:59:58.250 while previous callback "
         "still active; skipping it this time."},
    };
    qzm::sys::QZM_Log_Msg* gate = qzm::sys::QZM_Log_Msg::Instance();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const uint8_t level : {1, 2}) {  // trace bit off, then on
            ASSERT_TRUE(gate->SetTracingLevel(level));
            LogCapture capture;
            m_timer.onTick = [&] {
                EXPECT_TRUE(c.arm());
                m_timer.OnExpiry();  // the timer thread expires meanwhile
            };
            ASSERT_TRUE(c.arm());
            m_timer.OnExpiry();
            EXPECT_EQ(Drain(), 1);
            EXPECT_EQ(Drain(), 0);
            const auto lines = capture.Take();
            EXPECT_EQ(LogCapture::Count(lines, 10118603) + LogCapture::Count(lines, 10118622), level == 2 ? 1u : 0u);
            if (level == 2) {
                EXPECT_EQ(LogCapture::Texts(lines, c.id), std::vector<std::string>{c.text});
            }
            m_timer.onTick = nullptr;
            m_timer.Cancel();
        }
    }
    gate->SetTracingLevel(1);
}

TEST_F(IPCTimer, OneShotOfIntervalZeroPostsOnceAtOnce) {
    ASSERT_TRUE(m_timer.Reset(0, false));
    EXPECT_FALSE(m_timer.IsScheduled());
    EXPECT_EQ(Drain(), 1);
    m_timer.OnExpiry();
    EXPECT_EQ(Drain(), 0);
    // A one-shot fires once and can be started again.
    ASSERT_TRUE(m_timer.Reset(kHour, false));
    m_timer.OnExpiry();
    m_timer.OnExpiry();
    EXPECT_EQ(Drain(), 1);
    ASSERT_TRUE(m_timer.Reset(kHour, false));
    m_timer.OnExpiry();
    EXPECT_EQ(Drain(), 1);
}

TEST_F(IPCTimer, RepeatingTimerOfIntervalZeroNeverStarts) {
    EXPECT_FALSE(m_timer.Reset(0, true));
    EXPECT_FALSE(m_timer.IsScheduled());
    m_timer.OnExpiry();
    EXPECT_EQ(Drain(), 0);
}

TEST_F(IPCTimer, RequestsQueuedBeforeACancelAreStale) {
    ASSERT_TRUE(m_timer.Reset(kHour, true));
    m_timer.OnExpiry();
    EXPECT_TRUE(m_timer.Cancel());
    EXPECT_FALSE(m_timer.IsScheduled());
    m_timer.OnExpiry();
    EXPECT_EQ(Drain(), 0);
    // Re-armed, the timer runs again; the old request stays stale.
    m_timer.OnExpiry();
    ASSERT_TRUE(m_timer.Reset(kHour, true));
    EXPECT_EQ(Drain(), 0);
    m_timer.OnExpiry();
    EXPECT_EQ(Drain(), 1);
}

TEST_F(IPCTimer, CancelInsideItsOwnCallbackReturnsAtOnceAndNeverFiresAgain) {
    bool cancelled = false;
    m_timer.onTick = [&] {
        cancelled = m_timer.Cancel();  // waiting here for the busy count would never end
        m_timer.OnExpiry();
    };
    ASSERT_TRUE(m_timer.Reset(kHour, true));
    m_timer.OnExpiry();
    EXPECT_EQ(Drain(), 1);
    EXPECT_TRUE(cancelled);
    m_timer.OnExpiry();
    EXPECT_EQ(Drain(), 0);
    EXPECT_EQ(m_timer.ticks.load(), 1);
}

TEST_F(IPCTimer, CancelFromAnotherThreadWaitsForTheRunningCallback) {
    std::atomic<bool> release{false}, inCallback{false}, callbackDone{false}, cancelReturned{false};
    std::atomic<bool> doneBeforeReturn{false};
    m_timer.onTick = [&] {
        inCallback = true;
        while (!release.load()) std::this_thread::yield();
        callbackDone = true;
    };
    ASSERT_TRUE(m_timer.Reset(kHour, true));
    m_timer.OnExpiry();
    std::thread loop([&] { Drain(); });
    while (!inCallback.load()) std::this_thread::yield();
    std::thread canceller([&] {
        EXPECT_TRUE(m_timer.Cancel());
        doneBeforeReturn = callbackDone.load();
        cancelReturned = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(cancelReturned.load());
    release = true;
    canceller.join();
    loop.join();
    EXPECT_TRUE(doneBeforeReturn.load());
}

TEST_F(IPCTimer, CancelInTheCallbackWhileAnotherThreadCancelsDoesNotDeadlock) {
    std::atomic<bool> inCallback{false};
    std::thread other;
    bool cancelled = false;
    m_timer.onTick = [&] {
        inCallback = true;
        // The other thread disarms the timer, then waits for this callback.
        while (cPoolManager::Instance() && cCallableItem(m_timer.CallableHandle()).IsArmed()) std::this_thread::yield();
        cancelled = m_timer.Cancel();
        EXPECT_FALSE(m_timer.Reset(kHour, true));  // the other thread's cancel came last
    };
    ASSERT_TRUE(m_timer.Reset(kHour, true));
    m_timer.OnExpiry();
    std::thread loop([&] { Drain(); });
    while (!inCallback.load()) std::this_thread::yield();
    other = std::thread([&] { EXPECT_TRUE(m_timer.Cancel()); });
    loop.join();
    other.join();
    EXPECT_TRUE(cancelled);
    EXPECT_FALSE(m_timer.IsScheduled());
    EXPECT_FALSE(cCallableItem(m_timer.CallableHandle()).IsArmed());
}

TEST_F(IPCTimer, MovedCallableKeepsItsArmingAndLeavesOldRequestsStale) {
    ASSERT_TRUE(m_timer.Reset(kHour, true));
    m_timer.OnExpiry();
    ASSERT_TRUE(m_timer.Move());
    EXPECT_TRUE(cCallableItem(m_timer.CallableHandle()).IsArmed());
    EXPECT_EQ(Drain(), 0);  // the request made for the old callable
    m_timer.OnExpiry();
    EXPECT_EQ(Drain(), 1);
    m_timer.Cancel();
    ASSERT_TRUE(m_timer.Move());
    EXPECT_FALSE(cCallableItem(m_timer.CallableHandle()).IsArmed());
}

}  // namespace
