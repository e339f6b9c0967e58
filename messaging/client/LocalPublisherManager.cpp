#include "messaging/client/LocalPublisherManager.h"

#include "messaging/ipc/PoolManager.h"

namespace qzm::subscription {

bool cLocalPublisherManager::Open() {
    std::lock_guard<std::mutex> g(m_lock);
    m_writer.Reset();
    std::shared_ptr<qzm::ipc::cQZMPool> pool = qzm::ipc::cPoolManager::Instance()->GetPool();
    return pool && pool->FindGlobalQueue(qz_smq_ns::kAnyQueueId, qzm::ipc::SubMgrQueueName().c_str(), &m_writer);
}

bool cLocalPublisherManager::IsOpen() {
    std::lock_guard<std::mutex> g(m_lock);
    return m_writer.IsOpen();
}

qz_smq_ns::SMQResult cLocalPublisherManager::PostLocked(qz_smq_ns::PoolSlotHandle* record) {
    const qz_smq_ns::SMQResult rc = m_writer.Push(record);
    if (rc == qz_smq_ns::kSmqOk) m_writer.WakeReader();
    return rc;
}

qz_smq_ns::SMQResult cLocalPublisherManager::Post(qz_smq_ns::PoolSlotHandle* record) {
    {
        std::lock_guard<std::mutex> g(m_lock);
        const qz_smq_ns::SMQResult rc = PostLocked(record);
        if (rc != qz_smq_ns::kSmqPoolMismatch) return rc;
    }
    if (!Open()) return qz_smq_ns::kSmqPoolMismatch;
    std::lock_guard<std::mutex> g(m_lock);
    return PostLocked(record);
}

}  // namespace qzm::subscription
