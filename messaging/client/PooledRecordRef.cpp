#include "messaging/client/PooledRecordRef.h"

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

}  // namespace qzm::client
