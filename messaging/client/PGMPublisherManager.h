#pragma once
#include <cstdint>
#include <shared_mutex>

#include "messaging/smq/Queue.h"
#include "messaging/util/Singleton.h"

namespace qzm::pgm {

// Writer to the daemon's multicast manager queue "PGMOutMgr". The offload senders that feed it
// belong to the multicast sending road.
class cPGMPublisherManager : public qzm::util::Singleton<cPGMPublisherManager, 1> {
public:
    bool Init(int32_t queueLimit);
    bool Reinitialize(int32_t queueLimit);
    void DeleteRetired();
    bool HasQueue();

private:
    std::shared_mutex m_lock;
    bool m_started = false;
    int32_t m_queueLimit = 0;
    qz_smq_ns::QueueWriter m_writer;
};

}  // namespace qzm::pgm
