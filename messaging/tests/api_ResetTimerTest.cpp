// Rescheduling a stand-alone timer callback: the period rules, resets from inside the callback
// and from another thread while it runs, and the constructor that makes the timer.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

#include "client_ClientPoolSupport.h"
#include "messaging/QZMException.h"
#include "messaging/api/DOVmTimerCallbackBase.h"
#include "messaging/api/QZMTimer.h"
#include "messaging/client/QZMReceiver.h"

using namespace qz_stream_ns;

namespace {

constexpr int32_t kHour = 3600000;  // the timer thread never fires in a test; ticks are driven

// Counts its ticks; a tick can run an action (on the loop thread) and can be held until the
// test lets it go.
struct ResetTicker : DOVmTimerCallback {
    ResetTicker() = default;
    ResetTicker(DOVmSession& session, int32_t interval, bool repeat, bool start)
        : DOVmTimerCallback(session, interval, repeat, start) {}
    void HandleTimer(DOVmSession&, DOVmTimerHandle&) override {
        inside.store(true);
        while (hold.load()) std::this_thread::yield();
        if (action) action();
        ++ticks;
        inside.store(false);
    }
    std::atomic<int> ticks{0};
    std::atomic<bool> inside{false};
    std::atomic<bool> hold{false};
    std::function<void()> action;
};

class ResetTimer : public SessionPoolTest {
protected:
    ResetTimer() : SessionPoolTest("apireset") {}
    void TearDown() override {
        StopLoop();
        SessionPoolTest::TearDown();
    }
    void StartLoop() {
        m_loopSession = m_session;
        m_loop = std::thread([this] { m_loopSession.ProcessEvents(); });
    }
    void StopLoop() {
        if (!m_loop.joinable()) return;
        m_session.Stop();
        m_loop.join();
    }
    static bool WaitTicks(const ResetTicker& t, int n) {
        return qz_platform_testing::WaitUntil([&] { return t.ticks.load() >= n; }, 5000);
    }

    DOVmSession m_loopSession;
    std::thread m_loop;
};

TEST_F(ResetTimer, PeriodRules) {
    ResetTicker none;
    EXPECT_FALSE(none.ResetTimer(1000, true)) << "no timer";

    ResetTicker ticker;
    DOVmTimerHandle handle = ticker.CreateTimer(m_session, kHour, true, true);
    ASSERT_TRUE(handle.timer->IsScheduled());
    // Period 0 with repeat: refused, the timer stays as it was.
    EXPECT_FALSE(ticker.ResetTimer(0, true));
    EXPECT_TRUE(handle.timer->IsScheduled());
    EXPECT_EQ(handle.timer->Interval(), kHour);
    EXPECT_EQ(ticker.GetTimerHandle().repeat, 1);
    // A new period replaces the old one.
    EXPECT_TRUE(ticker.ResetTimer(2 * kHour, false));
    EXPECT_TRUE(handle.timer->IsScheduled());
    EXPECT_EQ(handle.timer->Interval(), 2 * kHour);
    EXPECT_EQ(ticker.GetTimerHandle().repeat, 0);

    StartLoop();
    // Period 0 without repeat, and a negative period (counted as 0): one tick at once each.
    EXPECT_TRUE(ticker.ResetTimer(0, false));
    ASSERT_TRUE(WaitTicks(ticker, 1));
    EXPECT_FALSE(handle.timer->IsScheduled());
    EXPECT_TRUE(ticker.ResetTimer(-20, false));
    ASSERT_TRUE(WaitTicks(ticker, 2));
    EXPECT_TRUE(ticker.ResetTimer(kHour, true));
    EXPECT_TRUE(handle.timer->IsScheduled());

    // Once the receiver is stopped the timer is not started again.
    StopLoop();
    EXPECT_FALSE(ticker.ResetTimer(kHour, true));
    EXPECT_FALSE(handle.timer->IsScheduled());
    EXPECT_EQ(ticker.ticks.load(), 2);
}

TEST_F(ResetTimer, ConstructorMakesTheTimer) {
    ResetTicker scheduled(m_session, kHour, true, true);
    ASSERT_TRUE(scheduled.GetTimerHandle().timer);
    EXPECT_TRUE(scheduled.GetTimerHandle().timer->IsScheduled());
    ResetTicker unstarted(m_session, kHour, true, false);
    ASSERT_TRUE(unstarted.GetTimerHandle().timer);
    EXPECT_FALSE(unstarted.GetTimerHandle().timer->IsScheduled());
    EXPECT_TRUE(unstarted.ResetTimer(kHour, true));
    EXPECT_TRUE(unstarted.GetTimerHandle().timer->IsScheduled());
    // A negative interval counts as 0: a one-shot that fires at once.
    ResetTicker atOnce(m_session, -5, false, true);
    StartLoop();
    EXPECT_TRUE(WaitTicks(atOnce, 1));
    EXPECT_THROW(ResetTicker(m_session, 0, true, true), DOVmException);
}

TEST_F(ResetTimer, FromInsideTheCallback) {
    ResetTicker ticker;
    DOVmTimerHandle handle = ticker.CreateTimer(m_session, kHour, true, true);
    std::atomic<bool> result{false};
    ticker.action = [&] { result.store(ticker.ResetTimer(2 * kHour, true)); };
    StartLoop();
    handle.timer->OnExpiry();
    ASSERT_TRUE(WaitTicks(ticker, 1));
    EXPECT_TRUE(result.load());
    EXPECT_TRUE(handle.timer->IsScheduled());
    EXPECT_EQ(handle.timer->Interval(), 2 * kHour);
    // The rescheduled timer ticks again.
    ticker.action = nullptr;
    handle.timer->OnExpiry();
    EXPECT_TRUE(WaitTicks(ticker, 2));
}

TEST_F(ResetTimer, FromAnotherThreadWaitsForTheRunningCallback) {
    ResetTicker ticker;
    DOVmTimerHandle handle = ticker.CreateTimer(m_session, kHour, true, true);
    StartLoop();
    ticker.hold.store(true);
    handle.timer->OnExpiry();
    ASSERT_TRUE(qz_platform_testing::WaitUntil([&] { return ticker.inside.load(); }, 5000));
    std::atomic<bool> done{false};
    std::atomic<bool> result{false};
    std::thread other([&] {
        result.store(ticker.ResetTimer(2 * kHour, true));
        done.store(true);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(done.load()) << "the reset did not wait for the callback";
    EXPECT_EQ(ticker.ticks.load(), 0);
    ticker.hold.store(false);
    other.join();
    EXPECT_TRUE(result.load());
    EXPECT_EQ(ticker.ticks.load(), 1);
    EXPECT_TRUE(handle.timer->IsScheduled());
    EXPECT_EQ(handle.timer->Interval(), 2 * kHour);
}

}  // namespace
