// The request time-outs' timers on a messaging session of the stand-in daemon: a cancel from
// another thread waits for the expiry that runs, an expiry may close its own timer, and the
// table tells a 65th request of its overflow at once.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/Header.h"
#include "core/TransactionCodes.h"
#include "messaging/api/DOVmSession.h"
#include "messaging/client/DOVmFiniHelper.h"
#include "messaging/client/QZMInit.h"
#include "messaging/testing/DaemonProcess.h"
#include "platform/testing/TestEnvironment.h"
#include "plvsource/status/RequestTimeoutTable.h"
#include "plvsource/status/SessionRequestTimers.h"

namespace {

using namespace palvoren_status;
using qz_platform_testing::WaitUntil;

class SessionTimers : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("QZM_DAEMON_SVC_NAME", "no_such_daemon", 1);
        m_daemon = std::make_unique<qzmd_testing::Daemon>(m_env, qzmd_testing::FreePort(), "timerqzmd");
        ASSERT_TRUE(m_daemon->Up());
        QZMInitSettings settings;
        settings.usRequestPort = m_daemon->Port();
        ASSERT_TRUE(m_facade.Init(&settings));
        m_session = std::make_unique<qz_stream_ns::DOVmSession>("timers", "0", "", 0);
        m_loop = std::thread([this] {
            m_loopThread = std::this_thread::get_id();
            m_session->ProcessEvents();
        });
    }
    void TearDown() override {
        if (m_session) m_session->Stop();
        if (m_loop.joinable()) m_loop.join();
        m_session.reset();
        if (m_facade.Holds()) m_facade.Release();
        if (m_daemon) m_daemon->Stop();
    }

    qz_platform_testing::TestEnvironment m_env;
    std::unique_ptr<qzmd_testing::Daemon> m_daemon;
    qz_stream_ns::detail::DOVmFiniHelper m_facade;
    std::unique_ptr<qz_stream_ns::DOVmSession> m_session;
    std::thread m_loop;
    std::thread::id m_loopThread;
};

TEST_F(SessionTimers, ACancelFromAnotherThreadReturnsAfterTheRunningExpiry) {
    SessionTimerService service(*m_session);
    std::atomic<bool> started{false}, finished{false};
    std::atomic<bool> onLoop{false};
    std::unique_ptr<RequestTimer> timer = service.StartOneShot(10, [&] {
        onLoop = std::this_thread::get_id() == m_loopThread;
        started = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        finished = true;
    });
    ASSERT_TRUE(WaitUntil([&] { return started.load(); }, 3000));
    timer->Close();
    EXPECT_TRUE(finished.load());
    EXPECT_TRUE(onLoop.load());
    timer.reset();
}

TEST_F(SessionTimers, AnExpiryMayCloseAndDestroyItsOwnTimer) {
    SessionTimerService service(*m_session);
    std::unique_ptr<RequestTimer> timer;
    std::atomic<int> fired{0};
    std::atomic<bool> closed{false};
    // The expiry may come before StartOneShot's result is stored: it waits for the store.
    std::mutex timerLock;
    {
        std::lock_guard<std::mutex> storing(timerLock);
        timer = service.StartOneShot(10, [&] {
            ++fired;
            std::lock_guard<std::mutex> stored(timerLock);
            timer->Close();
            timer.reset();
            closed = true;
        });
    }
    ASSERT_TRUE(WaitUntil([&] { return closed.load(); }, 3000));
    WaitUntil([] { return false; }, 200);
    EXPECT_EQ(fired.load(), 1);
    // A cancelled timer never fires.
    std::unique_ptr<RequestTimer> cancelled = service.StartOneShot(100, [&] { ++fired; });
    cancelled->Close();
    WaitUntil([] { return false; }, 300);
    EXPECT_EQ(fired.load(), 1);
}

struct Told {
    int32_t code;
    int32_t requestId;
    std::string text;
};
std::vector<Told>& ToldList() {
    static std::vector<Told> told;
    return told;
}
std::mutex g_toldLock;
void Tell(int32_t code, int32_t requestId, int32_t, const char* text, int32_t) {
    std::lock_guard<std::mutex> guard(g_toldLock);
    ToldList().push_back({code, requestId, text != nullptr ? text : ""});
}
std::vector<Told> TakeTold() {
    std::lock_guard<std::mutex> guard(g_toldLock);
    std::vector<Told> out;
    out.swap(ToldList());
    return out;
}

TEST_F(SessionTimers, TheTableTimesRequestsOutOnTheSessionAndTellsA65thOfTheOverflowAtOnce) {
    TakeTold();
    SessionTimerService service(*m_session);
    {
        RequestTimeoutTable table;
        qz_core_ns::Header header;
        header.requestId() = 5000;
        table.AddRequestTimeout(service, header, qz_core_ns::QZ_REQUEST_TIMEOUT, 20, &Tell, 0);
        ASSERT_TRUE(WaitUntil([] {
            std::lock_guard<std::mutex> guard(g_toldLock);
            return !ToldList().empty();
        }, 3000));
        ASSERT_TRUE(WaitUntil([&] { return table.RunningTimers() == 0; }, 3000));
        const std::vector<Told> fired = TakeTold();
        ASSERT_EQ(fired.size(), 1u);
        EXPECT_EQ(fired[0].code, qz_core_ns::QZ_REQUEST_TIMEOUT);
        EXPECT_EQ(fired[0].requestId, 5000);

        for (int32_t id = 1; id <= 64; ++id) {
            header.requestId() = id;
            table.AddRequestTimeout(service, header, qz_core_ns::QZ_REQUEST_TIMEOUT, 60000, &Tell, 0);
        }
        EXPECT_EQ(table.RunningTimers(), 64u);
        header.requestId() = 65;
        table.AddRequestTimeout(service, header, qz_core_ns::QZ_REQUEST_TIMEOUT, 60000, &Tell, 0);
        const std::vector<Told> overflow = TakeTold();
        ASSERT_EQ(overflow.size(), 1u);
        EXPECT_EQ(overflow[0].code, qz_core_ns::QZ_ERROR);
        EXPECT_EQ(overflow[0].requestId, 65);
        EXPECT_EQ(overflow[0].text, "Request queue overflow at id 65.");
        // Cancelled from this thread, off the event loop.
        table.CancelRequestTimeout(service, 17);
        EXPECT_EQ(table.RunningTimers(), 63u);
        table.CancelRequestTimeoutsOfCallback(&Tell);
        EXPECT_EQ(table.RunningTimers(), 0u);
    }
    EXPECT_TRUE(TakeTold().empty());
}

}  // namespace
