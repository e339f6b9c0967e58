#pragma once
// A pool made as the daemon makes it, with the daemon's global queues, for the client tests.
#include <string>

#include "ShmTestSupport.h"
#include "messaging/api/DOVmSession.h"
#include "messaging/client/DOVmFiniHelper.h"
#include "messaging/client/QZMReceiver.h"
#include "messaging/ipc/QZMPool.h"
#include "messaging/ipc/PoolManager.h"
#include "messaging/smq/Queue.h"
#include "messaging/util/Singleton.h"
#include "platform/testing/TestEnvironment.h"

inline qz_smq_ns::MMSharedPoolPtr MakeDaemonPool(const std::string& name, qz_smq_ns::QueueRef* subMgr,
                                                 qz_smq_ns::QueueRef* pgmOut) {
    // Room for the two offload queues of the multicast road besides the registrations.
    qz_smq_ns::PoolParameters p = shm_testing::SmallPool(24, 32768, 64, 9000);
    p.exactSize = true;
    int rc = -1, err = 0;
    qz_smq_ns::PoolOptions o = shm_testing::NoWait();
    qz_smq_ns::MMSharedPoolPtr pool = qz_smq_ns::CreatePool(name, p, &rc, &err, &o);
    if (!pool) return pool;
    subMgr->Create(pool, qzm::ipc::SubMgrQueueName().c_str(), 5, 0);
    pgmOut->Create(pool, qzm::ipc::PGMOutMgrQueueName().c_str(), 5, 0);
    qz_smq_ns::QueueRef stats;  // the entry stays in the registry
    stats.Create(pool, qzm::ipc::StatsQueueName().c_str(), qz_smq_ns::kQueueOpen, 0xFFFFFFFFu);
    return pool;
}

// A daemon-made pool the process's pool manager is attached to; the singletons go at the end.
class ClientPoolTest : public ::testing::Test {
protected:
    explicit ClientPoolTest(const char* prefix) : m_name(prefix + std::to_string(::getpid())) {}
    void SetUp() override {
        m_pool = MakeDaemonPool(m_name, &m_subMgr, &m_pgmOut);
        ASSERT_TRUE(m_pool);
        qz_smq_ns::PoolOptions o = shm_testing::NoWait();
        ASSERT_TRUE(qzm::ipc::cPoolManager::Instance()->Connect(m_name, false, &o));
    }
    void TearDown() override { qzm::util::SingletonRegistry::DestroyInstance(); }

    qz_platform_testing::TestEnvironment m_env;
    std::string m_name;
    qz_smq_ns::QueueRef m_subMgr, m_pgmOut;
    qz_smq_ns::MMSharedPoolPtr m_pool;
};

// A facade reference and a session over a receiver of that pool, as a listener thread holds
// them before its event loop runs.
class SessionPoolTest : public ClientPoolTest {
protected:
    using ClientPoolTest::ClientPoolTest;
    void SetUp() override {
        ClientPoolTest::SetUp();
        ASSERT_TRUE(m_core.Init(nullptr));
        m_receiver = qzm::api::cQZMReceiver::Create(false, 1, qzm::client::cReceiver::kDefaultCacheSwitch,
                                                    qzm::client::cReceiver::kDefaultCacheCutoff);
        ASSERT_TRUE(m_receiver);
        m_session.Init(m_receiver);
    }
    void TearDown() override {
        m_session.ReleaseReceiver();
        m_receiver.reset();
        m_core.Release();
        ClientPoolTest::TearDown();
    }
    qz_stream_ns::detail::DOVmFiniHelper m_core;
    std::shared_ptr<qzm::api::cQZMReceiver> m_receiver;
    qz_stream_ns::DOVmSession m_session;
};
