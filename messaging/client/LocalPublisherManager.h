#pragma once
#include <mutex>

#include "messaging/smq/Queue.h"
#include "messaging/util/Singleton.h"

namespace qzm::subscription {

// The writer on the daemon's subscription manager queue "QZMSubMgr" through which local
// publishers send their resolve and forward requests.
class cLocalPublisherManager : public qzm::util::Singleton<cLocalPublisherManager, 1> {
public:
    ~cLocalPublisherManager() override = default;

    // Looks the queue up in the current IPC pool; true when found.
    bool Open();
    // Posts a record (the handle is emptied on 0); a record of another pool (result 6, after a
    // reconnect) reopens the writer and posts once more.
    qz_smq_ns::SMQResult Post(qz_smq_ns::PoolSlotHandle* record);
    bool IsOpen();

private:
    qz_smq_ns::SMQResult PostLocked(qz_smq_ns::PoolSlotHandle* record);
    std::mutex m_lock;
    qz_smq_ns::QueueWriter m_writer;
};

}  // namespace qzm::subscription
