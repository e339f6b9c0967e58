#pragma once
#include <cstdint>
#include <memory>
#include <shared_mutex>
#include <vector>

#include "messaging/smq/PoolSlotHandle.h"
#include "messaging/smq/Queue.h"
#include "messaging/util/Singleton.h"

namespace qzm::pgm {

class cOffloadedPGMSender;

// Writer to the daemon's multicast manager queue "PGMOutMgr" and the two offload senders of
// the process: the first never rate-limits, the second as "TSEnable=" says.
class cPGMPublisherManager : public qzm::util::Singleton<cPGMPublisherManager, 1> {
public:
    cPGMPublisherManager();
    ~cPGMPublisherManager() override;

    // The writer and the two offload senders; false when the queue is missing or an offload
    // sender does not start (that one is not kept), and once the senders are in place.
    bool Init(int32_t queueLimit);
    // After a reconnect: the writer in the new pool, the offload senders retired and replaced;
    // a replacement that does not start leaves its slot empty and the result false.
    bool Reinitialize(int32_t queueLimit);
    void DeleteRetired();
    bool HasQueue();

    // Pushes onto "PGMOutMgr": 0 pushed, 3 not active, 4 full, 5 stale id, 6 another pool.
    int SendToManager(qz_smq_ns::PoolSlotHandle* message);
    // The offload sender publishers use (the second), when there are exactly two.
    cOffloadedPGMSender* SecondOffloadSender();
    // The offload senders in place (a slot left empty by a failed restart not counted).
    size_t OffloadSenderCount();
    size_t RetiredCount();

private:
    static constexpr size_t kOffloadSenderCount = 2;
    static std::unique_ptr<cOffloadedPGMSender> StartOffloadSender(size_t slot, int32_t queueLimit);

    std::shared_mutex m_lock;
    int32_t m_queueLimit = 0;
    qz_smq_ns::QueueWriter m_writer;
    std::vector<std::unique_ptr<cOffloadedPGMSender>> m_offload;
    std::vector<std::unique_ptr<cOffloadedPGMSender>> m_retired;
};

}  // namespace qzm::pgm
