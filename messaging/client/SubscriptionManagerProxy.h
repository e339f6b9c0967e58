#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>

#include "messaging/smq/Queue.h"
#include "messaging/util/Singleton.h"

namespace qzm::client {

// Writer to the daemon's subscription manager queue "QZMSubMgr".
class cSubscriptionManagerProxy : public qzm::util::Singleton<cSubscriptionManagerProxy, 1> {
public:
    bool Init();
    // Forgets the queue and looks it up again in the current pool (after a reconnection).
    bool Restart();
    bool HasQueue();
    qz_smq_ns::SMQResult Post(qz_smq_ns::PoolSlotHandle* message);

private:
    std::atomic<int32_t> m_state{0};  // 0 not started, 1 starting, 2 started
    std::mutex m_lock;                // guards the writer against a concurrent restart
    qz_smq_ns::QueueWriter m_writer;
};

}  // namespace qzm::client
