#pragma once
#include <atomic>
#include <cstdint>
#include <memory>

#include "messaging/ipc/Callable.h"
#include "messaging/ipc/ExecutionRequestManager.h"
#include "messaging/smq/Queue.h"
#include "messaging/util/TimerQueueHeap.h"

namespace qzm::ipc {

// A timer of the timer manager whose expiry runs nothing itself: it pushes an execution request
// for its callable onto a target queue, so that the callable runs on that queue's reader thread.
class cQueueTimer : public qzm::util::cTimerEventHandler {
public:
    cQueueTimer() = default;
    ~cQueueTimer() override;
    cQueueTimer(const cQueueTimer&) = delete;
    cQueueTimer& operator=(const cQueueTimer&) = delete;

    template <class T, void (T::*Method)()>
    bool Create(uint32_t targetQueueId, T* object, int32_t intervalMs, bool repeat) {
        return CreateFor(targetQueueId, cCallableWithNoArg<T, Method>(object), intervalMs, repeat);
    }

    // Waits at most kCancelWaitLimitMs for an execution in flight; false when it gave up.
    bool Cancel(bool noWait);
    static constexpr int kCancelWaitLimitMs = 3000;
    bool Reset(int32_t intervalMs, bool repeat, bool noWait);
    bool OnTimerExpired();

    void OnUnregistered() override;
    bool OnExpiry() override;

    // Result of the last push (0 posted), and the callable item, for diagnostics.
    int LastPushResult() const { return m_lastPush.load(); }
    const qz_smq_ns::PoolSlotHandle& Item() const { return m_item; }

private:
    bool CreateFor(uint32_t targetQueueId, const detail::cCallable& callable, int32_t intervalMs, bool repeat);
    bool Arm(int32_t intervalMs, bool repeat);
    // Makes the armed timer's queued requests stale and takes it out of the heap; false, with
    // nothing changed, when its callable cannot be opened.
    bool Disarm();
    void ClearQueued();
    void CloseTarget();

    std::shared_ptr<cExecutionRequestManager> m_requests;
    qz_smq_ns::PoolSlotHandle m_item;
    qz_smq_ns::QueueWriter m_target;
    uint32_t m_expectedId = qz_smq_ns::kAnyQueueId;
    std::atomic<bool> m_armed{false};
    std::atomic<int32_t> m_busy{0};
    std::atomic<int32_t> m_applying{-1};
    int32_t m_interval = 0;
    std::atomic<int> m_lastPush{0};
};

}  // namespace qzm::ipc
