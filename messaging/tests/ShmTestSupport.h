#pragma once
// Test support for the shared-memory pool: a private object namespace and a pool made as the
// daemon makes it.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "messaging/smq/MMSharedPool.h"
#include "platform/testing/TestEnvironment.h"

namespace shm_testing {

inline qz_smq_ns::PoolParameters SmallPool(uint32_t buffers = 16, uint32_t bufferSize = 256, uint32_t queues = 8,
                                           uint32_t extra = 64, uint16_t maxBanks = 1) {
    qz_smq_ns::PoolParameters p;
    p.queues = queues;
    p.extraEntries = extra;
    p.buffers = buffers;
    p.bufferSize = bufferSize;
    p.exactSize = false;
    p.maxBanks = maxBanks;
    return p;
}

inline qz_smq_ns::PoolOptions NoWait() {
    qz_smq_ns::PoolOptions o;
    o.mayWait = false;
    o.readyWaits = 2;
    o.readyWaitMs = 10;
    return o;
}

class PoolTest : public ::testing::Test {
protected:
    qz_smq_ns::MMSharedPoolPtr Make(const qz_smq_ns::PoolParameters& p, const qz_smq_ns::PoolOptions& o = NoWait()) {
        int rc = -1, err = 0;
        auto pool = qz_smq_ns::CreatePool(m_name, p, &rc, &err, &o);
        EXPECT_EQ(rc, 0) << qz_smq_ns::SMQResultText(rc);
        return pool;
    }
    qz_smq_ns::MMSharedPoolPtr Attach(int* rcOut = nullptr, const qz_smq_ns::PoolOptions& o = NoWait()) {
        int rc = -1, err = 0;
        auto pool = qz_smq_ns::OpenPool(m_name, o.expandOnDemand, &rc, &err, &o);
        if (rcOut != nullptr) *rcOut = rc;
        return pool;
    }
    uint32_t FreeBuffers(const qz_smq_ns::MMSharedPoolPtr& pool) {
        return qz_smq_ns::ListCount(std::atomic_ref<uint64_t>(pool->Header()->freeBuffers.word).load());
    }
    uint32_t FreeEntries(const qz_smq_ns::MMSharedPoolPtr& pool) {
        return qz_smq_ns::ListCount(std::atomic_ref<uint64_t>(pool->Header()->freeEntries.word).load());
    }

    qz_platform_testing::TestEnvironment m_env;
    std::string m_name = "T" + std::to_string(::getpid());
};

}  // namespace shm_testing
