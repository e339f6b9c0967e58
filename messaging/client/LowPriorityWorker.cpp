#include "messaging/client/LowPriorityWorker.h"

#include "coreutils/osabstraction/CrashReport.h"
#include "messaging/client/ClientRoadHooks.h"
#include "messaging/client/QZMClientConfigInfo.h"
#include "messaging/ipc/PoolManager.h"
#include "messaging/smq/PoolLayout.h"
#include "messaging/sys/QZM_Log_Msg.h"
#include "messaging/util/ThreadUtil.h"

namespace qzm::client {

using qzm::sys::QZMLog;

namespace {

constexpr uint32_t kExecRequestType = 0x100001;
constexpr uint32_t kExecRequestVersion = 0x801;
// Timers push without a depth check; the queue itself sets no bound of its own.
constexpr uint32_t kQueueLimit = 0xFFFFFFFFu;

int WriteReport(const char* reason) { return qz_coreutils_ns::WriteCallStackReport(reason); }

}  // namespace

cLowPriorityWorker::cLowPriorityWorker() : m_writeMinidump(&WriteReport) {}

cLowPriorityWorker::~cLowPriorityWorker() { Stop(); }

bool cLowPriorityWorker::Start() {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    if (m_started.exchange(true)) return true;
    m_pool = qzm::ipc::cPoolManager::Instance()->GetPool();
    // A queue entry of this process's own: one registration shared under the name would hand
    // this process's deferred calls to other processes' workers and theirs to this one.
    if (!m_pool || !m_queue.Create(m_pool->Pool(), qzm::ipc::LowPriorWorkQueueName().c_str(), qz_smq_ns::kQueueOpen, kQueueLimit)) {
        QZMLog(0, 10118510, "cLowPriorityWorker::cLowPriorityWorker: Unable to generate a receive queue for client manager!");
        m_pool.reset();
        m_started.store(false);
        return false;
    }
    m_queue.SetState(qz_smq_ns::kQueueOpen);
    m_cleanupTimer = std::make_unique<qzm::ipc::cQueueTimer>();
    const int32_t cleanupMs = cQZMClientConfigInfo::Current()->iPublisherCleanupTimerMs;
    if (!m_cleanupTimer->Create<cLowPriorityWorker, &cLowPriorityWorker::HandlePublisherCleanup>(m_queue.Id(), this,
                                                                                                 cleanupMs, true)) {
        QZMLog(0, 10118511, "cLowPriorityWorker::cLowPriorityWorker: Error while creating Publisher Cleanup Timer.");
        m_cleanupTimer.reset();
        m_queue.Close();
        m_pool.reset();
        m_started.store(false);
        return false;
    }
    int32_t expected = 0;
    if (!m_running.compare_exchange_strong(expected, 1)) return false;
    if (qzm::util::StartQZMThread(&m_thread, &cLowPriorityWorker::ThreadMain, this, "cLowPriorityWorker", false) != 0) {
        m_running.store(0);
        return false;
    }
    m_threadStarted = true;
    return true;
}

uint32_t cLowPriorityWorker::ThreadMain(void* argument) {
    static_cast<cLowPriorityWorker*>(argument)->Run();
    return 0;
}

void cLowPriorityWorker::Run() {
    const qz_smq_ns::MMSharedPoolPtr pool = m_queue.Pool();
    qz_smq_ns::QueueEntry* entry = m_queue.Entry();
    qz_smq_ns::QueueEventPtr event;
    while (m_running.load() == 1) {
        qz_smq_ns::PoolSlotHandle message;
        if (!qz_smq_ns::QueueReader::PopWait(pool, entry, &message, &event, 1000)) continue;
        const qz_smq_ns::BufferHeader* header = message.Header();
        if (header->typeWord == kExecRequestType && header->versionWord == kExecRequestVersion) {
            std::shared_ptr<qzm::ipc::cExecutionRequestManager> requests =
                qzm::ipc::cPoolManager::Instance()->GetExecutionRequestManager();
            bool decoded = false;
            qzm::ipc::ExecuteRequestIfCurrent(message, *m_pool->Callables(), &decoded);
            if (!decoded) QZMLog(0, 10118512, "cLowPriorityWorker::Run: Unable to decode ExecutionRequest!");
            if (requests && message.Pool() == requests->Pool()->Pool()) {
                requests->ReleaseExecutionRequestSlot(&message);
            }
        } else {
            const long long word = static_cast<long long>(header->typeWord) |
                                   (static_cast<long long>(header->versionWord) << 32);
            QZMLog(0, 10118513, "cLowPriorityWorker::Run received unknown message type %lld!", word);
        }
    }
    m_queue.SetState(qz_smq_ns::kQueueClosing);
}

void cLowPriorityWorker::Stop() {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    if (!m_started.load()) return;
    if (m_cleanupTimer) {
        m_cleanupTimer->Cancel(false);
        m_cleanupTimer.reset();
    }
    if (m_minidumpTimer) {
        m_minidumpTimer->Cancel(false);
        m_minidumpTimer.reset();
    }
    int32_t expected = 1;
    if (m_running.compare_exchange_strong(expected, 0) && m_threadStarted) {
        m_queue.WakeReader();
        qzm::util::WaitForThreadEnd(m_thread);
        m_threadStarted = false;
    }
    m_queue.SetState(qz_smq_ns::kQueueClosing);
    m_queue.Close();
    m_pool.reset();
    m_started.store(false);
}

bool cLowPriorityWorker::Restart() {
    Stop();
    return Start();
}

void cLowPriorityWorker::HandlePublisherCleanup() {
    ClientRoadHooks& hooks = GetClientRoadHooks();
    if (hooks.cleanupPublishers) hooks.cleanupPublishers();
}

void cLowPriorityWorker::HandleCreateMinidump() {
    const uint32_t count = m_minidumpCount.fetch_add(1) + 1;
    m_writeMinidump("");
    const ConfigSnapshot config = cQZMClientConfigInfo::Current();
    const uint32_t perCycle = config->iMinidumpsPerCycle > 0 ? static_cast<uint32_t>(config->iMinidumpsPerCycle) : 1;
    // Runs on the worker thread; Stop waits for it before the timer goes, so no lock here.
    if (!m_minidumpTimer) return;
    if (count % perCycle == 0) {
        m_minidumpTimer->Cancel(true);
        m_minidumpSequence.store(false);
    } else {
        m_minidumpTimer->Reset(config->iMinidumpInterval * 1000, false, true);
    }
}

void cLowPriorityWorker::RequestMinidump() {
    const ConfigSnapshot config = cQZMClientConfigInfo::Current();
    const int64_t limit = static_cast<int64_t>(config->iMinidumpsPerCycle) * config->iMinidumpCycles;
    std::lock_guard<std::recursive_mutex> g(m_lock);
    if (m_minidumpSequence.load() || static_cast<int64_t>(m_minidumpCount.load()) >= limit) return;
    m_minidumpSequence.store(true);
    if (m_minidumpTimer) {
        m_minidumpTimer->Reset(100, false, false);
        return;
    }
    m_minidumpTimer = std::make_unique<qzm::ipc::cQueueTimer>();
    if (!m_minidumpTimer->Create<cLowPriorityWorker, &cLowPriorityWorker::HandleCreateMinidump>(m_queue.Id(), this, 100,
                                                                                                false)) {
        QZMLog(-1, 0, "cLowPriorityWorker::RequestMinidump: Unable to create the minidump timer.");
        m_minidumpTimer.reset();
    }
}

}  // namespace qzm::client
