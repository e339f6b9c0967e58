#pragma once
#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "messaging/ipc/QueueTimer.h"
#include "messaging/ipc/QZMPool.h"
#include "messaging/smq/Queue.h"
#include "messaging/util/Singleton.h"

namespace qzm::client {

// Runs the client's housekeeping (publisher clean-up, requested minidumps) off the program's
// event loop, on its own thread reading its own queue of the IPC pool.
class cLowPriorityWorker : public qzm::util::Singleton<cLowPriorityWorker, 1> {
public:
    using MinidumpWriter = int (*)(const char* reason);

    cLowPriorityWorker();
    ~cLowPriorityWorker() override;

    bool Start();
    void Stop();
    bool Restart();
    void RequestMinidump();

    void HandlePublisherCleanup();
    void HandleCreateMinidump();

    uint32_t QueueId() const { return m_queue.Id(); }
    bool IsStarted() const { return m_started.load(); }
    uint32_t MinidumpCount() const { return m_minidumpCount.load(); }

    // Replaces the call-stack report writer (tests count the minidumps instead of writing them).
    void SetMinidumpWriter(MinidumpWriter writer) { m_writeMinidump = writer; }

private:
    static uint32_t ThreadMain(void* argument);
    void Run();

    std::recursive_mutex m_lock;
    std::shared_ptr<qzm::ipc::cQZMPool> m_pool;
    qz_smq_ns::QueueWriter m_queue;
    std::unique_ptr<qzm::ipc::cQueueTimer> m_cleanupTimer;
    std::atomic<bool> m_started{false};
    std::unique_ptr<qzm::ipc::cQueueTimer> m_minidumpTimer;
    std::atomic<uint32_t> m_minidumpCount{0};
    std::atomic<bool> m_minidumpSequence{false};
    std::atomic<int32_t> m_running{0};
    pthread_t m_thread{};
    bool m_threadStarted = false;
    MinidumpWriter m_writeMinidump;
};

}  // namespace qzm::client
