#include "messaging/client/SubscriptionManagerProxy.h"

#include <thread>

#include "messaging/ipc/PoolManager.h"

namespace qzm::client {

bool cSubscriptionManagerProxy::Init() {
    if (m_state.load(std::memory_order_acquire) == 2) return true;
    for (;;) {
        int32_t expected = 0;
        if (m_state.compare_exchange_strong(expected, 1)) break;
        if (expected == 2) return true;
        std::this_thread::yield();
    }
    bool found = false;
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_writer.Reset();
        std::shared_ptr<qzm::ipc::cQZMPool> pool = qzm::ipc::cPoolManager::Instance()->GetPool();
        found = pool && pool->FindGlobalQueue(qz_smq_ns::kAnyQueueId, qzm::ipc::SubMgrQueueName().c_str(), &m_writer);
    }
    m_state.store(2, std::memory_order_release);
    return found;
}

bool cSubscriptionManagerProxy::Restart() {
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_writer.Reset();
    }
    m_state.store(0, std::memory_order_release);
    return Init();
}

bool cSubscriptionManagerProxy::HasQueue() {
    std::lock_guard<std::mutex> g(m_lock);
    return m_writer.IsOpen();
}

qz_smq_ns::SMQResult cSubscriptionManagerProxy::Post(qz_smq_ns::PoolSlotHandle* message) {
    std::lock_guard<std::mutex> g(m_lock);
    if (!m_writer.IsOpen()) return qz_smq_ns::kSmqNotReady;
    return m_writer.Push(message);
}

}  // namespace qzm::client
