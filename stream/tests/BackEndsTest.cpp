// The message writer and reader back ends, over a chain of small buffers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <sstream>
#include <vector>

#include "stream/BinaryProto.h"
#include "stream/DOVFactoryRegistry.h"
#include "stream/StreamContext.h"
#include "stream/tests/ChainBuffers.h"
#include "stream/tests/TestBytes.h"
#include "stream/tests/TestRecords.h"

using namespace qz_stream_ns;
using qz_stream_test::Hex;
using qz_stream_test::ToHex;

namespace {

using qz_stream_test::ChainReader;
using qz_stream_test::ChainWriter;

TEST(BackEnds, WriterAndReaderAcrossBuffers) {
    qz_stream_test::Tick tick;
    tick.price = 100;
    tick.ticks = 1;
    ChainWriter writer(100);
    {
        StreamContext ctx(writer);
        tick.Stream(ctx, kStreamWrite);
    }
    std::string joined;
    for (const auto& b : writer.m_chain) joined += b;
    EXPECT_EQ(ToHex(joined), ToHex(Hex("44 4F 56 01 E1 00 85 3C 00 64 00 00 00 01 00 00 00")));

    ChainReader reader(writer.m_chain);
    StreamContext ctx(reader);
    FactoryCreatedObject created = DOVFactoryRegistry::CreateFromStream(ctx);
    auto* back = dynamic_cast<qz_stream_test::Tick*>(created.Object());
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->price, 100);
    EXPECT_EQ(back->ticks, 1);
    created.Release();
}

TEST(BackEnds, Failures) {
    ChainWriter none(0);
    StreamContext noTag(none);
    try {
        noTag.WriteInt("i", 1);
        ADD_FAILURE();
    } catch (const StreamOverflow& e) {
        EXPECT_STREQ(e.what(), "stream overflow: FastStreamBuffer::Write failed while writing flags");
    }
    ChainWriter one(1);
    StreamContext full(one);
    full.WriteBool("b", true);
    try {
        full.WriteInt("i", 1);
        ADD_FAILURE();
    } catch (const StreamOverflow& e) {
        EXPECT_STREQ(e.what(), "stream overflow: Attempt to write 4 bytes to QZMDataStreamingWriter failed");
    }
    ChainReader shortCompressed({Hex("44 4F 56 01"), Hex("85")});
    StreamContext ctx(shortCompressed);
    uint32_t v = 0;
    try {
        ctx.ReadUIntCompressed(v);
        ADD_FAILURE();
    } catch (const StreamUnderflow& e) {
        EXPECT_STREQ(e.what(),
                     "stream underflow: StreamBufferReader<cQZMDataStreamingReader>::ReadNext - unable to retrieve data");
    }
    ChainReader longString({Hex("44 4F 56 01 8F FF"), Hex("FF FF 7F 41")});
    StreamContext strings(longString);
    std::string s;
    EXPECT_THROW(strings.ReadString(s), StreamUnderflow);
    EXPECT_TRUE(s.empty());
}

TEST(BackEnds, EveryShapeOverTheMessageChain) {
    // The same bytes as on a flat buffer, and the same record back.
    qz_stream_test::ContainerZoo zoo;
    zoo.tickArray[1].price = 21;
    auto* pouch = new qz_stream_test::Tick();
    pouch->ticks = 99;
    zoo.pouch = pouch;
    FastStreamBuffer flat(0, true);
    {
        StreamContext ctx(flat, true);
        zoo.Stream(ctx, kStreamWrite);
    }
    ChainWriter writer(1000);
    {
        StreamContext ctx(writer);
        zoo.Stream(ctx, kStreamWrite);
    }
    std::string joined;
    for (const std::string& b : writer.m_chain) joined += b;
    EXPECT_EQ(ToHex(joined), ToHex(flat.ToString()));

    ChainReader reader(writer.m_chain);
    StreamContext ctx(reader);
    FactoryCreatedObject created = DOVFactoryRegistry::CreateFromStream(ctx);
    auto* back = dynamic_cast<qz_stream_test::ContainerZoo*>(created.Object());
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->strings, zoo.strings);
    EXPECT_EQ(back->rows, zoo.rows);
    EXPECT_EQ(back->codes, zoo.codes);
    EXPECT_EQ(back->byInt[7].price, 70);
    EXPECT_EQ(back->table[19].price, 19);
    EXPECT_EQ(back->tickArray[1].price, 21);
    auto* backPouch = dynamic_cast<qz_stream_test::Tick*>(back->pouch);
    ASSERT_NE(backPouch, nullptr);
    EXPECT_EQ(backPouch->ticks, 99);
    EXPECT_EQ(reader.Remaining(), 0u);
    created.Release();
}

}  // namespace

namespace {

// The compressed unsigned 64-bit form (the order key's) on each back end: the bytes of each
// value, and a reader that stops after ten bytes even when the tenth still carries 0x80.
struct UInt64Case {
    uint64_t value;
    const char* bytes;
};
const UInt64Case kUInt64Cases[] = {
    {0, "00"},
    {127, "7F"},
    {128, "81 00"},
    {300, "82 2C"},
    {16384, "81 80 00"},
    {uint64_t{1} << 63, "81 80 80 80 80 80 80 80 80 00"},
    {UINT64_MAX, "81 FF FF FF FF FF FF FF FF 7F"},
};
const std::string kTenBytesWithMore = Hex("81 82 83 84 85 86 87 88 89 8A 7B");
// Their low 7 bits, ten groups, modulo 2^64.
uint64_t TenGroupsValue() {
    uint64_t v = 0;
    for (int i = 0; i < 10; ++i) v = (v << 7) | static_cast<uint8_t>(kTenBytesWithMore[static_cast<size_t>(i)] & 0x7F);
    return v;
}

TEST(CompressedUInt64, FastBufferBytesAndReader) {
    const std::string tag = Hex("44 4F 56 01");
    for (const UInt64Case& c : kUInt64Cases) {
        FastStreamBuffer out(0, true);
        {
            StreamContext ctx(out, true);
            ctx.WriteUInt64Compressed("v", c.value);
        }
        EXPECT_EQ(ToHex(out.ToString()), ToHex(tag + Hex(c.bytes))) << c.value;
        FastStreamBuffer in(out.Data(), out.Length());
        StreamContext ctx(in, false);
        uint64_t read = 1;
        ctx.ReadUInt64Compressed(read);
        EXPECT_EQ(read, c.value);
    }
    const std::string bytes = tag + kTenBytesWithMore;
    FastStreamBuffer in(bytes.data(), static_cast<uint32_t>(bytes.size()));
    StreamContext ctx(in, false);
    uint64_t read = 0;
    ctx.ReadUInt64Compressed(read);
    EXPECT_EQ(read, TenGroupsValue());
    EXPECT_EQ(in.Remaining(), 1u);  // the eleventh byte is the next field's
    EXPECT_THROW(
        {
            try {
                ctx.ReadUInt64Compressed(read);
                ctx.ReadUInt64Compressed(read);
            } catch (const StreamUnderflow& e) {
                EXPECT_STREQ(e.what(), "stream underflow: StreamBufferReader<FastStreamBuffer>::ReadNext - unable to retrieve data");
                throw;
            }
        },
        StreamUnderflow);
}

TEST(CompressedUInt64, MessageWriterReaderAndBinaryProto) {
    for (const UInt64Case& c : kUInt64Cases) {
        ChainWriter writer(100);
        {
            StreamContext ctx(writer);
            ctx.WriteUInt64Compressed("v", c.value);
        }
        std::string joined;
        for (const std::string& b : writer.m_chain) joined += b;
        EXPECT_EQ(ToHex(joined), ToHex(Hex("44 4F 56 01") + Hex(c.bytes))) << c.value;
        ChainReader reader(writer.m_chain);
        StreamContext in(reader);
        uint64_t read = 1;
        in.ReadUInt64Compressed(read);
        EXPECT_EQ(read, c.value);

        BinaryProto proto;
        std::stringstream stream;
        {
            StreamContext w(stream, proto);
            w.WriteUInt64Compressed("v", c.value);
        }
        EXPECT_EQ(ToHex(stream.str()), ToHex(Hex("44 4F 56 01") + Hex(c.bytes))) << c.value;
        StreamContext r(stream, proto);
        read = 1;
        r.ReadUInt64Compressed(read);
        EXPECT_EQ(read, c.value);
    }
    ChainReader reader({Hex("44 4F 56 01 81 82 83"), kTenBytesWithMore.substr(3)});
    StreamContext in(reader);
    uint64_t read = 0;
    in.ReadUInt64Compressed(read);
    EXPECT_EQ(read, TenGroupsValue());
    EXPECT_EQ(reader.Remaining(), 1u);
    in.ReadUInt64Compressed(read);
    EXPECT_EQ(read, 0x7Bu);
    try {
        in.ReadUInt64Compressed(read);
        FAIL();
    } catch (const StreamUnderflow& e) {
        EXPECT_STREQ(e.what(), "stream underflow: StreamBufferReader<cQZMDataStreamingReader>::ReadNext - unable to retrieve data");
    }
    StreamContext none;
    EXPECT_THROW(none.WriteUInt64Compressed("v", 1), std::logic_error);
    EXPECT_THROW(none.ReadUInt64Compressed(read), std::logic_error);
}

}  // namespace
