// The fast layer on a running daemon within one process: the session's reader thread, the
// sender, the decoding of received messages, timers and the shutdown of the handlers.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "messaging/client/DOVmFiniHelper.h"
#include "usersetup/FastAdvisoryHandler.h"
#include "usersetup/FastDataHandler.h"
#include "usersetup/FastTimerHandler.h"
#include "usersetup/tests/RawPublish.h"
#include "usersetup/tests/TableTexts.h"
#include "usersetup/tests/UsersetupTestSupport.h"

using namespace qz_stream_ns;
using qz_datatable_ns::StringPart;
using usersetup_test::FastSessionTest;
using usersetup_test::Hex;
using usersetup_test::LogCapture;
using usersetup_test::LogicError;
using usersetup_test::PublishRaw;
using usersetup_test::ToHex;
using usersetup_test::WaitUntil;

namespace {

// What an owner heard of one message.
struct Heard {
    char kind;  // 'F' fast, 'D' standard, 'R' raw, 'E' exception
    uint16_t code = 0;
    std::string detail;  // the part's text, the fast value, the raw bytes, the exception's text
    uint32_t readPos = 0;
    bool replyCreated = false;
    std::thread::id thread;
};

class Recorder : public FastDataHandlerCallback, public usersetup_test::Collected<Heard> {
public:
    void OnFastData(FastDataHandler&, uint16_t code, FasterStreamContext& reader, const SharedSubject&,
                    FastSessionThreadBase&, FastSender& reply) override {
        int32_t value = 0;
        reader.ReadValue(value);
        Add({'F', code, std::to_string(value), 0, reply.IsCreated(), std::this_thread::get_id()});
    }
    void OnData(FastDataHandler&, uint16_t code, StreamContext& reader, const SharedSubject&, FastSessionThreadBase&,
                FastSender& reply) override {
        if (code == qz_datatable_ns::StringPart_cc) {
            StringPart part;
            part.Stream(reader, kStreamRead);
            if (part.m_string == "throw") throw std::runtime_error("owner failed");
            if (part.m_string == "reply") {
                StringPart answer;
                answer.m_string = "answer";
                reply.Send(answer, reply.GetSubject());
            }
            Add({'D', code, part.m_string, 0, reply.IsCreated(), std::this_thread::get_id()});
            return;
        }
        Add({'D', code, "", 0, reply.IsCreated(), std::this_thread::get_id()});
    }
    void OnException(FastDataHandler&, uint16_t code, const SharedSubject&, FastSessionThreadBase&, FastSender& reply,
                     const std::exception& error) override {
        Add({'E', code, error.what(), 0, reply.IsCreated(), std::this_thread::get_id()});
    }
    void OnRawData(FastDataHandler&, FastStreamBuffer& message, const SharedSubject&, FastSessionThreadBase&,
                   FastSender& reply) override {
        Add({'R', 0, ToHex(message.ToString()), message.ReadPos(), reply.IsCreated(), std::this_thread::get_id()});
        if (throwOnRaw) throw std::logic_error("raw refused");
    }

    std::atomic<bool> throwOnRaw{false};
};

StringPart PartWith(const std::string& text) {
    StringPart p;
    p.m_string = text;
    return p;
}

}  // namespace

TEST_F(FastSessionTest, TheSessionAndItsReaderThread) {
    EXPECT_TRUE(Session().IsInitialized());
    EXPECT_NE(Session().GetReceiver(), nullptr);
    EXPECT_EQ(LogicError([&] { Session().StartSessionThread("again"); }),
              "StartSessionThread must not be called more than once");
    FastSessionThreadBase copy = Session();
    EXPECT_EQ(copy.GetReceiver(), Session().GetReceiver());
    {
        // Every copy and every moved-to session holds one reference of the facade; a moved-from
        // one holds none.
        using qz_stream_ns::detail::DOVmFiniHelper;
        const int32_t uses = DOVmFiniHelper::UseCount();
        FastSessionThreadBase assigned;
        assigned = copy;
        EXPECT_EQ(DOVmFiniHelper::UseCount(), uses + 1);
        FastSessionThreadBase moved(std::move(assigned));
        EXPECT_EQ(DOVmFiniHelper::UseCount(), uses + 1);
        FastSessionThreadBase movedAgain;
        movedAgain = std::move(moved);
        EXPECT_EQ(DOVmFiniHelper::UseCount(), uses + 1);
        EXPECT_EQ(movedAgain.GetReceiver(), Session().GetReceiver());
        EXPECT_FALSE(moved.IsInitialized());
        movedAgain = copy;
        EXPECT_EQ(DOVmFiniHelper::UseCount(), uses + 1);
    }
    FastSessionThreadBase negative("", "-12");
    EXPECT_EQ(static_cast<int16_t>(negative.GetService()), -12);
    Session().Shutdown();
    EXPECT_FALSE(Session().IsInitialized());
    EXPECT_EQ(LogicError([&] { Session().StartSessionThread("again"); }),
              "StartSessionThread must not be called after Shutdown");
    EXPECT_EQ(LogicError([&] { Session().Shutdown(); }), "Shutdown must not be called more than once");
    // The copy still holds the stopped receiver.
    EXPECT_TRUE(copy.IsInitialized());
}

TEST_F(FastSessionTest, RecordsRepliesAndTheInbox) {
    Recorder inboxOwner, subjectOwner;
    FastDataHandler inbox, onSubject;
    const std::string subject = OwnSubject("records");
    ASSERT_TRUE(inbox.Initialize(Session(), &inboxOwner, FastDataHandler::OnDataType::NonQueueable));
    ASSERT_TRUE(onSubject.Initialize(Session(), &subjectOwner, FastDataHandler::OnDataType::NonQueueable,
                                     subject.c_str()));
    const SharedSubject inboxSubject = inbox.GetSubject();
    ASSERT_TRUE(IsUsableSubject(inboxSubject));
    EXPECT_EQ(inboxSubject->GetKind(), qzm::message::cSubject::kAddressInbox);
    EXPECT_EQ(std::string(onSubject.GetSubject()->GetText()), subject);

    FastSender sender;
    ASSERT_TRUE(sender.CreateSender(Session(), subject.c_str()));
    EXPECT_EQ(std::string(sender.GetSubject()->GetText()), subject);
    EXPECT_EQ(LogicError([&] { sender.CreateSender(Session(), subject.c_str()); }),
              "call to FastSender::CreateSender on an initialized FastSender");
    // No usable reply address: nothing is sent.
    EXPECT_FALSE(sender.Send(PartWith("none"), SharedSubject()));
    EXPECT_FALSE(sender.Send(PartWith("none"), std::make_shared<qzm::message::cSubject>()));
    ASSERT_TRUE(sender.Send(PartWith("reply"), inboxSubject));
    ASSERT_TRUE(sender.Send(PartWith("plain"), inboxSubject));

    const std::vector<Heard> heard = subjectOwner.Wait(2);
    ASSERT_EQ(heard.size(), 2u);
    EXPECT_EQ(heard[0].kind, 'D');
    EXPECT_EQ(heard[0].code, qz_datatable_ns::StringPart_cc);
    EXPECT_EQ(heard[0].detail, "reply");
    EXPECT_TRUE(heard[0].replyCreated);
    EXPECT_NE(heard[0].thread, std::this_thread::get_id());
    EXPECT_EQ(heard[1].detail, "plain");
    // The owner answered on the reply sender, with the reply address itself as the answer's.
    const std::vector<Heard> answers = inboxOwner.Wait(1);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].detail, "answer");
    EXPECT_TRUE(answers[0].replyCreated);

    onSubject.Shutdown(&subjectOwner);
    inbox.Shutdown(&inboxOwner);
    EXPECT_TRUE(subjectOwner.WaitForShutdownComplete(5000));
    EXPECT_TRUE(inboxOwner.WaitForShutdownComplete(5000));
    EXPECT_EQ(onSubject.GetSubject(), nullptr);
}

TEST_F(FastSessionTest, DecodingByTheVersionBytes) {
    Recorder owner;
    FastDataHandler handler;
    const std::string subject = OwnSubject("decode");
    ASSERT_TRUE(handler.Initialize(Session(), &owner, FastDataHandler::OnDataType::NonQueueable, subject.c_str()));
    const qzm::message::cSubject reply("USTEST.REPLY", 0, 1);
    std::string scrambled = Hex("44 4F 56 03 07 00 08 00");
    for (char c : Hex("44 33 22 11")) scrambled += static_cast<char>(c ^ kFastFormScrambleByte);
    struct Case {
        const char* name;
        std::string bytes;
        char kind;
        uint16_t code;
        std::string detail;
    } cases[] = {
        {"fast form", Hex("44 4F 56 01 07 00 08 00 44 33 22 11"), 'F', 7, std::to_string(0x11223344)},
        {"fast form, scrambled", scrambled, 'F', 7, std::to_string(0x11223344)},
        {"fast form 8.1 is not the fast form", Hex("44 4F 56 01 07 00 08 01 00"), 'R', 0,
         "44 4F 56 01 07 00 08 01 00"},
        {"standard form 7.1", Hex("44 4F 56 01 81 10 85 3D 00"), 'R', 0, "44 4F 56 01 81 10 85 3D 00"},
        {"no tag", "hello, world", 'R', 0, ToHex("hello, world")},
        {"six bytes", Hex("44 4F 56 01 07 00"), 'R', 0, "44 4F 56 01 07 00"},
        {"a record of class 7", Hex("44 4F 56 01 07 00 85 3C 07 00 00 00"), 'D', 7, ""},
    };
    for (const Case& c : cases) PublishRaw(subject, 0, c.bytes, reply);
    const std::vector<Heard> heard = owner.Wait(std::size(cases));
    ASSERT_EQ(heard.size(), std::size(cases));
    for (size_t i = 0; i < heard.size(); ++i) {
        EXPECT_EQ(heard[i].kind, cases[i].kind) << cases[i].name;
        EXPECT_EQ(heard[i].code, cases[i].code) << cases[i].name;
        EXPECT_EQ(heard[i].detail, cases[i].detail) << cases[i].name;
        EXPECT_EQ(heard[i].readPos, 0u) << cases[i].name;
        EXPECT_TRUE(heard[i].replyCreated) << cases[i].name;
    }
    EXPECT_TRUE(LogCapture::Core().Has(0, "Unable to read protocol version"));
    handler.Shutdown(&owner);
    EXPECT_TRUE(owner.WaitForShutdownComplete(5000));
}

TEST_F(FastSessionTest, WhatAnOwnerThrowsIsReportedOrLoggedAndTheReaderGoesOn) {
    Recorder owner;
    owner.throwOnRaw = true;
    FastDataHandler handler;
    const std::string subject = OwnSubject("throws");
    ASSERT_TRUE(handler.Initialize(Session(), &owner, FastDataHandler::OnDataType::NonQueueable, subject.c_str()));
    FastSender sender;
    ASSERT_TRUE(sender.CreateSender(Session(), subject.c_str()));
    const SharedSubject reply = sender.GetSubject();
    ASSERT_TRUE(sender.Send(PartWith("throw"), reply));
    PublishRaw(subject, 0, "not a record", *reply);
    ASSERT_TRUE(sender.Send(PartWith("after"), reply));
    const std::vector<Heard> heard = owner.Wait(3);
    ASSERT_EQ(heard.size(), 3u);
    EXPECT_EQ(heard[0].kind, 'E');
    EXPECT_EQ(heard[0].code, qz_datatable_ns::StringPart_cc);
    EXPECT_EQ(heard[0].detail, "owner failed");
    EXPECT_EQ(heard[1].kind, 'R');
    EXPECT_EQ(heard[2].kind, 'D');
    EXPECT_EQ(heard[2].detail, "after");
    EXPECT_TRUE(LogCapture::Core().WaitFor(0, "FastDataHandler: message dropped: raw refused"));
    handler.Shutdown(&owner);
    EXPECT_TRUE(owner.WaitForShutdownComplete(5000));
}

TEST_F(FastSessionTest, AQueueableHandlerEndsOnlyAfterItsMovedActions) {
    // Keeps every action it is handed, moved, and counts its own end.
    class Keeper : public Recorder {
    public:
        void ExecuteAction(FastDataHandler&, detail::FastDataHandlerAction& action) override {
            std::lock_guard<std::mutex> guard(m_lock);
            kept.emplace_back(action.Move());
            // The source is empty now: running it does nothing.
            action.Run();
        }
        void OnShutdownComplete(FastDataHandler&) override { ++shutdowns; }
        std::mutex m_lock;
        std::vector<std::unique_ptr<detail::FastDataHandlerAction>> kept;
        std::atomic<int> shutdowns{0};
    };
    Keeper owner;
    FastDataHandler handler;
    const std::string subject = OwnSubject("queued");
    ASSERT_TRUE(handler.Initialize(Session(), &owner, FastDataHandler::OnDataType::Queueable, subject.c_str()));
    FastSender sender;
    ASSERT_TRUE(sender.CreateSender(Session(), subject.c_str()));
    ASSERT_TRUE(sender.Send(PartWith("first"), sender.GetSubject()));
    ASSERT_TRUE(sender.Send(PartWith("second"), sender.GetSubject()));
    ASSERT_TRUE(WaitUntil(
        [&] {
            std::lock_guard<std::mutex> guard(owner.m_lock);
            return owner.kept.size() == 2;
        },
        5000));
    EXPECT_EQ(owner.Count(), 0u);

    handler.Shutdown(&owner);
    // The listener closes, but two actions are alive.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(owner.shutdowns.load(), 0);
    // A moved action runs on the owner's thread.
    owner.kept[0]->Run();
    const std::vector<Heard> heard = owner.Wait(1);
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(heard[0].detail, "first");
    EXPECT_EQ(heard[0].thread, std::this_thread::get_id());
    owner.kept[0].reset();
    EXPECT_EQ(owner.shutdowns.load(), 0);
    owner.kept[1].reset();
    EXPECT_EQ(owner.shutdowns.load(), 1);
    EXPECT_EQ(FastStreamBufferPool::Instance().FreeCount() >= 2, true);
}

TEST_F(FastSessionTest, TimersTickOnTheReaderThreadAndCloseOnce) {
    class Ticks : public FastTimerHandlerCallback {
    public:
        void OnTimer(FastTimerHandler&, FastSessionThreadBase& session) override {
            ++ticks;
            onReader = session.IsInitialized() && std::this_thread::get_id() != test;
        }
        void OnShutdownComplete(FastTimerHandler&) override { ++shutdowns; }
        std::thread::id test = std::this_thread::get_id();
        std::atomic<int> ticks{0};
        std::atomic<int> shutdowns{0};
        std::atomic<bool> onReader{false};
    };
    Ticks owner;
    FastTimerHandler timer;
    ASSERT_TRUE(timer.Initialize(Session(), &owner, 10, true));
    ASSERT_TRUE(WaitUntil([&] { return owner.ticks.load() >= 3; }, 5000));
    EXPECT_TRUE(owner.onReader.load());
    EXPECT_TRUE(timer.Stop());
    EXPECT_FALSE(timer.Start(0, true));
    const int before = owner.ticks.load();
    EXPECT_TRUE(timer.Start(0, false));
    ASSERT_TRUE(WaitUntil([&] { return owner.ticks.load() == before + 1; }, 5000));
    EXPECT_TRUE(timer.Start(10, true));

    timer.Shutdown(&owner);
    ASSERT_TRUE(WaitUntil([&] { return owner.shutdowns.load() == 1; }, 5000));
    const int atClose = owner.ticks.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(owner.shutdowns.load(), 1);
    EXPECT_EQ(owner.ticks.load(), atClose);
    EXPECT_FALSE(timer.Start(10, true));
    EXPECT_FALSE(timer.Stop());
    EXPECT_EQ(LogicError([&] { timer.Shutdown(&owner); }), "Shutdown must not be called more than once");
}

TEST_F(FastSessionTest, AdvisoryHandlerAndATooLargeRecord) {
    class Advisories : public FastAdvisoryHandlerCallback {
    public:
        void OnDaemonDisconnected(FastAdvisoryHandler&) override {}
        void OnDaemonConnected(FastAdvisoryHandler&) override {}
    };
    Advisories advisories;
    FastAdvisoryHandler advisory;
    ASSERT_TRUE(advisory.Initialize(Session(), &advisories));
    advisory.Shutdown(&advisories);
    EXPECT_TRUE(advisories.WaitForShutdownComplete(0));

    const std::string subject = OwnSubject("large");
    FastSender sender;
    ASSERT_TRUE(sender.CreateSender(Session(), subject.c_str()));
    EXPECT_FALSE(sender.Send(PartWith(std::string(40000, 'L')), sender.GetSubject()));
    std::vector<std::string> failures;
    for (const std::string& line : LogCapture::App().Texts(0))
        if (line.rfind("FastSender::Send Failed; sendResult=4 msgSize=", 0) == 0) failures.push_back(line);
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_NE(failures[0].find(" subj=" + subject), std::string::npos) << failures[0];
    // The next message goes again.
    EXPECT_TRUE(sender.Send(PartWith("small"), sender.GetSubject()));
}

TEST_F(FastSessionTest, DataTableHandlerOnItsOwnNotifications) {
    usersetup_test::RecordingTableOwner owner;
    qz_datatable_ns::DataTableHandler handler;
    ASSERT_TRUE(handler.Initialize(Session(), &owner, FastDataHandler::OnDataType::Queueable));
    qz_datatable_ns::DataTableMsg message;
    message.m_messageName = "twice";
    message.m_smallPayload = "stays here";
    ASSERT_TRUE(handler.Send(qz_datatable_ns::kNotificationSubject, message));
    ASSERT_TRUE(handler.Send(qz_datatable_ns::kNotificationSubject, message));
    ASSERT_TRUE(owner.WaitCount(2));
    for (qz_datatable_ns::DataTableMsg& m : owner.Messages()) {
        EXPECT_EQ(m.m_messageName, "twice");
        EXPECT_EQ(m.m_tables.size(), 1u);
        EXPECT_EQ(m.FindTable("DATATABLE_VERSION")->GetInt(0, "DATATABLE_VERSION"), 4);
        EXPECT_EQ(m.m_inboxOfSender, std::string(handler.GetInboxSubject()->GetText()));
        EXPECT_EQ(m.m_smallPayload, "");
        EXPECT_EQ(m.m_sendersMessageId, message.m_sendersMessageId);
    }
    handler.Shutdown(&owner);
    EXPECT_TRUE(owner.WaitForShutdownComplete(5000));
}

TEST_F(FastSessionTest, APauseFollowsEveryFullPart) {
    std::vector<int32_t> pauses;
    qz_datatable_ns::DataTableHandler::Options options;
    options.pause = [&](int32_t ms) { pauses.push_back(ms); };
    usersetup_test::RecordingTableOwner owner;
    qz_datatable_ns::DataTableHandler handler(options);
    ASSERT_TRUE(handler.Initialize(Session(), &owner, FastDataHandler::OnDataType::NonQueueable));
    struct Case {
        size_t chars;
        std::vector<int32_t> pauses;
    } cases[] = {{100, {}}, {31000, {10}}, {31001, {10}}, {62000, {10, 10}}, {62001, {10, 10}}};
    for (const Case& c : cases) {
        pauses.clear();
        qz_datatable_ns::DataTableMsg message;
        message.m_messageName = "sized";
        usersetup_test::FillToTextLength(message, c.chars);
        ASSERT_EQ(message.WriteTablesText().size() + 40, c.chars);
        ASSERT_TRUE(handler.Send(qz_datatable_ns::kNotificationSubject, message));
        EXPECT_EQ(message.WriteTablesText().size(), c.chars);
        EXPECT_EQ(pauses, c.pauses) << c.chars;
    }
    ASSERT_TRUE(owner.WaitCount(std::size(cases)));
    handler.Shutdown(&owner);
    EXPECT_TRUE(owner.WaitForShutdownComplete(5000));
}
