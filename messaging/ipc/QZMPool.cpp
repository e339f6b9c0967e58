#include "messaging/ipc/QZMPool.h"

#include <cstring>

#include "messaging/ipc/DaemonRecords.h"
#include "messaging/stats/StatsLayout.h"
#include "messaging/sys/QZM_Log_Msg.h"
#include "platform/LastError.h"

namespace qzm::ipc {

using namespace qz_smq_ns;
using qzm::sys::QZMLog;

const std::array<AllocatorSpec, kGlobalAllocatorCount> kGlobalAllocators = {{
    {0x100001, 0x601}, {0x100001, 0x603}, {0x180001, 0x60A}, {0xC00001, 0x602}, {0x100001, 0x702},
    {0x300001, 0x703}, {0xC00001, 0x704}, {0x100001, 0x705}, {0xD80001, 0x605}, {0xD00001, 0x606},
    {0x180001, 0x503}, {0x40001, 0x504},  {0x40001, 0x608},  {0x40001, 0x609},  {0x10001, 0x802},
    {0x40001, 0x803},  {0x880001, 0x805}, {0xC0001, 0x900},  {0x100001, 0x709}, {0x180001, 0x701},
    {0x80001, 0x607},
}};

namespace {
// The order in which the allocators are opened (1-based).
constexpr size_t kOpenOrder[kGlobalAllocatorCount] = {1, 2, 4, 5, 6, 7, 8, 9, 10, 11, 12,
                                                      13, 14, 15, 18, 16, 17, 19, 20, 21, 3};
// The allocators whose first buffer is reserved at connect.
constexpr size_t kCritical[] = {10, 12, 21};
}  // namespace

const std::string& SubMgrQueueName() {
    static const std::string name("QZMSubMgr");
    return name;
}
const std::string& PGMOutMgrQueueName() {
    static const std::string name("PGMOutMgr");
    return name;
}
const std::string& StatsQueueName() {
    static const std::string name("StatsQueue");
    return name;
}
const std::string& ProxyQueueName() {
    static const std::string name("ProxyQueue");
    return name;
}
const std::string& LowPriorWorkQueueName() {
    static const std::string name("LowPriorWork");
    return name;
}

cQZMPool::cQZMPool(std::shared_ptr<cCallableTable> callables)
    : m_callables(callables ? std::move(callables) : std::make_shared<cCallableTable>()) {}

cQZMPool::~cQZMPool() {
    for (auto& a : m_allocators) a.Close();
    m_pool.reset();
}

void cQZMPool::InstallFinalizer() {
    // Records that hold references give them back when their last count goes; a callable
    // item's object is destroyed in the process that made it.
    MMSharedPool* pool = m_pool.get();
    std::weak_ptr<cCallableTable> callables = m_callables;
    pool->SetRecordFinalizer([pool, callables](uint32_t typeWord, uint32_t versionWord, uint8_t* payload) {
        if (typeWord == kExecRequestType && versionWord == kExecRequestVersion) {
            pool->ReleaseRecordRef(&reinterpret_cast<ExecutionRequestRecord*>(payload)->callable);
        } else if (typeWord == stats::kStatsRecordKinds[stats::kRegistrationAllocator].typeWord &&
                   versionWord == stats::kStatsRecordKinds[stats::kRegistrationAllocator].versionWord) {
            pool->ReleaseRecordRef(&reinterpret_cast<stats::StatsRegistration*>(payload)->block);
        } else if (typeWord == kCallableType && versionWord == kCallableVersion) {
            auto* item = reinterpret_cast<CallableRecord*>(payload);
            if (item->ownerPid == ::getpid())
                if (auto table = callables.lock()) table->Remove(item->localHandle);
            item->localHandle = kNoIndex;
            item->ownerPid = 0;
        } else {
            // The subscription manager's records give back the references they hold.
            qzm::daemon::RecordRefs(pool).ReleaseHeld(typeWord, versionWord, payload);
        }
    });
}

bool cQZMPool::Open(const std::string& poolName, bool expandOnDemand, const PoolOptions* options) {
    int rc = 0;
    int osError = 0;
    m_pool = OpenPool(poolName, expandOnDemand, &rc, &osError, options);
    if (!m_pool) {
        QZMLog(0, 10118617, "Unable to connect to IPC pool named %s; errCode=%d, errStr=%s; osErrCode=%d, osErrStr=%s",
               poolName.c_str(), rc, SMQResultText(rc), osError, std::strerror(osError));
        return false;
    }
    InstallFinalizer();
    bool all = true;
    for (size_t n : kOpenOrder) {
        const AllocatorSpec& spec = kGlobalAllocators[n - 1];
        if (!Allocator(n).Open(m_pool, spec.typeWord, spec.versionWord, false)) {
            QZMLog(0, 10118672, "Unable to open allocator %s of IPC pool %s", Allocator(n).Name().c_str(),
                   poolName.c_str());
            all = false;
        }
    }
    if (!all || !ReserveCriticalBuffers()) {
        for (auto& a : m_allocators) a.Close();
        m_pool.reset();
        return false;
    }
    return true;
}

bool cQZMPool::ReserveCriticalBuffers() {
    bool all = true;
    for (size_t n : kCritical) {
        PoolSlotHandle element;
        if (Allocator(n).Allocate(&element, 1000)) Allocator(n).Return(&element);
        else all = false;
    }
    if (!all) QZMLog(0, 10118618, "Failed to reserve all critical buffers for QZMPool");
    return all;
}

bool cQZMPool::FindGlobalQueue(uint32_t id, const char* name, QueueWriter* writer) const {
    return m_pool && writer->Open(m_pool, id, name);
}

}  // namespace qzm::ipc
