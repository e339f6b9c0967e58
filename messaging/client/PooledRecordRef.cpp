#include "messaging/client/PooledRecordRef.h"

#include <atomic>
#include <cstring>

#include "messaging/smq/MMSharedPool.h"
#include "messaging/smq/SlotHandOver.h"

namespace qzm::client {

using namespace qz_smq_ns;

bool PooledRecordRef::Open(const MMSharedPoolPtr& pool, RecordRef& ref, const qzm::daemon::RecordKind& kind) {
    Release();
    if (!pool) return false;
    m_body = qzm::daemon::RecordRefs(pool.get()).Follow(ref, kind, &m_held);
    if (m_body != nullptr) m_pool = pool.get();
    return m_body != nullptr;
}

void PooledRecordRef::Release() {
    if (m_body != nullptr) m_pool->ReleaseRecordRef(&m_held);
    m_body = nullptr;
    m_held = RecordRef{0, 0, kNoIndex};
    m_pool = nullptr;
}

uint8_t* PinnedRecord::Pin(MMSharedPool* pool, RecordRef& ref, const qzm::daemon::RecordKind& kind) {
    Unpin();
    std::atomic_ref<uint16_t> pin(ref.pinCount);
    pin.fetch_add(1);
    // The word read whole, after the pin: offset and buffer of one and the same record.
    const uint64_t word = std::atomic_ref<uint64_t>(*reinterpret_cast<uint64_t*>(&ref)).load();
    RecordRef current;
    std::memcpy(&current, &word, sizeof current);
    // The record, when the buffer holds records of the kind and the offset fits (as
    // RecordRefs::Open checks it).
    uint8_t* buffer = pool->ResolvePoolItemIndex(current.buffer);
    uint8_t* body = nullptr;
    if (buffer != nullptr) {
        SlotTaken(buffer);
        const auto* header = reinterpret_cast<const BufferHeader*>(buffer);
        if (header->typeWord == kind.typeWord && header->versionWord == kind.versionWord &&
            pool->ResolveElement(buffer, current.offset, ElementSize(kind.typeWord >> 16)) != nullptr)
            body = buffer + kBufferHeaderSize + current.offset;
    }
    if (body == nullptr) {
        pin.fetch_sub(1);
        return nullptr;
    }
    m_pin = &ref.pinCount;
    m_body = body;
    return body;
}

void PinnedRecord::Unpin() {
    if (m_pin == nullptr) return;
    std::atomic_ref<uint16_t>(*m_pin).fetch_sub(1);
    m_pin = nullptr;
    m_body = nullptr;
}

}  // namespace qzm::client
