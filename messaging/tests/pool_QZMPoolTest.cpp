#include <gtest/gtest.h>

#include <vector>

#include "LogCapture.h"
#include "messaging/ipc/PoolManager.h"
#include "messaging/ipc/QZMPool.h"
#include "ShmTestSupport.h"

using namespace qz_smq_ns;
using namespace qzm::ipc;

namespace {

class PoolQZM : public shm_testing::PoolTest {
protected:
    // Buffers of 32768 bytes as the daemon makes them, with room for the cut records.
    PoolParameters Daemon(uint32_t buffers = 12, uint32_t queues = 30) {
        PoolParameters p = shm_testing::SmallPool(buffers, 32768, queues, 9000);
        p.exactSize = true;
        return p;
    }
};

TEST_F(PoolQZM, OpensItsAllocatorsWithTheirLimitsAndReservesCriticalBuffers) {
    MMSharedPoolPtr daemon = Make(Daemon());
    ASSERT_TRUE(daemon);
    cQZMPool pool;
    PoolOptions o = shm_testing::NoWait();
    ASSERT_TRUE(pool.Open(m_name, false, &o));
    EXPECT_EQ(pool.Allocator(1).Name(), "G0000060100100001");
    EXPECT_EQ(pool.Allocator(21).Name(), "G0000060700080001");
    const struct {
        size_t n;
        uint32_t element, limit;
    } cases[] = {{12, 16, 6144}, {1, 24, 4096}, {3, 32, 3072}, {6, 56, 1755},
                 {17, 144, 682}, {4, 200, 491}, {10, 216, 455}, {9, 224, 438}};
    for (const auto& c : cases) {
        EXPECT_EQ(pool.Allocator(c.n).ElementSize(), c.element) << c.n;
        EXPECT_EQ(pool.Allocator(c.n).Limit(), c.limit) << c.n;
        EXPECT_EQ(pool.Allocator(c.n).Queue().State(), kQueueNamed);
    }
    // The critical allocators hold a whole cut buffer each.
    EXPECT_EQ(pool.Allocator(10).Depth(), 32768u / 216);
    EXPECT_EQ(pool.Allocator(12).Depth(), 32768u / 16);
    EXPECT_EQ(pool.Allocator(21).Depth(), 32768u / 16);
    EXPECT_EQ(FreeBuffers(daemon), 9u);

    // A second process shares the global allocators.
    cQZMPool second;
    ASSERT_TRUE(second.Open(m_name, false, &o));
    EXPECT_EQ(second.Allocator(12).Queue().Id(), pool.Allocator(12).Queue().Id());
    EXPECT_EQ(FreeBuffers(daemon), 9u);
}

TEST_F(PoolQZM, EmptyAllocatorCutsABufferAndAFullOneReleases) {
    MMSharedPoolPtr daemon = Make(Daemon());
    cQZMPool pool;
    PoolOptions o = shm_testing::NoWait();
    ASSERT_TRUE(pool.Open(m_name, false, &o));
    cPoolAllocator& a = pool.Allocator(17);
    ASSERT_EQ(a.Depth(), 0u);
    PoolSlotHandle first;
    ASSERT_TRUE(a.Allocate(&first, 0));
    EXPECT_EQ(a.Depth(), 32768u / 144 - 1);
    EXPECT_EQ(first.Header()->typeWord, 0x880001u);
    EXPECT_EQ(first.Header()->versionWord, 0x805u);
    EXPECT_EQ(first.Payload(), first.Buffer() + 24);
    EXPECT_EQ(first.Header()->refCount, static_cast<int32_t>(32768 / 144));

    std::vector<PoolSlotHandle> held;
    held.push_back(std::move(first));
    while (held.size() < a.Limit() + 1) {
        held.emplace_back();
        ASSERT_TRUE(a.Allocate(&held.back(), 0));
    }
    EXPECT_EQ(a.Depth(), 4u * (32768 / 144) - (a.Limit() + 1));
    for (auto& h : held) a.Return(&h);
    EXPECT_EQ(a.Depth(), a.Limit());  // the last one found the allocator full and was released
}

TEST_F(PoolQZM, OpenFailsWhenAnAllocatorQueueCannotBeOpened) {
    MMSharedPoolPtr daemon = Make(Daemon(12, 10));
    LogCapture log;
    cQZMPool pool;
    PoolOptions o = shm_testing::NoWait();
    EXPECT_FALSE(pool.Open(m_name, false, &o));
    EXPECT_FALSE(pool.Pool());
    EXPECT_EQ(LogCapture::Count(log.Take(), 10118672), 11u);
}

TEST_F(PoolQZM, OpenFailsWithoutCriticalBuffersAndOnAMissingPool) {
    MMSharedPoolPtr daemon = Make(Daemon(2));
    LogCapture log;
    cQZMPool pool;
    PoolOptions o = shm_testing::NoWait();
    EXPECT_FALSE(pool.Open(m_name, false, &o));
    EXPECT_EQ(LogCapture::Count(log.Take(), 10118618), 1u);

    cQZMPool missing;
    EXPECT_FALSE(missing.Open(m_name + "none", false, &o));
    const auto lines = log.Take();
    ASSERT_EQ(LogCapture::Count(lines, 10118617), 1u);
    EXPECT_NE(lines[0].text.find("errCode=31, errStr=Memory region does not exist"), std::string::npos);
}

TEST_F(PoolQZM, ConnectReplacesThePoolOnlyOnSuccess) {
    MMSharedPoolPtr daemon = Make(Daemon());
    LogCapture log;
    cPoolManager manager;
    PoolOptions o = shm_testing::NoWait();
    ASSERT_TRUE(manager.Connect(m_name, false, &o));
    auto pool = manager.GetPool();
    auto requests = manager.GetExecutionRequestManager();
    ASSERT_TRUE(pool && requests && requests->IsOpen());
    EXPECT_EQ(requests->RequestAllocator().Name(), "L0000080100100001");
    EXPECT_EQ(requests->CallableAllocator().Name(), "L0000080400300001");
    EXPECT_EQ(requests->RequestAllocator().Queue().State(), kQueuePrivate);
    EXPECT_FALSE(manager.Connect(m_name + "gone", false, &o));
    EXPECT_EQ(manager.GetPool(), pool);
    const auto lines = log.Take();
    EXPECT_EQ(LogCapture::Count(lines, 10118605), 1u);
    EXPECT_EQ(LogCapture::Count(lines, 10118606), 1u);

    // The private allocators' registry entries go back when the manager goes.
    QueueEntry* entry = requests->RequestAllocator().Queue().Entry();
    manager.Disconnect();
    requests.reset();
    EXPECT_EQ(entry->state, kQueueFree);
}

}  // namespace
