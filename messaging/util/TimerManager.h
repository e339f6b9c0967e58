#pragma once
#include <cstdint>
#include <mutex>

#include "coreutils/osabstraction/SysThreadCondition.h"
#include "coreutils/osabstraction/ThreadObject.h"
#include "messaging/util/Singleton.h"
#include "messaging/util/TimerQueueHeap.h"

namespace qzm::util {

// The one thread that fires every timer of the library, over its timer heap.
class cTimerManager : public qz_coreutils_ns::ThreadObject, public Singleton<cTimerManager, 8> {
public:
    static constexpr int32_t kInitialTimers = 20000;
    static constexpr int64_t kMaxWaitMs = 1000;
    static constexpr int64_t kWaitForever = -1;

    explicit cTimerManager(cTimerQueueHeap::Clock clock = nullptr, int32_t capacity = kInitialTimers);
    ~cTimerManager() override;

    // Starts the thread "cTimerManager" and waits until it runs; true when it already runs.
    bool Start();
    // Stops and joins the thread.
    void Stop();
    bool IsRunning() const { return !IsFinished(); }

    // Arms and cancels, waking the thread when the earliest expiry changed.
    bool Schedule(cTimerEventHandler* timer, uint64_t intervalMs, bool repeat);
    // Arms the timer as a one-shot alarm clock for a local date and time of day.
    bool ScheduleAlarm(cTimerEventHandler* timer, const qz_coreutils_ns::QZDate& date, const qz_coreutils_ns::QZTime& time);
    bool Cancel(cTimerEventHandler* timer);
    // Sets the wake-up event.
    void Wake();

    cTimerQueueHeap& GetHeap() { return m_heap; }

    // How long the thread waits next: forever for an empty heap, else the time left to the first
    // expiry, at most 1000 ms.
    static int64_t ComputeWaitMs(cTimerQueueHeap& heap);

protected:
    int Run(void* argument) override;

private:
    template <class Register>
    bool Arm(cTimerEventHandler* timer, Register&& registration);

    cTimerQueueHeap m_heap;
    qz_coreutils_ns::SYSThreadCondition m_wakeEvent;  // automatic reset
    std::mutex m_startLock;
};

}  // namespace qzm::util
