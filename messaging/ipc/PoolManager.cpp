#include "messaging/ipc/PoolManager.h"

#include <chrono>

#include "messaging/smq/MMSharedPool.h"
#include "messaging/sys/QZM_Log_Msg.h"

namespace qzm::ipc {

using qz_coreutils_ns::ReadWriteLock;

cPoolManager::cPoolManager() : m_callables(std::make_shared<cCallableTable>()) {}

cPoolManager::~cPoolManager() { Disconnect(); }

bool cPoolManager::Connect(const std::string& poolName, bool expandOnDemand, const qz_smq_ns::PoolOptions* options) {
    const auto start = std::chrono::steady_clock::now();
    auto pool = std::make_shared<cQZMPool>(m_callables);
    if (!pool->Open(poolName, expandOnDemand, options)) {
        qzm::sys::QZMLog(0, 10118605, "Unable to initialize QZM pool!");
        return false;
    }
    auto requests = std::make_shared<cExecutionRequestManager>(pool);
    {
        ReadWriteLock::WriterScope lock(m_lock);
        m_pool = pool;
        m_requests = requests;
    }
    const long long us =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count();
    const qz_smq_ns::MMSharedPoolPtr& shared = pool->Pool();
    qzm::sys::QZMLog(2, 10118606,
                     "Successfully Connected to IPC Pool with name %s and %d data bank(s) in %lld us; "
                     "SMQApiVersion=0x%x SMQMemoryVersion=0x%x Size=%d",
                     poolName.c_str(), static_cast<int>(shared->MappedBanks()), us, qz_smq_ns::kPoolVersionTag,
                     shared->Header() != nullptr
                         ? (static_cast<unsigned>(shared->Header()->versionMajor) << 16) | shared->Header()->versionMinor
                         : 0u,
                     shared->Header() != nullptr ? static_cast<int>(shared->Header()->bankSize) : 0);
    return true;
}

std::shared_ptr<cQZMPool> cPoolManager::GetPool() {
    ReadWriteLock::ReaderScope lock(m_lock);
    return m_pool;
}

std::shared_ptr<cExecutionRequestManager> cPoolManager::GetExecutionRequestManager() {
    ReadWriteLock::ReaderScope lock(m_lock);
    return m_requests;
}

void cPoolManager::Disconnect() {
    std::shared_ptr<cExecutionRequestManager> requests;
    std::shared_ptr<cQZMPool> pool;
    {
        ReadWriteLock::WriterScope lock(m_lock);
        requests.swap(m_requests);
        pool.swap(m_pool);
    }
}

}  // namespace qzm::ipc
