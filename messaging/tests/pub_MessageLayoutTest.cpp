// The bytes of a data message as a publisher lays them out in a pool buffer.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "messaging/message/MessageHeaderWriter.h"
#include "messaging/message/MessageLayout.h"
#include "messaging/util/ThreadUtil.h"

using namespace qzm::message;

namespace {

constexpr uint32_t kRoom = 2048;  // the pool's usable buffer size in these tests

struct Buffer {
    std::vector<uint8_t> bytes = std::vector<uint8_t>(kOptionBlockOffset + kRoom, 0xCC);
    uint8_t* data() { return bytes.data(); }
    uint32_t Word(uint32_t bufferOffset) const {
        uint32_t v;
        std::memcpy(&v, bytes.data() + bufferOffset, 4);
        return v;
    }
    uint8_t Byte(uint32_t bufferOffset) const { return bytes[bufferOffset]; }
};

// What the publisher does before the payload is written: the buffer as a data message, the
// header and transport offsets from the collector, the header with a zero length word.
void Prepare(Buffer& b, cSubject& subject, cSubject* reply, MessageHeaderWriter* writer, bool unrecoverable = false) {
    InitDataBuffer(b.data(), kRoom);
    sOptionBlock* o = OptionBlockOf(b.data());
    const uint16_t n = CollectorCapacity(b.data(), kRoom);
    o->transportHeaderOffset = TransportHeaderOffset(n);
    o->messageHeaderOffset = MessageHeaderOffset(n);
    ASSERT_TRUE(writer->Start());
    ASSERT_TRUE(writer->WriteSubject(subject));
    if (reply != nullptr) {
        ASSERT_TRUE(writer->WriteReplySubject(*reply));
    }
    if (unrecoverable) {
        ASSERT_TRUE(writer->WriteUnrecoverableMark());
    }
    ASSERT_TRUE(writer->WriteLength(0));
    o->currentLength = o->payloadOffset;
}

void AppendPayload(Buffer& b, const std::string& payload) {
    sOptionBlock* o = OptionBlockOf(b.data());
    std::memcpy(OptionBytes(b.data()) + o->currentLength, payload.data(), payload.size());
    o->currentLength += static_cast<uint32_t>(payload.size());
    MessageHeaderWriter rewrite(b.data(), kRoom);
    ASSERT_TRUE(rewrite.Start());
    ASSERT_TRUE(rewrite.WriteLength(o->currentLength - o->payloadOffset));
}

const std::string kPayload("DOV\x01\x00\x2a\x02\xbc\x00\x00\x00\x05", 12);

}  // namespace

// The message of the server's client broadcast subject, no reply address, 12 payload bytes.
TEST(PubMessageLayout, FixtureLocalSubjectTwelveBytePayload) {
    Buffer b;
    cSubject subject("_LOCAL.DODOD.Palvoren2Client", 7);
    MessageHeaderWriter writer(b.data(), kRoom);
    Prepare(b, subject, nullptr, &writer);
    AppendPayload(b, kPayload);

    // Slot header: type and version words.
    EXPECT_EQ(b.Word(0), 0x00980000u);
    EXPECT_EQ(b.Word(4), 1025u);
    // Option block words (buffer offset 24 + option offset).
    const struct {
        uint32_t offset;
        uint32_t value;
    } words[] = {
        {0, 1},     {4, 0},   {8, 152},  {12, 557}, {16, kRoom}, {20, 0},   {24, 0},   {28, 0},
        {32, 7},    {36, 0},  {40, 0},   {44, 0},   {48, 476},   {52, 500}, {56, 512}, {60, 0},
        {64, 0},    {68, 0},  {72, 541}, {76, 545},
    };
    for (const auto& w : words) EXPECT_EQ(b.Word(24 + w.offset), w.value) << "option word " << w.offset;
    for (uint32_t off = 80; off < 152; off += 4) EXPECT_EQ(b.Word(24 + off), 0u) << "option word " << off;
    // Timing collector: capacity 20, used 0; its 20 entries (156..475) and the transport header
    // (476..499) are not written on this host.
    EXPECT_EQ(b.Word(24 + 152), 20u);
    for (uint32_t off = 156; off < 500; off += 4) EXPECT_EQ(b.Word(24 + off), 0xCCCCCCCCu) << "collector/transport " << off;
    // Message header.
    const uint8_t header[12] = {'Q', 'Z', 'M', 1, 7, 3, 0, 0x20, 0, 0, 0, 0};
    EXPECT_EQ(0, std::memcmp(b.data() + 24 + 500, header, 12));
    // Subject text and NUL: 29 bytes at 512.
    EXPECT_EQ(0, std::memcmp(b.data() + 24 + 512, "_LOCAL.DODOD.Palvoren2Client", 29));
    // Payload length 12, network order, at 541 (unaligned), then the payload.
    const uint8_t length[4] = {0, 0, 0, 12};
    EXPECT_EQ(0, std::memcmp(b.data() + 24 + 541, length, 4));
    EXPECT_EQ(0, std::memcmp(b.data() + 24 + 545, kPayload.data(), 12));
    // Nothing written past the current length.
    EXPECT_EQ(b.Byte(24 + 557), 0xCC);

    // Read back as a receiver does.
    DataMessageView view(b.data(), kRoom);
    ASSERT_TRUE(view.IsValid());
    EXPECT_EQ(view.Flags(), kFlagSubjectText);
    EXPECT_EQ(view.PayloadLength(), 12u);
    uint32_t here = 0;
    const uint8_t* p = view.Payload(&here);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(p), here), kPayload);
    cSubject read;
    ASSERT_TRUE(ReadDestinationSubject(b.data(), kRoom, &read));
    EXPECT_EQ(read.GetKind(), cSubject::kText);
    EXPECT_STREQ(read.GetText(), "_LOCAL.DODOD.Palvoren2Client");
    EXPECT_EQ(read.GetServiceNumber(), 7);
    cSubject reply;
    ASSERT_TRUE(ReadReplySubject(b.data(), kRoom, &reply));
    EXPECT_EQ(reply.GetKind(), cSubject::kNone);
}

TEST(PubMessageLayout, ReplyAddressForms) {
    struct Case {
        const char* reply;
        uint8_t flags;
        uint32_t replyBytes;
        int32_t kind;
    } cases[] = {
        {"_INBOX.A000001.1.2", kFlagSubjectText | kFlagReplyAddress, 8, cSubject::kAddressInbox},
        {"_IB.0123456789abcdef.10.0.0.1", kFlagSubjectText | kFlagReplyAddress | kFlagReplyText, 30,
         cSubject::kNamedInbox},
        {"DODOD.PV.PW.7", kFlagSubjectText | kFlagReplyAddress | kFlagReplyText, 14, cSubject::kText},
    };
    for (const auto& tc : cases) {
        Buffer b;
        cSubject subject("DODOD.PV.PW.1", 3);
        cSubject replyTo(tc.reply, 3);
        MessageHeaderWriter writer(b.data(), kRoom);
        Prepare(b, subject, &replyTo, &writer);
        const sOptionBlock* o = OptionBlockOf(b.data());
        EXPECT_EQ(b.Byte(24 + 507), tc.flags) << tc.reply;
        EXPECT_EQ(o->subjectOffset, 512u);
        EXPECT_EQ(o->replyOffset, 512u + 14u);
        EXPECT_EQ(o->lengthWordOffset, 526u + tc.replyBytes) << tc.reply;
        cSubject read;
        ASSERT_TRUE(ReadReplySubject(b.data(), kRoom, &read));
        EXPECT_EQ(read.GetKind(), tc.kind) << tc.reply;
        EXPECT_STREQ(read.GetText(), replyTo.GetText()) << tc.reply;
    }
    // The address inbox's bytes: address then port word, both in network order.
    Buffer b;
    cSubject subject("DODOD.PV.PW.1", 3);
    cSubject replyTo("_INBOX.A000001.1.2", 3);
    MessageHeaderWriter writer(b.data(), kRoom);
    Prepare(b, subject, &replyTo, &writer);
    const uint8_t bytes[8] = {10, 0, 0, 1, 0, 1, 0, 2};
    EXPECT_EQ(0, std::memcmp(b.data() + 24 + 526, bytes, 8));
}

TEST(PubMessageLayout, UnrecoverableMarkAndTimingRecord) {
    Buffer b;
    cSubject subject("DODOD.X", 1);
    MessageHeaderWriter writer(b.data(), kRoom);
    Prepare(b, subject, nullptr, &writer, true);
    const sOptionBlock* o = OptionBlockOf(b.data());
    EXPECT_EQ(b.Byte(24 + 507), kFlagSubjectText | kFlagOptionArea);
    EXPECT_EQ(o->optionAreaOffset, 520u);
    const uint8_t area[5] = {0, 5, 1, 0, 0};  // length 5 (network order), flags 1 (host order), 0 records
    EXPECT_EQ(0, std::memcmp(b.data() + 24 + 520, area, 5));
    EXPECT_EQ(o->lengthWordOffset, 525u);

    // A timing record after the mark: two 12-byte stamps, the end mark, room for 2 more.
    Buffer t;
    MessageHeaderWriter w2(t.data(), kRoom);
    InitDataBuffer(t.data(), kRoom);
    OptionBlockOf(t.data())->transportHeaderOffset = 476;
    OptionBlockOf(t.data())->messageHeaderOffset = 500;
    ASSERT_TRUE(w2.Start());
    ASSERT_TRUE(w2.WriteSubject(subject));
    ASSERT_TRUE(w2.WriteUnrecoverableMark());
    auto collector = std::make_unique<qzm::util::cTimingCollector>();
    collector->AddStamp(52, 0x0102030405060708ull);
    collector->AddStamp(0x31323300u, 9);
    ASSERT_TRUE(w2.WriteTimingRecord(*collector, 2));
    const uint8_t* a = t.data() + 24 + 520;
    EXPECT_EQ(a[4], 1);  // one record
    EXPECT_EQ(a[5], kTimingRecordType);
    EXPECT_EQ(a[6], 24 + 1 + 24);
    EXPECT_EQ(0, std::memcmp(a + 7, "T34\0\x08\x07\x06\x05\x04\x03\x02\x01", 12));
    EXPECT_EQ(0, std::memcmp(a + 19, "321\0\x09\0\0\0\0\0\0\0", 12));
    EXPECT_EQ(a[31], kStampEndMark);
    EXPECT_EQ((a[0] << 8) | a[1], 5 + 2 + 49);

    // The sender copies the buffer's stamps of the publishing stages (100 to 199) into the room
    // after the mark, as many as fit, and zeroes the rest of it.
    std::memset(t.data() + 24 + 520 + 32, 0xEE, 24);
    const uint8_t after = a[56];
    ASSERT_TRUE(AddTimingStamp(t.data(), kRoom, 100, 0x1112));
    ASSERT_TRUE(AddTimingStamp(t.data(), kRoom, 40, 0x2222));
    ASSERT_TRUE(AddTimingStamp(t.data(), kRoom, 101, 0x0A0B0C));
    ASSERT_TRUE(AddTimingStamp(t.data(), kRoom, 150, 7));
    ASSERT_TRUE(CopyStampsIntoTimingRecord(t.data(), kRoom, 100, 100));
    EXPECT_EQ(0, std::memcmp(a + 32, "T64\0\x12\x11\0\0\0\0\0\0", 12));
    EXPECT_EQ(0, std::memcmp(a + 44, std::string(12, '\0').data(), 12));
    ASSERT_TRUE(CopyStampsIntoTimingRecord(t.data(), kRoom, 100, 199));
    EXPECT_EQ(0, std::memcmp(a + 32, "T64\0\x12\x11\0\0\0\0\0\0", 12));
    EXPECT_EQ(0, std::memcmp(a + 44, "T65\0\x0C\x0B\x0A\0\0\0\0\0", 12));
    EXPECT_EQ(a[56], after) << "written past the record";
    EXPECT_EQ(a[19], '3') << "the record's own stamps are kept";
    // A header without a timing record has no room for them.
    EXPECT_FALSE(CopyStampsIntoTimingRecord(b.data(), kRoom, 100, 199));
}

TEST(PubMessageLayout, StepsOutOfOrderAreRefused) {
    Buffer b;
    InitDataBuffer(b.data(), kRoom);
    OptionBlockOf(b.data())->messageHeaderOffset = 500;
    cSubject subject("A.B", 1), reply("C.D", 1), none;
    MessageHeaderWriter writer(b.data(), kRoom);
    EXPECT_FALSE(writer.WriteLength(0));  // stage 0
    ASSERT_TRUE(writer.Start());
    EXPECT_FALSE(writer.WriteReplySubject(reply));  // before the subject
    EXPECT_EQ(b.Byte(24 + 507), 0);
    EXPECT_FALSE(writer.WriteLength(0));  // stage 1
    EXPECT_FALSE(writer.WriteUnrecoverableMark());
    ASSERT_TRUE(writer.WriteSubject(subject));
    EXPECT_FALSE(writer.WriteSubject(subject));  // twice
    EXPECT_FALSE(writer.WriteReplySubject(none));  // kind 0: flag and offset written, stage kept
    EXPECT_EQ(writer.GetStage(), MessageHeaderWriter::kSubject);
    ASSERT_TRUE(writer.WriteLength(0));
    // A later writer over the same block only rewrites the length value.
    MessageHeaderWriter again(b.data(), kRoom);
    ASSERT_TRUE(again.Start());
    EXPECT_EQ(again.GetStage(), MessageHeaderWriter::kLength);
    ASSERT_TRUE(again.WriteLength(0x01020304));
    EXPECT_EQ(ntohl(OptionBlockOf(b.data())->lengthWordOffset == 516 ? *reinterpret_cast<uint32_t*>(b.data() + 24 + 516) : 0),
              0x01020304u);
    // A block with a subject but no length word: every step refused.
    Buffer c;
    InitDataBuffer(c.data(), kRoom);
    OptionBlockOf(c.data())->subjectOffset = 512;
    MessageHeaderWriter stuck(c.data(), kRoom);
    EXPECT_FALSE(stuck.Start());
    EXPECT_FALSE(stuck.WriteSubject(subject));
}

// The header's offset is the writer's word: one off the header's alignment is read all the
// same, byte by byte (a pointer to the header there would be a misaligned access).
TEST(PubMessageLayout, AHeaderAtAnOddOffsetIsReadAsBytes) {
    Buffer b;
    cSubject subject("A.B", 1);
    cSubject reply("_INBOX.A000001.1.2", 1);
    MessageHeaderWriter writer(b.data(), kRoom);
    Prepare(b, subject, &reply, &writer);
    AppendPayload(b, kPayload);
    sOptionBlock* o = OptionBlockOf(b.data());
    const uint8_t flags = DataMessageView(b.data(), kRoom).Flags();
    ASSERT_EQ(flags, kFlagSubjectText | kFlagReplyAddress);
    for (uint32_t shift : {1u, 3u}) {
        SCOPED_TRACE(shift);
        Buffer moved = b;
        // Everything from the header on, one or three bytes further.
        const uint32_t from = o->messageHeaderOffset, end = o->currentLength;
        std::memmove(OptionBytes(moved.data()) + from + shift, OptionBytes(b.data()) + from, end - from);
        sOptionBlock* m = OptionBlockOf(moved.data());
        for (uint32_t* word : {&m->messageHeaderOffset, &m->subjectOffset, &m->replyOffset, &m->lengthWordOffset,
                               &m->payloadOffset, &m->currentLength})
            *word += shift;
        const DataMessageView view(moved.data(), kRoom);
        ASSERT_TRUE(view.IsValid());
        EXPECT_TRUE(view.HasHeader());
        EXPECT_EQ(view.Flags(), flags);
        EXPECT_EQ(view.PayloadLength(), kPayload.size());
        cSubject readSubject, readReply;
        ASSERT_TRUE(ReadDestinationSubject(moved.data(), kRoom, &readSubject));
        EXPECT_STREQ(readSubject.GetText(), "A.B");
        ASSERT_TRUE(ReadReplySubject(moved.data(), kRoom, &readReply));
        EXPECT_STREQ(readReply.GetText(), "_INBOX.A000001.1.2");
    }
}

TEST(PubMessageLayout, ReaderRefusesOffsetsOutsideTheBuffer) {
    Buffer b;
    cSubject subject("A.B", 1);
    MessageHeaderWriter writer(b.data(), kRoom);
    Prepare(b, subject, nullptr, &writer);
    sOptionBlock* o = OptionBlockOf(b.data());
    o->lengthWordOffset = kRoom - 2;
    EXPECT_FALSE(DataMessageView(b.data(), kRoom).IsValid());
    EXPECT_EQ(DataMessageView(b.data(), kRoom).PayloadLength(), 0u);
    o->lengthWordOffset = 516;
    o->subjectOffset = kRoom + 100;
    cSubject read;
    EXPECT_FALSE(ReadDestinationSubject(b.data(), kRoom, &read));
    // A subject text without its NUL within 128 bytes.
    o->subjectOffset = 512;
    std::memset(b.data() + 24 + 512, 'x', 200);
    EXPECT_FALSE(ReadDestinationSubject(b.data(), kRoom, &read));
}

TEST(PubMessageLayout, TimingCollectorStampsInTheBufferAndItsBounds) {
    Buffer b;
    InitDataBuffer(b.data(), kRoom);
    EXPECT_TRUE(ReadTimingStamps(b.data(), kRoom).empty());
    for (uint32_t i = 0; i < kDefaultCollectorCapacity; ++i) EXPECT_TRUE(AddTimingStamp(b.data(), kRoom, 40 + i, 1000 + i));
    EXPECT_FALSE(AddTimingStamp(b.data(), kRoom, 99, 9999));  // full at capacity 20
    // Capacity 20 and used count 20 at option block offset 152; entry 1 at 156 + 16: tick, code.
    const uint32_t collector = kOptionBlockOffset + kTimingCollectorOffset;
    EXPECT_EQ(b.Word(collector), 20u | (20u << 16));
    EXPECT_EQ(b.Word(collector + 4 + 16), 1001u);
    EXPECT_EQ(b.Word(collector + 4 + 16 + 4), 0u);
    EXPECT_EQ(b.Word(collector + 4 + 16 + 8), 41u);
    const std::vector<TimingStamp> stamps = ReadTimingStamps(b.data(), kRoom);
    ASSERT_EQ(stamps.size(), 20u);
    EXPECT_EQ(stamps[19].code, 59u);
    EXPECT_EQ(stamps[19].tick, 1019u);

    // A collector offset that is misaligned, or whose entries would pass the room, is not used.
    for (uint32_t offset : {153u, kRoom - 4u, kRoom + 8u}) {
        Buffer bad;
        InitDataBuffer(bad.data(), kRoom);
        OptionBlockOf(bad.data())->collectorOffset = offset;
        EXPECT_FALSE(AddTimingStamp(bad.data(), kRoom, 40, 1)) << offset;
        EXPECT_TRUE(ReadTimingStamps(bad.data(), kRoom).empty()) << offset;
    }
}
