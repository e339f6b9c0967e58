#pragma once
#include <cstdint>

#include "messaging/smq/MMSharedPoolPtr.h"
#include "messaging/smq/PoolLayout.h"

namespace qz_smq_ns {

// A process's hold on one stack entry of the pool and, through it, one reference to its buffer
// (or to one record of a buffer cut into records). Releasing gives the reference back; the
// last reference returns the buffer to the pool.
class PoolSlotHandle {
public:
    PoolSlotHandle() = default;
    ~PoolSlotHandle() { Release(); }
    PoolSlotHandle(PoolSlotHandle&& other) noexcept;
    PoolSlotHandle& operator=(PoolSlotHandle&& other) noexcept;
    PoolSlotHandle(const PoolSlotHandle&) = delete;
    PoolSlotHandle& operator=(const PoolSlotHandle&) = delete;

    // Takes over the entry named by index (which the caller owns) and resolves its buffer;
    // false (and the handle stays empty, the entry still the caller's) when either does not
    // resolve to a valid place of this pool.
    bool Bind(const MMSharedPoolPtr& pool, uint32_t index) { return Bind(pool.get(), index); }
    bool Bind(MMSharedPool* pool, uint32_t index);
    // The same for an entry the caller has resolved from its index already (the pool's own
    // resolution of the index, as from a list it took it off).
    bool BindEntry(MMSharedPool* pool, uint32_t index, StackEntry* entry);
    bool IsValid() const { return m_index != kNoIndex && m_buffer != nullptr; }
    // Gives the reference back to the pool; the handle becomes empty. An emptied handle keeps
    // its pool pointer, so that binding it again on the same pool costs no count change; the
    // pointer goes with the handle (or when it is bound on another pool).
    void Release() {
        if (m_index != kNoIndex) ReleaseHeld();
    }
    // Gives up the entry without releasing it (it now belongs to a list); returns its index.
    uint32_t Detach();
    // Gives up an entry that LetGo already handed on (another thread may hold it by now, so
    // nothing of it is read again).
    void Disown();
    // Tells ThreadSanitizer that the entry and its buffer are about to leave this process's
    // hands (SlotHandOver.h); Detach does it too.
    void LetGo() const;
    // A second handle on the same buffer or record, on a fresh entry (waiting up to waitMs).
    bool Duplicate(PoolSlotHandle* out, uint32_t waitMs) const;
    // The two routing words; only for a valid handle whose buffer holds no records.
    bool SetRoutingWords(uint32_t word2, uint32_t word3);

    uint32_t Index() const { return m_index; }
    StackEntry* Entry() const { return m_entry; }
    uint8_t* Buffer() const { return m_buffer; }
    BufferHeader* Header() const { return reinterpret_cast<BufferHeader*>(m_buffer); }
    bool HoldsRecord() const { return m_buffer != nullptr && (Header()->typeWord & kTypeRecordsBit) != 0; }
    // Start of the payload: the buffer's, or the record's for a record buffer.
    uint8_t* Payload() const;
    // The pool of the handle's entry (null for an empty handle that was never bound).
    const MMSharedPoolPtr& Pool() const { return m_pool; }

private:
    void ReleaseHeld();
    void Clear();
    MMSharedPoolPtr m_pool;
    StackEntry* m_entry = nullptr;
    uint32_t m_index = kNoIndex;
    uint8_t* m_buffer = nullptr;
};

}  // namespace qz_smq_ns
