// References between records in the pool: the pins of readers that follow a reference.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "ShmTestSupport.h"
#include "messaging/ipc/DaemonRecords.h"
#include "messaging/ipc/QZMPool.h"

using namespace qz_smq_ns;
using namespace qzm::daemon;

namespace {

class RecordRefsTest : public shm_testing::PoolTest {
protected:
    void SetUp() override {
        PoolParameters p = shm_testing::SmallPool(12, 32768, 30, 9000);
        p.exactSize = true;
        m_daemon = Make(p);
        PoolOptions o = shm_testing::NoWait();
        ASSERT_TRUE(m_pool.Open(m_name, false, &o));
        // A resolver record: its cross-connect reference is the word readers pin; a second
        // record is what it refers to.
        ASSERT_TRUE(m_pool.Allocator(1).Allocate(&m_holder, 0));
        ASSERT_TRUE(m_pool.Allocator(1).Allocate(&m_target, 0));
        m_slot = &reinterpret_cast<PublisherResolver*>(m_holder.Payload())->crossConnect;
    }
    std::atomic_ref<uint16_t> Pin() { return std::atomic_ref<uint16_t>(m_slot->pinCount); }

    MMSharedPoolPtr m_daemon;
    qzm::ipc::cQZMPool m_pool;
    PoolSlotHandle m_holder, m_target;
    RecordRef* m_slot = nullptr;
};

TEST_F(RecordRefsTest, WritesKeepThePinsOfReadersOnTheReference) {
    RecordRefs refs(m_pool.Pool().get());
    // A record just cut reads as empty and carries no pins once cleared.
    EXPECT_TRUE(RecordRefs::IsEmpty(*m_slot));
    RecordRefs::Clear(m_slot);
    EXPECT_EQ(Pin().load(), 0u);
    Pin().fetch_add(1);  // a publisher follows the reference
    ASSERT_TRUE(refs.FromHandle(m_target, m_slot));
    EXPECT_EQ(Pin().load(), 1u);
    RecordRef moved{0, 0, kNoIndex};
    RecordRefs::Move(m_slot, &moved);
    EXPECT_EQ(Pin().load(), 1u);
    RecordRefs::Move(&moved, m_slot);
    EXPECT_EQ(Pin().load(), 1u);
    refs.Release(m_slot);
    EXPECT_EQ(Pin().load(), 1u);
    RecordRefs::Clear(m_slot);
    EXPECT_EQ(Pin().load(), 1u);
    Pin().fetch_sub(1);
    EXPECT_EQ(Pin().load(), 0u);
}

TEST_F(RecordRefsTest, WithdrawHoldsTheRecordUntilThePinnedReaderHasLeft) {
    RecordRefs refs(m_pool.Pool().get());
    RecordRefs::Clear(m_slot);
    RecordRef own{0, 0, kNoIndex};
    ASSERT_TRUE(refs.FromHandle(m_target, &own));
    ASSERT_TRUE(refs.FromHandle(m_target, m_slot));
    const int32_t held = refs.Count(own);
    Pin().fetch_add(1);  // a publisher between reading the reference and counting its own
    std::thread withdraw([&] { refs.Withdraw(m_slot); });
    while (!RecordRefs::IsEmpty(*m_slot)) std::this_thread::yield();
    // While the reader stays pinned (here 300 ms, far longer than a withdrawal takes when
    // nothing holds it, and well inside the withdrawal's bound of two seconds), the slot's count
    // is not given back under it.
    bool kept = true;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
    while (kept && std::chrono::steady_clock::now() < end) {
        kept = refs.Count(own) == held;
        std::this_thread::yield();
    }
    EXPECT_TRUE(kept);
    Pin().fetch_sub(1);
    withdraw.join();
    EXPECT_EQ(refs.Count(own), held - 1);
    refs.Release(&own);
}

}  // namespace
