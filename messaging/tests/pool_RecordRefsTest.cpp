// References between records in the pool: the pins of readers that follow a reference.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "ShmTestSupport.h"
#include "messaging/client/PooledRecordRef.h"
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
    // Whether the record keeps the count for the next 300 ms (far longer than a withdrawal takes
    // when nothing holds it, and well inside the withdrawal's bound of two seconds).
    bool KeepsItsCount(const RecordRef& own, int32_t held) {
        RecordRefs refs(m_pool.Pool().get());
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
        while (std::chrono::steady_clock::now() < end) {
            if (refs.Count(own) != held) return false;
            std::this_thread::yield();
        }
        return true;
    }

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
    // While the reader stays pinned, the slot's count is not given back under it.
    EXPECT_TRUE(KeepsItsCount(own, held));
    Pin().fetch_sub(1);
    withdraw.join();
    EXPECT_EQ(refs.Count(own), held - 1);
    refs.Release(&own);
}

// A walk pins the references it follows instead of counting the records: a pin is taken only
// when the reference names a record of the kind asked for, and while it is held a withdrawal
// keeps the record.
TEST_F(RecordRefsTest, APinnedRecordIsKeptUntilUnpinnedAndOnlyARecordOfItsKindIsPinned) {
    RecordRefs refs(m_pool.Pool().get());
    const RecordKind kind{m_target.Header()->typeWord, m_target.Header()->versionWord};
    const RecordKind other{kind.typeWord, kind.versionWord + 1};
    struct Case {
        const char* name;
        bool filled;
        RecordKind asked;
        bool pinned;
    } cases[] = {{"empty", false, kind, false}, {"another kind", true, other, false}, {"its kind", true, kind, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordRefs::Clear(m_slot);
        if (c.filled) {
            ASSERT_TRUE(refs.FromHandle(m_target, m_slot));
        }
        qzm::client::PinnedRecord pin;
        uint8_t* body = pin.Pin(m_pool.Pool().get(), *m_slot, c.asked);
        EXPECT_EQ(body != nullptr, c.pinned);
        if (c.pinned) {
            EXPECT_EQ(body, m_target.Payload());
        }
        EXPECT_EQ(Pin().load(), c.pinned ? 1u : 0u);
        pin.Unpin();
        EXPECT_EQ(Pin().load(), 0u);
        if (c.filled) refs.Release(m_slot);
    }
    RecordRef own{0, 0, kNoIndex};
    ASSERT_TRUE(refs.FromHandle(m_target, &own));
    ASSERT_TRUE(refs.FromHandle(m_target, m_slot));
    const int32_t held = refs.Count(own);
    auto pinned = std::make_unique<qzm::client::PinnedRecord>();
    ASSERT_NE(pinned->Pin(m_pool.Pool().get(), *m_slot, kind), nullptr);
    std::thread withdraw([&] { refs.Withdraw(m_slot); });
    while (!RecordRefs::IsEmpty(*m_slot)) std::this_thread::yield();
    EXPECT_TRUE(KeepsItsCount(own, held));
    pinned.reset();
    withdraw.join();
    EXPECT_EQ(refs.Count(own), held - 1);
    refs.Release(&own);
}

}  // namespace
