#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <string>

#include "LogCapture.h"
#include "client_ClientPoolSupport.h"
#include "messaging/client/LowPriorityWorker.h"
#include "messaging/client/QZMClientConfigInfo.h"
#include "messaging/ipc/DaemonRecords.h"
#include "messaging/ipc/PoolManager.h"
#include "messaging/ipc/QueueTimer.h"
#include "messaging/util/TimerManager.h"
#include "platform/testing/TestEnvironment.h"

using qzm::client::cLowPriorityWorker;

namespace {

std::atomic<int> g_minidumps{0};
int CountMinidump(const char*) { return ++g_minidumps, 0; }

class Worker : public ClientPoolTest {
protected:
    Worker() : ClientPoolTest("W") {}
    void SetUp() override {
        ClientPoolTest::SetUp();
        ASSERT_TRUE(qzm::util::cTimerManager::Instance()->Start());
        qzm::client::cQZMClientConfigHolder::Instance()->Change([](qzm::client::cQZMClientConfigInfo& config) {
            config.iMinidumpInterval = 0;  // the sequence's later minidumps follow at once
            config.iMinidumpsPerCycle = 3;
            config.iMinidumpCycles = 2;
        });
        g_minidumps = 0;
    }
};

TEST_F(Worker, QueueIsTheProcesssOwnNotTheSharedNamedOne) {
    // Another client process's worker queue under the same name.
    qz_smq_ns::QueueRef other;
    ASSERT_TRUE(other.Create(m_pool, qzm::ipc::LowPriorWorkQueueName().c_str(), 3, 0));
    cLowPriorityWorker worker;
    ASSERT_TRUE(worker.Start());
    EXPECT_TRUE(worker.Start());  // once
    EXPECT_NE(worker.QueueId(), other.Id());
    EXPECT_NE(worker.QueueId(), qz_smq_ns::kAnyQueueId);
    cLowPriorityWorker second;
    ASSERT_TRUE(second.Start());
    EXPECT_NE(second.QueueId(), worker.QueueId());
    worker.Stop();
    EXPECT_FALSE(worker.IsStarted());
    // Restart opens a fresh queue.
    const uint32_t before = second.QueueId();
    EXPECT_TRUE(second.Restart());
    EXPECT_NE(second.QueueId(), before);
}

// What reaches the worker's queue that it cannot run is logged and let go: an execution
// request whose reference names no callable item (here a publisher resolver), and a record of
// another kind (the resolver itself).
TEST_F(Worker, RecordsItCannotRunAreLoggedAndLetGo) {
    LogCapture log;
    cLowPriorityWorker worker;
    ASSERT_TRUE(worker.Start());
    std::shared_ptr<qzm::ipc::cQZMPool> pool = qzm::ipc::cPoolManager::Instance()->GetPool();
    qz_smq_ns::PoolSlotHandle resolver, request;
    ASSERT_TRUE(pool->Allocator(qzm::ipc::kResolverAllocator).Allocate(&resolver, 1000));
    ASSERT_TRUE(
        qzm::ipc::cPoolManager::Instance()->GetExecutionRequestManager()->RequestAllocator().Allocate(&request, 1000));
    auto* record = reinterpret_cast<qz_smq_ns::ExecutionRequestRecord*>(request.Payload());
    record->generation = 0;
    record->armedWord = 0;
    ASSERT_TRUE(qzm::daemon::RecordRefs(pool->Pool().get()).FromHandle(resolver, &record->callable));
    struct Case {
        const char* name;
        qz_smq_ns::PoolSlotHandle* record;
        uint32_t id;
        std::string text;
    } cases[] = {
        {"request naming no callable", &request, 10118512, "cLowPriorityWorker::Run: Unable to decode ExecutionRequest!"},
        {"record of another kind", &resolver, 10118513,
         "cLowPriorityWorker::Run received unknown message type " +
             std::to_string(0x100001ll | (static_cast<long long>(qzm::daemon::kPublisherResolverKind.versionWord) << 32)) +
             "!"},
    };
    qz_smq_ns::QueueWriter writer;
    ASSERT_TRUE(writer.Open(pool->Pool(), worker.QueueId(), nullptr));
    for (const auto& c : cases) {
        log.Take();
        ASSERT_EQ(writer.Push(c.record), qz_smq_ns::kSmqOk) << c.name;
        writer.WakeReader();
        const auto lines = log.TakeUntil(c.id, 10000);
        EXPECT_EQ(LogCapture::Texts(lines, c.id), std::vector<std::string>{c.text}) << c.name;
        EXPECT_EQ(LogCapture::Count(lines, c.id == 10118512 ? 10118513 : 10118512), 0u) << c.name;
    }
    worker.Stop();
}

struct TickTarget {
    void Tick() {}
};

// A timer whose callable item can no longer be opened (its record is damaged) cannot be made
// stale: a reset says so and changes nothing; once the record is whole again it goes on.
TEST_F(Worker, AResetThatCannotCancelTheArmedTimerSaysSo) {
    LogCapture log;
    cLowPriorityWorker worker;
    ASSERT_TRUE(worker.Start());
    TickTarget target;
    qzm::ipc::cQueueTimer timer;
    ASSERT_TRUE((timer.Create<TickTarget, &TickTarget::Tick>(worker.QueueId(), &target, 600000, true)));
    qz_smq_ns::BufferHeader* header = timer.Item().Header();
    const uint32_t type = header->typeWord;
    header->typeWord = 0x123456;
    log.Take();
    EXPECT_FALSE(timer.Reset(1000, true, false));
    auto lines = log.Take();
    EXPECT_EQ(LogCapture::Texts(lines, 10118609),
              std::vector<std::string>{"Unable to cancel existing regular timer in cQueueTimer::Reset!"});
    EXPECT_EQ(LogCapture::Count(lines, 10118610), 0u);
    header->typeWord = type;
    EXPECT_TRUE(timer.Reset(600000, true, false));
    EXPECT_EQ(LogCapture::Count(log.Take(), 10118609), 0u);
    EXPECT_TRUE(timer.Cancel(false));
    worker.Stop();
}

TEST_F(Worker, MinidumpRequestsRunAsSequencesUpToTheLifetimeLimit) {
    LogCapture log;
    cLowPriorityWorker worker;
    worker.SetMinidumpWriter(&CountMinidump);
    ASSERT_TRUE(worker.Start());
    worker.RequestMinidump();
    ASSERT_TRUE(qz_platform_testing::WaitUntil([&] { return worker.MinidumpCount() == 3; }, 3000))
        << worker.MinidumpCount() << [&] { std::string t; for (auto& l : log.Take()) t += l.text + "\n"; return t; }();
    EXPECT_EQ(g_minidumps.load(), 3);
    // The sequence is over; a new request starts the second and last one.
    ASSERT_TRUE(qz_platform_testing::WaitUntil(
        [&] {
            worker.RequestMinidump();
            return worker.MinidumpCount() == 6;
        },
        3000)) << [&] { std::string t; for (auto& l : log.Take()) t += l.text + "\n"; return t; }();
    worker.RequestMinidump();
    usleep(300 * 1000);
    EXPECT_EQ(worker.MinidumpCount(), 6u);
    EXPECT_EQ(g_minidumps.load(), 6);
    worker.Stop();
}

}  // namespace
