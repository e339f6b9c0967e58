#pragma once
#include <cstdint>
#include <memory>

#include "messaging/smq/MMSharedPoolPtr.h"
#include "messaging/smq/PoolLayout.h"
#include "messaging/smq/PoolSlotHandle.h"
#include "platform/KernelObjects.h"

namespace qz_smq_ns {

using QueueEventPtr = std::shared_ptr<qz_platform::KernelEvent>;

// Pushes the handle's entry onto the queue: 0 (the handle is emptied), 3 not open, 4 full,
// 7 empty handle. Wakes a waiting reader when the push brought the count to the wake
// threshold, or (wakeEarly) while the count is below it.
int QueueEntryPush(const MMSharedPoolPtr& pool, QueueEntry* queue, PoolSlotHandle* handle, QueueEventPtr* event,
                   bool checkCapacity, bool wakeEarly);
// Sets the queue's wake event when a reader waits on it (resolving and caching the event).
void WakeQueueReader(const MMSharedPoolPtr& pool, QueueEntry* queue, QueueEventPtr* event);
// The same for the queue of that id, with the event the pool keeps for it.
void WakeQueueReaderById(MMSharedPool* pool, QueueEntry* queue, uint32_t queueId);
// Pushes the handle onto the queue found under id, as a writer opened on it would:
// kSmqPoolMismatch for a handle of another pool, kSmqDisconnected when the entry belongs to
// another queue now, kSmqNotReady, kSmqFull, kSmqInvalidEntry, else kSmqOk (the handle is
// emptied). No reader is woken. On kSmqOk, pushedCount (when given) is the count of the
// writers' list after the push: 1 when the push found it empty, the only push after which a
// reader may be asleep on it.
SMQResult QueueEntryWrite(const MMSharedPoolPtr& pool, QueueEntry* queue, uint32_t id, PoolSlotHandle* handle,
                          uint32_t* pushedCount = nullptr);

// A process's reference to a queue of the registry, with the id it had when opened.
class QueueRef {
public:
    QueueRef() = default;
    virtual ~QueueRef() = default;

    // Opens an existing queue by id (kAnyQueueId: by name) in the given state (0: any).
    bool Open(const MMSharedPoolPtr& pool, uint32_t id, const char* name, int32_t state = 0);
    // Uses the named registration (state 5) of that name, making one when there is none.
    bool OpenOrCreate(const MMSharedPoolPtr& pool, const char* name);
    // Makes a new queue entry, sets its state and limit.
    bool Create(const MMSharedPoolPtr& pool, const char* name, int32_t state, uint32_t limit);
    // Forgets the queue (the entry stays in the registry).
    void Reset();
    // Gives the entry back to the registry (its messages are released) and forgets it.
    void Close();

    // kSmqPoolMismatch for a foreign pool, kSmqDisconnected when the entry belongs to another
    // queue now, else as QueueEntryPush with the capacity checked.
    int Push(PoolSlotHandle* handle);

    bool IsOpen() const { return m_queue != nullptr; }
    bool IsCurrent() const;
    QueueEntry* Entry() const { return m_queue; }
    uint32_t Id() const { return m_id; }
    const MMSharedPoolPtr& Pool() const { return m_pool; }
    int32_t State() const;
    bool SetState(int32_t state);
    uint32_t Depth() const;

protected:
    MMSharedPoolPtr m_pool;
    QueueEntry* m_queue = nullptr;
    QueueEventPtr m_event;
    uint32_t m_id = kAnyQueueId;
};

// The writing side of a process on one queue: pushes without waking; the caller wakes.
class QueueWriter : public QueueRef {
public:
    // kSmqDisconnected / kSmqNotReady without a pool (closing / otherwise), kSmqPoolMismatch,
    // kSmqDisconnected for a stale id, kSmqNotReady, kSmqFull, kSmqInvalidEntry, else kSmqOk.
    SMQResult Push(PoolSlotHandle* handle);
    void WakeReader() { WakeQueueReader(m_pool, m_queue, &m_event); }
};

// The single reader of a queue: restores push order from the writers' last-in-first-out list.
class QueueReader {
public:
    static bool Pop(const MMSharedPoolPtr& pool, QueueEntry* queue, PoolSlotHandle* handle);
    // Pops, waiting for a push up to timeoutMs (negative: without limit). With returnOnWake a
    // wake that finds no entry ends the wait too (false): the reader was woken for a change of
    // the queue's state or for work queued elsewhere.
    static bool PopWait(const MMSharedPoolPtr& pool, QueueEntry* queue, PoolSlotHandle* handle, QueueEventPtr* event,
                        int64_t timeoutMs, bool returnOnWake = false);
    // PopWait for a reader whose own Pop has just found the queue empty.
    static bool WaitPop(const MMSharedPoolPtr& pool, QueueEntry* queue, PoolSlotHandle* handle, QueueEventPtr* event,
                        int64_t timeoutMs, bool returnOnWake = false);
    // Whether the writers' list holds an entry: a read of the queue's own word, no lock.
    static bool HasIncoming(QueueEntry* queue);
};

}  // namespace qz_smq_ns
