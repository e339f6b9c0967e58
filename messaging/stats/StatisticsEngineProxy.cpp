#include "messaging/stats/StatisticsEngineProxy.h"

#include <unistd.h>

#include <atomic>
#include <cstring>

#include "messaging/ipc/PoolManager.h"
#include "messaging/ipc/QZMPool.h"
#include "messaging/smq/MMSharedPool.h"
#include "messaging/sys/QZM_Log_Msg.h"

namespace qzm::stats {

using namespace qz_smq_ns;
using qzm::sys::QZMLog;

namespace {

MMSharedPoolPtr CurrentPool() {
    std::shared_ptr<qzm::ipc::cQZMPool> current = qzm::ipc::cPoolManager::Instance()->GetPool();
    return current ? current->Pool() : MMSharedPoolPtr();
}

bool OpenEngine(QueueRef* engine, const MMSharedPoolPtr& pool) {
    return pool && engine->Open(pool, kAnyQueueId, qzm::ipc::StatsQueueName().c_str());
}

}  // namespace

cStatisticsEngineProxy::~cStatisticsEngineProxy() {
    // Cached records stay in the shared allocator queues for the other processes.
    for (size_t n = m_allocators.size(); n-- > 0;) m_allocators[n].Close();
    m_engine.Reset();
}

bool cStatisticsEngineProxy::OpenAll(const MMSharedPoolPtr& pool) {
    for (size_t n = 0; n < m_allocators.size(); ++n) {
        if (!m_allocators[n].Open(pool, kStatsRecordKinds[n].typeWord, kStatsRecordKinds[n].versionWord, false))
            return false;
    }
    return true;
}

bool cStatisticsEngineProxy::Initialize() {
    const MMSharedPoolPtr pool = CurrentPool();
    std::lock_guard<std::mutex> g(m_lock);
    if (!m_engine.IsOpen() && !OpenEngine(&m_engine, pool)) {
        QZMLog(0, 10118754, "cStatisticsEngineProxy failed to initialize engine queue");
        return false;
    }
    if (!OpenAll(m_engine.Pool())) {
        QZMLog(0, 10118756, "cStatisticsEngineProxy failed to initialize allocators");
        return false;
    }
    return true;
}

bool cStatisticsEngineProxy::Reinitialize() {
    const MMSharedPoolPtr pool = CurrentPool();
    std::lock_guard<std::mutex> g(m_lock);
    if (pool && m_allocators[kRegistrationAllocator].IsOpen() &&
        m_allocators[kRegistrationAllocator].Queue().Pool() == pool && m_engine.IsOpen() && m_engine.Pool() == pool)
        return true;
    // The old pool's cached records go with the old pool.
    for (auto& a : m_allocators) {
        a.Close();
        a = qzm::ipc::cPoolAllocator();
    }
    m_engine.Reset();
    m_engine = QueueRef();
    const bool allocators = pool && OpenAll(pool);
    const bool engine = OpenEngine(&m_engine, pool);
    return allocators && engine;
}

bool cStatisticsEngineProxy::Take(size_t allocator, PoolSlotHandle* handle) {
    if (!m_allocators[allocator].AllocateBehindWaiters(handle)) return false;
    uint8_t* record = handle->Payload();
    if (allocator == kBlockAllocator) {
        std::memset(record, 0, kStatsBlockSize);
    } else if (allocator == kRegistrationAllocator) {
        auto* r = reinterpret_cast<StatsRegistration*>(record);
        r->one = 1;
        r->pid = static_cast<int32_t>(::getpid());
        r->statsType = kStatsTypeUnset;
        r->block.pinCount = 0;
        r->block.offset = 0;
        std::atomic_ref<uint32_t>(r->block.buffer).store(kNoIndex);
    }
    return true;
}

void cStatisticsEngineProxy::Release(size_t allocator, PoolSlotHandle* handle) {
    std::lock_guard<std::mutex> g(m_lock);
    ReleaseHeld(allocator, handle);
}

void cStatisticsEngineProxy::ReleaseHeld(size_t allocator, PoolSlotHandle* handle) {
    if (!handle->IsValid()) return;
    ElementHeader* element =
        handle->HoldsRecord() ? handle->Pool()->ResolveElement(handle->Buffer(), handle->Entry()->word2 & 0xFFFFu) : nullptr;
    // A record that others still hold must not be cached for reuse: only this reference goes.
    if (element != nullptr && std::atomic_ref<int32_t>(element->refCount).load() == 1)
        m_allocators[allocator].Return(handle);
    else
        handle->Release();
}

bool cStatisticsEngineProxy::SendStatsBlock(uint16_t service, uint16_t type, StatsBlockHandle* handle) {
    handle->slot.Release();
    std::lock_guard<std::mutex> g(m_lock);
    PoolSlotHandle message;
    if (!Take(kRegistrationAllocator, &message)) {
        QZMLog(0, 10118750, "Statistics Engine Proxy unable to allocate a stats block message.");
        return false;
    }
    auto* registration = reinterpret_cast<StatsRegistration*>(message.Payload());
    registration->statsType = type;
    registration->service = service;

    if (!Take(kBlockAllocator, &handle->slot)) {
        QZMLog(0, 10118751, "Statistics Engine Proxy unable to allocate a stats block.");
        ReleaseHeld(kRegistrationAllocator, &message);
        return false;
    }
    PoolSlotHandle& block = handle->slot;
    const uint32_t offset = block.Entry()->word2 & 0xFFFFu;
    ElementHeader* element = block.Pool()->ResolveElement(block.Buffer(), offset, ElementSize(kStatsBlockSize));
    if (element == nullptr) {
        QZMLog(0, 10118752, "Statistics Engine Proxy unable to transfer stats block into stats block message.");
        ReleaseHeld(kBlockAllocator, &block);
        ReleaseHeld(kRegistrationAllocator, &message);
        return false;
    }
    std::atomic_ref<int32_t>(element->refCount).fetch_add(1);
    registration->block.pinCount = 0;
    registration->block.offset = static_cast<uint16_t>(offset);
    std::atomic_ref<uint32_t>(registration->block.buffer).store(block.Entry()->buffer);

    // The engine now holds the registration and through it a reference to the block.
    if (m_engine.IsOpen() && m_engine.Push(&message) == kSmqOk) return true;

    message.Pool()->ReleaseRecordRef(&registration->block);
    ReleaseHeld(kBlockAllocator, &block);
    ReleaseHeld(kRegistrationAllocator, &message);
    return false;
}

}  // namespace qzm::stats
