#pragma once
#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "coreutils/osabstraction/QZCriticalSection.h"
#include "coreutils/osabstraction/QZDate.h"
#include "coreutils/osabstraction/QZTime.h"

namespace qzm::util {

class cTimerQueueHeap;
struct sTimerNode;

// The base of the library's timers as the timer heap sees them.
class cTimerEventHandler {
public:
    virtual ~cTimerEventHandler() = default;
    // The heap let go of the timer (its expiry returned false, or the heap is destroyed).
    virtual void OnUnregistered() {}
    // The timer expired; false unregisters it.
    virtual bool OnExpiry() = 0;
    // Rebind to the current IPC pool after a reconnection.
    virtual void OnPoolChanged() {}

    // Cancels the timer in the heap; waits while its expiry runs on another thread.
    bool Cancel(cTimerQueueHeap& heap);
    // Takes the timer out for good before its owner goes: no expiry starts after it, one
    // running on another thread is waited for, and the heap forgets the timer.
    void Retire(cTimerQueueHeap& heap);

    sTimerNode* m_pNode = nullptr;
    std::atomic<uint8_t> m_active{1};
    std::atomic<int32_t> m_usageCount{0};
};

struct sTimerNode {
    uint64_t startTick = 0;
    uint64_t intervalMs = 0;
    int32_t id = -1;
    int32_t repeat = 0;
    cTimerEventHandler* timer = nullptr;
    sTimerNode* prev = nullptr;
    sTimerNode* next = nullptr;
    bool registered = false;
    bool rearm = false;  // armed again during its own expiry
    // An alarm clock fires at a local date and time of day, whatever its interval says; the
    // interval only says when to look at the clock again.
    bool alarm = false;
    qz_coreutils_ns::QZDate alarmDate;
    qz_coreutils_ns::QZTime alarmTime;
};

// The armed timers in a min-heap by time left to expiry, with preallocated, recycled nodes
// whose ids stay fixed for their lives.
class cTimerQueueHeap {
public:
    // The system millisecond tick (32 bits, wrapping).
    using Clock = uint32_t (*)();
    static uint32_t SystemMilliseconds();

    explicit cTimerQueueHeap(int32_t capacity, Clock clock = nullptr);
    ~cTimerQueueHeap();
    cTimerQueueHeap(const cTimerQueueHeap&) = delete;
    cTimerQueueHeap& operator=(const cTimerQueueHeap&) = delete;

    bool CreateTimer(cTimerEventHandler* timer);
    bool RegisterTimer(cTimerEventHandler* timer, uint64_t intervalMs, bool repeat, bool* wentToTop = nullptr);
    // Arms the timer as a one-shot alarm clock for the local date and time of day (read from
    // the system wall clock); one already due fires at the next handling.
    bool RegisterAlarm(cTimerEventHandler* timer, const qz_coreutils_ns::QZDate& date,
                       const qz_coreutils_ns::QZTime& time, bool* wentToTop = nullptr);
    bool CancelTimer(int32_t id, cTimerEventHandler* timer, bool* wasTop = nullptr);
    void DestroyTimer(cTimerEventHandler* timer);
    bool GetEarliestTimeInQueue(uint64_t* ms);
    int32_t HandleExpiredTimers();
    void RebindAll();

    int32_t GetCapacity();
    int32_t GetHeapCount();
    int32_t GetRegisteredCount();
    // The thread that runs an expiry now, 0 when none.
    uint32_t GetFiringThread() const { return m_firingThread.load(); }
    uint32_t Now() const { return m_clock(); }

private:
    uint64_t TimeLeft(const sTimerNode* node, uint32_t now) const;
    bool Less(const sTimerNode* a, const sTimerNode* b, uint32_t now) const;
    int32_t ReheapUp(int32_t slot, uint32_t now);
    int32_t ReheapDown(int32_t slot, uint32_t now);
    bool Insert(sTimerNode* node, uint32_t now);
    bool RemoveNodeFromHeap(int32_t slot, uint32_t now);
    void Place(sTimerNode* node, int32_t slot);
    sTimerNode* TakeFreeNode();
    void GrowHeap();
    void LinkRegistered(sTimerNode* node);
    void UnlinkRegistered(sTimerNode* node);
    void FreeNode(sTimerNode* node);
    void CheckChildren(uint32_t now);
    // Arms the timer's node with what set gives it.
    template <class Set>
    bool Arm(cTimerEventHandler* timer, bool* wentToTop, Set&& set);
    // How long an alarm clock waits before it looks at the clock again: 0 when it is due,
    // else the milliseconds to its time of day (the next day's when that has passed today),
    // at most 600000. date and time receive the local date and time read.
    static uint64_t AlarmWait(const sTimerNode* node, qz_coreutils_ns::QZDate* date, qz_coreutils_ns::QZTime* time);

    Clock m_clock;
    std::vector<sTimerNode*> m_heap;
    std::vector<int32_t> m_positions;
    std::vector<std::unique_ptr<sTimerNode>> m_nodes;
    int32_t m_registeredCount = 0;
    sTimerNode* m_registeredHead = nullptr;
    int32_t m_heapCount = 0;
    int32_t m_capacity = 0;
    sTimerNode* m_firing = nullptr;
    std::atomic<uint32_t> m_firingThread{0};
    qz_coreutils_ns::QZCriticalSection m_lock;
    std::deque<sTimerNode*> m_free;
};

}  // namespace qzm::util
