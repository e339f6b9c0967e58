#include <gtest/gtest.h>

#include <cstring>

#include "messaging/smq/LocklessList.h"
#include "messaging/smq/PoolLayout.h"
#include "ShmTestSupport.h"

using namespace qz_smq_ns;

namespace {

uint32_t Word(const void* base, size_t offset) {
    uint32_t v;
    std::memcpy(&v, static_cast<const uint8_t*>(base) + offset, 4);
    return v;
}
uint16_t Half(const void* base, size_t offset) {
    uint16_t v;
    std::memcpy(&v, static_cast<const uint8_t*>(base) + offset, 2);
    return v;
}

struct GeometryCase {
    uint32_t d, e, m, g;
    bool exact;
    uint32_t stride, usable, queueTable, queueIndex, queueTableOffset, stackOffset, bufferOffset, size;
};

TEST(ShmLayout, BankGeometry) {
    const GeometryCase cases[] = {
        {5, 0, 10, 36, true, 64, 36, 576, 64, 320, 896, 1088, 1728},
        {5, 0, 10, 36, false, 64, 36, 576, 64, 320, 896, 1088, 1728},
        {5, 0, 10, 37, false, 128, 100, 576, 64, 320, 896, 1088, 2368},
        {5, 0, 10, 37, true, 128, 37, 576, 64, 320, 896, 1088, 2368},
        {0, 4, 0, 100, false, 128, 100, 0, 0, 256, 256, 320, 320},
    };
    for (const auto& c : cases) {
        BankGeometry g;
        ASSERT_TRUE(ComputeBankGeometry(c.d, c.e, c.m, c.g, c.exact, &g));
        EXPECT_EQ(g.stride, c.stride) << c.g;
        EXPECT_EQ(g.usable, c.usable) << c.g;
        EXPECT_EQ(g.queueTable, c.queueTable);
        EXPECT_EQ(g.queueIndex, c.queueIndex);
        EXPECT_EQ(g.queueCount, c.d);
        EXPECT_EQ(g.queueTableOffset, c.queueTableOffset);
        EXPECT_EQ(g.stackOffset, c.stackOffset);
        EXPECT_EQ(g.bufferOffset, c.bufferOffset);
        EXPECT_EQ(g.bankSize, c.size);
    }
    BankGeometry g;
    EXPECT_FALSE(ComputeBankGeometry(256, 0, 1, 64, false, &g));
    EXPECT_FALSE(ComputeBankGeometry(1, 1u << 24, 0, 64, false, &g));
    EXPECT_FALSE(ComputeBankGeometry(1, 0, 100000, 65536, false, &g));
}

TEST(ShmLayout, ListAndHandleWords) {
    ListHead list{1, 0, MakeListWord(kNoIndex, 0)};
    uint32_t links[4] = {0, 0, 0, 0};
    auto resolve = [&](uint32_t h) -> uint32_t* { return h < 4 ? &links[h] : nullptr; };
    EXPECT_EQ(LocklessQueuePush(&list, kNoIndex, &links[0]), kSmqInvalidEntry);
    EXPECT_EQ(LocklessQueuePush(&list, 0, &links[0]), kSmqThreshold);
    EXPECT_EQ(static_cast<uint32_t>(list.word), 0x00040001u);
    EXPECT_EQ(LocklessQueuePush(&list, 1, &links[1]), kSmqOk);
    EXPECT_EQ(static_cast<uint32_t>(list.word), 0x00080002u);
    EXPECT_EQ(ListHeadIndex(list.word), 1u);
    EXPECT_EQ(links[1], 0u);
    uint32_t index;
    uint32_t* link;
    ASSERT_TRUE(PoolFreeListPop(&list, resolve, &index, &link));
    EXPECT_EQ(index, 1u);
    EXPECT_EQ(static_cast<uint32_t>(list.word), 0x00100001u);
    EXPECT_EQ(links[1], kNoIndex);

    ListHead two{1, 0, MakeListWord(kNoIndex, 0)};
    LocklessQueuePush(&two, 2, &links[2]);
    LocklessQueuePush(&two, 3, &links[3]);
    ASSERT_EQ(static_cast<uint32_t>(two.word), 0x00080002u);
    uint32_t head;
    uint64_t old;
    ASSERT_TRUE(LocklessTakeAll(&two, &head, &old));
    EXPECT_EQ(static_cast<uint32_t>(two.word), 0x000C0000u);
    EXPECT_EQ(head, 3u);
    EXPECT_EQ(ListHeadIndex(two.word), kNoIndex);
    // Empty list: nothing, and the word is left alone.
    const uint64_t before = two.word;
    EXPECT_FALSE(PoolFreeListPop(&two, resolve, &index, &link));
    EXPECT_FALSE(LocklessTakeAll(&two, &head, &old));
    EXPECT_EQ(two.word, before);
    // A chain of two in one step.
    LocklessPushChain(&two, 3, &links[2], 2);
    EXPECT_EQ(ListCount(two.word), 2u);
    EXPECT_EQ(ListTag(two.word), 4u);

    EXPECT_EQ(MakeQueueId(1, 5, 7), 0x00070105u);
    EXPECT_EQ(QueueIdBank(0x00070105u), 1u);
    EXPECT_EQ(QueueIdPosition(0x00070105u), 5u);
    EXPECT_EQ(QueueIdGeneration(0x00070105u), 7u);
    EXPECT_EQ(HandleBank(0x02000010u), 2u);
    EXPECT_EQ(HandlePosition(0x02000010u), 16u);
    EXPECT_EQ(RecordType64(0x100001, 0x801), 0x0000080100100001ull);
}

TEST(ShmLayout, ResultTexts) {
    EXPECT_STREQ(SMQResultText(9), "Singalled");
    EXPECT_STREQ(SMQResultText(31), "Memory region does not exist");
    EXPECT_STREQ(SMQResultText(15), "");
}

class ShmFreshBank : public shm_testing::PoolTest {};

TEST_F(ShmFreshBank, HeaderBuffersAndQueuesHoldTheirInitialWords) {
    PoolParameters p;
    p.queues = 5;
    p.extraEntries = 0;
    p.buffers = 10;
    p.bufferSize = 36;
    p.exactSize = true;
    p.maxBanks = 1;
    MMSharedPoolPtr pool = Make(p);
    ASSERT_TRUE(pool);
    const uint8_t* b = reinterpret_cast<const uint8_t*>(pool->Header());
    const struct {
        size_t offset;
        uint32_t value;
    } words[] = {{0, 1728},  {4, 1},     {12, 1},   {16, 12},   {20, 896},  {24, 1},  {32, 0x00040002}, {36, 10},
                 {40, 0},    {48, 256},  {56, 320}, {60, 104},  {72, 1},    {80, 0x00040005}, {84, 0},
                 {88, 10},   {92, 1088}, {96, 64},  {100, 36},  {104, 1},   {112, 0x0004000A}, {116, 0}, {120, 0}};
    for (const auto& w : words) EXPECT_EQ(Word(b, w.offset), w.value) << "offset " << w.offset;
    EXPECT_EQ(Half(b, 8), 0x0100);
    EXPECT_EQ(Half(b, 10), 0x0204);
    EXPECT_EQ(Half(b, 52), 5);
    EXPECT_EQ(Half(b, 64), 1);
    EXPECT_EQ(Half(b, 128), 1);
    EXPECT_EQ(Half(b, 130), 0xFFFF);
    EXPECT_EQ(b[134], 0);

    // Buffer 3: free type, links, marker in its last four bytes; its entry owns it.
    const uint8_t* buffer = b + 1088 + 3 * 64;
    EXPECT_EQ(Word(buffer, 0), 0x80000u);
    EXPECT_EQ(Word(buffer, 4), 0u);
    EXPECT_EQ(Word(buffer, 8), 0u);
    EXPECT_EQ(Word(buffer, 12), 0xFFFFFFFFu);
    EXPECT_EQ(Word(buffer, 16), 0xFFFFFFFFu);
    EXPECT_EQ(buffer[20], 0);
    EXPECT_EQ(Word(buffer, 60), 0xDEADC0DEu);
    const uint8_t* entries = b + 896;
    EXPECT_EQ(Word(entries, 3 * 16 + 0), 4u);
    EXPECT_EQ(Word(entries, 3 * 16 + 4), 3u);
    EXPECT_EQ(Word(entries, 10 * 16 + 4), 0xFFFFFFFFu);  // the two entries without a buffer
    EXPECT_EQ(Word(entries, 9 * 16 + 0), 0xFFFFFFFFu);

    // Queue entry 2 and the index words.
    const uint8_t* q = b + 320 + 2 * 104;
    const struct {
        size_t offset;
        uint32_t value;
    } qwords[] = {{0, 1},  {8, 0},  {12, 0xFFFFFFFF}, {16, 0}, {24, 0}, {28, 0xFFFFFFFF}, {32, 1},
                  {40, 0}, {44, 0xFFFFFFFF}, {48, 0},  {52, 0}, {56, 0xFFFF0000}, {60, 0}, {80, 0}};
    for (const auto& w : qwords) EXPECT_EQ(Word(q, w.offset), w.value) << "queue offset " << w.offset;
    EXPECT_EQ(q[84], 0);
    EXPECT_EQ(Word(b, 256 + 2 * 4), 3u);
    EXPECT_EQ(Word(b, 256 + 4 * 4), 0xFFFFFFFFu);
}

}  // namespace
