#include "messaging/ipc/QueueTimer.h"

#include <unistd.h>

#include <thread>

#include "messaging/ipc/PoolManager.h"
#include "messaging/sys/QZM_Log_Msg.h"
#include "messaging/util/TimerManager.h"

namespace qzm::ipc {

using qzm::sys::QZMLog;

cQueueTimer::~cQueueTimer() {
    // The timer manager's thread may be in this timer's expiry right now.
    if (qzm::util::cTimerManager::Exists()) Retire(qzm::util::cTimerManager::Instance()->GetHeap());
    if (m_item.IsValid()) {
        cCallableItem item(m_item);
        if (item.IsValid()) {
            item.Cancel();
            if (m_requests) m_requests->Pool()->Callables()->Remove(item.Record()->localHandle);
        }
        m_item.Release();
    }
    CloseTarget();
}

void cQueueTimer::CloseTarget() {
    m_target.Reset();
    m_expectedId = qz_smq_ns::kAnyQueueId;
}

bool cQueueTimer::CreateFor(uint32_t targetQueueId, const detail::cCallable& callable, int32_t intervalMs,
                            bool repeat) {
    m_requests = cPoolManager::Instance()->GetExecutionRequestManager();
    std::shared_ptr<cQZMPool> pool = cPoolManager::Instance()->GetPool();
    if (!m_requests || !pool || !m_target.Open(pool->Pool(), targetQueueId, nullptr)) {
        QZMLog(0, 10118607, "Unable to initialize queue writer in cQueueTimer::Create!");
        return false;
    }
    m_expectedId = targetQueueId;
    if (!m_requests->CreateCallable(callable, &m_item) || !cCallableItem(m_item).IsValid()) {
        QZMLog(0, 10118600, "Failed to setup executable task in cIPCTimer::Create");
        CloseTarget();
        return false;
    }
    if (!Arm(intervalMs, repeat)) {
        CloseTarget();
        return false;
    }
    return true;
}

void cQueueTimer::ClearQueued() {
    cCallableItem item(m_item);
    if (item.IsValid()) item.ClearQueued();
}

bool cQueueTimer::Disarm() {
    if (!m_armed.load()) return true;
    cCallableItem item(m_item);
    // A callable that cannot be opened (its record is no longer a callable item of the pool)
    // cannot be made stale: its queued requests could still run, so the timer stays as it is.
    if (!item.IsValid()) return false;
    m_armed.store(false);
    item.Cancel();
    // A timer that is not in the heap (a one-shot that has fired) has nothing to cancel.
    qzm::util::cTimerManager::Instance()->Cancel(this);
    return true;
}

bool cQueueTimer::Arm(int32_t intervalMs, bool repeat) {
    m_interval = intervalMs < 0 ? 0 : intervalMs;
    cCallableItem item(m_item);
    if (!item.IsValid()) return false;
    item.Arm();
    if (!qzm::util::cTimerManager::Instance()->Schedule(this, static_cast<uint64_t>(m_interval), repeat)) return false;
    m_armed.store(true);
    return true;
}

bool cQueueTimer::OnExpiry() {
    // The previous request has not run yet: skip this expiry.
    cCallableItem item(m_item);
    if (item.IsValid() && !item.MarkQueued()) return true;
    return OnTimerExpired();
}

bool cQueueTimer::OnTimerExpired() {
    qz_smq_ns::PoolSlotHandle request;
    if (!m_requests || !m_requests->MakeExecutionRequest(m_item, &request)) {
        QZMLog(0, 10118611, "Unable to create execution request in cQueueTimer::OnTimerExpired!");
        ClearQueued();
        return true;
    }
    const int rc = PostExecutionRequest(m_target, &request);
    m_lastPush.store(rc);
    if (rc != 0) {
        QZMLog(0, 10118612, "Unable to schedule execution request in cQueueTimer::OnTimerExpired; ret=%d!", rc);
        m_requests->ReleaseExecutionRequestSlot(&request);
        ClearQueued();
    }
    return true;
}

bool cQueueTimer::Cancel(bool noWait) {
    while (m_busy.fetch_add(1) != 0) {
        m_busy.fetch_sub(1);
        std::this_thread::yield();
        if (noWait) return true;
    }
    bool cancelled = Disarm();
    if (cancelled && !noWait && m_item.IsValid()) {
        cCallableItem item(m_item);
        // The busy mark lies in shared memory: a dead daemon or a damaged pool may never clear
        // it, so the wait ends after a bound and the process goes on (to its exit, mostly).
        int steps = 0;
        while (item.IsValid() && item.Busy() != 0) {
            ::usleep(1000);
            if (++steps >= kCancelWaitLimitMs) {
                QZMLog(0, 10118608,
                       "cQueueTimer::Cancel taking unexpectedly long (%d us) while waiting for execution request "
                       "completion, interval %d; no longer waiting",
                       kCancelWaitLimitMs * 1000, m_interval);
                cancelled = false;
                break;
            }
        }
    }
    m_busy.fetch_sub(1);
    return cancelled;
}

bool cQueueTimer::Reset(int32_t intervalMs, bool repeat, bool noWait) {
    while (m_busy.fetch_add(1) != 0) {
        m_busy.fetch_sub(1);
        if (noWait || m_applying.load() == intervalMs) return true;
        std::this_thread::yield();
    }
    m_applying.store(intervalMs);
    bool ok = true;
    if (!Disarm()) {
        QZMLog(0, 10118609, "Unable to cancel existing %s timer in cQueueTimer::Reset!", "regular");
        ok = false;
    } else if (!Arm(intervalMs, repeat)) {
        QZMLog(0, 10118610, "Unable to start %s timer in cQueueTimer::Reset!", "regular");
        ok = false;
    }
    m_applying.store(-1);
    m_busy.fetch_sub(1);
    return ok;
}

void cQueueTimer::OnUnregistered() {
    m_armed.store(false);
    ClearQueued();
    CloseTarget();
}

}  // namespace qzm::ipc
