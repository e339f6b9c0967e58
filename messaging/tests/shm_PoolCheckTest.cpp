// The structure check of a pool: a pool in use, with messages on its queues and buffers out,
// passes; each word that only a damaged pool holds is found and named.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "messaging/smq/MMSharedPool.h"
#include "messaging/smq/Queue.h"
#include "ShmTestSupport.h"

using namespace qz_smq_ns;

namespace {

class ShmPoolCheck : public shm_testing::PoolTest {
public:
    void SetUp() override {
        m_pool = Make(shm_testing::SmallPool());
        ASSERT_TRUE(m_pool);
        // In use: a queue holding two messages (one moved to its reader's list), a buffer out.
        ASSERT_TRUE(m_queue.Create(m_pool, "checked", kQueueOpen, 100));
        for (int i = 0; i < 3; ++i) {
            PoolSlotHandle message;
            ASSERT_TRUE(m_pool->AllocateSlot(&message, 0));
            ASSERT_EQ(m_queue.Push(&message), kSmqOk);
        }
        PoolSlotHandle first;
        ASSERT_TRUE(QueueReader::Pop(m_pool, m_queue.Entry(), &first));
        ASSERT_TRUE(m_pool->AllocateSlot(&m_held, 0));
    }
    void TearDown() override {
        m_held.Release();
        m_queue.Close();
    }
    uint8_t* Base() const { return reinterpret_cast<uint8_t*>(m_pool->Header()); }
    StackEntry* Entries() const { return reinterpret_cast<StackEntry*>(Base() + m_pool->Header()->stackEntryOffset); }
    uint8_t* Buffer(uint32_t i) const {
        return Base() + m_pool->Header()->bufferOffset + static_cast<size_t>(i) * m_pool->BufferStride();
    }

    MMSharedPoolPtr m_pool;
    QueueRef m_queue;
    PoolSlotHandle m_held;
};

TEST_F(ShmPoolCheck, APoolInUsePasses) {
    EXPECT_EQ(m_pool->FindDamage(false), "");
    EXPECT_EQ(m_pool->FindDamage(true), "");
    EXPECT_FALSE(m_pool->IsDamaged());
}

TEST_F(ShmPoolCheck, EachBrokenWordIsFoundAndNamed) {
    struct Case {
        const char* what;
        bool buffers;  // found only when the buffers are checked too
        std::function<void(ShmPoolCheck&)> damage;
        const char* found;
    };
    const uint32_t farEntry = MakeHandle(0, 0xFFFFFF);
    const std::vector<Case> cases = {
        {"bank size", false, [](ShmPoolCheck& t) { t.m_pool->Header()->bankSize += 64; },
         "header of data bank 0 does not match its layout"},
        {"buffer stride", false, [](ShmPoolCheck& t) { t.m_pool->Header()->bufferStride = 1; },
         "header of data bank 0 does not match its layout"},
        {"pool word", false, [](ShmPoolCheck& t) { t.m_pool->Header()->highestBank = 200; },
         "pool word names 1 bank(s), the highest 200, expansion 65535"},
        {"free-buffer head", false,
         [farEntry](ShmPoolCheck& t) {
             t.m_pool->Header()->freeBuffers.word = MakeListWord(farEntry, ListCount(t.m_pool->Header()->freeBuffers.word));
         },
         "free-buffer list word 0xffffff/"},
        {"free-buffer count", false,
         [](ShmPoolCheck& t) { t.m_pool->Header()->freeBuffers.word |= kListCountMask; }, "free-buffer list word "},
        {"free-entry threshold", false, [](ShmPoolCheck& t) { t.m_pool->Header()->freeEntries.wakeThreshold = 9; },
         "free-entry list word "},
        {"waiters", false, [](ShmPoolCheck& t) { t.m_pool->Header()->freeBufferWaiters = -3; }, "wait for free slots"},
        {"queue state", false, [](ShmPoolCheck& t) { t.m_queue.Entry()->state = 77; }, "in state 77"},
        {"queue id", false, [](ShmPoolCheck& t) { t.m_queue.Entry()->queueId ^= 0x0101; }, "carries the id"},
        {"queue list head", false,
         [farEntry](ShmPoolCheck& t) { t.m_queue.Entry()->privateList.word = MakeListWord(farEntry, 1); },
         "list words of queue"},
        {"stack link", false, [farEntry](ShmPoolCheck& t) { t.Entries()[3].next = farEntry; },
         "stack entry 3 of bank 0 links to 0xffffff"},
        {"stack buffer word", true, [farEntry](ShmPoolCheck& t) { t.Entries()[2].buffer = farEntry; },
         "stack entry 2 of bank 0 names buffer 0xffffff"},
        {"end marker", true,
         [](ShmPoolCheck& t) { std::memset(t.Buffer(5) + t.m_pool->BufferStride() - 4, 0, 4); },
         "end marker of buffer 5 of bank 0 is 0x0"},
        {"holder count", true, [](ShmPoolCheck& t) { reinterpret_cast<BufferHeader*>(t.Buffer(6))->refCount = -1; },
         "buffer 6 of bank 0 counts -1 holders"},
        {"chain word", true, [](ShmPoolCheck& t) { reinterpret_cast<BufferHeader*>(t.Buffer(7))->hasNext = 2; },
         "chain words of buffer 7 of bank 0"},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> saved(Base(), Base() + m_pool->Header()->bankSize);
        c.damage(*this);
        const std::string found = m_pool->FindDamage(true);
        EXPECT_NE(found.find(c.found), std::string::npos) << c.what << ": " << found;
        if (c.buffers) EXPECT_EQ(m_pool->FindDamage(false), "") << c.what;
        else EXPECT_EQ(m_pool->FindDamage(false), found) << c.what;
        std::memcpy(Base(), saved.data(), saved.size());
        ASSERT_EQ(m_pool->FindDamage(true), "") << "after " << c.what;
    }
}

}  // namespace
