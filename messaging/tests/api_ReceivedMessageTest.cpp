// Reading the subject, reply address and payload of a received data message.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "api_TestRecord.h"
#include "messaging/api/ReceivedMessage.h"
#include "messaging/message/MessageHeaderWriter.h"
#include "messaging/message/MessageLayout.h"

using namespace qzm::message;
using qz_stream_ns::detail::ReceivedMessage;
using qz_stream_ns::detail::ReceivedObject;

namespace {

constexpr uint32_t kRoom = 2048;

// One buffer laid out as a publisher lays out a message with the payload.
std::vector<uint8_t> Message(cSubject subject, cSubject* reply, const std::string& payload) {
    std::vector<uint8_t> b(kOptionBlockOffset + kRoom, 0);
    InitDataBuffer(b.data(), kRoom);
    sOptionBlock* o = OptionBlockOf(b.data());
    const uint16_t n = CollectorCapacity(b.data(), kRoom);
    o->transportHeaderOffset = TransportHeaderOffset(n);
    o->messageHeaderOffset = MessageHeaderOffset(n);
    MessageHeaderWriter writer(b.data(), kRoom);
    EXPECT_TRUE(writer.Start());
    EXPECT_TRUE(writer.WriteSubject(subject));
    if (reply != nullptr) {
        EXPECT_TRUE(writer.WriteReplySubject(*reply));
    }
    EXPECT_TRUE(writer.WriteLength(0));
    o->currentLength = o->payloadOffset;
    std::memcpy(OptionBytes(b.data()) + o->currentLength, payload.data(), payload.size());
    o->currentLength += static_cast<uint32_t>(payload.size());
    MessageHeaderWriter rewrite(b.data(), kRoom);
    EXPECT_TRUE(rewrite.Start());
    EXPECT_TRUE(rewrite.WriteLength(static_cast<uint32_t>(payload.size())));
    return b;
}

TEST(ReceivedMessage, SubjectReplyAndRecordOfAMessage) {
    api_testing::ApiRecord sent;
    sent.number = 42;
    sent.text = "limit";
    cSubject reply("_LOCAL.REPLY.HERE", 7500);
    auto bytes = Message(cSubject("_LOCAL.DODOD.Client2Palvoren", 7500), &reply, api_testing::Written(sent));
    ReceivedMessage message;
    ASSERT_TRUE(message.Read(nullptr, bytes.data(), kRoom));
    EXPECT_STREQ(message.Subject().GetText(), "_LOCAL.DODOD.Client2Palvoren");
    EXPECT_EQ(message.Subject().GetServiceNumber(), 7500);
    EXPECT_STREQ(message.Reply().GetText(), "_LOCAL.REPLY.HERE");
    ReceivedObject object;
    ASSERT_TRUE(object.Build(message));
    auto* got = dynamic_cast<api_testing::ApiRecord*>(object.Get());
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(got->number, 42);
    EXPECT_EQ(got->text, "limit");
}

TEST(ReceivedMessage, NoReplyAddressLeavesTheReplyEmpty) {
    auto bytes = Message(cSubject("A.B", 1), nullptr, "VI");
    ReceivedMessage message;
    // A reply of an earlier message does not stay.
    cSubject reply("X.Y", 1);
    auto earlier = Message(cSubject("A.B", 1), &reply, "x");
    ASSERT_TRUE(message.Read(nullptr, earlier.data(), kRoom));
    ASSERT_TRUE(message.Read(nullptr, bytes.data(), kRoom));
    EXPECT_TRUE(message.Reply().IsEmpty());
    ReceivedObject object;
    ASSERT_TRUE(object.Build(message));
    EXPECT_EQ(dynamic_cast<qz_stream_ns::DOVmOpaque*>(object.Get())->Payload(), "VI");
}

TEST(ReceivedMessage, AMessageWhoseOffsetsDoNotFitIsRefused) {
    auto bytes = Message(cSubject("A.B", 1), nullptr, "payload");
    OptionBlockOf(bytes.data())->subjectOffset = kRoom + 100;
    ReceivedMessage message;
    EXPECT_FALSE(message.Read(nullptr, bytes.data(), kRoom));
}

// One reader reads message after message (as a delivery thread does): each reads as a fresh
// reader reads it, whether its subject is the one before or differs in its text, its length,
// its service or its kind.
TEST(ReceivedMessage, MessagesReadOneAfterTheOtherReadAsEachAlone) {
    cSubject inbox;
    inbox.SetAddressInbox(0x0100007F, 0x01003412);
    inbox.SetServiceNumber(2);
    cSubject reply("R.S", 1);
    struct Case {
        cSubject subject;
        cSubject* reply;
    } cases[] = {{cSubject("A.B", 1), nullptr},   {cSubject("A.B", 1), nullptr}, {cSubject("A.B", 2), nullptr},
                 {cSubject("A.BC", 2), &reply},   {cSubject("A.B", 2), nullptr}, {inbox, nullptr},
                 {cSubject("_IB.X", 2), nullptr}, {cSubject("A.B", 1), &reply},  {cSubject("A.B", 1), nullptr}};
    ReceivedMessage reader;
    int i = 0;
    for (Case& c : cases) {
        SCOPED_TRACE(i++);
        auto bytes = Message(c.subject, c.reply, "payload");
        ReceivedMessage fresh;
        ASSERT_TRUE(fresh.Read(nullptr, bytes.data(), kRoom));
        ASSERT_TRUE(reader.Read(nullptr, bytes.data(), kRoom));
        for (auto [got, want] : {std::pair{&reader.Subject(), &fresh.Subject()}, std::pair{&reader.Reply(), &fresh.Reply()}}) {
            EXPECT_EQ(got->GetKind(), want->GetKind());
            EXPECT_EQ(got->GetServiceNumber(), want->GetServiceNumber());
            EXPECT_EQ(got->IsEmpty(), want->IsEmpty());
            EXPECT_STREQ(got->StoredText(), want->StoredText());
            EXPECT_EQ(got->GetAddress(), want->GetAddress());
            EXPECT_EQ(got->GetPortWord(), want->GetPortWord());
        }
    }
    // A message whose subject no longer fits is refused, whatever was read before.
    auto broken = Message(cSubject("A.B", 1), nullptr, "payload");
    OptionBlockOf(broken.data())->subjectOffset = kRoom + 100;
    EXPECT_FALSE(reader.Read(nullptr, broken.data(), kRoom));
}

}  // namespace
