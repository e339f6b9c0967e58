#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "messaging/ipc/Callable.h"
#include "messaging/ipc/PoolAllocator.h"
#include "messaging/smq/MMSharedPool.h"

namespace qzm::ipc {

// The type of one global allocator of the IPC pool.
struct AllocatorSpec {
    uint32_t typeWord;
    uint32_t versionWord;
};
constexpr size_t kGlobalAllocatorCount = 21;
// The 21 global allocators in member order (#1 at index 0).
extern const std::array<AllocatorSpec, kGlobalAllocatorCount> kGlobalAllocators;

// The numbers (1-based, as cQZMPool::Allocator takes them) of the allocators the client's
// publishers, subscriptions and receivers take their records from.
enum GlobalAllocator : size_t {
    kResolverAllocator = 1,
    kForwardAllocator = 2,
    kResolveAllocator = 4,
    kPGMStoreRequestAllocator = 5,
    kPGMResolverAllocator = 6,
    kPGMResolveRequestAllocator = 7,
    kPGMForwardRequestAllocator = 8,
    kStartListenAllocator = 9,
    kStopListenAllocator = 10,
    kDestinationAllocator = 11,
    kDisconnectedAllocator = 15,
    kConnectedAllocator = 16,
    kProxyAllocator = 17,
    kPGMStreamStateAllocator = 20,
    kDroppedNoticeAllocator = 21,
};

// Names of the pool's global queues, each made once on first use.
const std::string& SubMgrQueueName();       // "QZMSubMgr"
const std::string& PGMOutMgrQueueName();    // "PGMOutMgr"
const std::string& StatsQueueName();        // "StatsQueue"
const std::string& ProxyQueueName();        // "ProxyQueue"
const std::string& LowPriorWorkQueueName();  // "LowPriorWork"

// The current attachment to the daemon's IPC pool with its typed global allocators.
class cQZMPool {
public:
    explicit cQZMPool(std::shared_ptr<cCallableTable> callables = nullptr);
    ~cQZMPool();
    cQZMPool(const cQZMPool&) = delete;
    cQZMPool& operator=(const cQZMPool&) = delete;

    // Opens the pool and every global allocator, then reserves the critical buffers. Fails
    // when the pool, any allocator or the reservation fails.
    bool Open(const std::string& poolName, bool expandOnDemand, const qz_smq_ns::PoolOptions* options = nullptr);
    bool ReserveCriticalBuffers();

    // The allocator #n of the table (1-based).
    cPoolAllocator& Allocator(size_t n) { return m_allocators.at(n - 1); }
    const qz_smq_ns::MMSharedPoolPtr& Pool() const { return m_pool; }
    const std::shared_ptr<cCallableTable>& Callables() const { return m_callables; }
    // A writer on the global queue with that id (kAnyQueueId: the first of that name).
    bool FindGlobalQueue(uint32_t id, const char* name, qz_smq_ns::QueueWriter* writer) const;

private:
    void InstallFinalizer();
    qz_smq_ns::MMSharedPoolPtr m_pool;
    std::array<cPoolAllocator, kGlobalAllocatorCount> m_allocators;
    std::shared_ptr<cCallableTable> m_callables;
};

}  // namespace qzm::ipc
