#include "messaging/ipc/PoolAllocator.h"

#include <atomic>
#include <cstdio>
#include <cstring>

#include "messaging/smq/LocklessList.h"
#include "messaging/smq/MMSharedPool.h"
#include "messaging/smq/SlotHandOver.h"
#include "messaging/sys/QZM_Log_Msg.h"

namespace qzm::ipc {

using namespace qz_smq_ns;
using qzm::sys::QZMLog;

std::string AllocatorQueueName(uint32_t typeWord, uint32_t versionWord, bool processPrivate) {
    char name[20];
    std::snprintf(name, sizeof name, "%c%016llx", processPrivate ? 'L' : 'G',
                  static_cast<unsigned long long>(RecordType64(typeWord, versionWord)));
    return name;
}

bool cPoolAllocator::Open(const MMSharedPoolPtr& pool, uint32_t typeWord, uint32_t versionWord, bool processPrivate) {
    if (IsOpen()) return true;
    m_typeWord = typeWord;
    m_versionWord = versionWord;
    m_payload = typeWord >> 16;
    m_elementSize = qz_smq_ns::ElementSize(m_payload);
    m_limit = pool ? 3 * pool->UsableBufferSize() / m_elementSize : 0;
    m_private = processPrivate;
    m_name = AllocatorQueueName(typeWord, versionWord, processPrivate);
    if (!pool) return false;
    if (processPrivate) return m_queue.Create(pool, m_name.c_str(), kQueuePrivate, m_limit);
    return m_queue.OpenOrCreate(pool, m_name.c_str());
}

void cPoolAllocator::Close() {
    if (m_private) m_queue.Close();
    else m_queue.Reset();
}

bool cPoolAllocator::IsMine(const PoolSlotHandle& handle) const {
    return handle.IsValid() && handle.HoldsRecord() && handle.Header()->typeWord == m_typeWord &&
           handle.Header()->versionWord == m_versionWord &&
           handle.Pool()->ResolveElement(handle.Buffer(), handle.Entry()->word2 & 0xFFFFu, m_elementSize) != nullptr;
}

bool cPoolAllocator::TakeSpare(PoolSlotHandle* handle) {
    if (!IsOpen() || std::atomic_ref<int32_t>(m_queue.Entry()->waiters).load() != 0) return false;
    const MMSharedPoolPtr& pool = m_queue.Pool();
    auto resolve = [&pool](uint32_t h) { return pool->EntryLink(h); };
    uint32_t index;
    uint32_t* link;
    while (PoolFreeListPop(&m_queue.Entry()->incoming, resolve, &index, &link)) {
        if (handle->Bind(pool, index) && IsMine(*handle)) return true;
        QZMLog(0, 10118671, "Allocator %s held entry 0x%x of another type; released", m_name.c_str(), index);
        if (handle->IsValid()) handle->Release();
        else pool->ReturnSlot(index, reinterpret_cast<StackEntry*>(link));
    }
    return false;
}

bool cPoolAllocator::CutBuffer(PoolSlotHandle* handle, uint32_t waitMs) {
    if (!IsOpen()) return false;
    const MMSharedPoolPtr& pool = m_queue.Pool();
    PoolSlotHandle whole;
    if (!pool->AllocateSlot(&whole, waitMs)) return false;
    BufferHeader* header = whole.Header();
    header->typeWord = kTypeFree;
    header->versionWord = 0;
    const uint32_t usable = pool->UsableBufferSize();
    if (usable < m_elementSize) return false;  // whole goes back on release
    uint32_t count = usable / m_elementSize;
    if (static_cast<uint64_t>(count - 1) * m_elementSize > 0xFFFFu) count = 0xFFFFu / m_elementSize + 1;
    uint8_t* buffer = whole.Buffer();
    whole.Entry()->word2 = 0;
    whole.Entry()->word3 = 0;
    // Fresh records read as empty (every reference they may hold is kNoIndex) until their
    // user fills them: a spare record that is released unused must not give back garbage.
    pool->ResolveElement(buffer, 0, m_elementSize)->refCount = 1;
    std::memset(buffer + kBufferHeaderSize, 0xFF, m_payload);
    header->typeWord = m_typeWord;
    header->versionWord = m_versionWord;
    for (uint32_t k = 1; k < count; ++k) {
        uint32_t index;
        StackEntry* entry;
        if (!pool->TakeEntry(&index, &entry, 0)) break;
        entry->buffer = whole.Entry()->buffer;
        entry->word2 = k * m_elementSize;
        std::atomic_ref<int32_t>(header->refCount).fetch_add(1);
        pool->ResolveElement(buffer, k * m_elementSize, m_elementSize)->refCount = 1;
        std::memset(buffer + kBufferHeaderSize + k * m_elementSize, 0xFF, m_payload);
        qz_smq_ns::SlotLetGo(entry);
        qz_smq_ns::SlotLetGo(buffer);
        LocklessQueuePush(&m_queue.Entry()->incoming, index, &entry->next);
    }
    *handle = std::move(whole);
    return true;
}

bool cPoolAllocator::Allocate(PoolSlotHandle* handle, uint32_t waitMs) {
    return TakeSpare(handle) || CutBuffer(handle, waitMs);
}

bool cPoolAllocator::AllocateBehindWaiters(PoolSlotHandle* handle) {
    return TakeSpare(handle) || (IsOpen() && m_queue.Pool()->FreshBufferAllowed() && CutBuffer(handle, 0));
}

void cPoolAllocator::Return(PoolSlotHandle* handle) {
    if (!handle->IsValid()) return;
    if (!IsOpen() || !(handle->Pool() == m_queue.Pool()) || !IsMine(*handle) || Depth() >= m_limit) {
        handle->Release();
        return;
    }
    StackEntry* entry = handle->Entry();
    const uint32_t index = handle->Detach();
    LocklessQueuePush(&m_queue.Entry()->incoming, index, &entry->next);
}

}  // namespace qzm::ipc
