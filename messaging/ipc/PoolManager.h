#pragma once
#include <memory>
#include <string>

#include "coreutils/osabstraction/QZCriticalSection.h"
#include "messaging/ipc/Callable.h"
#include "messaging/ipc/ExecutionRequestManager.h"
#include "messaging/ipc/QZMPool.h"
#include "messaging/util/Singleton.h"

namespace qzm::ipc {

// The process's connection to the daemon's IPC pool: the current pool and execution-request
// manager, replaced as a whole on every reconnect. Readers take counted references and keep
// the objects they got. The pool is read for every message sent: readers share the lock.
class cPoolManager : public qzm::util::Singleton<cPoolManager, 13> {
public:
    cPoolManager();
    ~cPoolManager() override;

    bool Connect(const std::string& poolName, bool expandOnDemand, const qz_smq_ns::PoolOptions* options = nullptr);
    std::shared_ptr<cQZMPool> GetPool();
    std::shared_ptr<cExecutionRequestManager> GetExecutionRequestManager();
    // The process's callable objects (shared by the pools of every connection).
    const std::shared_ptr<cCallableTable>& Callables() const { return m_callables; }
    void Disconnect();

private:
    qz_coreutils_ns::ReadWriteLock m_lock;
    std::shared_ptr<cCallableTable> m_callables;
    std::shared_ptr<cQZMPool> m_pool;
    std::shared_ptr<cExecutionRequestManager> m_requests;
};

}  // namespace qzm::ipc
