#pragma once
#include <cstdint>
#include <string>

#include "messaging/smq/MMSharedPoolPtr.h"
#include "messaging/smq/PoolSlotHandle.h"
#include "messaging/smq/Queue.h"

namespace qzm::ipc {

// The free list of one fixed-size record type: a queue of the pool's registry whose entries
// are spare records of that type. A global allocator ("G" and the 64-bit type in hexadecimal)
// is shared by every process of the pool; a private one ("L...") belongs to one process.
class cPoolAllocator {
public:
    // Opens the allocator's queue: a global one is looked up by name in state 5 and made when
    // missing; a private one is always made anew, in state 6.
    bool Open(const qz_smq_ns::MMSharedPoolPtr& pool, uint32_t typeWord, uint32_t versionWord, bool processPrivate);
    bool IsOpen() const { return m_queue.IsOpen(); }
    // A private allocator gives its queue back to the registry (releasing its spare records).
    void Close();

    // A spare record, else one cut from a fresh pool buffer (waiting up to waitMs for it).
    bool Allocate(qz_smq_ns::PoolSlotHandle* handle, uint32_t waitMs);
    // As Allocate, behind the threads that wait, without waiting itself: a spare record only
    // while no thread waits on the allocator's queue, a fresh buffer only while the pool allows
    // it (MMSharedPool::FreshBufferAllowed).
    bool AllocateBehindWaiters(qz_smq_ns::PoolSlotHandle* handle);
    // A spare record; none while a thread waits on the allocator's queue.
    bool TakeSpare(qz_smq_ns::PoolSlotHandle* handle);
    bool CutBuffer(qz_smq_ns::PoolSlotHandle* handle, uint32_t waitMs);
    // Pushes the record back while the allocator is below its limit, else releases it.
    void Return(qz_smq_ns::PoolSlotHandle* handle);
    // Whether the handle holds a record of this allocator's type.
    bool IsMine(const qz_smq_ns::PoolSlotHandle& handle) const;

    uint32_t TypeWord() const { return m_typeWord; }
    uint32_t VersionWord() const { return m_versionWord; }
    uint32_t PayloadSize() const { return m_payload; }
    uint32_t ElementSize() const { return m_elementSize; }
    uint32_t Limit() const { return m_limit; }
    uint32_t Depth() const { return m_queue.Depth(); }
    const std::string& Name() const { return m_name; }
    const qz_smq_ns::QueueRef& Queue() const { return m_queue; }

private:
    qz_smq_ns::QueueRef m_queue;
    uint32_t m_typeWord = 0;
    uint32_t m_versionWord = 0;
    uint32_t m_payload = 0;
    uint32_t m_elementSize = 0;
    uint32_t m_limit = 0;
    bool m_private = false;
    std::string m_name;
};

// "G%016llx" / "L%016llx" of the 64-bit type.
std::string AllocatorQueueName(uint32_t typeWord, uint32_t versionWord, bool processPrivate);

}  // namespace qzm::ipc
