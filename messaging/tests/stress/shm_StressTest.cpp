// Many threads on every list operation of the pool at once (also run under ThreadSanitizer).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "messaging/ipc/ExecutionRequestManager.h"
#include "messaging/ipc/PoolAllocator.h"
#include "messaging/ipc/PoolManager.h"
#include "messaging/smq/LocklessList.h"
#include "messaging/smq/MMSharedPool.h"
#include "messaging/smq/Queue.h"
#include "messaging/tests/ShmTestSupport.h"

using namespace qz_smq_ns;

namespace {

constexpr int kThreads = 6;

class ShmStress : public shm_testing::PoolTest {
protected:
    void SetUp() override {
        m_pool = Make(shm_testing::SmallPool(256, 64, 8, 2048));
        ASSERT_TRUE(m_pool);
    }
    template <class Body>
    void RunThreads(int n, Body body) {
        std::vector<std::thread> threads;
        for (int i = 0; i < n; ++i) threads.emplace_back(body, i);
        for (auto& t : threads) t.join();
    }
    MMSharedPoolPtr m_pool;
};

TEST_F(ShmStress, FreeListsUnderManyThreads) {
    RunThreads(kThreads, [&](int id) {
        for (int i = 0; i < 20000; ++i) {
            PoolSlotHandle a, b;
            if (!m_pool->AllocateSlot(&a, 0)) continue;
            a.Payload()[0] = static_cast<uint8_t>(id);
            if (i % 3 == 0 && a.Duplicate(&b, 0)) a.Release();
        }
    });
    EXPECT_EQ(FreeBuffers(m_pool), 256u);
    EXPECT_EQ(FreeEntries(m_pool), 2048u);
}

TEST_F(ShmStress, ManyProducersOneReaderKeepEachProducersOrder) {
    QueueRef queue;
    ASSERT_TRUE(queue.Create(m_pool, "stress", kQueueOpen, 0xFFFFFFFFu));
    constexpr uint32_t kPerProducer = 20000;
    std::atomic<bool> failed{false};
    std::thread reader([&] {
        std::vector<uint32_t> next(kThreads, 0);
        QueueEventPtr event;
        for (uint32_t got = 0; got < kThreads * kPerProducer;) {
            PoolSlotHandle h;
            if (!QueueReader::PopWait(m_pool, queue.Entry(), &h, &event, 100)) continue;
            uint32_t producer, n;
            std::memcpy(&producer, h.Payload(), 4);
            std::memcpy(&n, h.Payload() + 4, 4);
            if (producer >= kThreads || n != next[producer]) failed = true;
            else ++next[producer];
            ++got;
        }
    });
    RunThreads(kThreads, [&](int id) {
        for (uint32_t n = 0; n < kPerProducer;) {
            PoolSlotHandle h;
            if (!m_pool->AllocateSlot(&h, 0)) {
                std::this_thread::yield();
                continue;
            }
            const uint32_t producer = static_cast<uint32_t>(id);
            std::memcpy(h.Payload(), &producer, 4);
            std::memcpy(h.Payload() + 4, &n, 4);
            if (queue.Push(&h) == kSmqOk) ++n;
        }
    });
    reader.join();
    EXPECT_FALSE(failed);
    EXPECT_EQ(queue.Entry()->pushCount, static_cast<int32_t>(kThreads * kPerProducer));
    EXPECT_EQ(FreeBuffers(m_pool), 256u);
}

TEST_F(ShmStress, TakeAllAgainstPushesAndChains) {
    constexpr uint32_t kNodes = 4096;
    std::vector<uint32_t> links(kNodes, kNoIndex);
    ListHead source{1, 0, MakeListWord(kNoIndex, 0)};
    ListHead sink{1, 0, MakeListWord(kNoIndex, 0)};
    auto resolve = [&](uint32_t h) -> uint32_t* { return h < kNodes ? &links[h] : nullptr; };
    for (uint32_t i = 0; i < kNodes; ++i) LocklessQueuePush(&source, i, &links[i]);
    std::atomic<bool> stop{false};
    std::thread mover([&] {
        // Moves whole lists from sink back to source as one chain.
        while (!stop) {
            uint32_t head;
            uint64_t word;
            if (!LocklessTakeAll(&sink, &head, &word)) continue;
            uint32_t tail = head, n = 1;
            while (LinkWord(&links[tail]).load(std::memory_order_relaxed) != kNoIndex) {
                tail = LinkWord(&links[tail]).load(std::memory_order_relaxed);
                ++n;
            }
            ASSERT_EQ(n, ListCount(word));
            LocklessPushChain(&source, head, &links[tail], n);
        }
    });
    RunThreads(kThreads, [&](int) {
        for (int i = 0; i < 50000; ++i) {
            uint32_t index;
            uint32_t* link;
            if (PoolFreeListPop(&source, resolve, &index, &link)) LocklessQueuePush(&sink, index, link);
        }
    });
    stop = true;
    mover.join();
    EXPECT_EQ(ListCount(LoadListWord(&source)) + ListCount(LoadListWord(&sink)), kNodes);
}

TEST_F(ShmStress, AllocatorsAndExecutionRequests) {
    m_pool.reset();
    m_name += "x";
    MMSharedPoolPtr daemon = Make(shm_testing::SmallPool(64, 4096, 30, 8000));
    qzm::ipc::cPoolManager manager;
    PoolOptions o = shm_testing::NoWait();
    ASSERT_TRUE(manager.Connect(m_name, false, &o));
    auto pool = manager.GetPool();
    auto requests = manager.GetExecutionRequestManager();
    qzm::ipc::cPoolAllocator& allocator = pool->Allocator(1);
    RunThreads(kThreads, [&](int) {
        std::vector<PoolSlotHandle> held(8);
        for (int i = 0; i < 5000; ++i) {
            PoolSlotHandle& h = held[i % held.size()];
            if (h.IsValid()) allocator.Return(&h);
            else allocator.Allocate(&h, 0);
        }
        for (auto& h : held) allocator.Return(&h);
    });
    EXPECT_LE(allocator.Depth(), allocator.Limit());

    struct Counter {
        std::atomic<int> n{0};
        void Tick() { ++n; }
    } counter;
    PoolSlotHandle item;
    ASSERT_TRUE(requests->CreateCallable(qzm::ipc::cCallableWithNoArg<Counter, &Counter::Tick>(&counter), &item));
    qzm::ipc::cCallableItem callable(item);
    callable.Arm();
    QueueWriter writer;
    ASSERT_TRUE(writer.Create(pool->Pool(), "receiver", kQueueOpen, 0xFFFFFFFFu));
    std::atomic<bool> done{false};
    std::atomic<int> posted{0};
    std::thread reader([&] {
        QueueEventPtr event;
        PoolSlotHandle h;
        while (!done || writer.Depth() > 0) {
            if (!QueueReader::PopWait(pool->Pool(), writer.Entry(), &h, &event, 10)) continue;
            qzm::ipc::ExecuteRequestIfCurrent(h, *manager.Callables());
            requests->ReleaseExecutionRequestSlot(&h);
        }
    });
    RunThreads(3, [&](int id) {
        for (int i = 0; i < 3000; ++i) {
            if (id == 0 && i % 100 == 0) callable.Arm();  // re-arming invalidates what is queued
            PoolSlotHandle request;
            if (!requests->MakeExecutionRequest(item, &request, 0)) continue;
            if (qzm::ipc::PostExecutionRequest(writer, &request) == kSmqOk) ++posted;
            else requests->ReleaseExecutionRequestSlot(&request);
        }
    });
    // On a loaded machine the reader may not run before every request made after the last
    // re-arm found the pool empty: one more, made once the queue is drained, is current.
    bool finalPosted = false;
    for (int tries = 0; tries < 2000 && !finalPosted; ++tries) {
        PoolSlotHandle request;
        if (writer.Depth() == 0 && requests->MakeExecutionRequest(item, &request, 0)) {
            finalPosted = qzm::ipc::PostExecutionRequest(writer, &request) == kSmqOk;
            if (finalPosted) ++posted;
            else requests->ReleaseExecutionRequestSlot(&request);
        }
        if (!finalPosted) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_TRUE(finalPosted);
    done = true;
    reader.join();
    EXPECT_GT(counter.n.load(), 0);
    EXPECT_LE(counter.n.load(), posted.load());
    EXPECT_EQ(daemon->ResolveElement(item.Buffer(), item.Entry()->word2 & 0xFFFFu)->refCount, 1);
}

}  // namespace
