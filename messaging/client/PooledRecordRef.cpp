#include "messaging/client/PooledRecordRef.h"

#include <atomic>

#include "messaging/smq/MMSharedPool.h"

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
    // The word is read after the pin is raised.
    uint8_t* body = qzm::daemon::RecordRefs(pool).Open(ref, kind);
    if (body == nullptr) {
        pin.fetch_sub(1);
        return nullptr;
    }
    m_pin = &ref.pinCount;
    return body;
}

void PinnedRecord::Unpin() {
    if (m_pin == nullptr) return;
    std::atomic_ref<uint16_t>(*m_pin).fetch_sub(1);
    m_pin = nullptr;
}

}  // namespace qzm::client
