#include "messaging/api/QZMTimer.h"

#include <sched.h>

#include "messaging/api/DOVmTimerCallbackBase.h"
#include "messaging/api/SessionReceiver.h"
#include "messaging/client/QZMReceiver.h"
#include "messaging/ipc/PoolManager.h"
#include "messaging/sys/QZM_Log_Msg.h"

namespace qzm::client {

namespace {
using Tick =
    qzm::ipc::cCallableWithNoArg<qz_stream_ns::DOVmTimerCallbackBase, &qz_stream_ns::DOVmTimerCallbackBase::onTimer>;
}  // namespace

using CloseTaskCallable = qzm::ipc::cCallableWithNoArg<cTimer, &cTimer::ReleaseReceiver>;

cTimer::~cTimer() {
    // Out of the heap before the receiver goes.
    Cancel();
    ReleaseCloseTask();
    ReleaseReceiver();
}

void cTimer::ReleaseCloseTask() { ReleaseItem(&m_closeTask, Requests()); }

bool cTimer::Create(qz_stream_ns::DOVmTimerCallbackBase* callback,
                    const std::shared_ptr<qzm::api::cQZMReceiver>& receiver, int32_t intervalMs, bool repeat,
                    bool start) {
    m_receiver = receiver;
    m_callback = callback;
    ReleaseCloseTask();
    if (!m_receiver || !cIPCTimer::Create(Tick(callback)) ||
        !Requests()->CreateCallable(CloseTaskCallable(this), &m_closeTask) ||
        (start && !cIPCTimer::Reset(intervalMs, repeat))) {
        ReleaseCloseTask();
        m_receiver.reset();
        return false;
    }
    return true;
}

void cTimer::ReleaseReceiver() { m_receiver.reset(); }

bool cTimer::Reset(int32_t periodMs, bool repeat) {
    for (;;) {
        if (m_resetUsers.fetch_add(1) == 0) break;
        m_resetUsers.fetch_sub(1);
        // The receiver's thread never waits for another reset: that one may wait for it.
        if (OnTargetThread() || m_pendingReset.load() == periodMs) return true;
        sched_yield();
    }
    m_pendingReset.store(periodMs);
    struct Leave {
        cTimer& timer;
        ~Leave() {
            timer.m_pendingReset.store(-1);
            timer.m_resetUsers.fetch_sub(1);
        }
    } leave{*this};
    // A closed timer has no callable left to arm.
    if (!CallableHandle().IsValid()) return true;
    if ((IsScheduled() || qzm::ipc::cCallableItem(CallableHandle()).IsArmed()) && !Cancel()) {
        qzm::sys::QZMLog(0, 10118591, "Unable to cancel existing %s timer in cTimer::Reset!", "regular");
        return false;
    }
    std::shared_ptr<qzm::api::cQZMReceiver> receiver = m_receiver;
    if (!receiver || receiver->RunState() == qzm::client::cReceiver::kStopping) return false;
    if (!cIPCTimer::Reset(periodMs, repeat)) {
        qzm::sys::QZMLog(0, 10118592, "Unable to start %s timer in cTimer::Reset!", "regular");
        return false;
    }
    return true;
}

void cTimer::OnUnregistered() {
    ReleaseCloseTask();
    cIPCTimer::OnUnregistered();
    ReleaseReceiver();
}

bool cTimer::Shutdown(const std::shared_ptr<qzm::ipc::cExecutionRequestManager>& requests) {
    if (!m_closeTask.IsValid()) return true;
    qz_smq_ns::PoolSlotHandle moved;
    if (!requests || requests->MoveCallable(m_closeTask, &moved) != qzm::ipc::cExecutionRequestManager::MoveResult::kMoved) {
        qzm::sys::QZMLog(2, 10118548, "cTimer::Shutdown Failed to transfer close task.");
        return false;
    }
    ReleaseCloseTask();
    m_closeTask = std::move(moved);
    return true;
}

bool cTimer::PostRequest(qz_smq_ns::PoolSlotHandle* request) {
    std::shared_ptr<qzm::api::cQZMReceiver> receiver = m_receiver;
    return receiver && qz_stream_ns::detail::PostToReceiverQueue(*receiver, request);
}

bool cTimer::OnTargetThread() const {
    std::shared_ptr<qzm::api::cQZMReceiver> receiver = m_receiver;
    return receiver && qz_stream_ns::detail::IsReceiverThread(*receiver);
}

bool cTimer::FollowTarget() {
    std::shared_ptr<qzm::api::cQZMReceiver> receiver = m_receiver;
    if (!receiver || !IsScheduled()) return true;
    const std::shared_ptr<qzm::ipc::cQZMPool> pool = receiver->Pool();
    if (!pool || (Requests() && Requests()->Pool() == pool)) return true;
    // The callable's busy count cannot follow it to the new pool: wait until it is free.
    if (IsSlowTimerCallback(false)) return false;
    return ChangePool();
}

bool cTimer::ChangePool() {
    std::shared_ptr<qzm::ipc::cExecutionRequestManager> requests =
        qzm::ipc::cPoolManager::Instance()->GetExecutionRequestManager();
    std::shared_ptr<qzm::api::cQZMReceiver> receiver = m_receiver;
    if (!requests || !receiver || requests->Pool() != receiver->Pool()) {
        qzm::sys::QZMLog(0, 10118595, "Unable to clone executable task in cTimer::ChangePool!");
        return false;
    }
    if (!Shutdown(requests)) qzm::sys::QZMLog(0, 10118629, "Unable to clone shutdown task!");
    if (!MoveCallable(requests)) {
        qzm::sys::QZMLog(0, 10118595, "Unable to clone executable task in cTimer::ChangePool!");
        return false;
    }
    return true;
}

}  // namespace qzm::client
