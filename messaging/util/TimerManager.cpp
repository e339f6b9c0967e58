#include "messaging/util/TimerManager.h"

#include <chrono>
#include <climits>

#include "messaging/util/ThreadUtil.h"

namespace qzm::util {

cTimerManager::cTimerManager(cTimerQueueHeap::Clock clock, int32_t capacity) : m_heap(capacity, clock) {}

cTimerManager::~cTimerManager() { Stop(); }

int64_t cTimerManager::ComputeWaitMs(cTimerQueueHeap& heap) {
    uint64_t left = 0;
    if (!heap.GetEarliestTimeInQueue(&left)) return kWaitForever;
    if (left > static_cast<uint64_t>(INT32_MAX)) left = INT32_MAX;
    return left > static_cast<uint64_t>(kMaxWaitMs) ? kMaxWaitMs : static_cast<int64_t>(left);
}

uint32_t cTimerManager::ThreadMain(void* self) {
    static_cast<cTimerManager*>(self)->Run();
    return 0;
}

bool cTimerManager::Start() {
    std::lock_guard<std::mutex> guard(m_startLock);
    if (m_running.load()) return true;
    if (m_hasThread) {
        WaitForThreadEnd(m_thread);
        m_hasThread = false;
    }
    m_stop.store(false);
    m_running.store(true);
    if (StartQZMThread(&m_thread, &ThreadMain, this, "cTimerManager", false) != 0) {
        m_running.store(false);
        m_stop.store(true);
        return false;
    }
    m_hasThread = true;
    return true;
}

void cTimerManager::Stop() {
    std::lock_guard<std::mutex> guard(m_startLock);
    m_stop.store(true);
    Wake();
    if (m_hasThread) {
        WaitForThreadEnd(m_thread);
        m_hasThread = false;
    }
    m_running.store(false);
}

bool cTimerManager::Schedule(cTimerEventHandler* timer, uint64_t intervalMs, bool repeat) {
    if (timer == nullptr) return m_heap.RegisterTimer(nullptr, intervalMs, repeat);
    if (timer->m_pNode == nullptr && !m_heap.CreateTimer(timer)) return false;
    bool top = false;
    if (!m_heap.RegisterTimer(timer, intervalMs, repeat, &top)) return false;
    if (top) Wake();
    return true;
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

void cTimerManager::Wake() {
    std::lock_guard<std::mutex> guard(m_eventLock);
    m_eventSet = true;
    m_eventChanged.notify_one();
}

void cTimerManager::WaitForWake(int64_t ms) {
    std::unique_lock<std::mutex> guard(m_eventLock);
    if (ms < 0) {
        m_eventChanged.wait(guard, [&] { return m_eventSet; });
    } else {
        m_eventChanged.wait_for(guard, std::chrono::milliseconds(ms), [&] { return m_eventSet; });
    }
    m_eventSet = false;
}

void cTimerManager::Run() {
    while (!m_stop.load()) {
        WaitForWake(ComputeWaitMs(m_heap));
        if (!m_stop.load()) m_heap.HandleExpiredTimers();
    }
    m_running.store(false);
}

}  // namespace qzm::util
