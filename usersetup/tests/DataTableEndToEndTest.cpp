// Data-table messages between two processes through the stand-in daemon: the peer program sends,
// this process receives with a data-table handler or a data handler of its own.
#include <gtest/gtest.h>

#include <malloc.h>

#include <fstream>
#include <mutex>

#include "usersetup/tests/UsersetupTestSupport.h"

#if defined(__SANITIZE_ADDRESS__)
// Of the address sanitizer's runtime.
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

using namespace qz_datatable_ns;
using qz_stream_ns::FastDataHandler;
using qz_stream_ns::FastDataHandlerCallback;
using qz_stream_ns::FastSender;
using qz_stream_ns::FastSessionThreadBase;
using qz_stream_ns::SharedSubject;
using usersetup_test::CellOf;
using usersetup_test::FastSessionTest;
using usersetup_test::LogCapture;
using usersetup_test::Peer;
using usersetup_test::RecordingTableOwner;
using usersetup_test::ToHex;
using usersetup_test::WaitUntil;

namespace {

// Keeps the StringParts that arrive on a subject, as they are.
class PartCounter : public FastDataHandlerCallback, public usersetup_test::Collected<StringPart> {
public:
    void OnData(FastDataHandler&, uint16_t code, qz_stream_ns::StreamContext& reader, const SharedSubject&,
                FastSessionThreadBase&, FastSender&) override {
        if (code != StringPart_cc) return;
        StringPart part;
        part.Stream(reader, qz_stream_ns::kStreamRead);
        Add(part);
    }
};

// What an owner of a data handler hears of fast-form and raw messages, and of its own failures.
class FormOwner : public FastDataHandlerCallback, public usersetup_test::Collected<std::string> {
public:
    void OnFastData(FastDataHandler&, uint16_t code, qz_stream_ns::FasterStreamContext& reader, const SharedSubject&,
                    FastSessionThreadBase&, FastSender&) override {
        int32_t value = 0;
        reader.ReadValue(value);
        Add("fast " + std::to_string(code) + " " + std::to_string(value));
    }
    void OnData(FastDataHandler&, uint16_t code, qz_stream_ns::StreamContext&, const SharedSubject&,
                FastSessionThreadBase&, FastSender&) override {
        throw std::runtime_error("cannot take class " + std::to_string(code));
    }
    void OnException(FastDataHandler&, uint16_t code, const SharedSubject&, FastSessionThreadBase&, FastSender&,
                     const std::exception& error) override {
        Add("exception " + std::to_string(code) + " " + error.what());
    }
    void OnRawData(FastDataHandler&, qz_stream_ns::FastStreamBuffer& message, const SharedSubject&,
                   FastSessionThreadBase&, FastSender&) override {
        Add("raw " + std::to_string(message.ReadPos()) + " " + ToHex(message.ToString()));
    }
};

// The heap this process holds: what the allocator has handed out and not got back (without
// what the address sanitizer keeps in quarantine).
size_t HeapInUse() {
#if defined(__SANITIZE_ADDRESS__)
    return __sanitizer_get_current_allocated_bytes();
#else
    const struct mallinfo2 info = ::mallinfo2();
    return info.uordblks + info.hblkhd;
#endif
}

class DataTableEndToEndTest : public FastSessionTest {
protected:
    void TearDown() override {
        if (m_handler) {
            m_handler->Shutdown(&m_owner);
            EXPECT_TRUE(m_owner.WaitForShutdownComplete(5000));
            m_handler.reset();
        }
        FastSessionTest::TearDown();
    }
    // This process's data-table handler on its inbox and the notification subject.
    DataTableHandler& Handler(const DataTableHandler::Options& options = DataTableHandler::Options()) {
        m_handler = std::make_unique<DataTableHandler>(options);
        EXPECT_TRUE(m_handler->Initialize(Session(), &m_owner, FastDataHandler::OnDataType::NonQueueable));
        return *m_handler;
    }
    std::string Go(const std::string& name) const { return m_env.Dir() + "/" + name; }
    void Touch(const std::string& name) const { std::ofstream(Go(name)) << "go"; }

    RecordingTableOwner m_owner;
    std::unique_ptr<DataTableHandler> m_handler;
};

}  // namespace

TEST_F(DataTableEndToEndTest, TextsOf31000CharactersGoAsOnePartAndOneMoreAsTwo) {
    PartCounter counter;
    FastDataHandler parts;
    const std::string subject = OwnSubject("parts");
    ASSERT_TRUE(parts.Initialize(Session(), &counter, FastDataHandler::OnDataType::NonQueueable, subject.c_str()));
    Peer peer(m_env, Port(), {"send:" + subject + ":one:31000", "send:" + subject + ":two:31001"});
    ASSERT_TRUE(peer.WaitDone(2));
    const std::vector<StringPart> got = counter.Wait(3);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].m_messageName, "one");
    EXPECT_EQ(got[0].m_thisPart, 1);
    EXPECT_EQ(got[0].m_totalParts, 1);
    EXPECT_EQ(got[0].m_string.size(), 31000u);
    EXPECT_EQ(got[0].m_string.back(), '\0');
    EXPECT_EQ(got[1].m_messageName, "two");
    EXPECT_EQ(got[1].m_thisPart, 1);
    EXPECT_EQ(got[1].m_totalParts, 2);
    EXPECT_EQ(got[1].m_string.size(), 31000u);
    EXPECT_EQ(got[2].m_thisPart, 2);
    EXPECT_EQ(got[2].m_string, std::string(1, '\0'));
    // Every part carries the peer's inbox as its reply address and its identity.
    EXPECT_EQ(got[2].m_processIdOfSender, peer.Pid());
    EXPECT_EQ(got[1].GetPendingKey(), got[2].GetPendingKey());
    parts.Shutdown(&counter);
    EXPECT_TRUE(counter.WaitForShutdownComplete(5000));
}

TEST_F(DataTableEndToEndTest, ReassembledMessagesCarryTheFirstPartsReplyAddress) {
    Handler();
    Peer peer(m_env, Port(), {"send:DODOD.UZ70.NOTIFICATION:big:70000", "send:DODOD.UZ70.NOTIFICATION:small:100"});
    const std::string inbox = peer.Inbox();
    ASSERT_FALSE(inbox.empty());
    ASSERT_TRUE(m_owner.WaitCount(2));
    std::vector<DataTableMsg> messages = m_owner.Messages();
    EXPECT_EQ(messages[0].m_messageName, "big");
    EXPECT_EQ(CellOf(messages[0]), std::string(70000 - 47, 's'));
    EXPECT_EQ(messages[0].m_inboxOfSender, inbox);
    EXPECT_EQ(messages[0].m_smallPayload, "");
    EXPECT_EQ(messages[0].m_userData, "from " + std::to_string(peer.Pid()));
    EXPECT_EQ(messages[0].FindTable("DATATABLE_VERSION")->GetInt(0, "DATATABLE_VERSION"), 4);
    EXPECT_EQ(messages[1].m_messageName, "small");
    EXPECT_EQ(CellOf(messages[1]), std::string(100 - 47, 's'));
    EXPECT_EQ(messages[1].m_inboxOfSender, inbox);
    EXPECT_TRUE(LogCapture::Core().Texts(10003906).empty());
}

TEST_F(DataTableEndToEndTest, ALostPartLeavesItsMessagePendingAndTheNextMessageSaysSo) {
    Handler();
    const std::string n = "DODOD.UZ70.NOTIFICATION";
    Peer peer(m_env, Port(), {"parts:" + n + ":lost:11:3:1,3:l", "parts:" + n + ":next:12:1:1:n"});
    ASSERT_TRUE(peer.WaitDone(2));
    ASSERT_TRUE(m_owner.WaitCount(1));
    EXPECT_EQ(m_owner.Messages()[0].m_messageName, "next");
    EXPECT_TRUE(LogCapture::Core().WaitFor(10003902, "DataTableMsgCallback::OnData -  unexpected sequence,part:3,tot parts:3,type:lost"));
    EXPECT_TRUE(LogCapture::Core().WaitFor(10003906, "Map of pending messages still has 1 entries. If you see this message"));
    EXPECT_EQ(LogCapture::App().Texts(10003903), std::vector<std::string>{"Pending message: lost"});
}

TEST_F(DataTableEndToEndTest, TwoSendersWithTheSameMessageIdAreKeptApart) {
    Handler();
    const std::string n = "DODOD.UZ70.NOTIFICATION";
    Peer a(m_env, Port(), {"parts:" + n + ":twin:7:2:1:a", "wait:" + Go("a"), "parts:" + n + ":twin:7:2:2:a"}, "a");
    Peer b(m_env, Port(), {"parts:" + n + ":twin:7:2:1:b", "wait:" + Go("b"), "parts:" + n + ":twin:7:2:2:b"}, "b");
    // Both first parts are in before either second part.
    ASSERT_TRUE(a.WaitDone(1));
    ASSERT_TRUE(b.WaitDone(1));
    Touch("b");
    ASSERT_TRUE(b.WaitDone(3));
    Touch("a");
    ASSERT_TRUE(m_owner.WaitCount(2));
    std::vector<DataTableMsg> messages = m_owner.Messages();
    EXPECT_EQ(CellOf(messages[0]), std::string(193, 'b'));
    EXPECT_EQ(messages[0].m_processIdOfSender, b.Pid());
    EXPECT_EQ(messages[1].m_sendersMessageId, 7u);
    EXPECT_EQ(CellOf(messages[1]), std::string(193, 'a'));
    EXPECT_EQ(messages[1].m_processIdOfSender, a.Pid());
    EXPECT_EQ(messages[1].m_inboxOfSender, a.Inbox());
    EXPECT_TRUE(LogCapture::Core().Texts(10003902).empty());
}

TEST_F(DataTableEndToEndTest, UnexpectedClassesRawBytesAndScrambledFastForms) {
    Handler();
    FormOwner forms;
    FastDataHandler formHandler;
    const std::string subject = OwnSubject("forms");
    ASSERT_TRUE(formHandler.Initialize(Session(), &forms, FastDataHandler::OnDataType::NonQueueable, subject.c_str()));
    // A fast-form value 0x11223344 of class 7, its body scrambled with the scramble byte 0xA5.
    Peer peer(m_env, Port(),
              {"code7:DODOD.UZ70.NOTIFICATION", "raw:DODOD.UZ70.NOTIFICATION:444F56010700",
               "raw:" + subject + ":444F5603070008" + "00E19687B4", "raw:" + subject + ":444F56010700",
               "code7:" + subject});
    ASSERT_TRUE(peer.WaitDone(5));
    EXPECT_TRUE(LogCapture::App().WaitFor(10003904, "DataTableMsgCallback::OnData -  received unexpected classcode 7"));
    EXPECT_TRUE(LogCapture::App().WaitFor(10003907, "Unhandled DataTableHandler functionality with raw incoming messages."));
    // The handler's logic_error for raw data did not end this process's reader thread.
    const std::vector<std::string> heard = forms.Wait(3);
    EXPECT_EQ(heard, (std::vector<std::string>{"fast 7 " + std::to_string(0x11223344), "raw 0 44 4F 56 01 07 00",
                                               "exception 7 cannot take class 7"}));
    EXPECT_TRUE(LogCapture::Core().Has(0, "Unable to read protocol version"));
    EXPECT_TRUE(LogCapture::Core().Has(0, "FastDataHandler: message dropped: Unhandled functionality"));
    formHandler.Shutdown(&forms);
    EXPECT_TRUE(forms.WaitForShutdownComplete(5000));
}

TEST_F(DataTableEndToEndTest, AnOwnersExceptionIsLoggedOnceAndTheMessageDropped) {
    class Refusing : public RecordingTableOwner {
    public:
        void OnDataTableMsg(DataTableMsg& message) override {
            if (message.m_messageName == "bad") throw std::runtime_error("refused");
            RecordingTableOwner::OnDataTableMsg(message);
        }
    };
    Refusing owner;
    DataTableHandler handler;
    ASSERT_TRUE(handler.Initialize(Session(), &owner, FastDataHandler::OnDataType::Queueable));
    Peer peer(m_env, Port(), {"send:DODOD.UZ70.NOTIFICATION:bad:100", "send:DODOD.UZ70.NOTIFICATION:good:100"});
    ASSERT_TRUE(owner.WaitCount(1));
    EXPECT_EQ(owner.Messages()[0].m_messageName, "good");
    const std::vector<std::string> lines = LogCapture::App().Texts(10102222);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0],
              "FastDataHandler(Catch All Exceptions) OnData callback threw an exception! DovCode: 4225; "
              "IncommingSubject: 'DODOD.UZ70.NOTIFICATION'; OutgoingSubject: '" +
                  peer.Inbox() + "'; Exception: 'refused'; ActionBeingTaken: 'Ignoring Message'");
    handler.Shutdown(&owner);
    EXPECT_TRUE(owner.WaitForShutdownComplete(5000));
}

TEST_F(DataTableEndToEndTest, PendingMessagesAreBoundedAndTimedOut) {
    std::atomic<int64_t> now{1000};
    DataTableHandler::Options options;
    options.maxCharacters = 200000;
    options.clock = [&] { return now.load(); };
    Handler(options);
    const std::string n = "DODOD.UZ70.NOTIFICATION";
    Peer peer(m_env, Port(),
              {// A message of more parts than allowed.
               "flood:" + n + ":1:2:1000",
               // One whose text grows past 200000 characters at its seventh part.
               "flood:" + n + ":1:8:100",
               // A message that will wait too long for its second part.
               "parts:" + n + ":slow:99:3:1:s",
               // More messages at once than may be pending: beside the slow one, the 16th is turned away.
               "flood:" + n + ":17:1:50", "wait:" + Go("slow"), "parts:" + n + ":slow:99:3:2:s"});
    ASSERT_TRUE(peer.WaitDone(4));
    EXPECT_TRUE(LogCapture::Core().WaitFor(10003908, "message of 1000 parts, dropped,part:1,tot parts:1000"));
    EXPECT_TRUE(LogCapture::Core().WaitFor(10003908, "message of more than 200000 characters, dropped,part:7,tot parts:100"));
    EXPECT_TRUE(LogCapture::Core().WaitFor(10003902, "unexpected sequence,part:8,tot parts:100"));
    // The last message of the flood has been handled once its refusal is logged.
    ASSERT_TRUE(LogCapture::Core().WaitFor(10003908, "16 messages pending, dropped,part:1,tot parts:50"));
    now += 30000;
    Touch("slow");
    ASSERT_TRUE(peer.WaitDone(6));
    EXPECT_TRUE(LogCapture::Core().WaitFor(10003908, "unfinished after 30000 ms, dropped,part:1,tot parts:50"));
    EXPECT_TRUE(LogCapture::Core().WaitFor(10003908, "unfinished after 30000 ms, dropped,part:1,tot parts:3,type:slow"));
    EXPECT_TRUE(LogCapture::Core().WaitFor(10003902, "unexpected sequence,part:2,tot parts:3,type:slow"));
}

TEST_F(DataTableEndToEndTest, APeerThatNeverCompletesItsMessagesCannotGrowMemory) {
    DataTableHandler::Options options;
    options.maxCharacters = 1u << 20;
    Handler(options);
    const std::string n = "DODOD.UZ70.NOTIFICATION";
    // Messages of 100 parts of 31000 characters of which 40 are sent: each is cut off at its
    // 34th part, past 1 MiB, and the rest of its parts are out of sequence.
    Peer warm(m_env, Port(), {"flood:" + n + ":4:40:100"}, "warm");
    ASSERT_TRUE(warm.WaitDone(1, 60000));
    ASSERT_TRUE(WaitUntil([] { return LogCapture::Core().Texts(10003908).size() == 4; }, 30000));
    const size_t before = HeapInUse();
    // 40 more such messages: 50 MB of text that never completes.
    Peer flood(m_env, Port(), {"flood:" + n + ":40:40:100"}, "flood");
    ASSERT_TRUE(flood.WaitDone(1, 120000));
    ASSERT_TRUE(WaitUntil([] { return LogCapture::Core().Texts(10003908).size() == 44; }, 30000))
        << LogCapture::Core().Texts(10003908).size();
    const size_t after = HeapInUse();
    EXPECT_LT(after, before + (16u << 20)) << "before " << before << " after " << after;
    EXPECT_TRUE(LogCapture::Core().Has(10003908, "message of more than 1048576 characters, dropped,part:34,tot parts:100"));
}
