#include "messaging/client/PGMPublisherManager.h"

#include <mutex>

#include "messaging/ipc/PoolManager.h"

namespace qzm::pgm {

namespace {

bool LookUp(qz_smq_ns::QueueWriter* writer) {
    writer->Reset();
    std::shared_ptr<qzm::ipc::cQZMPool> pool = qzm::ipc::cPoolManager::Instance()->GetPool();
    return pool && pool->FindGlobalQueue(qz_smq_ns::kAnyQueueId, qzm::ipc::PGMOutMgrQueueName().c_str(), writer);
}

}  // namespace

bool cPGMPublisherManager::Init(int32_t queueLimit) {
    std::unique_lock<std::shared_mutex> g(m_lock);
    if (m_started) return false;
    if (!LookUp(&m_writer)) return false;
    m_queueLimit = queueLimit;
    m_started = true;
    return true;
}

bool cPGMPublisherManager::Reinitialize(int32_t queueLimit) {
    std::unique_lock<std::shared_mutex> g(m_lock);
    m_queueLimit = queueLimit;
    return LookUp(&m_writer);
}

void cPGMPublisherManager::DeleteRetired() {}

bool cPGMPublisherManager::HasQueue() {
    std::shared_lock<std::shared_mutex> g(m_lock);
    return m_writer.IsOpen();
}

}  // namespace qzm::pgm
