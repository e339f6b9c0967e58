#pragma once
#include <atomic>
#include <cstdint>
#include <memory>

#include "messaging/api/IPCTimer.h"

namespace qz_stream_ns {
class DOVmTimerCallbackBase;
}
namespace qzm::api {
class cQZMReceiver;
}

namespace qzm::client {

// A timer of a receiver: its ticks run the callback's onTimer on the receiver's thread.
class cTimer : public qzm::ipc::cIPCTimer {
public:
    cTimer() = default;
    ~cTimer() override;

    // Keeps the receiver and makes the callable; with start set, arms the timer.
    bool Create(qz_stream_ns::DOVmTimerCallbackBase* callback, const std::shared_ptr<qzm::api::cQZMReceiver>& receiver,
                int32_t intervalMs, bool repeat, bool start);
    void ReleaseReceiver();
    void OnUnregistered() override;
    // Reschedules the timer with a new period: a running timer is cancelled first (off the
    // receiver's thread that waits for a callback in progress), then started again. Resets
    // from several threads are taken one at a time; one asked for on the receiver's thread
    // while another is under way is skipped (true), as is one for the period already being
    // set. False when the timer cannot be cancelled or started, or when its receiver is gone
    // or stopped.
    bool Reset(int32_t periodMs, bool repeat);

    // Moves the close task to the pool of the request manager; false (logged) when it cannot.
    bool Shutdown(const std::shared_ptr<qzm::ipc::cExecutionRequestManager>& requests);
    const qz_smq_ns::PoolSlotHandle& CloseTask() const { return m_closeTask; }

protected:
    bool PostRequest(qz_smq_ns::PoolSlotHandle* request) override;
    bool OnTargetThread() const override;
    // After the receiver moved to a new pool, moves the close task and the callable there; a
    // tick that comes while the callback still runs is dropped and the move waits for the next.
    bool FollowTarget() override;
    bool ChangePool();

private:
    void ReleaseCloseTask();

    std::shared_ptr<qzm::api::cQZMReceiver> m_receiver;
    qz_stream_ns::DOVmTimerCallbackBase* m_callback = nullptr;
    // The timer's close task: releases the timer's hold on its receiver on the receiver's
    // thread. It lives on the pool of the timer's callable and follows it to a new pool.
    qz_smq_ns::PoolSlotHandle m_closeTask;
    // Threads inside Reset, and the period the one inside is setting (-1: none).
    std::atomic<int32_t> m_resetUsers{0};
    std::atomic<int32_t> m_pendingReset{-1};
};

}  // namespace qzm::client

namespace qzm::api {

// The facade's timer, on the pool of the process's pool manager.
class cQZMTimer : public qzm::client::cTimer {};

}  // namespace qzm::api
