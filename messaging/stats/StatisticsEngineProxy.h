#pragma once
#include <array>
#include <cstdint>
#include <mutex>

#include "messaging/ipc/PoolAllocator.h"
#include "messaging/smq/PoolSlotHandle.h"
#include "messaging/smq/Queue.h"
#include "messaging/stats/StatsLayout.h"
#include "messaging/util/Singleton.h"

namespace qzm::stats {

// A reference to one statistics block of the shared pool.
class StatsBlockHandle {
public:
    // Set when the handle holds a block (pool, entry, buffer and record known).
    bool IsValid() const { return slot.IsValid() && slot.HoldsRecord(); }
    // The 256 bytes of the block; null when none.
    uint8_t* Block() const { return IsValid() ? slot.Payload() : nullptr; }
    qz_smq_ns::PoolSlotHandle slot;
};

// The link to the daemon's statistics engine: its queue "StatsQueue" and the allocators of the
// statistics records, all on the pool manager's current pool. A reconnect (Reinitialize, on the
// daemon monitor's thread) replaces them while any thread may be registering a block.
class cStatisticsEngineProxy : public qzm::util::Singleton<cStatisticsEngineProxy, 0> {
public:
    ~cStatisticsEngineProxy() override;

    bool Initialize();
    bool Reinitialize();
    // A fresh zeroed block, registered with the engine, in the handle; false leaves it empty.
    bool SendStatsBlock(uint16_t service, uint16_t type, StatsBlockHandle* handle);

    // The allocators' share of the cache is kept while the record has no other holder;
    // otherwise only this reference goes.
    void Release(size_t allocator, qz_smq_ns::PoolSlotHandle* handle);
    const qz_smq_ns::QueueRef& EngineQueue() const { return m_engine; }
    const qzm::ipc::cPoolAllocator& Allocator(size_t n) const { return m_allocators.at(n); }

private:
    bool OpenAll(const qz_smq_ns::MMSharedPoolPtr& pool);
    bool Take(size_t allocator, qz_smq_ns::PoolSlotHandle* handle);
    void ReleaseHeld(size_t allocator, qz_smq_ns::PoolSlotHandle* handle);

    std::mutex m_lock;  // the queue and the allocators

    qz_smq_ns::QueueRef m_engine;
    std::array<qzm::ipc::cPoolAllocator, kStatsAllocatorCount> m_allocators;
};

}  // namespace qzm::stats
