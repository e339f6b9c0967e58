#pragma once
// The multicast manager on "PGMOutMgr". This daemon has no multicast configured: every stream
// resolve request is answered by marking its resolver failed, and every forward request is
// counted off its resolver and its message released.
#include <cstdint>

#include "messaging/smq/MMSharedPool.h"
#include "messaging/smq/PoolSlotHandle.h"
#include "messaging/ipc/DaemonRecords.h"

namespace qzmd {

class PGMManager {
public:
    explicit PGMManager(qz_smq_ns::MMSharedPoolPtr pool) : m_pool(std::move(pool)), m_refs(m_pool.get()) {}

    // Handles one record popped from the manager's queue; the record is used up.
    void Handle(qz_smq_ns::PoolSlotHandle* record);

    uint64_t Resolves() const { return m_resolves; }
    uint64_t Forwards() const { return m_forwards; }

private:
    qz_smq_ns::MMSharedPoolPtr m_pool;
    RecordRefs m_refs;
    uint64_t m_resolves = 0;
    uint64_t m_forwards = 0;
};

}  // namespace qzmd
