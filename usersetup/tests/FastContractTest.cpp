// The lifecycle contract of the fast layer's sessions, senders and handlers, their misuse texts,
// and the body unscrambling of the fast form, without a daemon.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <stdexcept>

#include "messaging/client/DOVmFiniHelper.h"
#include "stream/FasterStreamContext.h"
#include "usersetup/DataTableHandler.h"
#include "usersetup/FastAdvisoryHandler.h"
#include "usersetup/FastDataHandler.h"
#include "usersetup/FastTimerHandler.h"
#include "usersetup/tests/UsersetupTestSupport.h"

using namespace qz_stream_ns;
using usersetup_test::Hex;
using usersetup_test::LogicError;
using usersetup_test::TextOf;
using usersetup_test::LogCapture;
using usersetup_test::ToHex;

namespace {

// A handler that exposes the steps of the contract.
struct Implementation {};
struct Callback {};
class StepHandler : public FastHandlerBaseCreateImplAtInit<Implementation, Callback> {
public:
    using FastHandlerBaseCreateImplAtInit::BeginInitialize;
    using FastHandlerBaseCreateImplAtInit::BeginShutdown;
    using FastHandlerBaseCreateImplAtInit::FinishInitialize;
    using FastHandlerBaseCreateImplAtInit::IsUsable;
    using FastHandlerBaseCreateImplAtInit::StoreImplementation;
};

// Counts the shutdown reports of any handler kind.
template <class Base>
class CountingOwner : public Base {
public:
    std::atomic<int> shutdowns{0};
};
template <class Handler, class Base>
class Counting : public CountingOwner<Base> {
public:
    void OnShutdownComplete(Handler&) override { ++this->shutdowns; }
};
class TimerOwner : public Counting<FastTimerHandler, FastTimerHandlerCallback> {
public:
    void OnTimer(FastTimerHandler&, FastSessionThreadBase&) override {}
};
class AdvisoryOwner : public Counting<FastAdvisoryHandler, FastAdvisoryHandlerCallback> {
public:
    void OnDaemonDisconnected(FastAdvisoryHandler&) override {}
    void OnDaemonConnected(FastAdvisoryHandler&) override {}
};
using DataOwner = Counting<FastDataHandler, FastDataHandlerCallback>;
class TableOwner : public Counting<qz_datatable_ns::DataTableHandler, qz_datatable_ns::DataTableCallback> {
public:
    void OnDataTableMsg(qz_datatable_ns::DataTableMsg&) override {}
};

}  // namespace

TEST(FastHandlerContract, EveryMisuseText) {
    Callback a, b;
    struct Case {
        const char* name;
        std::function<void(StepHandler&)> run;
        std::string text;
    } cases[] = {
        {"Initialize twice",
         [&](StepHandler& h) {
             h.BeginInitialize(&a);
             h.BeginInitialize(&a);
         },
         "Initialize must not be called more than once"},
        {"Initialize after Shutdown",
         [&](StepHandler& h) {
             h.BeginShutdown(&a);
             h.BeginInitialize(&a);
         },
         "This class must not be used as a phoenix"},
        {"Initialize without callback", [&](StepHandler& h) { h.BeginInitialize(nullptr); },
         "Initialize must not be called with a NULL callback"},
        {"an implementation before Initialize", [&](StepHandler& h) { h.StoreImplementation(new Implementation); },
         "FastHandlerBaseCreateImplAtInit::Initialize must be called before this method"},
        {"a null implementation",
         [&](StepHandler& h) {
             h.BeginInitialize(&a);
             h.StoreImplementation(nullptr);
         },
         "FastHandlerBaseCreateImplAtInit::Initialize must be called with a non-null implementation"},
        {"Shutdown while Initialize runs",
         [&](StepHandler& h) {
             h.BeginInitialize(&a);
             h.StoreImplementation(new Implementation);
             h.BeginShutdown(&a);
             h.FinishInitialize(true);
         },
         "Shutdown was called from another thread while Initialize was Executing"},
        {"finishing out of order", [&](StepHandler& h) { h.FinishInitialize(true); },
         "What? did you call this at the wrong time in the derived class"},
        {"Shutdown twice",
         [&](StepHandler& h) {
             h.BeginShutdown(&a);
             h.BeginShutdown(&a);
         },
         "Shutdown must not be called more than once"},
        {"Shutdown without callback", [&](StepHandler& h) { h.BeginShutdown(nullptr); },
         "Shutdown must not be called with a NULL callback"},
        {"Shutdown with another callback",
         [&](StepHandler& h) {
             h.BeginInitialize(&a);
             h.BeginShutdown(&b);
         },
         "Shutdown must be called with the same callback that was passed in the call to Initialize"},
    };
    for (const Case& c : cases) {
        StepHandler h;
        EXPECT_EQ(LogicError([&] { c.run(h); }), c.text) << c.name;
    }
    StepHandler h;
    h.BeginInitialize(&a);
    h.StoreImplementation(new Implementation);
    EXPECT_FALSE(h.IsUsable());
    EXPECT_FALSE(h.FinishInitialize(false));
    EXPECT_TRUE(h.IsUsable());
    h.BeginShutdown(&a);
    EXPECT_FALSE(h.IsUsable());
}

TEST(FastHandlerContract, HandlersOnAnUninitialisedSessionStillReportTheirShutdownOnce) {
    FastSessionThreadBase none;
    TimerOwner timerOwner;
    FastTimerHandler timer;
    EXPECT_FALSE(timer.Initialize(none, &timerOwner, 10, true));
    EXPECT_FALSE(timer.Start(10, false));
    EXPECT_EQ(LogicError([&] { timer.Initialize(none, &timerOwner); }), "Initialize must not be called more than once");
    TimerOwner other;
    EXPECT_EQ(LogicError([&] { timer.Shutdown(&other); }),
              "Shutdown must be called with the same callback that was passed in the call to Initialize");
    EXPECT_EQ(LogicError([&] { timer.Shutdown(nullptr); }), "Shutdown must not be called with a NULL callback");
    // The refused calls left the handler as it was: the right callback shuts it down, once.
    timer.Shutdown(&timerOwner);
    EXPECT_EQ(timerOwner.shutdowns.load(), 1);
    EXPECT_EQ(LogicError([&] { timer.Shutdown(&timerOwner); }), "Shutdown must not be called more than once");
    EXPECT_EQ(timerOwner.shutdowns.load(), 1);
    EXPECT_FALSE(timer.Stop());

    AdvisoryOwner advisoryOwner;
    FastAdvisoryHandler advisory;
    EXPECT_FALSE(advisory.Initialize(none, &advisoryOwner));
    advisory.Shutdown(&advisoryOwner);
    EXPECT_EQ(advisoryOwner.shutdowns.load(), 1);

    for (const auto type : {FastDataHandler::OnDataType::Queueable, FastDataHandler::OnDataType::NonQueueable,
                            FastDataHandler::OnDataType::RawData}) {
        DataOwner dataOwner;
        FastDataHandler data;
        EXPECT_FALSE(data.Initialize(none, &dataOwner, type, "A.B"));
        EXPECT_EQ(data.GetSubject(), nullptr);
        data.Shutdown(&dataOwner);
        EXPECT_EQ(dataOwner.shutdowns.load(), 1) << static_cast<int>(type);
    }

    // Neither data handler of a data-table handler initialised: its owner still hears the end.
    TableOwner tableOwner;
    qz_datatable_ns::DataTableHandler table;
    EXPECT_FALSE(table.Initialize(none, &tableOwner, FastDataHandler::OnDataType::NonQueueable));
    table.Shutdown(&tableOwner);
    EXPECT_EQ(tableOwner.shutdowns.load(), 1);
}

TEST(FastHandlerContract, NeverInitialisedHandlersReportAtOnce) {
    TimerOwner timerOwner;
    FastTimerHandler timer;
    timer.Shutdown(&timerOwner);
    EXPECT_EQ(timerOwner.shutdowns.load(), 1);
    FastSessionThreadBase none;
    EXPECT_EQ(LogicError([&] { timer.Initialize(none, &timerOwner); }), "This class must not be used as a phoenix");

    // The default OnShutdownComplete signals the owner's event.
    class Waiting : public FastDataHandlerCallback {};
    Waiting waiting;
    FastDataHandler data;
    EXPECT_FALSE(waiting.WaitForShutdownComplete(0));
    data.Shutdown(&waiting);
    EXPECT_TRUE(waiting.WaitForShutdownComplete(0));

    DataOwner owner;
    FastDataHandler bad;
    EXPECT_EQ(LogicError([&] { bad.Initialize(none, &owner, static_cast<FastDataHandler::OnDataType>(3)); }),
              "FastHandlerBaseCreateImplAtInit::Initialize must be called with a non-null implementation");
    bad.Shutdown(&owner);
    EXPECT_EQ(owner.shutdowns.load(), 1);
}

TEST(FastSessionContract, ServiceTextsAndAnUninitialisedSession) {
    struct Case {
        const char* text;
        uint16_t service;
    } cases[] = {{"-12", static_cast<uint16_t>(-12)}, {"7x", 7}, {"", 0}, {"x", 0}, {"65537", 1}, {"100", 100}};
    for (const Case& c : cases) EXPECT_EQ(FastSessionThreadBase::ParseService(c.text), c.service) << c.text;

    FastSessionThreadBase none;
    EXPECT_FALSE(none.IsInitialized());
    EXPECT_EQ(none.GetService(), 0);
    EXPECT_EQ(none.GetReceiver(), nullptr);
    EXPECT_EQ(LogicError([&] { none.StartSessionThread("x"); }), "StartSessionThread must not be called after Shutdown");
    EXPECT_EQ(LogicError([&] { none.Shutdown(); }), "Shutdown must not be called more than once");
}

TEST(FastSessionContract, NothingWithoutTheMessagingFacade) {
    ASSERT_FALSE(detail::DOVmFiniHelper::IsApiActive());
    EXPECT_EQ(TextOf<std::runtime_error>([] { FastSessionThreadBase session("", "5"); }),
              "Unable to Initialize Session for FastSessionThreadBase");
    FastSender sender;
    EXPECT_EQ(TextOf<std::runtime_error>([&] { sender.CreateSender("A.B", 0, 1, false, 0); }),
              "FastSender::CreateSender failed to initialize QZM");
    EXPECT_EQ(LogicError([&] { sender.CreateSender("", 0, 1, false, 0); }),
              "empty subject passed to FastSender creation function");
    EXPECT_EQ(LogicError([&] { sender.CreateSender(nullptr, 0, 1, false, 0); }),
              "empty subject passed to FastSender creation function");
    EXPECT_FALSE(sender.CreateSender(FastSessionThreadBase(), "A.B"));
    EXPECT_FALSE(sender.IsCreated());
    EXPECT_EQ(sender.GetSubject(), nullptr);
    auto reply = std::make_shared<qzm::message::cSubject>("A.REPLY", 0, 1);
    EXPECT_FALSE(sender.Send(qz_datatable_ns::StringPart(), reply));
}

TEST(FastSenderContract, UsableReplySubjects) {
    qzm::message::cSubject none;
    qzm::message::cSubject text("A.B", 0, 1);
    qzm::message::cSubject inbox("_IX.1", 0, 1);
    qzm::message::cSubject emptyAddress;
    emptyAddress.SetAddressInbox(0, 0);
    qzm::message::cSubject address;
    address.SetAddressInbox(0x0100007F, 0x1234);
    EXPECT_FALSE(IsUsableSubject(none));
    EXPECT_TRUE(IsUsableSubject(text));
    EXPECT_TRUE(IsUsableSubject(inbox));
    EXPECT_FALSE(IsUsableSubject(emptyAddress));
    EXPECT_TRUE(IsUsableSubject(address));
    EXPECT_FALSE(IsUsableSubject(SharedSubject()));
}

TEST(DataTableHandlerContract, SendingWithoutASession) {
    qz_datatable_ns::DataTableHandler handler;
    qz_datatable_ns::DataTableMsg message;
    LogCapture::Core().Clear();
    LogCapture::App().Clear();
    EXPECT_EQ(TextOf<qz_datatable_ns::DatatableException>([&] { handler.Send("A.B", message); }),
              "DataTableMsg.m_sMessageName is blank");
    EXPECT_EQ(LogCapture::Core().Texts(10003905), std::vector<std::string>{"DataTableMsg.m_sMessageName is blank"});
    EXPECT_EQ(message.FindTable("DATATABLE_VERSION"), nullptr);

    // No sender can be had: logged, and Send still answers true.
    message.m_messageName = "m";
    EXPECT_TRUE(handler.Send("A.B", message));
    EXPECT_EQ(LogCapture::App().Texts(10003909), std::vector<std::string>{"Failed to create sender for A.B"});
    // The message keeps exactly one version table, replaced at each Send.
    EXPECT_TRUE(handler.Send("A.B", message));
    EXPECT_EQ(message.m_tables.size(), 1u);
    EXPECT_EQ(message.FindTable("DATATABLE_VERSION")->GetInt(0, "DATATABLE_VERSION"), 4);
}

TEST(FastFormScrambling, UnscrambledOnceFromTheHeaderOn) {
    // Tag with the scrambled mark, class code 7, version 8.0, then the body.
    const std::string body = "0102030405060708090A0B0C0D0E0F1011";
    std::string clear = Hex("44 4F 56 01 07 00 08 00 " + body);
    std::string scrambled = Hex("44 4F 56 03 07 00 08 00");
    for (size_t i = 8; i < clear.size(); ++i) scrambled += static_cast<char>(clear[i] ^ kFastFormScrambleByte);

    FastStreamBuffer buffer(0, true);
    buffer.Write(scrambled.data(), static_cast<uint32_t>(scrambled.size()));
    EXPECT_TRUE(detail::UnscrambleFastBody(buffer));
    EXPECT_EQ(ToHex(buffer.ToString()), ToHex(clear));
    // The mark is gone: a second pass changes nothing.
    EXPECT_FALSE(detail::UnscrambleFastBody(buffer));
    EXPECT_EQ(ToHex(buffer.ToString()), ToHex(clear));

    // Exactly 8 bytes: never changed, marked or not.
    const std::string header = Hex("44 4F 56 03 07 00 08 00");
    FastStreamBuffer eight(0, true);
    eight.Write(header.data(), 8);
    EXPECT_FALSE(detail::UnscrambleFastBody(eight));
    EXPECT_EQ(eight.ToString(), header);

    // Long bodies, from a read position that is not 0, give the byte-by-byte result.
    for (const size_t length : {9u, 15u, 127u, 128u, 300u}) {
        std::string message = "xx" + Hex("44 4F 56 01 07 00 08 00");
        for (size_t i = 0; i < length; ++i) message += static_cast<char>(i * 7);
        FastStreamBuffer b(0, true);
        b.Write(message.data(), static_cast<uint32_t>(message.size()));
        b.SetReadPos(2);
        detail::ScrambleFastBody(b);
        const std::string done = b.ToString();
        EXPECT_EQ(done[5] & kFastFormScrambledFlag, kFastFormScrambledFlag);
        for (size_t i = 10; i < message.size(); ++i)
            ASSERT_EQ(static_cast<uint8_t>(done[i]), static_cast<uint8_t>(message[i] ^ kFastFormScrambleByte)) << i;
        EXPECT_TRUE(detail::UnscrambleFastBody(b));
        EXPECT_EQ(b.ToString(), message) << length;
    }
}
