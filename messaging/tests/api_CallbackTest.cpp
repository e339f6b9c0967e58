// The callback family: association, listener start failures, close reactions, timer ticks on
// the event loop and what their handlers throw.
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <chrono>
#include <thread>

#include "LogCapture.h"
#include "coreutils/tests/CoreLogCapture.h"
#include "client_ClientPoolSupport.h"
#include "api_TestRecord.h"
#include "messaging/QZMException.h"
#include "messaging/api/DOVmCallback.h"
#include "messaging/api/QZMTimer.h"
#include "messaging/client/AdvisoryHandler.h"

using namespace qz_stream_ns;

namespace {

constexpr int32_t kHour = 3600000;  // the timer thread never fires in a test; ticks are driven

// A data listener that does nothing but count its close.
struct Quiet : NonSelfDeletingDOVmCallback {};

struct Deleting : SelfDeletingDOVmCallback {
    explicit Deleting(int* deletions) : m_deletions(deletions) {}
    ~Deleting() override { ++*m_deletions; }
    int* m_deletions;
};

struct ThrowingClose : DOVmCallback {
    void CloseReaction() override { throw QZMException("close failed"); }
};

class Callbacks : public SessionPoolTest {
protected:
    Callbacks() : SessionPoolTest("apicb") {}
    void SetUp() override {
        SessionPoolTest::SetUp();
        CoreLogCapture::Instance().Take();
    }
};

TEST_F(Callbacks, AssociationWarnsForNullAndForASecondReceiver) {
    LogCapture log;
    Quiet listener;
    EXPECT_FALSE(listener.AssociateWithReceiver(nullptr));
    EXPECT_EQ(listener.Start(*std::make_unique<qzm::message::cSubject>("A.B", 1), false, 0, 0), nullptr);
    ASSERT_TRUE(listener.AssociateWithReceiver(m_receiver));
    auto other = qzm::api::cQZMReceiver::Create(false, 1, qzm::client::cReceiver::kDefaultCacheSwitch,
                                                qzm::client::cReceiver::kDefaultCacheCutoff);
    EXPECT_FALSE(listener.AssociateWithReceiver(other));
    EXPECT_EQ(listener.GetReceiver(), m_receiver);
    const auto lines = log.Take();
    EXPECT_EQ(LogCapture::Count(lines, 10119868), 1u);
    EXPECT_EQ(LogCapture::Count(lines, 10119866), 1u);
    EXPECT_EQ(LogCapture::Count(lines, 10119869), 1u);
    for (const auto& l : lines) {
        if (l.id == 10119866) {
            EXPECT_EQ(l.text, "cQZMListenerBase::Start; AssociateWithReceiver needs to be called first!");
        }
    }
    listener.DisassociateFromReceiver();
    EXPECT_EQ(listener.GetReceiver(), nullptr);
}

TEST_F(Callbacks, ListenerCreationFailuresThrowTheirTextsAndUndoWhatTheyTook) {
    Quiet listener;
    DOVmSession empty;
    EXPECT_EQ(api_testing::TextOf([&] { empty.CreateListener("A.B", &listener); }),
              "DOVmDataCallbackBase::CreateListener called on an unitialized session");
    EXPECT_EQ(api_testing::TextOf([&] { empty.CreateInbox(&listener); }),
              "DOVmDataCallbackBase::CreateInbox called on an unitialized session");
    EXPECT_EQ(api_testing::TextOf([&] { m_session.CreateListener("", &listener); }),
              "DOVmDataCallbackBase::CreateListener called on an empty subject");
    const int32_t before = detail::DOVmFiniHelper::UseCount();
    // No daemon: the subscription cannot start.
    EXPECT_EQ(api_testing::TextOf([&] { m_session.CreateListener("PALV.LIMITS", &listener); }),
              "DOVmSession::CreateListener unable to start listenerPALV.LIMITS");
    EXPECT_EQ(api_testing::TextOf([&] { m_session.CreateInbox(&listener); }),
              "DOVmDataCallbackBase::CreateInbox unable to start listener");
    EXPECT_EQ(listener.StartedListeners(), 0);
    EXPECT_EQ(listener.GetReceiver(), nullptr);
    EXPECT_EQ(detail::DOVmFiniHelper::UseCount(), before);
}

TEST_F(Callbacks, SendersRefuseEmptyAndWildcardSubjects) {
    DOVmSession empty;
    EXPECT_EQ(api_testing::TextOf([&] { empty.CreateSender("A.B", 0); }),
              "DOVmSession::InternalCreateSender called on an unitialized object");
    EXPECT_EQ(api_testing::TextOf([&] { m_session.CreateSenderForSubject(DOVmSubject(), 0); }),
              "DOVmSession::InternalCreateSender called with an empty Subject");
    EXPECT_EQ(api_testing::TextOf([&] { m_session.CreateSender("A.>", 0); }),
              "Could not initialize cQZMPublisher while constructing DOVmSender");
}

TEST_F(Callbacks, MessagesForAListenerWithoutStartedSubjectsAreDroppedSilently) {
    LogCapture log;
    Quiet listener;
    qz_smq_ns::PoolSlotHandle message;
    listener.onData(nullptr, message);
    EXPECT_TRUE(log.Take().empty());
    EXPECT_TRUE(CoreLogCapture::Instance().Take().empty());
}

TEST_F(Callbacks, CloseRunsTheCloseReactionOnce) {
    int deletions = 0;
    auto* deleting = new Deleting(&deletions);
    EXPECT_TRUE(deleting->Close());
    EXPECT_EQ(deletions, 1);

    Quiet waiting;
    EXPECT_FALSE(waiting.WaitClosed(0));
    EXPECT_TRUE(waiting.Close());
    EXPECT_TRUE(waiting.WaitClosed(0));

    ThrowingClose throwing;
    EXPECT_TRUE(throwing.Close());
    const auto lines = CoreLogCapture::Instance().Take();
    ASSERT_EQ(CoreLogCapture::Count(lines, 10000712), 1u);
    for (const auto& l : lines) {
        if (l.id == 10000712) {
            EXPECT_EQ(l.text, "QZMException, DOVmCallback::onClose: close failed");
        }
    }
}

// A timer callback whose first tick throws and whose second stops the loop.
struct Ticker : DOVmTimerCallbackBase {
    void HandleTimer(DOVmSession& session, DOVmTimerHandle&) override {
        if (++ticks == 1) throw std::runtime_error("boom");
        session.Stop();
    }
    std::atomic<int> ticks{0};
};

TEST_F(Callbacks, ATimerHandlerThatThrowsIsReportedOnceAndTheNextTickRuns) {
    Ticker ticker;
    DOVmTimerHandle handle = m_session.CreateTimer(&ticker, kHour, true);
    ASSERT_TRUE(handle.timer);
    EXPECT_EQ(handle.repeat, 1);
    DOVmSession loopSession(m_session);
    std::thread loop([&] { loopSession.ProcessEvents(); });
    // The timer thread's expiries. A tick that comes while the handler still runs (here: while
    // its exception is being reported) is skipped, so the expiry is repeated until it ran.
    for (int expected = 1; expected <= 2; ++expected) {
        // The timer thread's expiry. One that comes while the previous tick's request still runs
        // is skipped, as the timer thread's would be: expire again until the tick has come.
        const bool ticked = qz_platform_testing::WaitUntil(
            [&] {
                if (ticker.ticks.load() >= expected) return true;
                handle.timer->OnExpiry();
                return false;
            },
            5000);
        if (!ticked) {
            loopSession.Stop();
            loop.join();
        }
        ASSERT_TRUE(ticked) << "tick " << expected;
    }
    loop.join();
    const auto lines = CoreLogCapture::Instance().Take();
    ASSERT_EQ(CoreLogCapture::Count(lines, 10000706), 1u);
    for (const auto& l : lines) {
        if (l.id == 10000706) {
            EXPECT_EQ(l.text, "DOVmCallback::onTimer() std::exception: boom");
            EXPECT_EQ(l.severity, -1);
        }
    }
    ticker.CancelTimer();
    EXPECT_EQ(ticker.GetTimerHandle().timer, nullptr);
}

TEST_F(Callbacks, ASecondTimerOnTheSameCallbackCancelsTheFirst) {
    Ticker ticker;
    DOVmTimerHandle first = m_session.CreateTimer(&ticker, kHour, true);
    EXPECT_TRUE(first.timer->IsScheduled());
    DOVmTimerHandle second = m_session.CreateTimer(&ticker, kHour, false);
    EXPECT_FALSE(first.timer->IsScheduled());
    EXPECT_TRUE(second.timer->IsScheduled());
    EXPECT_EQ(second.repeat, 0);
    EXPECT_EQ(ticker.GetTimerHandle().timer, second.timer);
}

struct ClosingTimer : DOVmTimerCallback {
    explicit ClosingTimer(int* deletions, bool fail) : m_deletions(deletions), m_fail(fail) {}
    ~ClosingTimer() override { ++*m_deletions; }
    void HandleTimer(DOVmSession&, DOVmTimerHandle&) override {}
    void CloseReaction() override {
        if (m_fail) throw std::runtime_error("cannot close");
        DOVmTimerCallback::CloseReaction();
    }
    int* m_deletions;
    bool m_fail;
};

TEST_F(Callbacks, StandAloneTimerCloseCancelsAndDeletes) {
    int deletions = 0;
    auto* timer = new ClosingTimer(&deletions, false);
    DOVmTimerHandle handle = m_session.CreateTimer(timer, kHour, true);
    timer->Close();
    EXPECT_EQ(deletions, 1);
    EXPECT_FALSE(handle.timer->IsScheduled());

    ClosingTimer failing(&deletions, true);
    failing.Close();
    const auto lines = CoreLogCapture::Instance().Take();
    ASSERT_EQ(CoreLogCapture::Count(lines, 10000723), 1u);
    for (const auto& l : lines) {
        if (l.id == 10000723) {
            EXPECT_EQ(l.text, "std::exception, DOVmTimerCallback::Close: cannot close");
        }
    }
}

TEST_F(Callbacks, AdvisoryListenerHearsTheReceiversDaemonEvents) {
    {
        CoreMessaging::AdvisoryHandler handler(m_session);
        EXPECT_EQ(handler.GetReceiver(), m_receiver);
        m_receiver->OnDaemonDisconnected();
        m_receiver->OnDaemonConnected();
    }
    m_receiver->OnDaemonConnected();  // the handler is gone: nobody hears it
    const auto lines = CoreLogCapture::Instance().Take();
    EXPECT_EQ(CoreLogCapture::Count(lines, 10000833), 1u);
    EXPECT_EQ(CoreLogCapture::Count(lines, 10000834), 1u);
}

}  // namespace

namespace {

// The listener operations that nothing may call end the process with exit code -1 (255).
TEST(CallbackDefaults, ReservedAndAdvisoryEntriesEndTheProcess) {
    struct Plain : DOVmCallback {
        void CloseReaction() override {}
    };
    struct Advisories : CoreMessaging::AdvisoryHandler {};
    EXPECT_EXIT(Plain().ReservedOperation1(), ::testing::ExitedWithCode(255), "");
    EXPECT_EXIT(Plain().ReservedOperation2(), ::testing::ExitedWithCode(255), "");
    EXPECT_EXIT(Plain().OnAdvisoryText(DOVmListenerHandle()), ::testing::ExitedWithCode(255), "");
    EXPECT_EXIT(Plain().OnAdvisory(DOVmListenerHandle()), ::testing::ExitedWithCode(255), "");
    EXPECT_EXIT(Advisories().OnAdvisoryText("text"), ::testing::ExitedWithCode(255), "");
    EXPECT_EXIT(Advisories().ReservedOperation1(), ::testing::ExitedWithCode(255), "");
    // The other two reserved entries do nothing.
    Plain plain;
    qz_smq_ns::PoolSlotHandle notice;
    plain.OnDataDropped(nullptr, notice);
    plain.OnSubscriptionStopped(nullptr);
}

}  // namespace
