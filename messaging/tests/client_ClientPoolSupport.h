#pragma once
// A pool made as the daemon makes it, with the daemon's global queues, for the client tests.
#include <string>

#include "ShmTestSupport.h"
#include "messaging/ipc/QZMPool.h"
#include "messaging/smq/Queue.h"

inline qz_smq_ns::MMSharedPoolPtr MakeDaemonPool(const std::string& name, qz_smq_ns::QueueRef* subMgr,
                                                 qz_smq_ns::QueueRef* pgmOut) {
    qz_smq_ns::PoolParameters p = shm_testing::SmallPool(24, 32768, 40, 9000);
    p.exactSize = true;
    int rc = -1, err = 0;
    qz_smq_ns::PoolOptions o = shm_testing::NoWait();
    qz_smq_ns::MMSharedPoolPtr pool = qz_smq_ns::CreatePool(name, p, &rc, &err, &o);
    if (!pool) return pool;
    subMgr->Create(pool, qzm::ipc::SubMgrQueueName().c_str(), 5, 0);
    pgmOut->Create(pool, qzm::ipc::PGMOutMgrQueueName().c_str(), 5, 0);
    return pool;
}
