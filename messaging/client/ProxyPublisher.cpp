#include "messaging/client/ProxyPublisher.h"

#include <chrono>
#include <thread>

#include "messaging/client/DaemonMonitor.h"
#include "messaging/client/PublishLog.h"
#include "messaging/sys/QZM_Log_Msg.h"

namespace qzm::client {

using namespace qz_smq_ns;

cProxyPublisher::cProxyPublisher(std::shared_ptr<qzm::ipc::cQZMPool> pool) : m_pool(std::move(pool)) {
    if (m_pool) m_pool->FindGlobalQueue(kAnyQueueId, qzm::ipc::ProxyQueueName().c_str(), &m_writer);
}

PublishResult cProxyPublisher::PublishData(qzm::message::sIPCMessagePtr* message, bool wait) {
    static qzm::sys::RateLimitedLog invalidLimiter;
    if (!m_pool || !m_writer.IsOpen()) {
        LogLimited(invalidLimiter, 0, 10119041, "Failed to send data to the Proxy Queue. Invalid Queue Dropping data!");
        return kPublishFailed;
    }
    while (qzm::api::detail::IsDaemonConnected()) {
        StampMessage(25);
        const int rc = m_writer.Push(message);
        if (rc == kSmqOk) {
            m_writer.WakeReader();
            return kPublishOk;
        }
        if (rc != kSmqFull) {
            qzm::sys::QZMLog(2, 10119042, "cProxyPublisher::PublishData: SMQ err %d", rc);
            return kPublishFailed;
        }
        if (!wait) return kPublishQueueFull;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return kPublishFailed;
}

}  // namespace qzm::client
