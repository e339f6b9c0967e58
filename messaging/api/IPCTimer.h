#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "coreutils/osabstraction/QZDate.h"
#include "coreutils/osabstraction/QZTime.h"
#include "messaging/ipc/Callable.h"
#include "messaging/ipc/ExecutionRequestManager.h"
#include "messaging/smq/PoolSlotHandle.h"
#include "messaging/util/TimerQueueHeap.h"

namespace qzm::ipc {

// A timer of the timer manager that runs nothing on the timer thread: each expiry makes an
// execution request for the timer's callable and hands it to PostRequest, so that the callable
// runs on the thread that reads the target queue. Cancelling disarms the callable, which makes
// every request already queued stale.
class cIPCTimer : public qzm::util::cTimerEventHandler {
public:
    cIPCTimer() = default;
    ~cIPCTimer() override;
    cIPCTimer(const cIPCTimer&) = delete;
    cIPCTimer& operator=(const cIPCTimer&) = delete;

    // Makes the callable on the process's current pool.
    bool Create(const detail::cCallable& callable);
    // Arms the callable and schedules the timer; an interval of 0 without repeat posts one tick
    // at once. A repeating timer with interval 0 is never started.
    bool Reset(int32_t intervalMs, bool repeat);
    // Arms the callable and schedules the timer as a one-shot alarm clock for a local date and
    // time of day; a tick skipped because the previous callback still runs is then logged
    // with that date and time instead of the interval.
    bool ResetAt(const qz_coreutils_ns::QZDate& date, const qz_coreutils_ns::QZTime& time);
    // Cancels and, off the target thread, waits until a running callback has finished. On the
    // target thread it never waits for another canceller that may be waiting for this thread.
    bool Cancel();
    // Disarms the callable and takes the timer out of the heap.
    bool CancelTimer();
    // True when the callback of the previous tick still runs.
    bool IsSlowTimerCallback(bool log);

    // The heap's side: schedule and unschedule.
    bool Start(int32_t intervalMs, bool repeat);
    bool Unschedule();
    bool IsScheduled() const { return m_scheduled.load(); }

    void OnUnregistered() override;
    bool OnExpiry() override;

    int32_t Interval() const { return m_interval; }
    const qz_smq_ns::PoolSlotHandle& CallableHandle() const { return m_callable; }

protected:
    // Makes a request for the callable and posts it unless one already waits.
    void OnTimerExpired();
    // Hands the request to the target queue; false leaves it with the caller.
    virtual bool PostRequest(qz_smq_ns::PoolSlotHandle* request) = 0;
    // Whether the caller is the thread that runs the callable.
    virtual bool OnTargetThread() const { return false; }
    // Called first at each expiry: follows the target to its current pool; false drops the tick.
    virtual bool FollowTarget() { return true; }
    // Moves the callable to the pool of another request manager: a clone of the same callable
    // object in an item of that pool, with the old item's generation and arming; the old item
    // is disarmed and given up. False (logged) while a cancel or reset is under way (the expiry
    // never waits for one) or when it cannot be moved.
    bool MoveCallable(const std::shared_ptr<cExecutionRequestManager>& requests);
    const std::shared_ptr<cExecutionRequestManager>& Requests() const { return m_requests; }
    void ReleaseCallable();
    // Disarms a callable item of this process and gives it up with its callable object.
    static void ReleaseItem(qz_smq_ns::PoolSlotHandle* item, const std::shared_ptr<cExecutionRequestManager>& requests);

private:
    bool EnterCancelOrReset(bool isCancel);
    // Reset's frame: arms the callable, runs schedule and disarms it again when that fails.
    template <class Schedule>
    bool ArmAndSchedule(Schedule&& schedule);
    void WaitForCallbackEnd();

    enum : int32_t { kIdle = 0, kResetting = 1, kCancelling = 2, kCancelDone = 3 };

    std::shared_ptr<cExecutionRequestManager> m_requests;
    qz_smq_ns::PoolSlotHandle m_callable;
    std::atomic<int32_t> m_interval{0};
    bool m_repeat = false;
    // What a skipped tick is logged with: 0 the interval, 1 the scheduled date and time. The
    // timer thread reads them while a reset may change them.
    enum : uint8_t { kStampInterval = 0, kStampScheduledTime = 1 };
    std::mutex m_stampLock;
    uint8_t m_stampMode = kStampInterval;
    qz_coreutils_ns::QZDate m_scheduledDate;
    qz_coreutils_ns::QZTime m_scheduledTime;
    std::atomic<bool> m_scheduled{false};
    // Threads inside Cancel or Reset, and what the one that got in is doing.
    std::atomic<int32_t> m_cancelCount{0};
    std::atomic<int32_t> m_phase{kIdle};
};

}  // namespace qzm::ipc
