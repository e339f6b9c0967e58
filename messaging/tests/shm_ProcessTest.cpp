// The pool between real processes: forked children attach by name as client processes do.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "messaging/smq/LocklessList.h"
#include "messaging/smq/MMSharedPool.h"
#include "messaging/smq/Queue.h"
#include "ShmTestSupport.h"

using namespace qz_smq_ns;

namespace {

// Runs body in a child process, which ends with body's result as exit code.
template <class Body>
pid_t Fork(Body body) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        int rc = 1;
        try {
            rc = body();
        } catch (...) {
        }
        ::_exit(rc);
    }
    return pid;
}

// Waits at most timeoutMs for the child; kills it when it is still running. Its exit code,
// or -1 when it had to be killed.
int Reap(pid_t pid, int timeoutMs = 10000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    int status = 0;
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class ShmProcess : public shm_testing::PoolTest {
protected:
    void SetUp() override {
        m_pool = Make(shm_testing::SmallPool(64, 256, 4, 64));
        ASSERT_TRUE(m_pool);
        ASSERT_TRUE(m_queue.Create(m_pool, "reader", kQueueOpen, 0xFFFFFFFFu));
    }
    // A child: attach, open the queue by id, push one message holding letter.
    int PushFromChild(char letter) {
        int rc = 0;
        MMSharedPoolPtr pool = Attach(&rc);
        if (!pool) return 10 + rc;
        QueueRef queue;
        if (!queue.Open(pool, m_queue.Id(), "reader")) return 2;
        PoolSlotHandle h;
        if (!pool->AllocateSlot(&h, 0)) return 3;
        h.Payload()[0] = static_cast<uint8_t>(letter);
        return queue.Push(&h) == kSmqOk ? 0 : 4;
    }
    MMSharedPoolPtr m_pool;
    QueueRef m_queue;
};

TEST_F(ShmProcess, ThreeProducerProcessesAndOneReader) {
    for (char c : {'A', 'B', 'C'}) {
        const pid_t child = Fork([&] { return PushFromChild(c); });
        ASSERT_EQ(Reap(child), 0) << c;
    }
    for (char c : {'A', 'B', 'C'}) {
        PoolSlotHandle h;
        ASSERT_TRUE(QueueReader::Pop(m_pool, m_queue.Entry(), &h));
        EXPECT_EQ(static_cast<char>(h.Payload()[0]), c);
    }
    EXPECT_EQ(m_pool->Header()->attachCount, 4);
    EXPECT_EQ(FreeBuffers(m_pool), 64u);
}

TEST_F(ShmProcess, BlockedReaderInAnotherProcessIsWokenByThePush) {
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t reader = Fork([&] {
        MMSharedPoolPtr pool = Attach();
        if (!pool) return 2;
        QueueEntry* queue = pool->FindQueueById(m_queue.Id(), kQueueOpen);
        if (queue == nullptr) return 3;
        QueueEventPtr event = pool->GetQueueEvent(m_queue.Id());
        (void)!::write(ready[1], "r", 1);
        PoolSlotHandle h;
        // Waits up to a minute: only the push can end this wait within the test's bound.
        if (!QueueReader::PopWait(pool, queue, &h, &event, 60000)) return 4;
        return h.Payload()[0] == 'W' ? 0 : 5;
    });
    char c;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    while (std::atomic_ref<int32_t>(m_queue.Entry()->waiters).load() == 0) std::this_thread::yield();
    PoolSlotHandle h;
    ASSERT_TRUE(m_pool->AllocateSlot(&h, 0));
    h.Payload()[0] = 'W';
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(m_queue.Push(&h), kSmqOk);
    EXPECT_EQ(Reap(reader, 5000), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    ::close(ready[0]);
    ::close(ready[1]);
}

TEST_F(ShmProcess, ProducerKilledMidPushLeavesThePoolUsable) {
    const pid_t producer = Fork([&] {
        MMSharedPoolPtr pool = Attach();
        if (!pool) return 2;
        QueueRef queue;
        if (!queue.Open(pool, m_queue.Id(), nullptr)) return 3;
        for (uint32_t n = 0;; ++n) {
            PoolSlotHandle h;
            if (!pool->AllocateSlot(&h, 0)) {
                std::this_thread::yield();
                continue;
            }
            std::memcpy(h.Payload(), &n, 4);
            queue.Push(&h);
        }
    });
    // Read while it pushes; kill it at some point of its loop.
    uint32_t got = 0, expected = 0;
    PoolSlotHandle h;
    while (got < 20000) {
        if (!QueueReader::Pop(m_pool, m_queue.Entry(), &h)) continue;
        uint32_t n;
        std::memcpy(&n, h.Payload(), 4);
        ASSERT_GE(n, expected);  // one producer: in order (numbers of failed allocations are skipped)
        expected = n + 1;
        h.Release();
        ++got;
    }
    ::kill(producer, SIGKILL);
    EXPECT_EQ(Reap(producer), -1);
    while (QueueReader::Pop(m_pool, m_queue.Entry(), &h)) h.Release();
    // At most the one buffer the dead producer held is missing; the lists are intact.
    EXPECT_GE(FreeBuffers(m_pool), 63u);
    std::vector<PoolSlotHandle> all;
    for (;;) {
        PoolSlotHandle b;
        if (!m_pool->AllocateSlot(&b, 0)) break;
        ASSERT_EQ(m_queue.Push(&b), kSmqOk);
        all.emplace_back();
    }
    EXPECT_GE(all.size(), 63u);
    size_t popped = 0;
    while (QueueReader::Pop(m_pool, m_queue.Entry(), &h)) {
        h.Release();
        ++popped;
    }
    EXPECT_EQ(popped, all.size());
    EXPECT_EQ(FreeBuffers(m_pool), all.size());
}

}  // namespace
