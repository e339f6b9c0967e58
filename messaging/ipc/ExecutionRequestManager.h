#pragma once
#include <cstdint>
#include <memory>

#include "messaging/ipc/Callable.h"
#include "messaging/ipc/PoolAllocator.h"
#include "messaging/ipc/QZMPool.h"
#include "messaging/smq/Queue.h"

namespace qzm::ipc {

// A view of a callable item in the pool (its words only; the object stays in this process).
class cCallableItem {
public:
    explicit cCallableItem(const qz_smq_ns::PoolSlotHandle& item);
    bool IsValid() const { return m_record != nullptr; }
    // Schedules the item: a new generation and the scheduled mark.
    void Arm();
    // Unschedules it: a new generation, the mark and the queued mark cleared.
    void Cancel();
    bool IsArmed() const;
    // Sets the queued mark (0 -> 1); false when a request already waits.
    bool MarkQueued();
    void ClearQueued();
    uint16_t Busy() const;
    qz_smq_ns::CallableRecord* Record() const { return m_record; }

private:
    qz_smq_ns::CallableRecord* m_record = nullptr;
};

// The process's two private allocators (execution requests, callable items) on one pool,
// and the making and running of execution requests.
class cExecutionRequestManager {
public:
    explicit cExecutionRequestManager(std::shared_ptr<cQZMPool> pool);
    ~cExecutionRequestManager();
    cExecutionRequestManager(const cExecutionRequestManager&) = delete;
    cExecutionRequestManager& operator=(const cExecutionRequestManager&) = delete;

    bool IsOpen() const { return m_requests.IsOpen() && m_callables.IsOpen(); }
    // A callable item holding a clone of the callable (waiting up to waitMs for a buffer).
    bool CreateCallable(const detail::cCallable& callable, qz_smq_ns::PoolSlotHandle* item, uint32_t waitMs = 1);
    // Moves a callable item of another pool to this manager's pool: a new item holding a clone
    // of the same callable object, with the old item's generation and armed word (its queued
    // mark clear). Refused while the old item runs, since its busy count cannot follow it.
    // Results: kMoved, kNoItem (no item to be had on this pool), kNoClone (the old item's
    // callable is gone or it runs).
    enum class MoveResult { kMoved, kNoItem, kNoClone };
    MoveResult MoveCallable(const qz_smq_ns::PoolSlotHandle& from, qz_smq_ns::PoolSlotHandle* to, uint32_t waitMs = 1);
    // A request for the item, stamped with its current generation words; it holds one count
    // of the item.
    bool MakeExecutionRequest(const qz_smq_ns::PoolSlotHandle& item, qz_smq_ns::PoolSlotHandle* request,
                              uint32_t waitMs = 1);
    // Gives a request back (to the private allocator while it has room).
    void ReleaseExecutionRequestSlot(qz_smq_ns::PoolSlotHandle* request);

    const std::shared_ptr<cQZMPool>& Pool() const { return m_pool; }
    cPoolAllocator& RequestAllocator() { return m_requests; }
    cPoolAllocator& CallableAllocator() { return m_callables; }

private:
    std::shared_ptr<cQZMPool> m_pool;
    cPoolAllocator m_requests;
    cPoolAllocator m_callables;
};

// Runs the request's callable when the item is scheduled and both its generation words still
// equal the request's stamps, and it belongs to this process. True when it ran. The request
// itself stays the caller's to release. *decoded, when given, is false for a request that is
// no execution-request record or whose reference names no callable item (as opposed to one
// whose item is gone or no longer current).
bool ExecuteRequestIfCurrent(const qz_smq_ns::PoolSlotHandle& request, cCallableTable& callables,
                             bool* decoded = nullptr);

// Pushes the request onto the writer's queue and wakes its reader: 0 when accepted (the handle
// is emptied), else the push result (the caller still holds the request).
int PostExecutionRequest(qz_smq_ns::QueueWriter& writer, qz_smq_ns::PoolSlotHandle* request);

}  // namespace qzm::ipc
