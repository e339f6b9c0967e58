#include "messaging/util/TimerManager.h"

#include <climits>


namespace qzm::util {

cTimerManager::cTimerManager(cTimerQueueHeap::Clock clock, int32_t capacity) : m_heap(capacity, clock) {
    qz_coreutils_ns::SysConditionInit(m_wakeEvent, false);
}

cTimerManager::~cTimerManager() { Stop(); }

int64_t cTimerManager::ComputeWaitMs(cTimerQueueHeap& heap) {
    uint64_t left = 0;
    if (!heap.GetEarliestTimeInQueue(&left)) return kWaitForever;
    if (left > static_cast<uint64_t>(INT32_MAX)) left = INT32_MAX;
    return left > static_cast<uint64_t>(kMaxWaitMs) ? kMaxWaitMs : static_cast<int64_t>(left);
}

bool cTimerManager::Start() {
    std::lock_guard<std::mutex> guard(m_startLock);
    if (!IsFinished()) return true;
    return ThreadObject::Start("cTimerManager", nullptr, 0, true);
}

void cTimerManager::Stop() {
    std::lock_guard<std::mutex> guard(m_startLock);
    RequestStop();
    Wake();
    Join();
}

template <class Register>
bool cTimerManager::Arm(cTimerEventHandler* timer, Register&& registration) {
    if (timer != nullptr && timer->m_pNode == nullptr && !m_heap.CreateTimer(timer)) return false;
    bool top = false;
    if (!registration(&top)) return false;
    if (top) Wake();
    return true;
}

bool cTimerManager::Schedule(cTimerEventHandler* timer, uint64_t intervalMs, bool repeat) {
    return Arm(timer, [&](bool* top) { return m_heap.RegisterTimer(timer, intervalMs, repeat, top); });
}

bool cTimerManager::ScheduleAlarm(cTimerEventHandler* timer, const qz_coreutils_ns::QZDate& date,
                                  const qz_coreutils_ns::QZTime& time) {
    return Arm(timer, [&](bool* top) { return m_heap.RegisterAlarm(timer, date, time, top); });
}

bool cTimerManager::Cancel(cTimerEventHandler* timer) {
    if (timer == nullptr) return false;
    sTimerNode* node = timer->m_pNode;
    if (node == nullptr) return false;
    bool top = false;
    const bool cancelled = m_heap.CancelTimer(node->id, timer, &top);
    if (top) Wake();
    return cancelled;
}

void cTimerManager::Wake() { qz_coreutils_ns::SysConditionSignal(m_wakeEvent); }

int cTimerManager::Run(void*) {
    while (!IsStopRequested()) {
        const int64_t wait = ComputeWaitMs(m_heap);
        qz_coreutils_ns::SysConditionTimedWait(m_wakeEvent, wait < 0 ? qz_coreutils_ns::kSysInfinite : static_cast<uint32_t>(wait));
        if (!IsStopRequested()) m_heap.HandleExpiredTimers();
    }
    return 0;
}

}  // namespace qzm::util
