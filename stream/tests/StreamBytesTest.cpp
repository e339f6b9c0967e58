// Wire bytes of the message stream against fixtures written by hand.
#include <gtest/gtest.h>

#include <climits>

#include "stream/DOVFactoryRegistry.h"
#include "stream/DOVmOpaque.h"
#include "stream/FasterStreamContext.h"
#include "stream/StreamContext.h"
#include "stream/tests/TestBytes.h"
#include "stream/tests/TestRecords.h"

using namespace qz_stream_ns;
using qz_stream_test::Hex;
using qz_stream_test::ToHex;

namespace {

const char* kTag = "44 4F 56 01 ";

template <class Fn>
std::string Written(Fn&& write) {
    FastStreamBuffer buffer(0, true);
    StreamContext ctx(buffer, true);
    write(ctx);
    return buffer.ToString();
}

struct UnsignedCase {
    uint64_t value;
    const char* bytes;
};

TEST(CompressedInt, Unsigned32) {
    const UnsignedCase cases[] = {{0, "00"},          {127, "7F"},       {128, "81 00"},      {300, "82 2C"},
                                  {700, "85 3C"},     {16383, "FF 7F"},  {16384, "81 80 00"}, {2097151, "FF FF 7F"},
                                  {4294967295u, "8F FF FF FF 7F"}};
    for (const auto& c : cases) {
        const uint32_t value = static_cast<uint32_t>(c.value);
        EXPECT_EQ(ToHex(Written([&](StreamContext& ctx) { ctx.WriteUIntCompressed("v", value); })),
                  ToHex(Hex(kTag) + Hex(c.bytes)))
            << c.value;
        const std::string bytes = Hex(kTag) + Hex(c.bytes);
        FastStreamBuffer in(bytes.data(), static_cast<uint32_t>(bytes.size()));
        StreamContext ctx(in, false);
        uint32_t read = 1;
        ctx.ReadUIntCompressed(read);
        EXPECT_EQ(read, value);
        EXPECT_EQ(in.Remaining(), 0u);
    }
}

struct SignedCase {
    int64_t value;
    const char* bytes;
};

TEST(CompressedInt, Signed32) {
    const SignedCase cases[] = {{0, "00"},           {63, "3F"},           {64, "80 40"}, {-1, "C7 FF FF FF 7F"},
                                {-64, "C7 FF FF FF 40"}, {INT_MIN, "40"}, {INT_MAX, "87 FF FF FF 7F"}};
    for (const auto& c : cases) {
        const int32_t value = static_cast<int32_t>(c.value);
        const std::string bytes = Hex(kTag) + Hex(c.bytes);
        EXPECT_EQ(ToHex(Written([&](StreamContext& ctx) { ctx.WriteIntCompressed("v", value); })), ToHex(bytes))
            << c.value;
        FastStreamBuffer in(bytes.data(), static_cast<uint32_t>(bytes.size()));
        StreamContext ctx(in, false);
        int32_t read = 1;
        ctx.ReadIntCompressed(read);
        EXPECT_EQ(read, value);
    }
}

TEST(CompressedInt, SixtyFourBitLengths) {
    const struct {
        int64_t value;
        size_t signedBytes;
    } cases[] = {{0, 1}, {63, 1}, {int64_t{1} << 62, 10}, {(int64_t{1} << 62) - 1, 9}, {-1, 10}, {INT64_MIN, 1}};
    for (const auto& c : cases) {
        const std::string bytes = Written([&](StreamContext& ctx) { ctx.WriteInt64Compressed("v", c.value); });
        EXPECT_EQ(bytes.size(), 4 + c.signedBytes) << c.value;
        FastStreamBuffer in(bytes.data(), static_cast<uint32_t>(bytes.size()));
        StreamContext ctx(in, false);
        int64_t read = 0;
        ctx.ReadInt64Compressed(read);
        EXPECT_EQ(read, c.value);
    }
    const std::string max = Written([](StreamContext& ctx) { ctx.WriteUInt64Compressed("v", UINT64_MAX); });
    EXPECT_EQ(ToHex(max), ToHex(Hex(kTag) + Hex("81 FF FF FF FF FF FF FF FF 7F")));
}

TEST(CompressedInt, CharCarriesItsSign) {
    for (int v = -128; v <= 127; ++v) {
        const char c = static_cast<char>(v);
        const std::string bytes = Written([&](StreamContext& ctx) { ctx.WriteCharCompressed("c", c); });
        FastStreamBuffer in(bytes.data(), static_cast<uint32_t>(bytes.size()));
        StreamContext ctx(in, false);
        char read = 0;
        ctx.ReadCharCompressed(read);
        EXPECT_EQ(read, c) << v;
    }
    EXPECT_EQ(ToHex(Written([](StreamContext& ctx) { ctx.WriteCharCompressed("c", 'A'); })), ToHex(Hex(kTag) + Hex("80 41")));
    // A negative char written by a 32-bit encoder is accepted too.
    const std::string wide = Hex(kTag) + Hex("C7 FF FF FF 7F");
    FastStreamBuffer in(wide.data(), static_cast<uint32_t>(wide.size()));
    StreamContext ctx(in, false);
    char read = 0;
    ctx.ReadCharCompressed(read);
    EXPECT_EQ(read, -1);
}

struct RecordCase {
    const char* what;
    std::function<void(StreamContext&)> write;
    const char* bytes;
};

TEST(StreamBytes, RecordFixtures) {
    qz_stream_test::Tick tick;
    tick.price = 100;
    tick.ticks = 1;
    qz_stream_test::Tick attached = tick;
    attached.SetAttachment(5, "xy");
    qz_stream_test::RPCReturn named;
    named.result = 2;
    DOVmOpaque abc("abc", 3);
    DOVmOpaque empty;
    const RecordCase cases[] = {
        {"Tick", [&](StreamContext& ctx) { tick.Stream(ctx, kStreamWrite); },
         "44 4F 56 01 E1 00 85 3C 00 64 00 00 00 01 00 00 00"},
        {"Tick with one attachment", [&](StreamContext& ctx) { attached.Stream(ctx, kStreamWrite); },
         "44 4F 56 01 E1 00 85 3C 01 05 00 02 78 79 64 00 00 00 01 00 00 00"},
        {"code-0 class with its name", [&](StreamContext& ctx) { named.Stream(ctx, kStreamWrite); },
         "44 4F 56 01 00 00 09 52 50 43 52 65 74 75 72 6E 85 3C 02 00 00 00"},
        {"DOVmOpaque abc", [&](StreamContext& ctx) { abc.Stream(ctx, kStreamWrite); }, "44 4F 56 01 02 00 85 3C 03 61 62 63"},
        {"DOVmOpaque empty", [&](StreamContext& ctx) { empty.Stream(ctx, kStreamWrite); }, "44 4F 56 01 02 00 85 3C 00"},
        {"same record twice: one tag, one header", [&](StreamContext& ctx) {
             tick.Stream(ctx, kStreamWrite);
             tick.Stream(ctx, kStreamWrite);
         },
         "44 4F 56 01 E1 00 85 3C 00 64 00 00 00 01 00 00 00 00 64 00 00 00 01 00 00 00"},
        {"char[8] trimmed", [](StreamContext& ctx) {
             const char a[8] = {'A', 'B'};
             ctx.WriteCharArray("a", a);
         },
         "44 4F 56 01 02 41 42"},
        {"char[8] with bytes after the NUL", [](StreamContext& ctx) {
             const char a[8] = {'A', 'B', 0, 'C'};
             ctx.WriteCharArray("a", a);
         },
         "44 4F 56 01 08 41 42 00 43 00 00 00 00"},
        {"empty string", [](StreamContext& ctx) { ctx.WriteString("s", ""); }, "44 4F 56 01 00"},
        {"QZDate at the root", [](StreamContext& ctx) { ctx.WriteQZDate("d", qz_coreutils_ns::QZDate(31, 12, 2026)); },
         "44 4F 56 01 D5 00 85 3C 00 1F 0C 8F 6A"},
        {"QZDate as a member", [](StreamContext& ctx) {
             ctx.SetHeaderDone(true);
             ctx.WriteQZDate("d", qz_coreutils_ns::QZDate(1, 2, 63));
         },
         "44 4F 56 01 00 01 02 3F"},
        {"QZTime as a member", [](StreamContext& ctx) {
             ctx.SetHeaderDone(true);
             ctx.WriteQZTime("t", qz_coreutils_ns::QZTime(23, 59, 58, 999));
         },
         "44 4F 56 01 00 87 67 3A 3B 17"},
        {"in_addr at the root", [](StreamContext& ctx) {
             in_addr a{0x0401A8C0};
             ctx.WriteInAddr("a", a);
         },
         "44 4F 56 01 03 00 85 3C 00 C0 A8 01 04"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ToHex(Written(c.write)), ToHex(Hex(c.bytes))) << c.what;
    }
}

TEST(StreamBytes, ReadBackThroughTheRegistry) {
    const struct {
        const char* bytes;
        uint16_t code;
        const char* name;
    } cases[] = {
        {"44 4F 56 01 E1 00 85 3C 01 05 00 02 78 79 64 00 00 00 01 00 00 00", 225, "Tick"},
        {"44 4F 56 00 00 00 09 52 50 43 52 65 74 75 72 6E 85 3C 02 00 00 00", 0, "RPCReturn"},
        {"44 4F 56 01 02 00 85 3C 03 61 62 63", 2, "DOVmOpaque"},
    };
    for (const auto& c : cases) {
        const std::string bytes = Hex(c.bytes);
        FastStreamBuffer in(bytes.data(), static_cast<uint32_t>(bytes.size()));
        StreamContext ctx(in, false);
        FactoryCreatedObject created = DOVFactoryRegistry::CreateFromStream(ctx);
        ASSERT_NE(created.Object(), nullptr);
        EXPECT_EQ(created.Object()->GetVerClsId().GetClassCode(), c.code);
        EXPECT_EQ(created.Object()->GetVerClsId().GetClassName(), c.name);
        EXPECT_EQ(in.Remaining(), 0u) << c.name;
        // Written again, the record gives the same bytes (with this host's byte-order byte).
        FastStreamBuffer out(0, true);
        StreamContext write(out, true);
        created.Object()->Stream(write, kStreamWrite);
        EXPECT_EQ(ToHex(out.ToString().substr(4)), ToHex(bytes.substr(4)));
        created.Release();
    }
}

TEST(StreamBytes, TickFieldsRead) {
    const std::string bytes = Hex("44 4F 56 01 E1 00 85 3C 01 05 00 02 78 79 64 00 00 00 01 00 00 00");
    FastStreamBuffer in(bytes.data(), static_cast<uint32_t>(bytes.size()));
    StreamContext ctx(in, false);
    qz_stream_test::Tick tick;
    tick.Stream(ctx, kStreamRead);
    EXPECT_EQ(tick.price, 100);
    EXPECT_EQ(tick.ticks, 1);
    std::string value;
    ASSERT_TRUE(tick.GetAttachment(5, value));
    EXPECT_EQ(value, "xy");
}

TEST(StreamBytes, EveryFieldTypeRoundTrips) {
    qz_stream_test::FieldZoo zoo;
    zoo.nested.price = 9;
    zoo.SetAttachment(-3, std::string("\0\1", 2));
    FastStreamBuffer buffer(0, true);
    StreamContext ctx(buffer, true);
    zoo.Stream(ctx, kStreamWrite);
    ctx.Reset();
    FactoryCreatedObject created = DOVFactoryRegistry::CreateFromStream(ctx);
    auto* back = dynamic_cast<qz_stream_test::FieldZoo*>(created.Object());
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(buffer.Remaining(), 0u);
    EXPECT_EQ(back->b, zoo.b);
    EXPECT_EQ(back->s, zoo.s);
    EXPECT_EQ(back->us, zoo.us);
    EXPECT_EQ(back->i, zoo.i);
    EXPECT_EQ(back->ui, zoo.ui);
    EXPECT_EQ(back->i64, zoo.i64);
    EXPECT_EQ(back->u64, zoo.u64);
    EXPECT_EQ(back->ic, zoo.ic);
    EXPECT_EQ(back->uc, zoo.uc);
    EXPECT_EQ(back->i64c, zoo.i64c);
    EXPECT_EQ(back->u64c, zoo.u64c);
    EXPECT_EQ(back->cc, zoo.cc);
    EXPECT_EQ(back->ci, zoo.ci);
    EXPECT_EQ(back->sAsInt, zoo.sAsInt);
    EXPECT_EQ(back->e, zoo.e);
    EXPECT_EQ(back->iAs64, zoo.iAs64);
    EXPECT_EQ(back->str, zoo.str);
    EXPECT_EQ(std::string(back->arr, 8), std::string(zoo.arr, 8));
    EXPECT_EQ(back->addr.s_addr, zoo.addr.s_addr);
    EXPECT_TRUE(back->date == zoo.date);
    EXPECT_TRUE(qz_stream_test::SameTime(back->time, zoo.time));
    EXPECT_EQ(back->nested.price, 9);
    std::string att;
    EXPECT_TRUE(back->GetAttachment(-3, att));
    EXPECT_EQ(att, std::string("\0\1", 2));
    created.Release();
}

TEST(StreamBytes, FastHeader) {
    qz_stream_test::Tick tick;
    FastStreamBuffer buffer(0, true);
    FasterStreamContext fast(buffer);
    tick.FasterWrite(fast);
    EXPECT_EQ(ToHex(buffer.ToString()), ToHex(Hex("44 4F 56 01 E1 00 08 00 00 00")));
    FasterStreamContext read(buffer);
    qz_stream_test::Tick back;
    back.SetAttachment(1, "gone");
    back.FasterRead(read);
    EXPECT_FALSE(back.Attachments().HasList());

    DOVmOpaque opaque("abc", 3);
    FastStreamBuffer b2(0, true);
    FasterStreamContext f2(b2);
    opaque.FasterWrite(f2);
    EXPECT_EQ(ToHex(b2.ToString()), ToHex(Hex("44 4F 56 01 02 00 08 00")));
}

TEST(StreamBytes, TypedAttachmentValues) {
    EXPECT_EQ(ToHex(EncodeUInt64Attachment(0x0102030405060708ull)), ToHex(Hex("44 4F 56 01 08 07 06 05 04 03 02 01")));
    int32_t v = 0;
    bool ok = true;
    ParseIntFromBytes(Hex("44 4F 56 01"), v, ok);
    EXPECT_FALSE(ok);
    ParseIntFromBytes(Hex("44 4F 56 01 2A 00 00 00"), v, ok);
    EXPECT_TRUE(ok);
    EXPECT_EQ(v, 42);
}

}  // namespace
