#include "messaging/client/PooledRecordRef.h"

#include <atomic>

#include "messaging/smq/MMSharedPool.h"

namespace qzm::client {

using namespace qz_smq_ns;

bool PooledRecordRef::Open(const MMSharedPoolPtr& pool, RecordRef& ref, const qzm::daemon::RecordKind& kind) {
    Release();
    if (!pool) return false;
    std::atomic_ref<uint16_t> pin(ref.pinCount);
    pin.fetch_add(1);
    const uint32_t buffer = std::atomic_ref<uint32_t>(ref.buffer).load();
    const uint16_t offset = std::atomic_ref<uint16_t>(ref.offset).load();
    bool taken = false;
    if (buffer != kNoIndex) {
        const RecordRef current{0, offset, buffer};
        qzm::daemon::RecordRefs refs(pool.get());
        uint8_t* body = refs.Open(current, kind);
        if (body != nullptr && refs.Copy(current, &m_held)) {
            m_body = body;
            m_pool = pool;
            taken = true;
        }
    }
    pin.fetch_sub(1);
    return taken;
}

void PooledRecordRef::Release() {
    if (m_body != nullptr) m_pool->ReleaseRecordRef(&m_held);
    m_body = nullptr;
    m_held = RecordRef{0, 0, kNoIndex};
    m_pool.reset();
}

}  // namespace qzm::client
