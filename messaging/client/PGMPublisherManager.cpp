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

std::unique_ptr<cOffloadedPGMSender> cPGMPublisherManager::StartOffloadSender(size_t slot, int32_t queueLimit) {
    const auto config = qzm::client::cQZMClientConfigInfo::Current();
    auto sender = std::make_unique<cOffloadedPGMSender>(slot != 0 && config && config->bTSEnable != 0);
    if (!sender->Start(queueLimit)) return nullptr;  // its start logged why
    return sender;
}

bool cPGMPublisherManager::Init(int32_t queueLimit) {
    std::unique_lock<std::shared_mutex> g(m_lock);
    if (!m_offload.empty()) return false;
    if (!LookUp(&m_writer)) return false;
    m_queueLimit = queueLimit;
    for (size_t slot = 0; slot < kOffloadSenderCount; ++slot) {
        std::unique_ptr<cOffloadedPGMSender> sender = StartOffloadSender(slot, queueLimit);
        if (!sender) return false;
        m_offload.push_back(std::move(sender));
    }
    return true;
}

bool cPGMPublisherManager::Reinitialize(int32_t queueLimit) {
    std::unique_lock<std::shared_mutex> g(m_lock);
    m_queueLimit = queueLimit;
    const bool found = LookUp(&m_writer);
    bool started = true;
    for (size_t slot = 0; slot < m_offload.size(); ++slot) {
        std::unique_ptr<cOffloadedPGMSender> replacement = found ? StartOffloadSender(slot, queueLimit) : nullptr;
        started = replacement != nullptr && started;
        if (m_offload[slot]) {
            m_offload[slot]->Close();
            m_retired.push_back(std::move(m_offload[slot]));
        }
        m_offload[slot] = std::move(replacement);  // empty when it did not start
    }
    return found && started;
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
    return m_offload.size() == kOffloadSenderCount && m_offload[0] && m_offload[1] ? m_offload[1].get() : nullptr;
}

size_t cPGMPublisherManager::OffloadSenderCount() {
    std::shared_lock<std::shared_mutex> g(m_lock);
    size_t n = 0;
    for (const auto& sender : m_offload) n += sender != nullptr;
    return n;
}

size_t cPGMPublisherManager::RetiredCount() {
    std::shared_lock<std::shared_mutex> g(m_lock);
    return m_retired.size();
}

}  // namespace qzm::pgm
