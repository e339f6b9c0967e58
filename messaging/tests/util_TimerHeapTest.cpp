#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "LogCapture.h"
#include "messaging/util/TimerManager.h"
#include "messaging/util/TimerQueueHeap.h"
#include "coreutils/osabstraction/SysClock.h"

#include <ctime>
#include <string>
#include <utility>

using qzm::util::cTimerEventHandler;
using qzm::util::cTimerManager;
using qzm::util::cTimerQueueHeap;

namespace {

// A clock the test moves by hand.
std::atomic<uint32_t> g_now{1000};
uint32_t FakeClock() { return g_now.load(); }

struct RecordingTimer : cTimerEventHandler {
    explicit RecordingTimer(std::vector<int>* log, int name) : log(log), name(name) {}
    bool OnExpiry() override {
        log->push_back(name);
        if (onExpiry) onExpiry(this);
        return keep;
    }
    void OnUnregistered() override { ++unregistered; }
    void OnPoolChanged() override { ++rebound; }
    std::vector<int>* log;
    int name;
    bool keep = true;
    int unregistered = 0;
    int rebound = 0;
    std::function<void(RecordingTimer*)> onExpiry;
};

class TimerHeap : public ::testing::Test {
protected:
    void SetUp() override { g_now = 1000; }
    std::vector<int> fired;
};

}  // namespace

TEST_F(TimerHeap, FiresInOrderOfTimeLeft) {
    std::vector<std::unique_ptr<RecordingTimer>> timers;
    cTimerQueueHeap heap(16, &FakeClock);
    const uint64_t intervals[] = {50, 10, 30, 20, 40};
    for (int i = 0; i < 5; ++i) {
        timers.push_back(std::make_unique<RecordingTimer>(&fired, i));
        ASSERT_TRUE(heap.CreateTimer(timers.back().get()));
        ASSERT_TRUE(heap.RegisterTimer(timers.back().get(), intervals[i], false));
    }
    uint64_t left = 0;
    ASSERT_TRUE(heap.GetEarliestTimeInQueue(&left));
    EXPECT_EQ(left, 10u);
    EXPECT_EQ(heap.HandleExpiredTimers(), 0);
    g_now += 35;
    EXPECT_EQ(heap.HandleExpiredTimers(), 3);
    EXPECT_EQ(fired, (std::vector<int>{1, 3, 2}));
    g_now += 100;
    EXPECT_EQ(heap.HandleExpiredTimers(), 2);
    EXPECT_EQ(fired, (std::vector<int>{1, 3, 2, 4, 0}));
    EXPECT_FALSE(heap.GetEarliestTimeInQueue(&left));
    EXPECT_EQ(heap.GetRegisteredCount(), 5);  // one-shot timers keep their nodes
}

TEST_F(TimerHeap, EqualTimeLeftEarlierStartFirst) {
    RecordingTimer late(&fired, 2), early(&fired, 1);
    cTimerQueueHeap heap(4, &FakeClock);
    heap.CreateTimer(&late);
    heap.CreateTimer(&early);
    heap.RegisterTimer(&early, 20, false);  // start 1000, expires 1020
    g_now += 10;
    heap.RegisterTimer(&late, 10, false);  // start 1010, expires 1020
    g_now += 10;
    EXPECT_EQ(heap.HandleExpiredTimers(), 2);
    EXPECT_EQ(fired, (std::vector<int>{1, 2}));
}

TEST_F(TimerHeap, TwentyThousandTimersAndGrowth) {
    const int n = 20001;
    std::vector<std::unique_ptr<RecordingTimer>> timers;
    cTimerQueueHeap heap(cTimerManager::kInitialTimers, &FakeClock);
    timers.reserve(n);
    for (int i = 0; i < n; ++i) {
        timers.push_back(std::make_unique<RecordingTimer>(&fired, i));
        ASSERT_TRUE(heap.CreateTimer(timers.back().get()));
        ASSERT_TRUE(heap.RegisterTimer(timers.back().get(), static_cast<uint64_t>(n - i), false));
    }
    EXPECT_EQ(heap.GetCapacity(), 40000);
    EXPECT_EQ(heap.GetHeapCount(), n);
    std::vector<bool> seen(40000, false);
    for (const auto& t : timers) {
        ASSERT_NE(t->m_pNode, nullptr);
        ASSERT_GE(t->m_pNode->id, 0);
        ASSERT_LT(t->m_pNode->id, 40000);
        EXPECT_FALSE(seen[static_cast<size_t>(t->m_pNode->id)]);
        seen[static_cast<size_t>(t->m_pNode->id)] = true;
    }
    // Cancel every other one, by id, then fire the rest: shortest interval (the last made) first.
    for (int i = 0; i < n; i += 2) ASSERT_TRUE(heap.CancelTimer(timers[i]->m_pNode->id, timers[i].get()));
    int total = 0;
    for (int step = 0; step <= n; ++step) {
        total += heap.HandleExpiredTimers();
        ++g_now;
    }
    EXPECT_EQ(total, n / 2);
    ASSERT_EQ(fired.size(), static_cast<size_t>(n / 2));
    for (size_t k = 1; k < fired.size(); ++k) ASSERT_GT(fired[k - 1], fired[k]);
    for (int name : fired) ASSERT_EQ(name % 2, 1);
}

TEST_F(TimerHeap, RepeatingTimerAndCancelFromInsideExpiry) {
    RecordingTimer t(&fired, 1);
    cTimerQueueHeap heap(4, &FakeClock);
    heap.CreateTimer(&t);
    heap.RegisterTimer(&t, 10, true);
    for (int i = 0; i < 3; ++i) {
        g_now += 10;
        EXPECT_EQ(heap.HandleExpiredTimers(), 1);
    }
    bool cancelResult = false;
    t.onExpiry = [&](RecordingTimer* self) { cancelResult = heap.CancelTimer(self->m_pNode->id, self); };
    g_now += 10;
    EXPECT_EQ(heap.HandleExpiredTimers(), 1);
    EXPECT_TRUE(cancelResult);
    EXPECT_EQ(heap.GetHeapCount(), 0);
    g_now += 100;
    EXPECT_EQ(heap.HandleExpiredTimers(), 0);
    EXPECT_EQ(fired.size(), 4u);
}

TEST_F(TimerHeap, RearmFromInsideExpiry) {
    RecordingTimer t(&fired, 1);
    cTimerQueueHeap heap(4, &FakeClock);
    heap.CreateTimer(&t);
    heap.RegisterTimer(&t, 10, false);
    int rearms = 0;
    t.onExpiry = [&](RecordingTimer* self) {
        if (rearms++ < 2) heap.RegisterTimer(self, 5, false);
    };
    g_now += 10;
    EXPECT_EQ(heap.HandleExpiredTimers(), 1);
    EXPECT_EQ(heap.GetHeapCount(), 1);
    uint64_t left = 0;
    ASSERT_TRUE(heap.GetEarliestTimeInQueue(&left));
    EXPECT_EQ(left, 5u);
    g_now += 5;
    EXPECT_EQ(heap.HandleExpiredTimers(), 1);
    g_now += 5;
    EXPECT_EQ(heap.HandleExpiredTimers(), 1);
    EXPECT_EQ(heap.GetHeapCount(), 0);
    // Cancel, then re-arm, both from inside: the re-arm holds.
    bool once = true;
    t.onExpiry = [&](RecordingTimer* self) {
        if (!once) return;
        once = false;
        heap.CancelTimer(self->m_pNode->id, self);
        heap.RegisterTimer(self, 7, true);
    };
    heap.RegisterTimer(&t, 1, false);
    g_now += 1;
    EXPECT_EQ(heap.HandleExpiredTimers(), 1);
    ASSERT_TRUE(heap.GetEarliestTimeInQueue(&left));
    EXPECT_EQ(left, 7u);
}

TEST_F(TimerHeap, FalseExpiryUnregistersAndFreesTheNode) {
    RecordingTimer t(&fired, 1);
    cTimerQueueHeap heap(4, &FakeClock);
    t.keep = false;
    heap.CreateTimer(&t);
    heap.RegisterTimer(&t, 1, true);
    g_now += 1;
    EXPECT_EQ(heap.HandleExpiredTimers(), 1);
    EXPECT_EQ(t.unregistered, 1);
    EXPECT_EQ(t.m_pNode, nullptr);
    EXPECT_EQ(heap.GetRegisteredCount(), 0);
    LogCapture capture;
    EXPECT_FALSE(heap.RegisterTimer(&t, 1, false));
    EXPECT_EQ(LogCapture::Count(capture.Take(), 10120166), 1u);
    EXPECT_TRUE(heap.CreateTimer(&t));
    EXPECT_TRUE(heap.RegisterTimer(&t, 1, false));
}

TEST_F(TimerHeap, DestroyDuringExpiryDoesNotTouchTheTimerAgain) {
    // A timer that gives up its node and deletes itself from its own expiry.
    struct SelfDeleting : cTimerEventHandler {
        SelfDeleting(cTimerQueueHeap* heap, int* calls) : heap(heap), calls(calls) {}
        bool OnExpiry() override {
            ++*calls;
            heap->DestroyTimer(this);
            delete this;
            return true;
        }
        cTimerQueueHeap* heap;
        int* calls;
    };
    std::vector<std::unique_ptr<RecordingTimer>> more;
    cTimerQueueHeap heap(4, &FakeClock);
    int calls = 0;
    auto* t = new SelfDeleting(&heap, &calls);
    heap.CreateTimer(t);
    heap.RegisterTimer(t, 1, true);
    g_now += 1;
    EXPECT_EQ(heap.HandleExpiredTimers(), 1);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(heap.GetRegisteredCount(), 0);
    EXPECT_EQ(heap.GetHeapCount(), 0);
    // The node went back to the free queue: four timers still fit without growing.
    for (int i = 0; i < 4; ++i) {
        more.push_back(std::make_unique<RecordingTimer>(&fired, i));
        ASSERT_TRUE(heap.CreateTimer(more.back().get()));
    }
    EXPECT_EQ(heap.GetCapacity(), 4);
}

TEST_F(TimerHeap, InactiveTimerIsNotCalledAndNotRearmed) {
    RecordingTimer t(&fired, 1);
    cTimerQueueHeap heap(4, &FakeClock);
    heap.CreateTimer(&t);
    heap.RegisterTimer(&t, 1, true);
    t.m_active = 0;
    g_now += 1;
    EXPECT_EQ(heap.HandleExpiredTimers(), 1);
    EXPECT_TRUE(fired.empty());
    EXPECT_EQ(heap.GetHeapCount(), 0);
    EXPECT_EQ(heap.GetRegisteredCount(), 1);
}

TEST_F(TimerHeap, InvalidIdsAndNullTimers) {
    LogCapture capture;
    RecordingTimer t(&fired, 1), other(&fired, 2);
    cTimerQueueHeap heap(4, &FakeClock);
    EXPECT_FALSE(heap.CancelTimer(-1, &t));
    EXPECT_FALSE(heap.CancelTimer(4, &t));
    EXPECT_FALSE(heap.CreateTimer(nullptr));
    EXPECT_FALSE(heap.RegisterTimer(nullptr, 1, false));
    heap.DestroyTimer(nullptr);
    const auto lines = capture.Take();
    EXPECT_EQ(LogCapture::Count(lines, 10120157), 2u);
    EXPECT_EQ(lines[0].text, "cTimerQueueHeap::CancelTimer() - Attempted to cancel an invalid timer ID -1. Current timer queue size: 4");
    EXPECT_EQ(LogCapture::Count(lines, 10120162), 1u);
    EXPECT_EQ(LogCapture::Count(lines, 10120165), 1u);
    EXPECT_EQ(LogCapture::Count(lines, 10120164), 1u);
    // A cancel for another timer's node leaves it armed.
    heap.CreateTimer(&t);
    heap.RegisterTimer(&t, 5, false);
    EXPECT_FALSE(heap.CancelTimer(t.m_pNode->id, &other));
    EXPECT_EQ(heap.GetHeapCount(), 1);
}

TEST_F(TimerHeap, RebindAndDestructionReachEveryRegisteredTimer) {
    RecordingTimer a(&fired, 1), b(&fired, 2);
    {
        cTimerQueueHeap heap(4, &FakeClock);
        heap.CreateTimer(&a);
        heap.CreateTimer(&b);
        heap.RegisterTimer(&b, 100, true);
        heap.RebindAll();
        EXPECT_EQ(a.rebound, 1);
        EXPECT_EQ(b.rebound, 1);
    }
    EXPECT_EQ(a.unregistered, 1);
    EXPECT_EQ(b.unregistered, 1);
    EXPECT_EQ(a.m_pNode, nullptr);
}

TEST_F(TimerHeap, ManagerWaitsInStepsOfAtMostOneSecond) {
    RecordingTimer t(&fired, 1);
    cTimerQueueHeap heap(4, &FakeClock);
    EXPECT_EQ(cTimerManager::ComputeWaitMs(heap), cTimerManager::kWaitForever);
    heap.CreateTimer(&t);
    heap.RegisterTimer(&t, 2500, false);
    std::vector<int64_t> waits;
    for (int i = 0; i < 3; ++i) {
        const int64_t w = cTimerManager::ComputeWaitMs(heap);
        waits.push_back(w);
        g_now += static_cast<uint32_t>(w);
        heap.HandleExpiredTimers();
    }
    EXPECT_EQ(waits, (std::vector<int64_t>{1000, 1000, 500}));
    EXPECT_EQ(fired, std::vector<int>{1});
}

namespace {

// A wall clock the alarm tests move together with the tick clock: milliseconds since 1970.
std::atomic<int64_t> g_wall{0};
std::chrono::system_clock::time_point FakeWall() {
    return std::chrono::system_clock::time_point(std::chrono::milliseconds(g_wall.load()));
}

// The local date and time of an instant of the fake wall clock.
std::pair<qz_coreutils_ns::QZDate, qz_coreutils_ns::QZTime> LocalAt(int64_t ms) {
    const time_t seconds = static_cast<time_t>(ms / 1000);
    struct tm t {};
    localtime_r(&seconds, &t);
    return {qz_coreutils_ns::QZDate(t.tm_mday, t.tm_mon + 1, t.tm_year + 1900),
            qz_coreutils_ns::QZTime(t.tm_hour, t.tm_min, t.tm_sec, static_cast<int>(ms % 1000))};
}

class AlarmClock : public TimerHeap {
protected:
    void SetUp() override {
        TimerHeap::SetUp();
        // Local noon of 29 February 2024, whatever the time zone.
        struct tm noon {};
        noon.tm_year = 124;
        noon.tm_mon = 1;
        noon.tm_mday = 29;
        noon.tm_hour = 12;
        noon.tm_isdst = -1;
        m_noon = static_cast<int64_t>(mktime(&noon)) * 1000;
        g_wall = m_noon;
        m_previous = qz_coreutils_ns::SetSysWallClock(&FakeWall);
    }
    void TearDown() override { qz_coreutils_ns::SetSysWallClock(m_previous); }
    // Both clocks move on.
    static void Advance(int64_t ms) {
        g_now += static_cast<uint32_t>(ms);
        g_wall += ms;
    }
    int64_t m_noon = 0;
    qz_coreutils_ns::SysWallClock m_previous = nullptr;
};

}  // namespace

// An alarm clock looks at the wall clock each time its interval runs out: it fires once the
// local date and time are reached and is otherwise armed again for the time left to its time of
// day (the next day's once that has passed today), at most ten minutes.
TEST_F(AlarmClock, FiresAtItsDateAndTimeOfDay) {
    constexpr int64_t kDay = 24 * 3600000LL;
    const struct {
        const char* name;
        int64_t alarmFromNoon;       // ms from local noon
        std::vector<int64_t> waits;  // the interval of each arming, in order
        bool fires;                  // at the end of the last one
    } cases[] = {
        {"in 2.5 s", 2500, {2500}, true},
        {"in 25 minutes", 1500000, {600000, 600000, 300000}, true},
        {"already due", -1000, {0}, true},
        {"tomorrow, at an hour already past today", 20 * 3600000LL, {600000, 600000}, false},
        {"tomorrow, 5 s later in the day than now", kDay + 5000, {5000, 600000}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        g_wall = m_noon;
        LogCapture capture;
        fired.clear();
        RecordingTimer t(&fired, 1);
        cTimerQueueHeap heap(4, &FakeClock);
        ASSERT_TRUE(heap.CreateTimer(&t));
        const auto at = LocalAt(m_noon + c.alarmFromNoon);
        ASSERT_TRUE(heap.RegisterAlarm(&t, at.first, at.second));
        for (size_t i = 0; i < c.waits.size(); ++i) {
            uint64_t left = 0;
            ASSERT_TRUE(heap.GetEarliestTimeInQueue(&left));
            EXPECT_EQ(left, static_cast<uint64_t>(c.waits[i])) << "arming " << i;
            if (left > 0) {
                Advance(static_cast<int64_t>(left) - 1);
                EXPECT_EQ(heap.HandleExpiredTimers(), 0);
                Advance(1);
            }
            EXPECT_EQ(heap.HandleExpiredTimers(), c.fires && i + 1 == c.waits.size() ? 1 : 0) << "arming " << i;
        }
        const auto lines = capture.Take();
        if (!c.fires) {
            EXPECT_TRUE(fired.empty());
            EXPECT_EQ(LogCapture::Count(lines, 10120173), 0u);
            EXPECT_EQ(heap.GetHeapCount(), 1);
            continue;
        }
        EXPECT_EQ(fired, std::vector<int>{1});
        const auto now = LocalAt(g_wall.load());
        ASSERT_EQ(LogCapture::Texts(lines, 10120173),
                  std::vector<std::string>{"Alarm clock " + std::to_string(t.m_pNode->id) + " fired at " +
                                           now.first.ToString('.') + " " + now.second.ToString(':') + ", scheduled at " +
                                           at.first.ToString('.') + " " + at.second.ToString(':')});
        for (const auto& l : lines) {
            if (l.id == 10120173) {
                EXPECT_EQ(l.severity, 2);
            }
        }
        EXPECT_EQ(heap.GetHeapCount(), 0);  // a one-shot
    }
}

TEST_F(AlarmClock, ArmingWithAnIntervalMakesItAnOrdinaryTimerAgain) {
    LogCapture capture;
    RecordingTimer t(&fired, 1);
    cTimerQueueHeap heap(4, &FakeClock);
    heap.CreateTimer(&t);
    const auto tomorrow = LocalAt(m_noon + 24 * 3600000LL);
    ASSERT_TRUE(heap.RegisterAlarm(&t, tomorrow.first, tomorrow.second));
    ASSERT_TRUE(heap.RegisterTimer(&t, 10, false));
    Advance(10);
    EXPECT_EQ(heap.HandleExpiredTimers(), 1);
    EXPECT_EQ(LogCapture::Count(capture.Take(), 10120173), 0u);
    // Set again from its own expiry, it waits for the alarm.
    t.onExpiry = [&](RecordingTimer* self) { heap.RegisterAlarm(self, tomorrow.first, tomorrow.second); };
    heap.RegisterTimer(&t, 10, false);
    Advance(10);
    EXPECT_EQ(heap.HandleExpiredTimers(), 1);
    uint64_t left = 0;
    ASSERT_TRUE(heap.GetEarliestTimeInQueue(&left));
    EXPECT_EQ(left, 600000u);
}

TEST(TimerManagerThread, FiresOnItsThreadAndCancelWaitsForARunningExpiry) {
    cTimerManager manager;
    ASSERT_TRUE(manager.Start());
    EXPECT_TRUE(manager.Start());
    struct Blocking : cTimerEventHandler {
        bool OnExpiry() override {
            {
                std::unique_lock<std::mutex> g(lock);
                entered = true;
                changed.notify_all();
                changed.wait(g, [&] { return release; });
            }
            ++calls;
            return true;
        }
        std::mutex lock;
        std::condition_variable changed;
        bool entered = false, release = false;
        std::atomic<int> calls{0};
    } timer;
    ASSERT_TRUE(manager.Schedule(&timer, 1, true));
    {
        std::unique_lock<std::mutex> g(timer.lock);
        ASSERT_TRUE(timer.changed.wait_for(g, std::chrono::seconds(5), [&] { return timer.entered; }));
    }
    std::atomic<bool> cancelled{false};
    std::thread canceller([&] {
        timer.Cancel(manager.GetHeap());
        cancelled = true;
    });
    // The cancel must not return while the expiry runs; it returns once released.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(cancelled.load());
    {
        std::lock_guard<std::mutex> g(timer.lock);
        timer.release = true;
        timer.changed.notify_all();
    }
    canceller.join();
    EXPECT_TRUE(cancelled.load());
    // The canceller may reach Cancel only after the release, so the repeating timer can
    // have fired again meanwhile; what counts is that nothing fires once Cancel returned.
    const int callsAtCancel = timer.calls.load();
    EXPECT_GE(callsAtCancel, 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(timer.calls.load(), callsAtCancel);
    manager.GetHeap().DestroyTimer(&timer);
    manager.Stop();
    EXPECT_FALSE(manager.IsRunning());
}
