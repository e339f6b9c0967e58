#include "messaging/util/TimerQueueHeap.h"

#include <sched.h>
#include <time.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <new>

#include "coreutils/osabstraction/SysClock.h"
#include "coreutils/osabstraction/SysThreadId.h"
#include "messaging/sys/QZM_Log_Msg.h"
#include "messaging/sys/RateLimitedLog.h"

namespace qzm::util {

using qz_coreutils_ns::QZCriticalSectionLock;
using qz_coreutils_ns::QZDate;
using qz_coreutils_ns::QZTime;
using qzm::sys::QZMLog;

namespace {

constexpr uint64_t kDayMs = 86400000;
constexpr uint64_t kAlarmLookMs = 600000;

int64_t MillisecondsOfDay(const QZTime& t) {
    return ((static_cast<int64_t>(t.hour) * 60 + t.minute) * 60 + t.second) * 1000 + t.milliseconds;
}

// Whether the local date and time a is not before b.
bool NotBefore(const QZDate& aDate, const QZTime& aTime, const QZDate& bDate, const QZTime& bTime) {
    if (aDate.year != bDate.year) return aDate.year > bDate.year;
    if (aDate.month != bDate.month) return aDate.month > bDate.month;
    if (aDate.day != bDate.day) return aDate.day > bDate.day;
    return aTime >= bTime;
}

}  // namespace

bool cTimerEventHandler::Cancel(cTimerQueueHeap& heap) {
    sTimerNode* node = m_pNode;
    if (node == nullptr) return false;
    const bool cancelled = heap.CancelTimer(node->id, this);
    const uint32_t self = qz_coreutils_ns::SysGetCurrentThreadId();
    while (m_usageCount.load() > 0 && heap.GetFiringThread() != self) sched_yield();
    return cancelled;
}

void cTimerEventHandler::Retire(cTimerQueueHeap& heap) {
    m_active.store(0);
    Cancel(heap);
    heap.DestroyTimer(this);
}

uint32_t cTimerQueueHeap::SystemMilliseconds() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint32_t>(static_cast<uint64_t>(ts.tv_sec) * 1000 + static_cast<uint64_t>(ts.tv_nsec) / 1000000);
}

cTimerQueueHeap::cTimerQueueHeap(int32_t capacity, Clock clock) : m_clock(clock != nullptr ? clock : &SystemMilliseconds) {
    m_lock.Init(3000);
    if (capacity < 0) capacity = 0;
    try {
        m_heap.assign(static_cast<size_t>(capacity), nullptr);
        m_positions.assign(static_cast<size_t>(capacity), -1);
        m_nodes.reserve(static_cast<size_t>(capacity));
        for (int32_t id = 0; id < capacity; ++id) {
            m_nodes.push_back(std::make_unique<sTimerNode>());
            m_nodes.back()->id = id;
            m_free.push_back(m_nodes.back().get());
        }
        m_capacity = capacity;
    } catch (const std::bad_alloc&) {
        QZMLog(0, 10120154, "cTimerQueueHeap::cTimerQueueHeap() - Failed to preallocate %d nodes in timer queue.", capacity);
        m_heap.clear();
        m_positions.clear();
        m_nodes.clear();
        m_free.clear();
        m_capacity = 0;
    }
}

cTimerQueueHeap::~cTimerQueueHeap() {
    QZCriticalSectionLock lock(m_lock);
    for (sTimerNode* node = m_registeredHead; node != nullptr; node = node->next) {
        if (node->timer != nullptr) {
            node->timer->m_pNode = nullptr;
            node->timer->OnUnregistered();
        }
    }
}

uint64_t cTimerQueueHeap::TimeLeft(const sTimerNode* node, uint32_t now) const {
    const uint64_t elapsed = static_cast<uint32_t>(now - static_cast<uint32_t>(node->startTick));
    return elapsed >= node->intervalMs ? 0 : node->intervalMs - elapsed;
}

bool cTimerQueueHeap::Less(const sTimerNode* a, const sTimerNode* b, uint32_t now) const {
    const uint64_t ta = TimeLeft(a, now);
    const uint64_t tb = TimeLeft(b, now);
    if (ta != tb) return ta < tb;
    return a->startTick < b->startTick;
}

void cTimerQueueHeap::Place(sTimerNode* node, int32_t slot) {
    m_heap[static_cast<size_t>(slot)] = node;
    m_positions[static_cast<size_t>(node->id)] = slot;
}

int32_t cTimerQueueHeap::ReheapUp(int32_t slot, uint32_t now) {
    sTimerNode* node = m_heap[static_cast<size_t>(slot)];
    if (node == nullptr) {
        QZMLog(0, 10120167, "cTimerQueueHeap::Reheap_Up() - Attempted to reheap a Null node!");
        return -1;
    }
    while (slot > 0) {
        const int32_t parent = (slot - 1) / 2;
        sTimerNode* up = m_heap[static_cast<size_t>(parent)];
        if (up == nullptr) {
            QZMLog(0, 10120167, "cTimerQueueHeap::Reheap_Up() - Attempted to reheap a Null node!");
            return -1;
        }
        if (!Less(node, up, now)) break;
        Place(up, slot);
        slot = parent;
    }
    Place(node, slot);
    return slot;
}

int32_t cTimerQueueHeap::ReheapDown(int32_t slot, uint32_t now) {
    sTimerNode* node = m_heap[static_cast<size_t>(slot)];
    if (node == nullptr) {
        QZMLog(0, 10120168, "cTimerQueueHeap::Reheap_Down() - Attempted to reheap a Null node!");
        return -1;
    }
    for (;;) {
        const int32_t left = 2 * slot + 1;
        if (left >= m_heapCount) break;
        int32_t child = left;
        const int32_t right = left + 1;
        sTimerNode* l = m_heap[static_cast<size_t>(left)];
        sTimerNode* r = right < m_heapCount ? m_heap[static_cast<size_t>(right)] : nullptr;
        if (l == nullptr || (right < m_heapCount && r == nullptr)) {
            QZMLog(0, 10120168, "cTimerQueueHeap::Reheap_Down() - Attempted to reheap a Null node!");
            return -1;
        }
        if (r != nullptr && Less(r, l, now)) child = right;
        sTimerNode* c = m_heap[static_cast<size_t>(child)];
        if (!Less(c, node, now)) break;
        Place(c, slot);
        slot = child;
    }
    Place(node, slot);
    return slot;
}

bool cTimerQueueHeap::Insert(sTimerNode* node, uint32_t now) {
    const int32_t slot = m_heapCount++;
    Place(node, slot);
    return ReheapUp(slot, now) == 0;
}

bool cTimerQueueHeap::RemoveNodeFromHeap(int32_t slot, uint32_t now) {
    sTimerNode* node = m_heap[static_cast<size_t>(slot)];
    if (node == nullptr) {
        QZMLog(0, 10120169, "cTimerQueueHeap::RemoveNodeFromHeap() - Removed a NULL node from the timer queue at slot %d!", slot);
        return false;
    }
    --m_heapCount;
    m_positions[static_cast<size_t>(node->id)] = -1;
    const int32_t last = m_heapCount;
    if (slot != last) {
        sTimerNode* moved = m_heap[static_cast<size_t>(last)];
        m_heap[static_cast<size_t>(last)] = nullptr;
        Place(moved, slot);
        if (slot > 0 && Less(moved, m_heap[static_cast<size_t>((slot - 1) / 2)], now)) {
            ReheapUp(slot, now);
        } else {
            ReheapDown(slot, now);
        }
    } else {
        m_heap[static_cast<size_t>(slot)] = nullptr;
    }
    return true;
}

void cTimerQueueHeap::GrowHeap() {
    const int32_t from = m_capacity;
    if (from <= 0 || from > INT32_MAX / 2) return;
    const int32_t to = from * 2;
    try {
        m_heap.resize(static_cast<size_t>(to), nullptr);
        m_positions.resize(static_cast<size_t>(to), -1);
        m_nodes.reserve(static_cast<size_t>(to));
    } catch (const std::bad_alloc&) {
        QZMLog(0, 10120170,
               "cTimerQueueHeap::GrowHeap() - Attepted to increase timer queue size from %d nodes to %d nodes, but failed!",
               from, to);
        return;
    }
    try {
        for (int32_t id = from; id < to; ++id) {
            m_nodes.push_back(std::make_unique<sTimerNode>());
            m_nodes.back()->id = id;
            m_free.push_back(m_nodes.back().get());
            m_capacity = id + 1;
        }
    } catch (const std::bad_alloc&) {
        QZMLog(0, 10120170,
               "cTimerQueueHeap::GrowHeap() - Attepted to increase timer queue size from %d nodes to %d nodes, but failed!",
               from, to);
    }
}

sTimerNode* cTimerQueueHeap::TakeFreeNode() {
    if (m_free.empty()) GrowHeap();
    if (m_free.empty()) return nullptr;
    sTimerNode* node = m_free.front();
    m_free.pop_front();
    return node;
}

void cTimerQueueHeap::LinkRegistered(sTimerNode* node) {
    node->prev = nullptr;
    node->next = m_registeredHead;
    if (m_registeredHead != nullptr) m_registeredHead->prev = node;
    m_registeredHead = node;
    node->registered = true;
    ++m_registeredCount;
}

void cTimerQueueHeap::UnlinkRegistered(sTimerNode* node) {
    if (!node->registered) return;
    if (node->prev != nullptr) node->prev->next = node->next;
    if (node->next != nullptr) node->next->prev = node->prev;
    if (m_registeredHead == node) m_registeredHead = node->next;
    node->prev = node->next = nullptr;
    node->registered = false;
    --m_registeredCount;
}

void cTimerQueueHeap::FreeNode(sTimerNode* node) {
    UnlinkRegistered(node);
    node->timer = nullptr;
    node->repeat = 0;
    node->rearm = false;
    node->alarm = false;
    m_positions[static_cast<size_t>(node->id)] = -1;
    m_free.push_back(node);
}

bool cTimerQueueHeap::CreateTimer(cTimerEventHandler* timer) {
    if (timer == nullptr) {
        QZMLog(0, 10120162, "cTimerQueueHeap::CreateTimer() - Tried to create new timer, but the callback supplied was NULL!");
        return false;
    }
    QZCriticalSectionLock lock(m_lock);
    if (timer->m_pNode != nullptr) return true;
    sTimerNode* node = TakeFreeNode();
    if (node == nullptr) {
        QZMLog(0, 10120163, "cTimerQueueHeap::CreateTimer() - Tried to create new timer, but could not create new node!");
        return false;
    }
    node->timer = timer;
    LinkRegistered(node);
    timer->m_pNode = node;
    return true;
}

template <class Set>
bool cTimerQueueHeap::Arm(cTimerEventHandler* timer, bool* wentToTop, Set&& set) {
    if (wentToTop != nullptr) *wentToTop = false;
    if (timer == nullptr) {
        QZMLog(0, 10120165, "cTimerQueueHeap::RegisterTimer() - Tried to register new timer, but the callback supplied was NULL!");
        return false;
    }
    QZCriticalSectionLock lock(m_lock);
    sTimerNode* node = timer->m_pNode;
    if (node == nullptr) {
        QZMLog(0, 10120166, "cTimerQueueHeap::RegisterTimer() - Tried to register new timer, but could not create new node!");
        return false;
    }
    const uint32_t now = m_clock();
    set(node);
    node->startTick = now;
    if (node == m_firing) {
        node->rearm = true;  // armed again from its own expiry: the firing loop puts it back
        return true;
    }
    const int32_t position = m_positions[static_cast<size_t>(node->id)];
    if (position >= 0) RemoveNodeFromHeap(position, now);  // armed again while armed
    const bool top = Insert(node, now);
    if (wentToTop != nullptr) *wentToTop = top;
    return true;
}

bool cTimerQueueHeap::RegisterTimer(cTimerEventHandler* timer, uint64_t intervalMs, bool repeat, bool* wentToTop) {
    return Arm(timer, wentToTop, [&](sTimerNode* node) {
        node->repeat = repeat ? 1 : 0;
        node->intervalMs = intervalMs;
        node->alarm = false;
    });
}

bool cTimerQueueHeap::RegisterAlarm(cTimerEventHandler* timer, const QZDate& date, const QZTime& time, bool* wentToTop) {
    return Arm(timer, wentToTop, [&](sTimerNode* node) {
        node->repeat = 0;
        node->alarm = true;
        node->alarmDate = date;
        node->alarmTime = time;
        QZDate today;
        QZTime timeOfDay;
        node->intervalMs = AlarmWait(node, &today, &timeOfDay);
    });
}

uint64_t cTimerQueueHeap::AlarmWait(const sTimerNode* node, QZDate* date, QZTime* time) {
    // A clock that cannot be read is looked at again later.
    if (!qz_coreutils_ns::SysGetLocalDateTime(*time, *date)) return kAlarmLookMs;
    if (NotBefore(*date, *time, node->alarmDate, node->alarmTime)) return 0;
    int64_t wait = MillisecondsOfDay(node->alarmTime) - MillisecondsOfDay(*time);
    if (wait <= 0) wait += static_cast<int64_t>(kDayMs);
    return std::min(static_cast<uint64_t>(wait), kAlarmLookMs);
}

bool cTimerQueueHeap::CancelTimer(int32_t id, cTimerEventHandler* timer, bool* wasTop) {
    if (wasTop != nullptr) *wasTop = false;
    QZCriticalSectionLock lock(m_lock);
    if (id < 0 || id >= m_capacity) {
        QZMLog(0, 10120157, "cTimerQueueHeap::CancelTimer() - Attempted to cancel an invalid timer ID %d. Current timer queue size: %d",
               id, m_capacity);
        return false;
    }
    if (m_firing != nullptr && m_firing->id == id) {
        m_firing->repeat = 0;
        m_firing->rearm = false;
        return true;
    }
    const int32_t slot = m_positions[static_cast<size_t>(id)];
    if (slot < 0) return false;
    sTimerNode* node = m_heap[static_cast<size_t>(slot)];
    if (node == nullptr || node->id != id) {
        QZMLog(0, 10120158,
               "cTimerQueueHeap::CancelTimer() - TimerID %d is not contained in the correct spot in the queue! The queue is corrupted!",
               id);
        return false;
    }
    if (node->timer != timer) return false;
    if (!RemoveNodeFromHeap(slot, m_clock())) {
        QZMLog(0, 10120159, "cTimerQueueHeap::CancelTimer() - Attempted to remove timerID %d from heap, but failed!", id);
        return false;
    }
    if (wasTop != nullptr) *wasTop = slot == 0;
    return true;
}

void cTimerQueueHeap::DestroyTimer(cTimerEventHandler* timer) {
    if (timer == nullptr) {
        QZMLog(0, 10120164, "cTimerQueueHeap::DestroyTimer() - the callback supplied was NULL!");
        return;
    }
    QZCriticalSectionLock lock(m_lock);
    sTimerNode* node = timer->m_pNode;
    if (node == nullptr) return;
    timer->m_pNode = nullptr;
    if (node == m_firing) {
        // The firing loop still holds the node: it frees it once the expiry has returned.
        UnlinkRegistered(node);
        node->timer = nullptr;
        node->repeat = 0;
        return;
    }
    const int32_t slot = m_positions[static_cast<size_t>(node->id)];
    if (slot >= 0) {
        if (slot >= m_heapCount) {
            static qzm::sys::RateLimitedLog limiter;
            qzm::sys::SetRateLimitWindow(15);
            if (qzm::sys::QZMLogOn() &&
                qzm::sys::RateLimitedLogCheck(limiter, 2, 10120178, "Slot being removed: %d should be less than number of nodes in heap: %d.",
                                              slot, m_heapCount)) {
                QZMLog(2, 10120178, "Slot being removed: %d should be less than number of nodes in heap: %d.", slot, m_heapCount);
            }
        } else {
            RemoveNodeFromHeap(slot, m_clock());
        }
    }
    FreeNode(node);
}

bool cTimerQueueHeap::GetEarliestTimeInQueue(uint64_t* ms) {
    QZCriticalSectionLock lock(m_lock);
    if (m_heapCount == 0) return false;
    sTimerNode* root = m_heap[0];
    if (root == nullptr) {
        QZMLog(0, 10120155,
               "cTimerQueueHeap::GetEarliestTimeInQueue() - There are %d nodes in the queue, but the head node is NULL! The queue is corrupted!",
               m_heapCount);
        return false;
    }
    if (ms != nullptr) *ms = TimeLeft(root, m_clock());
    return true;
}

int32_t cTimerQueueHeap::HandleExpiredTimers() {
    QZCriticalSectionLock lock(m_lock);
    int32_t fired = 0;
    uint32_t now = m_clock();
    while (m_heapCount > 0 && m_heap[0] != nullptr && TimeLeft(m_heap[0], now) == 0) {
        sTimerNode* node = m_heap[0];
        RemoveNodeFromHeap(0, now);
        if (node->timer == nullptr) {
            QZMLog(0, 10120156,
                   "cTimerQueueHeap::HandleExpiredTimers() - There are %d nodes in the queue, but the head node is NULL! The queue is corrupted!",
                   m_heapCount);
            return 0;
        }
        if (node->alarm) {
            QZDate date;
            QZTime time;
            const uint64_t wait = AlarmWait(node, &date, &time);
            if (wait != 0) {
                node->intervalMs = wait;
                node->startTick = now;
                Insert(node, now);
                continue;
            }
            QZMLog(2, 10120173, "Alarm clock %d fired at %s %s, scheduled at %s %s", node->id,
                   qz_coreutils_ns::FormatDateWithDots(date).c_str(), qz_coreutils_ns::FormatTimeWithColons(time).c_str(),
                   qz_coreutils_ns::FormatDateWithDots(node->alarmDate).c_str(),
                   qz_coreutils_ns::FormatTimeWithColons(node->alarmTime).c_str());
        }
        cTimerEventHandler* timer = node->timer;
        m_firing = node;
        node->rearm = false;
        m_firingThread.store(qz_coreutils_ns::SysGetCurrentThreadId());
        bool keep = true;
        if (timer->m_active.load() != 0) {
            timer->m_usageCount.fetch_add(1);
            lock.LeaveAll();
            if (timer->m_active.load() != 0) keep = timer->OnExpiry();
            lock.Lock();
            // A timer destroyed during its expiry is no longer touched: its owner may be gone.
            if (node->timer == timer) timer->m_usageCount.fetch_sub(1);
        } else {
            node->repeat = 0;
        }
        ++fired;
        m_firing = nullptr;
        m_firingThread.store(0);
        if (node->timer != timer) {
            m_free.push_back(node);  // destroyed during its expiry; already unlinked
        } else {
            if (!keep) {
                timer->OnUnregistered();
                node->repeat = 0;
                node->rearm = false;
            }
            now = m_clock();
            if (node->repeat != 0 || node->rearm) {
                if (!node->rearm) node->startTick = now;
                node->rearm = false;
                Insert(node, now);
            } else if (!keep) {
                timer->m_pNode = nullptr;
                FreeNode(node);
            }
        }
        lock.LeaveAll();
        lock.Lock();
        now = m_clock();
    }
    if (m_heapCount > 0 && m_heap[0] == nullptr) {
        QZMLog(0, 10120156,
               "cTimerQueueHeap::HandleExpiredTimers() - There are %d nodes in the queue, but the head node is NULL! The queue is corrupted!",
               m_heapCount);
        return 0;
    }
    CheckChildren(now);
    return fired;
}

void cTimerQueueHeap::CheckChildren(uint32_t now) {
    if (m_heapCount < 2 || m_heap[0] == nullptr) return;
    static qzm::sys::RateLimitedLog limiter;
    const sTimerNode* root = m_heap[0];
    for (int32_t slot = 1; slot <= 2 && slot < m_heapCount; ++slot) {
        const sTimerNode* child = m_heap[static_cast<size_t>(slot)];
        if (child == nullptr || TimeLeft(child, now) >= TimeLeft(root, now)) continue;
        const char* format =
            slot == 1 ? "Left child node timeout is less than that of its parent!: parentID: %d, parentSlot: %d, parentTimeout: %lld, "
                        "parentInterval: %lld, leftID: %d, leftSlot: %d, leftTimeout: %lld, leftInterval: %lld"
                      : "Right child node timeout is less than that of its parent!: parentID: %d, parentSlot: %d, parentTimeout: %lld, "
                        "parentInterval: %lld, rightID: %d, rightSlot: %d, rightTimeout: %lld, rightInterval: %lld";
        const uint32_t id = slot == 1 ? 10120176 : 10120177;
        qzm::sys::SetRateLimitWindow(60);
        qzm::sys::SetRateLimitBurst(10);
        char text[512];
        std::snprintf(text, sizeof text, format, root->id, 0, static_cast<long long>(TimeLeft(root, now)),
                      static_cast<long long>(root->intervalMs), child->id, slot, static_cast<long long>(TimeLeft(child, now)),
                      static_cast<long long>(child->intervalMs));
        if (qzm::sys::QZMLogOn() && qzm::sys::RateLimitedLogCheck(limiter, 2, id, "%s", text)) qzm::sys::QZMWrite(2, id, text);
        return;
    }
}

void cTimerQueueHeap::RebindAll() {
    QZCriticalSectionLock lock(m_lock);
    for (sTimerNode* node = m_registeredHead; node != nullptr; node = node->next) {
        if (node->timer != nullptr) node->timer->OnPoolChanged();
    }
}

int32_t cTimerQueueHeap::GetCapacity() {
    QZCriticalSectionLock lock(m_lock);
    return m_capacity;
}

int32_t cTimerQueueHeap::GetHeapCount() {
    QZCriticalSectionLock lock(m_lock);
    return m_heapCount;
}

int32_t cTimerQueueHeap::GetRegisteredCount() {
    QZCriticalSectionLock lock(m_lock);
    return m_registeredCount;
}

}  // namespace qzm::util
