#include "messaging/client/PGMPublisherManager.h"

#include <mutex>

#include "messaging/client/QZMClientConfigInfo.h"
#include "messaging/ipc/PoolManager.h"
#include "messaging/pgm/OffloadedPGMSender.h"

namespace qzm::pgm {

namespace {

bool LookUp(qz_smq_ns::QueueWriter* writer) {
    writer->Reset();
    std::shared_ptr<qzm::ipc::cQZMPool> pool = qzm::ipc::cPoolManager::Instance()->GetPool();
    return pool && pool->FindGlobalQueue(qz_smq_ns::kAnyQueueId, qzm::ipc::PGMOutMgrQueueName().c_str(), writer);
}

}  // namespace

cPGMPublisherManager::cPGMPublisherManager() = default;

cPGMPublisherManager::~cPGMPublisherManager() {
    m_offload.clear();
    m_retired.clear();
}

bool cPGMPublisherManager::StartOffloadSenders(int32_t queueLimit) {
    const auto config = qzm::client::cQZMClientConfigInfo::Current();
    bool ok = true;
    for (bool throttle : {false, config && config->bTSEnable != 0}) {
        auto sender = std::make_unique<cOffloadedPGMSender>(throttle);
        ok = sender->Start(queueLimit) && ok;
        m_offload.push_back(std::move(sender));
    }
    return ok;
}

bool cPGMPublisherManager::Init(int32_t queueLimit) {
    std::unique_lock<std::shared_mutex> g(m_lock);
    if (m_started) return false;
    if (!LookUp(&m_writer)) return false;
    m_queueLimit = queueLimit;
    m_started = true;
    StartOffloadSenders(queueLimit);
    return true;
}

bool cPGMPublisherManager::Reinitialize(int32_t queueLimit) {
    std::unique_lock<std::shared_mutex> g(m_lock);
    m_queueLimit = queueLimit;
    for (auto& old : m_offload) {
        old->Close();
        m_retired.push_back(std::move(old));
    }
    m_offload.clear();
    const bool found = LookUp(&m_writer);
    if (found) StartOffloadSenders(queueLimit);
    return found;
}

void cPGMPublisherManager::DeleteRetired() {
    std::unique_lock<std::shared_mutex> g(m_lock);
    m_retired.clear();
}

bool cPGMPublisherManager::HasQueue() {
    std::shared_lock<std::shared_mutex> g(m_lock);
    return m_writer.IsOpen();
}

int cPGMPublisherManager::SendToManager(qz_smq_ns::PoolSlotHandle* message) {
    int rc;
    {
        std::shared_lock<std::shared_mutex> g(m_lock);
        rc = m_writer.Push(message);
        if (rc == qz_smq_ns::kSmqOk) m_writer.WakeReader();
    }
    if (rc != qz_smq_ns::kSmqPoolMismatch) return rc;
    std::unique_lock<std::shared_mutex> g(m_lock);
    rc = m_writer.Push(message);
    if (rc == qz_smq_ns::kSmqPoolMismatch) {
        LookUp(&m_writer);
        rc = m_writer.Push(message);
    }
    if (rc == qz_smq_ns::kSmqOk) m_writer.WakeReader();
    return rc;
}

cOffloadedPGMSender* cPGMPublisherManager::SecondOffloadSender() {
    std::shared_lock<std::shared_mutex> g(m_lock);
    return m_offload.size() == 2 ? m_offload[1].get() : nullptr;
}

size_t cPGMPublisherManager::OffloadSenderCount() {
    std::shared_lock<std::shared_mutex> g(m_lock);
    return m_offload.size();
}

size_t cPGMPublisherManager::RetiredCount() {
    std::shared_lock<std::shared_mutex> g(m_lock);
    return m_retired.size();
}

}  // namespace qzm::pgm
