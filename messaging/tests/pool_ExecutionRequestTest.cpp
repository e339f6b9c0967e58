#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "messaging/ipc/DaemonRecords.h"
#include "messaging/ipc/ExecutionRequestManager.h"
#include "messaging/ipc/PoolAllocator.h"
#include "messaging/ipc/PoolManager.h"
#include "messaging/smq/Queue.h"
#include "ShmTestSupport.h"

using namespace qz_smq_ns;
using namespace qzm::ipc;

namespace {

struct Target {
    int ticks = 0;
    void Tick() { ++ticks; }
};
using TickCallable = cCallableWithNoArg<Target, &Target::Tick>;

class PoolExecution : public shm_testing::PoolTest {
protected:
    void SetUp() override {
        PoolParameters p = shm_testing::SmallPool(24, 4096, 30, 4000);
        m_daemon = Make(p);
        ASSERT_TRUE(m_daemon);
        PoolOptions o = shm_testing::NoWait();
        ASSERT_TRUE(m_manager.Connect(m_name, false, &o));
        m_requests = m_manager.GetExecutionRequestManager();
        ASSERT_TRUE(m_requests && m_requests->IsOpen());
        ASSERT_TRUE(m_requests->CreateCallable(TickCallable(&m_target), &m_item));
    }
    bool Run(PoolSlotHandle* request) {
        const bool ran = ExecuteRequestIfCurrent(*request, *m_manager.Callables());
        m_requests->ReleaseExecutionRequestSlot(request);
        return ran;
    }
    MMSharedPoolPtr m_daemon;
    cPoolManager m_manager;
    std::shared_ptr<cExecutionRequestManager> m_requests;
    Target m_target;
    PoolSlotHandle m_item;
};

TEST_F(PoolExecution, RequestLayoutAndRun) {
    cCallableItem item(m_item);
    ASSERT_TRUE(item.IsValid());
    EXPECT_EQ(m_item.Header()->typeWord, 0x300001u);
    EXPECT_EQ(m_item.Header()->versionWord, 0x804u);
    EXPECT_EQ(item.Record()->ownerPid, ::getpid());
    item.Arm();
    PoolSlotHandle request;
    ASSERT_TRUE(m_requests->MakeExecutionRequest(m_item, &request));
    EXPECT_EQ(request.Header()->typeWord, 0x100001u);
    EXPECT_EQ(request.Header()->versionWord, 0x801u);
    const auto* r = reinterpret_cast<const ExecutionRequestRecord*>(request.Payload());
    EXPECT_EQ(r->generation, item.Record()->generation);
    EXPECT_EQ(r->armedWord, 1u);
    EXPECT_EQ(r->callable.buffer, m_item.Entry()->buffer);
    EXPECT_EQ(r->callable.offset, m_item.Entry()->word2 & 0xFFFFu);
    EXPECT_EQ(m_daemon->ResolveElement(m_item.Buffer(), r->callable.offset)->refCount, 2);
    EXPECT_TRUE(Run(&request));
    EXPECT_EQ(m_target.ticks, 1);
    EXPECT_EQ(item.Busy(), 0);
    EXPECT_EQ(m_daemon->ResolveElement(m_item.Buffer(), m_item.Entry()->word2 & 0xFFFFu)->refCount, 1);
}

TEST_F(PoolExecution, StaleRequestsDoNotRun) {
    cCallableItem item(m_item);
    PoolSlotHandle notArmed;
    ASSERT_TRUE(m_requests->MakeExecutionRequest(m_item, &notArmed));
    EXPECT_FALSE(Run(&notArmed));

    item.Arm();
    PoolSlotHandle beforeCancel;
    ASSERT_TRUE(m_requests->MakeExecutionRequest(m_item, &beforeCancel));
    item.Cancel();
    EXPECT_FALSE(Run(&beforeCancel));

    item.Arm();
    PoolSlotHandle beforeRearm;
    ASSERT_TRUE(m_requests->MakeExecutionRequest(m_item, &beforeRearm));
    item.Arm();
    EXPECT_FALSE(Run(&beforeRearm));

    // An item of another process, or a handle its table does not hold, is not run here.
    PoolSlotHandle foreign;
    ASSERT_TRUE(m_requests->MakeExecutionRequest(m_item, &foreign));
    item.Record()->ownerPid = ::getpid() + 1;
    EXPECT_FALSE(Run(&foreign));
    item.Record()->ownerPid = ::getpid();
    PoolSlotHandle unknown;
    ASSERT_TRUE(m_requests->MakeExecutionRequest(m_item, &unknown));
    const uint32_t handle = item.Record()->localHandle;
    item.Record()->localHandle = handle + 5;
    EXPECT_FALSE(Run(&unknown));
    item.Record()->localHandle = handle;
    EXPECT_EQ(m_target.ticks, 0);

    PoolSlotHandle current;
    ASSERT_TRUE(m_requests->MakeExecutionRequest(m_item, &current));
    EXPECT_TRUE(Run(&current));
    EXPECT_EQ(m_target.ticks, 1);
}

TEST_F(PoolExecution, OneQueuedRequestPerCallable) {
    cCallableItem item(m_item);
    item.Arm();
    EXPECT_TRUE(item.MarkQueued());
    EXPECT_FALSE(item.MarkQueued());
    PoolSlotHandle request;
    ASSERT_TRUE(m_requests->MakeExecutionRequest(m_item, &request));
    EXPECT_TRUE(Run(&request));
    EXPECT_TRUE(item.MarkQueued());  // the run cleared the mark
}

TEST_F(PoolExecution, RequestKeepsTheItemAliveAfterItsOwnerLetsGo) {
    cCallableItem item(m_item);
    item.Arm();
    PoolSlotHandle request;
    ASSERT_TRUE(m_requests->MakeExecutionRequest(m_item, &request));
    EXPECT_EQ(m_manager.Callables()->Count(), 1u);
    m_item.Release();
    EXPECT_EQ(m_manager.Callables()->Count(), 1u);
    EXPECT_TRUE(Run(&request));
    EXPECT_EQ(m_target.ticks, 1);
    EXPECT_EQ(m_manager.Callables()->Count(), 0u);  // the last count destroyed the callable
}

TEST_F(PoolExecution, PostedThroughAQueueAndRunByItsReader) {
    QueueWriter writer;
    const MMSharedPoolPtr& pool = m_requests->Pool()->Pool();
    ASSERT_TRUE(writer.Create(pool, "receiver", kQueueOpen, 100));
    cCallableItem item(m_item);
    item.Arm();
    for (int i = 0; i < 3; ++i) {
        PoolSlotHandle request;
        ASSERT_TRUE(m_requests->MakeExecutionRequest(m_item, &request));
        EXPECT_EQ(PostExecutionRequest(writer, &request), kSmqOk);
        EXPECT_FALSE(request.IsValid());
    }
    PoolSlotHandle popped;
    int runs = 0;
    while (QueueReader::Pop(pool, writer.Entry(), &popped)) runs += Run(&popped) ? 1 : 0;
    EXPECT_EQ(runs, 3);
    EXPECT_EQ(m_target.ticks, 3);
}

TEST_F(PoolExecution, SpareRecordsReleasedUnusedGiveBackNothing) {
    cCallableItem item(m_item);
    item.Arm();
    PoolSlotHandle request;
    ASSERT_TRUE(m_requests->MakeExecutionRequest(m_item, &request));
    EXPECT_GT(m_requests->RequestAllocator().Depth(), 100u);
    EXPECT_TRUE(Run(&request));
    // The private allocators are drained with their spare, never used records.
    ElementHeader* count = m_daemon->ResolveElement(m_item.Buffer(), m_item.Entry()->word2 & 0xFFFFu);
    m_manager.Disconnect();
    m_requests.reset();
    EXPECT_EQ(count->refCount, 1);
    EXPECT_EQ(m_manager.Callables()->Count(), 1u);
}

// What a run sees of the request it runs for: the pin of the request's reference to the
// callable, and the callable's count.
struct Watcher {
    const ExecutionRequestRecord* request = nullptr;
    const ElementHeader* itemCount = nullptr;
    int pinSeen = -1;
    int countSeen = -1;
    void Look() {
        pinSeen = std::atomic_ref<uint16_t>(const_cast<uint16_t&>(request->callable.pinCount)).load();
        countSeen = std::atomic_ref<int32_t>(const_cast<int32_t&>(itemCount->refCount)).load();
    }
};

TEST_F(PoolExecution, ARunFollowsTheRequestsReferenceUnderItsPinAndHoldsItsOwnCount) {
    Watcher watcher;
    PoolSlotHandle item;
    ASSERT_TRUE(m_requests->CreateCallable(cCallableWithNoArg<Watcher, &Watcher::Look>(&watcher), &item));
    cCallableItem(item).Arm();
    PoolSlotHandle request;
    ASSERT_TRUE(m_requests->MakeExecutionRequest(item, &request));
    auto* record = reinterpret_cast<ExecutionRequestRecord*>(request.Payload());
    EXPECT_EQ(record->callable.pinCount, 0);
    watcher.request = record;
    watcher.itemCount = m_daemon->ResolveElement(item.Buffer(), item.Entry()->word2 & 0xFFFFu);
    EXPECT_TRUE(ExecuteRequestIfCurrent(request, *m_manager.Callables()));
    // The pin is down again once the run's own count is taken: owner, request and run.
    EXPECT_EQ(watcher.pinSeen, 0);
    EXPECT_EQ(watcher.countSeen, 3);
    EXPECT_EQ(watcher.itemCount->refCount, 2);

    // A reference withdrawn before the run names nothing: the request is dropped unrun.
    watcher.countSeen = -1;
    qzm::daemon::RecordRefs(m_daemon.get()).Withdraw(&record->callable);
    EXPECT_EQ(watcher.itemCount->refCount, 1);
    EXPECT_FALSE(Run(&request));
    EXPECT_EQ(watcher.countSeen, -1);
    EXPECT_EQ(watcher.itemCount->refCount, 1);
}

TEST_F(PoolExecution, ReleasingARequestWaitsForAReaderPinnedOnItsReference) {
    cCallableItem(m_item).Arm();
    PoolSlotHandle request;
    ASSERT_TRUE(m_requests->MakeExecutionRequest(m_item, &request));
    auto* record = reinterpret_cast<ExecutionRequestRecord*>(request.Payload());
    const ElementHeader* count = m_daemon->ResolveElement(m_item.Buffer(), m_item.Entry()->word2 & 0xFFFFu);
    ASSERT_EQ(count->refCount, 2);
    std::atomic_ref<uint16_t> pin(record->callable.pinCount);
    pin.fetch_add(1);  // a reader between raising the pin and taking its count
    std::atomic<bool> released{false};
    std::thread releaser([&] {
        m_requests->ReleaseExecutionRequestSlot(&request);
        released = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(released.load());
    // Withdrawn already, so no later reader follows it; the count stays for the pinned one.
    EXPECT_EQ(std::atomic_ref<uint32_t>(record->callable.buffer).load(), kNoIndex);
    EXPECT_EQ(std::atomic_ref<int32_t>(const_cast<int32_t&>(count->refCount)).load(), 2);
    pin.fetch_sub(1);
    releaser.join();
    EXPECT_TRUE(released.load());
    EXPECT_EQ(count->refCount, 1);
}

// Statistics records are taken behind the threads that wait: no spare record while a thread
// waits on the allocator's queue, no fresh buffer while one waits for free buffers of the pool,
// unless the pool's override lets this process go first.
TEST_F(PoolExecution, AllocationBehindWaitersAndThePoolsOverride) {
    const MMSharedPoolPtr& pool = m_requests->Pool()->Pool();
    cPoolAllocator allocator;
    ASSERT_TRUE(allocator.Open(pool, 0x100001u, 0x7FFu, true));
    std::atomic_ref<int32_t> bufferWaiters(pool->Header()->freeBufferWaiters);
    std::atomic_ref<int32_t> queueWaiters(allocator.Queue().Entry()->waiters);
    PoolSlotHandle a, b, c;

    bufferWaiters.store(1);
    EXPECT_FALSE(pool->FreshBufferAllowed());
    EXPECT_FALSE(allocator.AllocateBehindWaiters(&a));  // nothing spare, no fresh buffer
    EXPECT_TRUE(allocator.Allocate(&a, 0));             // the ordinary road does not yield
    EXPECT_GT(allocator.Depth(), 0u);
    EXPECT_TRUE(allocator.AllocateBehindWaiters(&b));   // a spare record passes nobody
    queueWaiters.store(1);
    EXPECT_FALSE(allocator.AllocateBehindWaiters(&c));
    pool->SetWaitOverride(true);
    EXPECT_TRUE(pool->FreshBufferAllowed());
    const uint32_t spares = allocator.Depth();
    EXPECT_TRUE(allocator.AllocateBehindWaiters(&c));  // a fresh buffer, its spares queued
    EXPECT_GT(allocator.Depth(), spares);
    pool->SetWaitOverride(false);
    queueWaiters.store(0);
    bufferWaiters.store(0);
    EXPECT_TRUE(pool->FreshBufferAllowed());
    a.Release();
    b.Release();
    c.Release();
    allocator.Close();
}

TEST(PoolCallable, CloneIntoCallsTheSameMemberOnTheSameTarget) {
    Target t;
    TickCallable original(&t);
    alignas(std::max_align_t) unsigned char storage[detail::kCallableStorage];
    static_assert(sizeof(TickCallable) <= detail::kCallableStorage);
    detail::cCallable* copy = original.CloneInto(storage);
    EXPECT_EQ(copy->Target(), &t);
    copy->Execute();
    EXPECT_EQ(t.ticks, 1);
    copy->~cCallable();
    detail::cCallable base;
    base.Execute();

    cCallableTable table;
    const uint32_t h = table.Add(original);
    EXPECT_TRUE(table.Execute(h));
    EXPECT_TRUE(table.Remove(h));
    EXPECT_FALSE(table.Execute(h));
    const uint32_t h2 = table.Add(original);
    EXPECT_EQ(h2 & 0xFFFFFFu, h & 0xFFFFFFu);
    EXPECT_NE(h2, h);  // the reused slot has a new generation
    EXPECT_EQ(t.ticks, 2);
}

}  // namespace
