#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "messaging/smq/LocklessList.h"
#include "messaging/smq/MMSharedPool.h"
#include "messaging/smq/PoolSlotHandle.h"
#include "ShmTestSupport.h"

using namespace qz_smq_ns;

namespace {

class ShmPool : public shm_testing::PoolTest {};

TEST_F(ShmPool, ClientAttachesToTheDaemonsPool) {
    MMSharedPoolPtr daemon = Make(shm_testing::SmallPool());
    ASSERT_TRUE(daemon);
    int rc = -1;
    MMSharedPoolPtr client = Attach(&rc);
    ASSERT_TRUE(client) << SMQResultText(rc);
    EXPECT_EQ(client->Header()->attachCount, 2);
    EXPECT_EQ(client->BufferStride(), daemon->BufferStride());
    EXPECT_EQ(client->UsableBufferSize(), 292u);
    EXPECT_EQ(client->TotalBuffers(), 16u);

    // A buffer taken by the client is seen by the daemon at the same handle.
    PoolSlotHandle h;
    ASSERT_TRUE(client->AllocateSlot(&h, 0));
    EXPECT_EQ(h.Header()->refCount, 1);
    EXPECT_EQ(daemon->ResolvePoolItemIndex(h.Entry()->buffer)[0], h.Buffer()[0]);
    EXPECT_EQ(FreeBuffers(daemon), 15u);
    h.Release();
    EXPECT_EQ(FreeBuffers(daemon), 16u);
}

TEST_F(ShmPool, PoolObjectsAreNotWorldAccessible) {
    MMSharedPoolPtr daemon = Make(shm_testing::SmallPool());
    ASSERT_TRUE(daemon);
    ASSERT_TRUE(daemon->GetQueueEvent(MakeQueueId(0, 1, 1)));
    size_t seen = 0;
    for (const auto& e : std::filesystem::directory_iterator("/dev/shm")) {
        if (e.path().filename().string().rfind(m_env.Namespace(), 0) != 0) continue;
        const unsigned mode = static_cast<unsigned>(e.status().permissions()) & 0777u;
        EXPECT_EQ(mode & 0007u, 0u) << e.path();    // nothing for others
        EXPECT_EQ(mode & 0600u, 0600u) << e.path();  // the owner reads and writes
        EXPECT_EQ(mode & ~0660u, 0u) << e.path();    // at most 0660 (the umask may take more)
        ++seen;
    }
    EXPECT_GE(seen, 5u);  // bank 0, "_PoolReady", "_FSE", "_FBE", "_Q1"
}

TEST_F(ShmPool, MissingPoolIs31AndLeavesNoMapping) {
    int rc = -1;
    EXPECT_FALSE(Attach(&rc));
    EXPECT_EQ(rc, kSmqNoSuchRegion);
    for (const auto& e : std::filesystem::directory_iterator("/dev/shm"))
        EXPECT_EQ(e.path().filename().string().find(m_env.Namespace() + "QZ_SMQ_" + m_name + "."), std::string::npos);
    int err = 0;
    auto bank0 = qz_platform::FileMapping::Open("Global\\QZ_SMQ_" + m_name);
    EXPECT_FALSE(bank0);
    (void)err;
}

TEST_F(ShmPool, RefusedAttachments) {
    MMSharedPoolPtr daemon = Make(shm_testing::SmallPool());
    ASSERT_TRUE(daemon);
    BankHeader* h = daemon->Header();
    int rc = -1;

    h->ready = 0;
    EXPECT_FALSE(Attach(&rc));
    EXPECT_EQ(rc, kSmqReadyTimeout);
    h->ready = 1;

    h->versionMajor = 0x0205;
    EXPECT_FALSE(Attach(&rc));
    EXPECT_EQ(rc, kSmqFormatMismatch);
    h->versionMajor = kFormatMajor;

    h->queueEntrySize = 100;
    EXPECT_FALSE(Attach(&rc));
    EXPECT_EQ(rc, kSmqQueueSizeMismatch);
    h->queueEntrySize = kQueueEntrySize;

    // A header whose offsets do not agree with its counts is not trusted.
    h->bufferOffset += 64;
    EXPECT_FALSE(Attach(&rc));
    EXPECT_EQ(rc, kSmqFormatMismatch);
    h->bufferOffset -= 64;

    EXPECT_TRUE(Attach(&rc));
    int err = 0;
    MMSharedPool other(std::make_unique<MMFBasedPool>(), shm_testing::NoWait());
    EXPECT_EQ(other.Open(0x2040101, m_name, &err), kSmqVersionMismatch);
    int rc2 = -1;
    auto again = CreatePool(m_name, shm_testing::SmallPool(), &rc2, &err);
    EXPECT_FALSE(again);
    EXPECT_EQ(rc2, kSmqAlreadyInitialized);
}

// Any list may come to hold every stack entry of the pool and counts in 18 bits: the first
// bank's entries without a buffer and the buffers of every bank it may grow to must fit.
TEST_F(ShmPool, APoolIsMadeOnlyWhenItsEntriesFitAListsCount) {
    struct Case {
        uint32_t extra, buffers;
        uint16_t banks;
        bool made;
    };
    const Case cases[] = {
        {200000, 10240, 4, true},   // many entries without a buffer, four banks of buffers
        {221180, 10240, 4, true},   // 262140 in all
        {221184, 10240, 4, false},  // 262144
        {0, 65536, 4, false},       // the buffers alone
        {262136, 4, 1, true},       // 262140, one bank
        {262140, 4, 1, false},
    };
    int n = 0;
    for (const Case& c : cases) {
        int rc = -1, err = 0;
        const PoolOptions options = shm_testing::NoWait();
        auto pool = CreatePool(m_name + std::to_string(n++), shm_testing::SmallPool(c.buffers, 256, 8, c.extra, c.banks),
                               &rc, &err, &options);
        EXPECT_EQ(static_cast<bool>(pool), c.made) << c.extra << " " << c.buffers << " " << c.banks;
        if (!c.made) {
            EXPECT_EQ(rc, kSmqBufferCount);
        }
    }
}

TEST_F(ShmPool, ExpansionAtTheLastIndexOnceThen33) {
    MMSharedPoolPtr daemon = Make(shm_testing::SmallPool(4, 256, 2, 8, 2));
    ASSERT_TRUE(daemon);
    MMSharedPoolPtr client = Attach();
    ASSERT_TRUE(client);
    EXPECT_EQ(daemon->Header()->expansion, 0);
    EXPECT_EQ(daemon->AddDataBank(0, 0, 4, nullptr), kSmqOk);
    EXPECT_EQ(daemon->Header()->highestBank, 1);
    EXPECT_EQ(daemon->Header()->expansion, 1);
    EXPECT_EQ(FreeBuffers(daemon), 8u);
    EXPECT_EQ(daemon->AddDataBank(0, 0, 4, nullptr), kSmqExpansionLimit);
    // The client maps bank 1 when it first meets one of its entries.
    std::vector<PoolSlotHandle> held(8);
    for (auto& h : held) ASSERT_TRUE(client->AllocateSlot(&h, 0));
    EXPECT_EQ(client->MappedBanks(), 2u);
    PoolSlotHandle none;
    EXPECT_FALSE(client->AllocateSlot(&none, 0));
}

TEST_F(ShmPool, SingleBankPoolNeverGrowsAndExpandOnDemandGrows) {
    MMSharedPoolPtr single = Make(shm_testing::SmallPool(2));
    ASSERT_TRUE(single);
    EXPECT_EQ(single->AddDataBank(0, 0, 2, nullptr), kSmqExpansionNotAllowed);
    single.reset();

    m_name += "x";
    MMSharedPoolPtr daemon = Make(shm_testing::SmallPool(2, 256, 2, 8, 3));
    ASSERT_TRUE(daemon);
    PoolOptions grow = shm_testing::NoWait();
    grow.expandOnDemand = true;
    MMSharedPoolPtr client = Attach(nullptr, grow);
    ASSERT_TRUE(client);
    std::vector<PoolSlotHandle> held(6);
    for (auto& h : held) ASSERT_TRUE(client->AllocateSlot(&h, 0));
    EXPECT_EQ(daemon->Header()->highestBank, 2);
    PoolSlotHandle none;
    EXPECT_FALSE(client->AllocateSlot(&none, 0));
}

TEST_F(ShmPool, ReleasingChainsAndDuplicates) {
    MMSharedPoolPtr pool = Make(shm_testing::SmallPool(4, 256, 2, 8));
    ASSERT_TRUE(pool);
    PoolSlotHandle a, b;
    ASSERT_TRUE(pool->AllocateSlot(&a, 0));
    ASSERT_TRUE(pool->AllocateSlot(&b, 0));
    // Chain b behind a, as a message longer than one buffer is held.
    a.Header()->nextEntry = b.Index();
    a.Header()->nextBuffer = b.Entry()->buffer;
    a.Header()->hasNext = 1;
    uint8_t* cur = a.Buffer();
    EXPECT_EQ(pool->NextChainedBuffer(&cur), b.Buffer() + kBufferHeaderSize);
    EXPECT_EQ(pool->NextChainedBuffer(&cur), nullptr);
    b.Detach();
    EXPECT_EQ(FreeBuffers(pool), 2u);
    a.Release();
    EXPECT_EQ(FreeBuffers(pool), 4u);

    const uint32_t entries = FreeEntries(pool);
    PoolSlotHandle c, d;
    ASSERT_TRUE(pool->AllocateSlot(&c, 0));
    ASSERT_TRUE(c.Duplicate(&d, 0));
    EXPECT_EQ(c.Header()->refCount, 2);
    EXPECT_EQ(FreeEntries(pool), entries - 1);
    c.Release();
    EXPECT_EQ(FreeEntries(pool), entries);
    EXPECT_EQ(FreeBuffers(pool), 3u);
    d.Release();
    EXPECT_EQ(FreeBuffers(pool), 4u);
    EXPECT_EQ(FreeEntries(pool), entries);  // the buffer went back on the duplicate's entry, its own entry stayed free
}

TEST_F(ShmPool, ValuesReadFromThePoolAreRangeChecked) {
    MMSharedPoolPtr pool = Make(shm_testing::SmallPool(4, 256, 2, 8));
    ASSERT_TRUE(pool);
    EXPECT_EQ(pool->ResolveEntry(MakeHandle(0, 12)), nullptr);
    EXPECT_NE(pool->ResolveEntry(MakeHandle(0, 11)), nullptr);
    EXPECT_EQ(pool->ResolveEntry(MakeHandle(3, 0)), nullptr);
    EXPECT_EQ(pool->ResolvePoolItemIndex(MakeHandle(0, 4)), nullptr);
    EXPECT_EQ(pool->ResolveQueue(MakeHandle(0, 2)), nullptr);
    EXPECT_EQ(pool->ResolveElement(pool->ResolvePoolItemIndex(0), 3), nullptr);
    EXPECT_EQ(pool->ResolveElement(pool->ResolvePoolItemIndex(0), pool->UsableBufferSize()), nullptr);

    // An entry whose buffer handle is garbage does not bind.
    PoolSlotHandle h;
    uint32_t index;
    StackEntry* e;
    ASSERT_TRUE(pool->TakeEntry(&index, &e, 0));
    e->buffer = 0x00FFFFFFu;
    EXPECT_FALSE(h.Bind(pool, index));
    pool->ReturnSlot(index, e);

    // A chain that loops back on itself is walked with a bound.
    PoolSlotHandle a, b;
    ASSERT_TRUE(pool->AllocateSlot(&a, 0));
    ASSERT_TRUE(pool->AllocateSlot(&b, 0));
    a.Header()->nextEntry = b.Index();
    a.Header()->hasNext = 1;
    b.Header()->nextEntry = a.Index();
    b.Header()->hasNext = 1;
    b.Detach();
    a.Release();
    EXPECT_LE(FreeBuffers(pool), 8u);
}

}  // namespace
