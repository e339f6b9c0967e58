// Sessions: parsing, facade references held by sessions and their copies, failure texts.
#include <gtest/gtest.h>

#include <memory>

#include "client_RecordingReceiver.h"
#include "api_TestRecord.h"
#include "messaging/QZMException.h"
#include "messaging/api/DOVmSession.h"
#include "messaging/api/DOVmTimerCallbackBase.h"

using qz_stream_ns::DOVmException;
using qz_stream_ns::DOVmSession;
using qz_stream_ns::detail::DOVmFiniHelper;

namespace {

TEST(DOVmSession, ServiceNumberIsTheLowSixteenBitsOfTheDecimalText) {
    const struct {
        const char* text;
        uint16_t service;
    } cases[] = {{"7500", 7500}, {"65536", 0}, {"-1", 65535}, {"abc", 0}, {"", 0}, {"12x34", 12}, {"-", 0},
                 {nullptr, 0},   {"65537", 1}};
    for (const auto& c : cases) EXPECT_EQ(DOVmSession::ParseServiceNumber(c.text), c.service) << (c.text ? c.text : "null");
}

TEST(DOVmSession, WithoutTheFacadeConstructionThrowsAndTakesNothing) {
    ASSERT_EQ(DOVmFiniHelper::UseCount(), 0);
    EXPECT_EQ(api_testing::TextOf([] { DOVmSession s("n", "7500", "", 0); }), "DOVmSession::Init failed to initialize QZM");
    EXPECT_EQ(DOVmFiniHelper::UseCount(), 0);
}

class SessionWithFacade : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_core.Init(nullptr)); }
    void TearDown() override {
        m_core.Release();
        EXPECT_EQ(DOVmFiniHelper::UseCount(), 0);
    }
    DOVmFiniHelper m_core;
    std::shared_ptr<qzm::api::cQZMReceiver> m_receiver = std::make_shared<RecordingReceiver>();
};

TEST_F(SessionWithFacade, CopiesShareTheReceiverAndHoldTheirOwnReference) {
    DOVmSession a;
    a.Init(m_receiver);
    EXPECT_EQ(DOVmFiniHelper::UseCount(), 2);
    {
        DOVmSession b(a);
        EXPECT_EQ(b.GetReceiver(), m_receiver);
        EXPECT_EQ(DOVmFiniHelper::UseCount(), 3);
        DOVmSession empty;
        DOVmSession c(empty);  // a copy of a session without reference takes none
        EXPECT_FALSE(c.HoldsFacade());
        EXPECT_EQ(DOVmFiniHelper::UseCount(), 3);
        c = a;
        EXPECT_TRUE(c.HoldsFacade());
        EXPECT_EQ(DOVmFiniHelper::UseCount(), 4);
        c = empty;
        EXPECT_FALSE(c.HoldsFacade());
        EXPECT_EQ(c.GetReceiver(), nullptr);
        EXPECT_EQ(DOVmFiniHelper::UseCount(), 3);
    }
    EXPECT_EQ(DOVmFiniHelper::UseCount(), 2);
    a.ReleaseReceiver();
    EXPECT_EQ(DOVmFiniHelper::UseCount(), 1);
}

TEST_F(SessionWithFacade, ReInitThrowsAndLeavesTheCountAsItWas) {
    DOVmSession a;
    a.Init(m_receiver);
    EXPECT_EQ(api_testing::TextOf([&] { a.Init(m_receiver); }), "DOVmSession::Init attempt to re-init a session");
    EXPECT_EQ(DOVmFiniHelper::UseCount(), 2);
    EXPECT_EQ(a.GetReceiver(), m_receiver);
}

TEST_F(SessionWithFacade, StopOfAReceiverThatNeverRanDropsItAtOnce) {
    DOVmSession a;
    a.Init(m_receiver);
    a.Stop();
    EXPECT_EQ(a.GetReceiver(), nullptr);
    EXPECT_EQ(DOVmFiniHelper::UseCount(), 1);
    qz_stream_ns::ProcessEventsIfSession(nullptr);
    qz_stream_ns::ProcessEvents(a);  // no receiver: returns at once
}

struct CountingTimer : qz_stream_ns::DOVmTimerCallbackBase {
    void HandleTimer(DOVmSession&, qz_stream_ns::DOVmTimerHandle&) override { ++ticks; }
    int ticks = 0;
};

TEST(DOVmTimerCallbackBase, TicksReachTheHandlerOnlyWhileTheFacadeIsInUse) {
    CountingTimer callback;
    callback.onTimer();  // a tick still queued after the last release
    EXPECT_EQ(callback.ticks, 0);
    DOVmFiniHelper core;
    ASSERT_TRUE(core.Init(nullptr));
    callback.onTimer();
    EXPECT_EQ(callback.ticks, 1);
}

TEST_F(SessionWithFacade, RepeatingTimerOfIntervalZeroIsRefused) {
    DOVmSession a;
    a.Init(m_receiver);
    CountingTimer callback;
    EXPECT_EQ(api_testing::TextOf([&] { a.CreateTimer(&callback, 0, true); }), "Invalid timer interval for a repeating timer");
    EXPECT_EQ(callback.GetTimerHandle().timer, nullptr);
}

}  // namespace
