#include "messaging/api/IPCTimer.h"

#include <sched.h>
#include <unistd.h>

#include "coreutils/osabstraction/SysThread.h"
#include "messaging/ipc/PoolManager.h"
#include "messaging/sys/QZM_Log_Msg.h"
#include "messaging/sys/RateLimitedLog.h"
#include "messaging/util/TimerManager.h"

namespace qzm::ipc {

using qzm::sys::QZMLog;
using qzm::sys::QZMTrace;

namespace {
constexpr int kWaitStepUs = 1000;
constexpr int kChecksPerReport = 10000;
constexpr int kCancelWaitChecks = 3000;  // 3 s
}  // namespace

cIPCTimer::~cIPCTimer() {
    if (m_scheduled.load()) {
        static qzm::sys::RateLimitedLog limiter;
        qzm::sys::SetRateLimitWindow(15);
        if (limiter.Decide().verdict == qzm::sys::RateLimitedLog::Verdict::kCallerLogs) {
            QZMLog(2, 10120175, "Cancel must be called before deleting a timer!");
        }
    }
    if (qzm::util::cTimerManager::Exists()) {
        qzm::util::cTimerManager* manager = qzm::util::cTimerManager::Instance();
        m_scheduled.store(false);
        manager->Cancel(this);
        WaitForCallbackEnd();
        manager->GetHeap().DestroyTimer(this);
    }
    ReleaseCallable();
}

bool cIPCTimer::Create(const detail::cCallable& callable) {
    ReleaseCallable();
    m_requests = cPoolManager::Instance()->GetExecutionRequestManager();
    if (!m_requests || !m_requests->CreateCallable(callable, &m_callable) || !cCallableItem(m_callable).IsValid()) {
        QZMLog(0, 10118600, "Failed to setup executable task in cIPCTimer::Create");
        m_callable.Release();
        m_requests.reset();
        return false;
    }
    return true;
}

bool cIPCTimer::EnterCancelOrReset(bool isCancel) {
    for (;;) {
        if (m_cancelCount.fetch_add(1) == 0) {
            m_phase.store(isCancel ? kCancelling : kResetting);
            return true;
        }
        m_cancelCount.fetch_sub(1);
        // On the target thread another canceller may wait for this very callback to end: once
        // it has disarmed the timer, that cancel stands for this one too.
        if (OnTargetThread() && m_phase.load() == kCancelDone) return false;
        sched_yield();
    }
}

template <class Schedule>
bool cIPCTimer::ArmAndSchedule(Schedule&& schedule) {
    if (!m_callable.IsValid()) return false;
    // Cancelled from another thread meanwhile: the cancel came last.
    if (!EnterCancelOrReset(false)) return false;
    cCallableItem item(m_callable);
    if (!item.IsArmed()) {
        item.Arm();
        item.ClearQueued();
    }
    const bool ok = schedule();
    if (!ok) item.Cancel();
    m_phase.store(kIdle);
    m_cancelCount.fetch_sub(1);
    return ok;
}

bool cIPCTimer::Reset(int32_t intervalMs, bool repeat) {
    return ArmAndSchedule([&] {
        {
            std::lock_guard<std::mutex> stamp(m_stampLock);
            m_stampMode = kStampInterval;
        }
        if (intervalMs == 0 && !repeat) {
            m_interval = 0;
            m_repeat = false;
            OnTimerExpired();
            return true;
        }
        if (intervalMs > 0 && Start(intervalMs, repeat)) {
            m_interval = intervalMs;
            return true;
        }
        return false;
    });
}

bool cIPCTimer::ResetAt(const qz_coreutils_ns::QZDate& date, const qz_coreutils_ns::QZTime& time) {
    return ArmAndSchedule([&] {
        {
            std::lock_guard<std::mutex> stamp(m_stampLock);
            m_stampMode = kStampScheduledTime;
            m_scheduledDate = date;
            m_scheduledTime = time;
        }
        m_repeat = false;
        m_scheduled.store(true);
        // Scheduled or not, the timer now waits for the alarm.
        if (qzm::util::cTimerManager::Instance()->ScheduleAlarm(this, date, time)) {
            qzm::util::cTimerManager::Instance()->Start();
            return true;
        }
        m_scheduled.store(false);
        QZMLog(0, 10120152, "Failed to register timer in cTimerEventHandler::Start");
        return false;
    });
}

bool cIPCTimer::Start(int32_t intervalMs, bool repeat) {
    if (m_scheduled.exchange(true)) return true;
    m_repeat = repeat;
    qzm::util::cTimerManager* manager = qzm::util::cTimerManager::Instance();
    if (!manager->Schedule(this, static_cast<uint64_t>(intervalMs), repeat)) {
        m_scheduled.store(false);
        QZMLog(0, 10120152, "Failed to register timer in cTimerEventHandler::Start");
        return false;
    }
    manager->Start();
    return true;
}

bool cIPCTimer::Unschedule() {
    if (!m_scheduled.exchange(false) || !qzm::util::cTimerManager::Exists()) return true;
    qzm::util::cTimerManager::Instance()->Cancel(this);
    WaitForCallbackEnd();
    return true;
}

void cIPCTimer::WaitForCallbackEnd() {
    if (!qzm::util::cTimerManager::Exists()) return;
    qzm::util::cTimerQueueHeap& heap = qzm::util::cTimerManager::Instance()->GetHeap();
    const uint32_t self = qz_coreutils_ns::SysGetCurrentThreadId();
    int checks = 0;
    while (m_usageCount.load() > 0 && heap.GetFiringThread() != self) {
        ::usleep(kWaitStepUs);
        if (++checks % kChecksPerReport == 0) {
            QZMLog(0, 10120153,
                   "cTimerEventHandler::Cancel taking unexpectedly long (%d us) while waiting for timer completion",
                   10000000);
        }
    }
}

bool cIPCTimer::CancelTimer() {
    if (m_callable.IsValid()) {
        cCallableItem item(m_callable);
        if (item.IsValid() && item.IsArmed()) item.Cancel();
    }
    return Unschedule();
}

bool cIPCTimer::Cancel() {
    if (!EnterCancelOrReset(true)) return true;
    const bool cancelled = CancelTimer();
    m_phase.store(kCancelDone);
    if (cancelled && m_callable.IsValid() && !OnTargetThread()) {
        cCallableItem item(m_callable);
        int checks = 0;
        // The busy mark lies in shared memory, which a dead daemon or a damaged pool may never
        // clear: the wait ends after a bound, so that no process is held at its exit.
        while (item.IsValid() && item.Busy() != 0) {
            ::usleep(kWaitStepUs);
            if (++checks >= kCancelWaitChecks) {
                QZMLog(0, 10118590,
                       "cTimer::Cancel taking unexpectedly long (%d us) while waiting for execution request completion; "
                       "no longer waiting",
                       kCancelWaitChecks * kWaitStepUs);
                break;
            }
        }
    }
    m_phase.store(kIdle);
    m_cancelCount.fetch_sub(1);
    return cancelled;
}

bool cIPCTimer::IsSlowTimerCallback(bool log) {
    cCallableItem item(m_callable);
    if (!m_callable.IsValid() || !item.IsValid()) {
        QZMLog(0, 10118604, "cIPCTimer::IsSlowTimerCallback; mUserCallbackTaskHandle is not valid.");
        return false;
    }
    if (item.Busy() == 0) return false;
    if (log && qzm::sys::QZMTraceOn()) {
        std::unique_lock<std::mutex> stamp(m_stampLock);
        if (m_stampMode == kStampScheduledTime) {
            const std::string date = qz_coreutils_ns::FormatDateWithDots(m_scheduledDate);
            const std::string time = qz_coreutils_ns::FormatTimeWithColons(m_scheduledTime);
            stamp.unlock();
            QZMTrace(2, 10118622,
                     "cIPCTimer is attempting to schedule a timer callback at %s %s while previous callback still "
                     "active; skipping it this time.",
                     date.c_str(), time.c_str());
        } else {
            stamp.unlock();
            QZMTrace(2, 10118603,
                     "cIPCTimer with interval=%d ms is attempting to schedule a timer callback while previous "
                     "callback still active; skipping it this time.",
                     m_interval.load());
        }
    }
    return true;
}

bool cIPCTimer::MoveCallable(const std::shared_ptr<cExecutionRequestManager>& requests) {
    if (!requests || m_cancelCount.fetch_add(1) != 0) {
        m_cancelCount.fetch_sub(1);
        return false;
    }
    qz_smq_ns::PoolSlotHandle moved;
    const cExecutionRequestManager::MoveResult rc = requests->MoveCallable(m_callable, &moved);
    if (rc == cExecutionRequestManager::MoveResult::kMoved) {
        ReleaseItem(&m_callable, m_requests);
        m_requests = requests;
        m_callable = std::move(moved);
    } else if (rc == cExecutionRequestManager::MoveResult::kNoItem) {
        QZMLog(0, 10118602, "Unable to clone executable task!");
    } else {
        QZMLog(0, 10118601, "Unable to transfer executable task in cIPCTimer::CloneExecutionRequest!");
    }
    m_cancelCount.fetch_sub(1);
    return rc == cExecutionRequestManager::MoveResult::kMoved;
}

bool cIPCTimer::OnExpiry() {
    if (!FollowTarget()) return true;
    // A one-shot timer is not scheduled after its expiry.
    if (!(m_repeat ? m_scheduled.load() : m_scheduled.exchange(false))) return true;
    if (IsSlowTimerCallback(true)) return true;
    OnTimerExpired();
    return true;
}

void cIPCTimer::OnTimerExpired() {
    qz_smq_ns::PoolSlotHandle request;
    if (!m_requests || !m_requests->MakeExecutionRequest(m_callable, &request)) {
        QZMLog(0, 10118593, "Unable to create execution request in cTimer::OnTimerExpired!");
        return;
    }
    cCallableItem item(m_callable);
    if (!item.MarkQueued()) {
        QZMTrace(2, 10118547, "cTimer::OnTimerExpired unable to schedule execution request, already in receiver queue.");
        m_requests->ReleaseExecutionRequestSlot(&request);
        return;
    }
    if (!PostRequest(&request)) {
        QZMLog(0, 10118594, "Unable to schedule execution request in cTimer::OnTimerExpired!");
        item.ClearQueued();
        m_requests->ReleaseExecutionRequestSlot(&request);
    }
}

void cIPCTimer::OnUnregistered() {
    m_scheduled.store(false);
    ReleaseCallable();
}

void cIPCTimer::ReleaseItem(qz_smq_ns::PoolSlotHandle* item, const std::shared_ptr<cExecutionRequestManager>& requests) {
    if (!item->IsValid()) return;
    cCallableItem callable(*item);
    if (callable.IsValid()) {
        if (callable.IsArmed()) callable.Cancel();
        if (requests) requests->Pool()->Callables()->Remove(callable.Record()->localHandle);
    }
    item->Release();
}

void cIPCTimer::ReleaseCallable() {
    ReleaseItem(&m_callable, m_requests);
    m_requests.reset();
}

}  // namespace qzm::ipc
