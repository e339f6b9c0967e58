#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <string>

#include "LogCapture.h"
#include "client_ClientPoolSupport.h"
#include "messaging/client/LowPriorityWorker.h"
#include "messaging/client/QZMClientConfigInfo.h"
#include "messaging/ipc/PoolManager.h"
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
