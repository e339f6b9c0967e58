#pragma once
#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "messaging/util/Singleton.h"
#include "messaging/util/TimerQueueHeap.h"

namespace qzm::util {

// The one thread that fires every timer of the library, over its timer heap.
class cTimerManager : public Singleton<cTimerManager, 8> {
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
    bool IsRunning() const { return m_running.load(); }

    // Arms and cancels, waking the thread when the earliest expiry changed.
    bool Schedule(cTimerEventHandler* timer, uint64_t intervalMs, bool repeat);
    bool Cancel(cTimerEventHandler* timer);
    // Sets the wake-up event.
    void Wake();

    cTimerQueueHeap& GetHeap() { return m_heap; }

    // How long the thread waits next: forever for an empty heap, else the time left to the first
    // expiry, at most 1000 ms.
    static int64_t ComputeWaitMs(cTimerQueueHeap& heap);

private:
    static uint32_t ThreadMain(void* self);
    void Run();
    // Waits for the wake-up event (automatic reset) at most the given time.
    void WaitForWake(int64_t ms);

    std::atomic<bool> m_stop{true};
    std::atomic<bool> m_running{false};
    cTimerQueueHeap m_heap;
    std::mutex m_eventLock;
    std::condition_variable m_eventChanged;
    bool m_eventSet = false;
    std::mutex m_startLock;
    pthread_t m_thread{};
    bool m_hasThread = false;
};

}  // namespace qzm::util
