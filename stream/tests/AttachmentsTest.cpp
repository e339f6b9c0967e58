// The attachment list of CoreClass records.
#include <gtest/gtest.h>

#include "stream/CoreClass.h"
#include "stream/FasterStreamContext.h"
#include "stream/StreamContext.h"
#include "stream/tests/TestBytes.h"
#include "stream/tests/TestRecords.h"

using namespace qz_stream_ns;
using qz_stream_test::Hex;
using qz_stream_test::ToHex;

namespace {

TEST(Attachments, SetReplaceAndLimits) {
    CoreClass record;
    EXPECT_TRUE(record.SetAttachment(1, "one"));
    EXPECT_FALSE(record.SetAttachment(1, "uno"));  // replaced all the same
    std::string value;
    EXPECT_TRUE(record.GetAttachment(1, value));
    EXPECT_EQ(value, "uno");
    EXPECT_TRUE(record.SetAgileAttachment(2, 0, nullptr));
    EXPECT_TRUE(record.GetAttachment(2, value));
    EXPECT_EQ(value, "");
    const std::string big(0x6001, 'b');
    EXPECT_TRUE(record.SetAgileAttachment(3, 0x6000, big.data()));
    EXPECT_FALSE(record.SetAgileAttachment(4, 0x6001, big.data()));
    EXPECT_FALSE(record.SetAgileAttachment(4, 0x8001, big.data()));
    EXPECT_FALSE(record.GetAttachment(4, value));
    EXPECT_EQ(record.Attachments().Count(), 3u);
}

TEST(Attachments, RemovingTheLastDropsTheList) {
    qz_stream_test::Tick tick;
    tick.SetAttachment(5, "x");
    EXPECT_TRUE(tick.Attachments().Remove(5));
    EXPECT_TRUE(tick.Attachments().Remove(5));
    EXPECT_FALSE(tick.Attachments().HasList());
    FastStreamBuffer buffer(0, true);
    StreamContext ctx(buffer, true);
    tick.Stream(ctx, kStreamWrite);
    EXPECT_EQ(ToHex(buffer.ToString()), ToHex(Hex("44 4F 56 01 E1 00 85 3C 00 00 00 00 00 00 00 00 00")));
}

TEST(Attachments, TypedValues) {
    CoreClass record;
    int32_t i = 0;
    EXPECT_FALSE(record.GetIntAttachment(1, i, false));
    record.SetAttachment(1, Hex("44 4F 56 01 2A 00 00 00"));
    EXPECT_TRUE(record.GetIntAttachment(1, i, false));
    EXPECT_EQ(i, 42);
    record.SetAttachment(2, Hex("44 4F 56 01 01"));
    bool b = false;
    EXPECT_TRUE(record.GetBoolAttachment(2, b, true));
    EXPECT_TRUE(b);
    std::string gone;
    EXPECT_FALSE(record.GetAttachment(2, gone));
    record.SetAgileAttachment(3, 0, nullptr);
    EXPECT_FALSE(record.GetIntAttachment(3, i, true));  // empty bytes, removed all the same
    std::string value;
    EXPECT_FALSE(record.GetAttachment(3, value));
    record.SetAttachment(4, "junk");
    EXPECT_FALSE(record.GetIntAttachment(4, i, false));
}

TEST(Attachments, RecordAttachments) {
    CoreClass record;
    qz_stream_test::Tick tick;
    tick.price = 100;
    tick.ticks = 1;
    EXPECT_TRUE(record.SetRecordAttachment(8, tick));
    std::string value;
    ASSERT_TRUE(record.GetAttachment(8, value));
    EXPECT_EQ(ToHex(value), ToHex(Hex("44 4F 56 01 E1 00 85 3C 00 64 00 00 00 01 00 00 00")));
    qz_stream_test::Tick back;
    EXPECT_TRUE(record.GetRecordAttachment(8, back, true));
    EXPECT_EQ(back.price, 100);
    EXPECT_FALSE(record.GetRecordAttachment(8, back, false));
    record.SetAttachment(9, "junk");
    EXPECT_FALSE(record.GetRecordAttachment(9, back, false));
}

TEST(Attachments, ScopedAttachmentsLeaveTheRecordAsItWas) {
    CoreClass record;
    record.SetAttachment(1, "kept");
    {
        ScopedAttachments scoped(record);
        scoped.AddUInt64(10, 5);
        scoped.AddString(11, "s");
        const char three[3] = {1, 2, 3};
        scoped.AddBytes3(12, three);
        std::string value;
        EXPECT_TRUE(record.GetAttachment(10, value));
        EXPECT_EQ(value.size(), 12u);
        EXPECT_EQ(record.Attachments().Count(), 4u);
    }
    EXPECT_EQ(record.Attachments().Count(), 1u);
}

TEST(Attachments, ReadingCountZeroDeletesTheList) {
    const std::string bytes = Hex("44 4F 56 01 E1 00 85 3C 00 01 00 00 00 02 00 00 00");
    FastStreamBuffer in(bytes.data(), static_cast<uint32_t>(bytes.size()));
    StreamContext ctx(in, false);
    qz_stream_test::Tick tick;
    tick.SetAttachment(1, "old");
    tick.Stream(ctx, kStreamRead);
    EXPECT_FALSE(tick.Attachments().HasList());
}

TEST(Attachments, CopyIsDeep) {
    CoreClass a;
    a.SetAttachment(1, "a");
    CoreClass b(a);
    a.SetAttachment(1, "changed");
    std::string value;
    EXPECT_TRUE(b.GetAttachment(1, value));
    EXPECT_EQ(value, "a");
    CoreClass c;
    c.SetAttachment(2, "c");
    c = CoreClass();
    EXPECT_FALSE(c.Attachments().HasList());
    c = a;
    EXPECT_TRUE(c.GetAttachment(1, value));
    EXPECT_EQ(value, "changed");
}

TEST(Attachments, FastFormRoundTripAndLimits) {
    qz_stream_test::Tick tick;
    tick.SetAttachment(7, "ab");
    FastStreamBuffer buffer(0, true);
    FasterStreamContext write(buffer);
    tick.FasterWrite(write);
    EXPECT_EQ(ToHex(buffer.ToString()), ToHex(Hex("44 4F 56 01 E1 00 08 00 01 00 07 00 02 00 61 62")));
    FasterStreamContext read(buffer);
    qz_stream_test::Tick back;
    back.FasterRead(read);
    std::string value;
    EXPECT_TRUE(back.GetAttachment(7, value));
    EXPECT_EQ(value, "ab");

    const struct {
        std::string body;
        const char* text;
    } bad[] = {
        {Hex("01 60"), "stream underflow: Invalid agile attachment size"},
        {Hex("01 00 07 00 01 60"), "stream underflow: Invalid agile attachment element size"},
        {Hex("01 00 07 00 05 00 61"), "stream underflow: ReadFromStream - unable to retrieve multiple data"},
        {Hex("01 00 07"), "stream underflow: ReadFromStream - unable to retrieve data"},
        {Hex(""), "stream underflow: ReadFromStream - unable to retrieve data"},
    };
    for (const auto& c : bad) {
        const std::string bytes = Hex("44 4F 56 01 E1 00 08 00") + c.body;
        FastStreamBuffer in(bytes.data(), static_cast<uint32_t>(bytes.size()));
        FasterStreamContext fast(in);
        qz_stream_test::Tick t;
        try {
            t.FasterRead(fast);
            ADD_FAILURE() << c.text;
        } catch (const StreamUnderflow& e) {
            EXPECT_STREQ(e.what(), c.text);
        }
    }
    // In the fast form the class is compared before the version.
    const std::string other = Hex("44 4F 56 01 E2 00 07 00 00 00");
    FastStreamBuffer in(other.data(), static_cast<uint32_t>(other.size()));
    FasterStreamContext fast(in);
    qz_stream_test::Tick t;
    EXPECT_THROW(t.FasterRead(fast), ClassMismatch);
    const std::string version = Hex("44 4F 56 01 E1 00 07 00 00 00");
    FastStreamBuffer in2(version.data(), static_cast<uint32_t>(version.size()));
    FasterStreamContext fast2(in2);
    EXPECT_THROW(t.FasterRead(fast2), WrongProtocolVersion);
}

TEST(Attachments, RecordsWithoutAList) {
    FastStreamBuffer buffer(0, true);
    {
        StreamContext ctx(buffer, true);
        StreamEmptyAttachmentList(ctx, kStreamWrite);
    }
    EXPECT_EQ(ToHex(buffer.ToString()), ToHex(Hex("44 4F 56 01 00")));
    const std::string bytes = Hex("44 4F 56 01 02 01 00 01 61 02 00 00 2A");
    FastStreamBuffer in(bytes.data(), static_cast<uint32_t>(bytes.size()));
    StreamContext ctx(in, false);
    StreamEmptyAttachmentList(ctx, kStreamRead);
    bool b = false;
    ctx.ReadBool(b);
    EXPECT_TRUE(b);

    FastStreamBuffer fastBuffer(0, true);
    FasterStreamContext fast(fastBuffer);
    WriteNoAttachmentsToFastBuffer(fast);
    EXPECT_EQ(ToHex(fastBuffer.ToString()), "00 00");
    const std::string skip = Hex("01 00 05 00 02 00 61 62 2A");
    FastStreamBuffer skipIn(skip.data(), static_cast<uint32_t>(skip.size()));
    FasterStreamContext skipper(skipIn);
    SkipAttachmentsFromFastBuffer(skipper);
    EXPECT_EQ(skipIn.Remaining(), 1u);
}

}  // namespace
