#include "messaging/smq/PoolSlotHandle.h"

#include <atomic>

#include "messaging/smq/MMSharedPool.h"
#include "messaging/smq/SlotHandOver.h"

namespace qz_smq_ns {

PoolSlotHandle::PoolSlotHandle(PoolSlotHandle&& other) noexcept { *this = std::move(other); }

PoolSlotHandle& PoolSlotHandle::operator=(PoolSlotHandle&& other) noexcept {
    if (this != &other) {
        Release();
        m_pool = std::move(other.m_pool);
        m_entry = other.m_entry;
        m_index = other.m_index;
        m_buffer = other.m_buffer;
        other.Clear();
        other.m_pool.reset();
    }
    return *this;
}

void PoolSlotHandle::Clear() {
    m_entry = nullptr;
    m_index = kNoIndex;
    m_buffer = nullptr;
}

bool PoolSlotHandle::Bind(MMSharedPool* pool, uint32_t index) {
    Release();
    if (pool == nullptr) return false;
    return BindEntry(pool, index, pool->ResolveEntry(index));
}

bool PoolSlotHandle::BindEntry(MMSharedPool* pool, uint32_t index, StackEntry* entry) {
    Release();
    if (entry == nullptr) return false;
    SlotTaken(entry);
    uint8_t* buffer = pool->ResolvePoolItemIndex(entry->buffer);
    if (buffer == nullptr) return false;
    SlotTaken(buffer);
    if ((reinterpret_cast<BufferHeader*>(buffer)->typeWord & kTypeRecordsBit) != 0 &&
        pool->ResolveElement(buffer, entry->word2 & 0xFFFFu) == nullptr)
        return false;
    if (m_pool.get() != pool) m_pool = MMSharedPoolPtr(pool);
    m_entry = entry;
    m_index = index;
    m_buffer = buffer;
    return true;
}

void PoolSlotHandle::ReleaseHeld() {
    if (m_pool && m_entry != nullptr && m_buffer != nullptr) m_pool->ReleaseReference(m_index, m_entry, m_buffer);
    Clear();
}

void PoolSlotHandle::LetGo() const {
    // The chain's links are read first: nothing of a buffer is read after it is let go.
    if (m_pool && m_buffer != nullptr) m_pool->LetGoContinuations(m_buffer);
    SlotLetGo(m_entry);
    SlotLetGo(m_buffer);
}

void PoolSlotHandle::Disown() { Clear(); }

uint32_t PoolSlotHandle::Detach() {
    LetGo();
    const uint32_t index = m_index;
    Clear();
    return index;
}

uint8_t* PoolSlotHandle::Payload() const {
    if (m_buffer == nullptr) return nullptr;
    return m_buffer + kBufferHeaderSize + (HoldsRecord() ? (m_entry->word2 & 0xFFFFu) : 0u);
}

bool PoolSlotHandle::Duplicate(PoolSlotHandle* out, uint32_t waitMs) const {
    if (!IsValid()) return false;
    uint32_t index;
    StackEntry* entry;
    if (!m_pool->TakeEntry(&index, &entry, waitMs)) return false;
    if (HoldsRecord()) std::atomic_ref<int32_t>(m_pool->ResolveElement(m_buffer, m_entry->word2 & 0xFFFFu)->refCount).fetch_add(1);
    else std::atomic_ref<int32_t>(Header()->refCount).fetch_add(1);
    entry->buffer = m_entry->buffer;
    entry->word2 = m_entry->word2;
    entry->word3 = m_entry->word3;
    if (!out->Bind(m_pool, index)) {
        // Cannot happen for a valid source; give the reference back through a handle of its own.
        m_pool->ReleaseReference(index, entry, m_buffer);
        return false;
    }
    return true;
}

bool PoolSlotHandle::SetRoutingWords(uint32_t word2, uint32_t word3) {
    if (!IsValid() || HoldsRecord()) return false;
    m_entry->word2 = word2;
    m_entry->word3 = word3;
    return true;
}

}  // namespace qz_smq_ns
