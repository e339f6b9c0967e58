#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "LogCapture.h"
#include "client_ClientPoolSupport.h"
#include "messaging/ipc/PoolAllocator.h"
#include "messaging/smq/MMSharedPool.h"
#include "messaging/smq/Queue.h"
#include "messaging/stats/QZMClientStatsManager.h"
#include "messaging/stats/StatisticsEngineProxy.h"

using namespace qzm::stats;
using namespace qz_smq_ns;

namespace {

class Statistics : public ClientPoolTest {
protected:
    Statistics() : ClientPoolTest("St") {}
    void SetUp() override {
        ClientPoolTest::SetUp();
        m_client = qzm::ipc::cPoolManager::Instance()->GetPool()->Pool();
        ASSERT_TRUE(m_engine.Open(m_client, kAnyQueueId, "StatsQueue"));
        ASSERT_TRUE(cStatisticsEngineProxy::Instance()->Initialize());
    }
    // Takes every registration the engine has been sent, as the engine would.
    std::vector<PoolSlotHandle> DrainEngine() {
        std::vector<PoolSlotHandle> out;
        PoolSlotHandle h;
        while (QueueReader::Pop(m_client, m_engine.Entry(), &h)) out.push_back(std::move(h));
        return out;
    }
    MMSharedPoolPtr m_client;
    QueueRef m_engine;
};

TEST(StatsLayout, AllocatorQueueNamesOfTheNineKinds) {
    const char* names[kStatsAllocatorCount] = {"G00000a0000180001", "G00000a0601000001", "G00000a0401100001",
                                               "G00000a0100040001", "G00000a0200010001", "G00000a0701100001",
                                               "G00000a0800f80001", "G00000a0901100001", "G00000a0a01780001"};
    for (size_t n = 0; n < kStatsAllocatorCount; ++n)
        EXPECT_EQ(qzm::ipc::AllocatorQueueName(kStatsRecordKinds[n].typeWord, kStatsRecordKinds[n].versionWord, false),
                  names[n]);
}

TEST_F(Statistics, RegistrationRecordBytesAndOneBlockPerServiceAndType) {
    StatsBlockHandle a, b;
    LogCapture log;
    const int first = cQZMClientStatsManager::Instance()->GetStats(0x1234, 5, &a);
    for (auto& l : log.Take()) ADD_FAILURE() << l.id << " " << l.text;
    ASSERT_EQ(first, 0);
    ASSERT_EQ(cQZMClientStatsManager::Instance()->GetStats(0x1234, 5, &b), 0);
    ASSERT_TRUE(a.IsValid() && b.IsValid());
    EXPECT_EQ(a.Block(), b.Block());
    for (size_t i = 0; i < kStatsBlockSize; ++i) ASSERT_EQ(a.Block()[i], 0) << i;

    std::vector<PoolSlotHandle> sent = DrainEngine();
    ASSERT_EQ(sent.size(), 1u);
    ASSERT_EQ(sent[0].Header()->typeWord, 0x00180001u);
    ASSERT_EQ(sent[0].Header()->versionWord, 0xA00u);
    const uint8_t* r = sent[0].Payload();
    const uint32_t pid = static_cast<uint32_t>(::getpid());
    const uint16_t offset = static_cast<uint16_t>(a.slot.Entry()->word2 & 0xFFFFu);
    const uint32_t buffer = a.slot.Entry()->buffer;
    const uint8_t expected[24] = {1, 0, r[2], r[3],
                                  uint8_t(pid), uint8_t(pid >> 8), uint8_t(pid >> 16), uint8_t(pid >> 24),
                                  5, 0, 0x34, 0x12, r[12], r[13], r[14], r[15],
                                  0, 0, uint8_t(offset), uint8_t(offset >> 8),
                                  uint8_t(buffer), uint8_t(buffer >> 8), uint8_t(buffer >> 16), uint8_t(buffer >> 24)};
    EXPECT_EQ(std::memcmp(r, expected, sizeof expected), 0);
}

TEST_F(Statistics, UnservedTypesGetNothing) {
    for (uint16_t type : {1, 7, 8, 9, 12, 13, 15, 255}) {
        StatsBlockHandle h;
        EXPECT_EQ(cQZMClientStatsManager::Instance()->GetStats(1, type, &h), -1) << type;
        EXPECT_FALSE(h.IsValid());
    }
    EXPECT_TRUE(DrainEngine().empty());
}

TEST_F(Statistics, AFreshBufferIsCutIntoBlocksCachedInTheSharedAllocator) {
    const qzm::ipc::cPoolAllocator& blocks = cStatisticsEngineProxy::Instance()->Allocator(kBlockAllocator);
    ASSERT_EQ(blocks.Depth(), 0u);
    StatsBlockHandle h;
    ASSERT_EQ(cQZMClientStatsManager::Instance()->GetStats(7, 0, &h), 0);
    EXPECT_EQ(h.slot.Entry()->word2 & 0xFFFFu, 0u);
    EXPECT_EQ(blocks.Depth(), m_client->UsableBufferSize() / 264 - 1);
    QueueRef named;
    EXPECT_TRUE(named.Open(m_client, kAnyQueueId, "G00000a0601000001"));
}

TEST_F(Statistics, WithoutTheEngineQueueNothingIsHandedOutAndNothingLeaks) {
    StatsBlockHandle h;
    ASSERT_EQ(cQZMClientStatsManager::Instance()->GetStats(3, 2, &h), 0);  // cuts the buffers
    h.slot.Release();
    const qzm::ipc::cPoolAllocator& blocks = cStatisticsEngineProxy::Instance()->Allocator(kBlockAllocator);
    const qzm::ipc::cPoolAllocator& regs = cStatisticsEngineProxy::Instance()->Allocator(kRegistrationAllocator);
    const uint32_t blocksBefore = blocks.Depth(), regsBefore = regs.Depth();
    const_cast<QueueRef&>(cStatisticsEngineProxy::Instance()->EngineQueue()).Reset();

    EXPECT_EQ(cQZMClientStatsManager::Instance()->GetStats(4, 2, &h), -1);
    EXPECT_FALSE(h.IsValid());
    // The block and the registration went back to their caches.
    EXPECT_EQ(blocks.Depth(), blocksBefore);
    EXPECT_EQ(regs.Depth(), regsBefore);
}

TEST_F(Statistics, TheLastHolderOfABlockReturnsItToTheCache) {
    StatsBlockHandle h;
    ASSERT_EQ(cQZMClientStatsManager::Instance()->GetStats(9, 3, &h), 0);
    const qzm::ipc::cPoolAllocator& blocks = cStatisticsEngineProxy::Instance()->Allocator(kBlockAllocator);
    const uint32_t before = blocks.Depth();
    std::vector<PoolSlotHandle> sent = DrainEngine();
    ASSERT_EQ(sent.size(), 1u);
    sent.clear();  // the engine lets go: its reference to the block goes with the registration
    cQZMClientStatsManager::Instance()->ClearAll();
    ElementHeader* e = m_client->ResolveElement(h.slot.Buffer(), h.slot.Entry()->word2 & 0xFFFFu);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->refCount, 1);
    cStatisticsEngineProxy::Instance()->Release(kBlockAllocator, &h.slot);
    EXPECT_EQ(blocks.Depth(), before + 1);
}

TEST_F(Statistics, CountersOfSeveralThreadsMeetInOneBlock) {
    constexpr int kThreads = 8, kAdds = 5000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([] {
            StatsBlockHandle h;
            ASSERT_EQ(cQZMClientStatsManager::Instance()->GetStats(42, 10, &h), 0);
            ASSERT_TRUE(h.IsValid());
            std::atomic_ref<uint64_t> messages(*reinterpret_cast<uint64_t*>(h.Block()));
            std::atomic_ref<uint64_t> bytes(*reinterpret_cast<uint64_t*>(h.Block() + 8));
            for (int i = 0; i < kAdds; ++i) {
                messages.fetch_add(1);
                bytes.fetch_add(100);
            }
        });
    }
    for (auto& t : threads) t.join();
    StatsBlockHandle h;
    ASSERT_EQ(cQZMClientStatsManager::Instance()->GetStats(42, 10, &h), 0);
    EXPECT_EQ(*reinterpret_cast<uint64_t*>(h.Block()), uint64_t(kThreads) * kAdds);
    EXPECT_EQ(*reinterpret_cast<uint64_t*>(h.Block() + 8), uint64_t(kThreads) * kAdds * 100);
    EXPECT_EQ(DrainEngine().size(), 1u);
}

TEST_F(Statistics, ReinitializeForgetsTheBlocksAndRegistersAnew) {
    StatsBlockHandle a, b;
    ASSERT_EQ(cQZMClientStatsManager::Instance()->GetStats(5, 6, &a), 0);
    ASSERT_TRUE(qzm::ipc::cPoolManager::Instance()->Connect(m_name, false, nullptr));
    ASSERT_TRUE(cQZMClientStatsManager::Instance()->Reinitialize());
    ASSERT_EQ(cQZMClientStatsManager::Instance()->GetStats(5, 6, &b), 0);
    EXPECT_NE(a.Block(), b.Block());
    EXPECT_EQ(DrainEngine().size(), 2u);
}

}  // namespace
