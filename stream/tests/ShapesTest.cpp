// Containers, record arrays, wrapped records, the fast form and BinaryProto.
#include <gtest/gtest.h>

#include <sstream>
#include <thread>

#include "stream/BinaryProto.h"
#include "stream/DOVFactoryRegistry.h"
#include "stream/DOVmOpaque.h"
#include "stream/LazyPriceArray.h"
#include "stream/StreamTunnelledObject.h"
#include "stream/tests/TestBytes.h"
#include "stream/tests/TestRecords.h"

using namespace qz_stream_ns;
using qz_stream_test::Hex;
using qz_stream_test::ToHex;

namespace {

const std::string kRootHeader = "44 4F 56 01 00 00 18 " + ToHex("qz_stream_ns::Streamable") + " 85 3C ";

template <class Fn>
std::string Written(Fn&& write, bool asMember = false) {
    FastStreamBuffer buffer(0, true);
    StreamContext ctx(buffer, true);
    if (asMember) ctx.SetHeaderDone(true);
    write(ctx);
    return buffer.ToString();
}

TEST(Shapes, ByteFixtures) {
    qz_core_ns::SAR_char xyz(3);
    xyz[0] = 'x';
    xyz[1] = 'y';
    xyz[2] = 'z';
    qz_stream_test::BlindCarrier empty;
    qz_stream_test::BlindCarrier carrier;
    carrier.payload = new DOVmOpaque("abc", 3);
    const std::vector<std::string> strings{"A", ""};
    const std::set<uint16_t> set{3, 1, 2};
    const std::vector<std::string> none;
    const struct {
        const char* what;
        std::string bytes;
        std::string expected;
    } cases[] = {
        {"SAR_char of 3 bytes", Written([&](StreamContext& c) { xyz.Stream(c, kStreamWrite); }),
         "44 4F 56 01 6F 00 85 3C 03 03 78 79 7A"},
        {"vector of strings as a member", Written([&](StreamContext& c) { c.WriteStringVector("v", strings); }, true),
         "44 4F 56 01 02 01 41 00"},
        {"vector of strings at the root", Written([&](StreamContext& c) { c.WriteStringVector("v", strings); }),
         kRootHeader + "02 01 41 00"},
        {"set, ascending", Written([&](StreamContext& c) { c.WriteUIntSet("s", set); }, true),
         "44 4F 56 01 03 01 00 00 00 02 00 00 00 03 00 00 00"},
        {"empty vector at the root", Written([&](StreamContext& c) { c.WriteStringVector("v", none); }), kRootHeader + "00"},
        {"empty vector as a member", Written([&](StreamContext& c) { c.WriteStringVector("v", none); }, true),
         "44 4F 56 01 00"},
        {"carrier without payload", Written([&](StreamContext& c) { empty.Stream(c, kStreamWrite); }),
         "44 4F 56 01 05 00 85 3C 00 00"},
        {"carrier around an opaque abc", Written([&](StreamContext& c) { carrier.Stream(c, kStreamWrite); }),
         "44 4F 56 01 05 00 85 3C 00 0C 44 4F 56 01 02 00 85 3C 03 61 62 63"},
    };
    for (const auto& c : cases) EXPECT_EQ(ToHex(c.bytes), ToHex(Hex(c.expected))) << c.what;
}

TEST(Shapes, CarrierRoundTrip) {
    qz_stream_test::BlindCarrier carrier;
    auto* tick = new qz_stream_test::Tick();
    tick->price = 11;
    tick->SetAttachment(3, "att");
    carrier.payload = tick;
    FastStreamBuffer buffer(0, true);
    StreamContext ctx(buffer, true);
    carrier.Stream(ctx, kStreamWrite);
    ctx.Reset();
    FactoryCreatedObject created = DOVFactoryRegistry::CreateFromStream(ctx);
    auto* back = dynamic_cast<qz_stream_test::BlindCarrier*>(created.Object());
    ASSERT_NE(back, nullptr);
    auto* inner = dynamic_cast<qz_stream_test::Tick*>(back->payload);
    ASSERT_NE(inner, nullptr);
    EXPECT_EQ(inner->price, 11);
    std::string value;
    EXPECT_TRUE(inner->GetAttachment(3, value));
    EXPECT_EQ(value, "att");
    created.Release();

    // Not owned: the existing payload takes the values, another class is refused.
    const std::string pouch = buffer.ToString().substr(9);
    qz_stream_test::Tick target;
    Streamable* payload = &target;
    FastStreamBuffer in(pouch.data(), static_cast<uint32_t>(pouch.size()));
    StreamContext read(in, false);
    read.MarkBodyOnly();
    StreamTunnelledObject(read, kStreamRead, "payload", payload, false);
    EXPECT_EQ(target.price, 11);
    DOVmOpaque other;
    payload = &other;
    FastStreamBuffer in2(pouch.data(), static_cast<uint32_t>(pouch.size()));
    StreamContext read2(in2, false);
    read2.MarkBodyOnly();
    EXPECT_THROW(StreamTunnelledObject(read2, kStreamRead, "payload", payload, false), Streamable::incompatible);
}

TEST(Shapes, NestedPouchesOnOneThreadAndOnTwo) {
    // The inner pouch finds the thread's buffer in use and takes one of its own; another
    // thread has a buffer of its own. Every way gives the same bytes.
    auto write = [] {
        qz_stream_test::BlindCarrier outer;
        auto* inner = new qz_stream_test::BlindCarrier();
        auto* tick = new qz_stream_test::Tick();
        tick->price = 42;
        inner->payload = tick;
        outer.payload = inner;
        FastStreamBuffer buffer(0, true);
        StreamContext ctx(buffer, true);
        outer.Stream(ctx, kStreamWrite);
        return buffer.ToString();
    };
    const std::string here = write();
    std::string there;
    std::thread other([&] { there = write(); });
    other.join();
    EXPECT_EQ(ToHex(there), ToHex(here));
    EXPECT_EQ(write(), here);
    FastStreamBuffer in(here.data(), static_cast<uint32_t>(here.size()));
    StreamContext ctx(in, false);
    FactoryCreatedObject created = DOVFactoryRegistry::CreateFromStream(ctx);
    auto* outer = dynamic_cast<qz_stream_test::BlindCarrier*>(created.Object());
    ASSERT_NE(outer, nullptr);
    auto* inner = dynamic_cast<qz_stream_test::BlindCarrier*>(outer->payload);
    ASSERT_NE(inner, nullptr);
    auto* tick = dynamic_cast<qz_stream_test::Tick*>(inner->payload);
    ASSERT_NE(tick, nullptr);
    EXPECT_EQ(tick->price, 42);
    created.Release();
}

TEST(Shapes, DeeplyNestedPouchesAreRefused) {
    // Carriers inside carriers, 40 deep, each with a pouch around the next.
    std::string payload = Hex("44 4F 56 01 05 00 85 3C 00 00");
    for (int i = 0; i < 40; ++i) {
        std::string outer = Hex("44 4F 56 01 05 00 85 3C 00");
        FastStreamBuffer b(0, true);
        StreamContext c(b, true);
        c.MarkBodyOnly();
        c.WriteString("pouch", payload);
        payload = outer + b.ToString();
    }
    FastStreamBuffer in(payload.data(), static_cast<uint32_t>(payload.size()));
    StreamContext ctx(in, false);
    try {
        DOVFactoryRegistry::CreateFromStream(ctx).Release();
        ADD_FAILURE();
    } catch (const StreamUnderflow& e) {
        EXPECT_NE(std::string(e.what()).find("tunnelled pouch nested too deeply"), std::string::npos) << e.what();
    }
}

TEST(Shapes, EveryShapeRoundTrips) {
    for (const bool viaProto : {false, true}) {
        qz_stream_test::ContainerZoo zoo;
        zoo.pointer.Set(new qz_stream_test::Tick(), true);
        zoo.pointer.Get()->ticks = 4;
        zoo.stored.GetObject().price = 8;
        zoo.tickArray[1].price = 21;
        auto* pouch = new qz_stream_test::Tick();
        pouch->ticks = 99;
        zoo.pouch = pouch;
        qz_stream_test::ContainerZoo back;
        back.strings.clear();
        back.codes.clear();
        if (viaProto) {
            BinaryProto proto;
            std::stringstream text;
            {
                StreamContext w(text, proto);
                zoo.Stream(w, kStreamWrite);
            }
            StreamContext r(text, proto);
            back.Stream(r, kStreamRead);
        } else {
            FastStreamBuffer buffer(0, true);
            StreamContext w(buffer, true);
            zoo.Stream(w, kStreamWrite);
            w.Reset();
            back.Stream(w, kStreamRead);
            EXPECT_EQ(buffer.Remaining(), 0u);
        }
        EXPECT_EQ(back.strings, zoo.strings) << viaProto;
        EXPECT_EQ(back.ints, zoo.ints);
        EXPECT_EQ(back.rows, zoo.rows);
        EXPECT_EQ(back.enums, zoo.enums);
        ASSERT_EQ(back.ticks.size(), 2u);
        EXPECT_EQ(back.ticks[1].price, 5);
        EXPECT_EQ(back.codes, zoo.codes);
        EXPECT_EQ(back.byInt[7].price, 70);
        EXPECT_EQ(back.byName["n"].ticks, 3);
        EXPECT_EQ(back.table[19].price, 19);
        EXPECT_EQ(back.tableCount, 20u);
        EXPECT_EQ(back.pointer.Get()->ticks, 4);
        EXPECT_EQ(back.stored.GetObject().price, 8);
        EXPECT_EQ(back.bytes.Size(), 3u);
        EXPECT_EQ(back.bytes[0], 'x');
        EXPECT_EQ(back.tickArray.Size(), 2u);
        EXPECT_EQ(back.tickArray[1].price, 21);
        auto* backPouch = dynamic_cast<qz_stream_test::Tick*>(back.pouch);
        ASSERT_NE(backPouch, nullptr);
        EXPECT_EQ(backPouch->ticks, 99);
    }
}

TEST(Shapes, EveryFieldTypeThroughBinaryProto) {
    qz_stream_test::FieldZoo zoo;
    zoo.SetAttachment(2, "x");
    BinaryProto proto;
    std::stringstream text;
    {
        StreamContext w(text, proto);
        zoo.Stream(w, kStreamWrite);
    }
    StreamContext r(text, proto);
    FactoryCreatedObject created = DOVFactoryRegistry::CreateFromStream(r);
    auto* back = dynamic_cast<qz_stream_test::FieldZoo*>(created.Object());
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->i64c, zoo.i64c);
    EXPECT_EQ(back->u64c, zoo.u64c);
    EXPECT_EQ(back->cc, zoo.cc);
    EXPECT_EQ(back->str, zoo.str);
    EXPECT_EQ(std::string(back->arr, 8), std::string(zoo.arr, 8));
    EXPECT_EQ(back->addr.s_addr, zoo.addr.s_addr);
    EXPECT_EQ(back->e, zoo.e);
    EXPECT_TRUE(back->date == zoo.date);
    EXPECT_TRUE(qz_stream_test::SameTime(back->time, zoo.time));
    std::string value;
    EXPECT_TRUE(back->GetAttachment(2, value));
    created.Release();
}

TEST(Shapes, BinaryProtoBytes) {
    const int kind0 = 0;
    const struct {
        const char* what;
        std::function<void(Protocol&)> write;
        const char* bytes;
    } cases[] = {
        {"compressed 300", [](Protocol& p) {
             uint32_t v = 300;
             p.InsertInteger("v", "unsigned int", false, 4, &v, true, true);
         },
         "44 4F 56 01 82 2C"},
        {"raw 300", [](Protocol& p) {
             uint32_t v = 300;
             p.InsertInteger("v", "unsigned int", false, 4, &v, true, false);
         },
         "44 4F 56 01 2C 01 00 00"},
        {"string ab", [&](Protocol& p) { p.InsertString("s", "ab", &kind0); }, "44 4F 56 01 02 61 62"},
        {"signed -1", [](Protocol& p) {
             int32_t v = -1;
             p.InsertInteger("v", "int", true, 4, &v, true, true);
         },
         "44 4F 56 01 C7 FF FF FF 7F"},
    };
    for (const auto& c : cases) {
        std::stringstream out;
        BinaryProto proto;
        proto.SetStreamBuffer(out.rdbuf());
        c.write(proto);
        EXPECT_EQ(ToHex(out.str()), ToHex(Hex(c.bytes))) << c.what;
    }
    // Reading: bad tag, empty stream, a big-endian flags byte, a string past the end.
    const struct {
        std::string bytes;
        const char* text;
    } bad[] = {
        {Hex("44 4F 57 01 00"), "stream underflow: DOV TAG is missing"},
        {"", "stream underflow: BinaryProto::DoCheckFirstExtract - unable to retrieve DOV tag"},
        {Hex("44 4F 56"), "stream underflow: BinaryProto::DoCheckFirstExtract - unable to retrieve flags"},
        {Hex("44 4F 56 00 05 61"), "stream underflow: BinaryProto::ExtractString - unable to retrieve data"},
        {Hex("44 4F 56 00 8F FF FF FF 7F 61"), "stream underflow: BinaryProto::ExtractString - unable to retrieve data"},
    };
    for (const auto& c : bad) {
        std::stringstream in(c.bytes);
        BinaryProto proto;
        proto.SetStreamBuffer(in.rdbuf());
        std::string s;
        try {
            proto.ExtractString(s, &kind0);
            ADD_FAILURE() << c.text;
        } catch (const StreamUnderflow& e) {
            EXPECT_STREQ(e.what(), c.text);
        }
    }
    std::stringstream in(Hex("44 4F 56 00 C7 FF FF FF 7F 2C 01 00"));
    BinaryProto proto;
    proto.SetStreamBuffer(in.rdbuf());
    int32_t v = 0;
    proto.ExtractInteger(true, 4, &v, true, true);
    EXPECT_EQ(v, -1);
    EXPECT_EQ(proto.FlagsByte(), 0);
    try {
        proto.ExtractInteger(false, 4, &v, true, false);
        ADD_FAILURE();
    } catch (const StreamUnderflow& e) {
        EXPECT_STREQ(e.what(), "stream underflow: Binary proto - unable to retrieve data");
    }
    // After a reset with the rewind option, a new tag overwrites the stream from its start.
    std::stringstream again;
    BinaryProto rewinding(1);
    rewinding.SetStreamBuffer(again.rdbuf());
    uint32_t one = 1;
    rewinding.InsertInteger("v", "", false, 4, &one, true, true);
    rewinding.Reset();
    uint32_t two = 2;
    rewinding.InsertInteger("v", "", false, 4, &two, true, true);
    EXPECT_EQ(ToHex(again.str()), ToHex(Hex("44 4F 56 01 02")));
}

TEST(Shapes, RecordArrayLimits) {
    // 25 ticks announced for the 20-tick table.
    std::string bytes = Hex("44 4F 56 01 19");
    FastStreamBuffer in(bytes.data(), static_cast<uint32_t>(bytes.size()));
    StreamContext ctx(in, false);
    ctx.MarkBodyOnly();
    ctx.GetFastBuffer()->SetReadPos(4);
    qz_stream_test::Tick table[20];
    try {
        ctx.ReadRecordArray(table, 20);
        ADD_FAILURE();
    } catch (const StreamUnderflow& e) {
        EXPECT_STREQ(e.what(),
                     "stream underflow: attempt to extract more items than available storage. # in stream=25 "
                     "type:qz_stream_test::Tick [20]");
    }
    // A size larger than the bytes left is refused before anything is allocated for it.
    const struct {
        std::string bytes;
        const char* text;
    } bad[] = {
        {Hex("44 4F 56 01 6F 00 85 3C 8F FF FF FF 7F 00"), "stream underflow: ReadFromStream - unable to retrieve data"},
        {Hex("44 4F 56 01 6F 00 85 3C 02 03 61 62 63"),
         "stream underflow: attempt to extract more bytes than available storage. # in stream=3 type:char[2]"},
    };
    for (const auto& c : bad) {
        FastStreamBuffer buf(c.bytes.data(), static_cast<uint32_t>(c.bytes.size()));
        StreamContext r(buf, false);
        try {
            DOVFactoryRegistry::CreateFromStream(r).Release();
            ADD_FAILURE() << c.text;
        } catch (const StreamUnderflow& e) {
            EXPECT_EQ(std::string(e.what()), std::string(c.text) + ": class (111) SAR_char");
        }
    }
    // A record array whose size the bytes left cannot hold: refused before any element is made.
    const std::string arr = Hex("44 4F 56 01 8F FF FF FF 7F 00");
    FastStreamBuffer ain(arr.data(), static_cast<uint32_t>(arr.size()));
    StreamContext actx(ain, false);
    actx.MarkBodyOnly();
    actx.GetFastBuffer()->SetReadPos(4);
    qz_core_ns::SAR_Array<qz_stream_test::Tick> ticks(2);
    const int liveBefore = qz_stream_test::g_liveRecords.load();
    EXPECT_THROW(ticks.Stream(actx, kStreamRead), StreamUnderflow);
    EXPECT_EQ(qz_stream_test::g_liveRecords.load(), liveBefore);
    EXPECT_EQ(ticks.Size(), 0u);
    // A container count whose elements cannot fit the bytes left.
    const std::string vec = Hex("44 4F 56 01 8F FF FF FF 7F 00 00 00 00");
    FastStreamBuffer vin(vec.data(), static_cast<uint32_t>(vec.size()));
    StreamContext vctx(vin, false);
    vctx.SetHeaderDone(true);
    std::vector<int32_t> ints;
    EXPECT_THROW(vctx.ReadIntVector(ints), StreamUnderflow);
    EXPECT_TRUE(ints.empty());
}

TEST(Shapes, StoredStreamableNeverSendsStaleBytes) {
    StoredStreamable<qz_stream_test::Tick> stored(new qz_stream_test::Tick());
    auto write = [&] {
        FastStreamBuffer buffer(0, true);
        StreamContext ctx(buffer, true);
        ctx.SetHeaderDone(true);
        stored.Stream(ctx, kStreamWrite);
        return buffer.ToString();
    };
    const std::string first = write();
    EXPECT_EQ(write(), first);  // unchanged: the same bytes
    stored.GetObject().price = 3;
    const std::string second = write();
    EXPECT_NE(second, first);
    EXPECT_EQ(ToHex(second), ToHex(Hex("44 4F 56 01 00 03 00 00 00 00 00 00 00")));
    // A change through a reference held across writes is sent too.
    qz_stream_test::Tick& held = stored.GetObject();
    write();
    held.ticks = 9;
    EXPECT_EQ(ToHex(write()), ToHex(Hex("44 4F 56 01 00 03 00 00 00 09 00 00 00")));
    StoredStreamable<qz_stream_test::Tick> empty;
    EXPECT_THROW(empty.GetObject(), std::logic_error);
}

TEST(Shapes, FastFormBlocks) {
    qz_stream_test::FastRecord record;
    record.block.BlockData().a = 1;
    record.name = "nm";
    FastStreamBuffer buffer(0, true);
    FasterStreamContext w(buffer);
    record.FasterWrite(w);
    const std::string block64 = Hex("01 00 00 00") + std::string(60, '\0');
    EXPECT_EQ(ToHex(buffer.ToString()),
              ToHex(Hex("44 4F 56 01 A3 0F 08 00 00 00 40 00") + block64 + Hex("02 00 6E 6D")));
    // A second root write on the same context writes no header again.
    const uint32_t before = buffer.Length();
    record.FasterWrite(w);
    EXPECT_EQ(ToHex(buffer.ToString().substr(before)), ToHex(Hex("00 00 40 00") + block64 + Hex("02 00 6E 6D")));

    // Total 32: the first 32 bytes are replaced, the rest keeps the defaults.
    qz_stream_test::FastRecord shorter;
    shorter.block.BlockData().b = 7;
    shorter.block.BlockData().text[40] = 'k';
    const std::string img32 =
        Hex("44 4F 56 01 A3 0F 08 00 00 00 20 00") + Hex("05 00 00 00 06 00 00 00") + std::string(24, 'q') + Hex("00 00");
    FastStreamBuffer in32(img32.data(), static_cast<uint32_t>(img32.size()));
    FasterStreamContext r32(in32);
    shorter.FasterRead(r32);
    EXPECT_EQ(shorter.block.BlockData().a, 5);
    EXPECT_EQ(shorter.block.BlockData().b, 6);
    EXPECT_EQ(shorter.block.BlockData().text[40], 'k');

    // Total 70: a 6-byte tail, kept and sent on after the block.
    const std::string img70 =
        Hex("44 4F 56 01 A3 0F 08 00 00 00 46 00") + block64 + "TAIL42" + Hex("00 00");
    FastStreamBuffer in70(img70.data(), static_cast<uint32_t>(img70.size()));
    FasterStreamContext r70(in70);
    qz_stream_test::FastRecord longer;
    longer.FasterRead(r70);
    EXPECT_EQ(longer.block.Tail().size(), 6u);
    FastStreamBuffer out(0, true);
    FasterStreamContext w70(out);
    longer.FasterWrite(w70);
    EXPECT_EQ(ToHex(out.ToString()), ToHex(img70));

    // Total 0 leaves the block untouched.
    const std::string img0 = Hex("44 4F 56 01 A3 0F 08 00 00 00 00 00 00 00");
    FastStreamBuffer in0(img0.data(), static_cast<uint32_t>(img0.size()));
    FasterStreamContext r0(in0);
    qz_stream_test::FastRecord untouched;
    untouched.block.BlockData().a = 9;
    untouched.FasterRead(r0);
    EXPECT_EQ(untouched.block.BlockData().a, 9);

    // Classes without the fast form refuse it.
    qz_core_ns::SAR_char bytes;
    try {
        bytes.FasterWrite(w);
        ADD_FAILURE();
    } catch (const std::logic_error& e) {
        EXPECT_STREQ(e.what(), "Faster is not supported with this object");
    }
}

}  // namespace

namespace {

TEST(Shapes, LazyPriceArray) {
    qz_core_ns::LazyPriceArray<qz_stream_test::Tick> prices(2);
    int32_t count = 5;  // larger than what is allocated: cut to 2
    FastStreamBuffer buffer(0, true);
    {
        StreamContext ctx(buffer, true);
        ctx.SetHeaderDone(true);
        prices.Stream(ctx, kStreamWrite, count);
    }
    EXPECT_EQ(count, 2);
    EXPECT_EQ(ToHex(buffer.ToString()),
              ToHex(Hex("44 4F 56 01 02 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00")));
    qz_core_ns::LazyPriceArray<qz_stream_test::Tick> back;
    int32_t readCount = 0;
    StreamContext ctx(buffer, false);
    ctx.SetHeaderDone(true);
    back.Stream(ctx, kStreamRead, readCount);
    EXPECT_EQ(readCount, 2);
    EXPECT_EQ(back.Capacity(), 2);

    const std::string huge = Hex("44 4F 56 01 87 FF FF FF 7F 00");
    FastStreamBuffer in(huge.data(), static_cast<uint32_t>(huge.size()));
    StreamContext bad(in, false);
    bad.SetHeaderDone(true);
    qz_core_ns::LazyPriceArray<qz_stream_test::Tick> target;
    EXPECT_THROW(target.Stream(bad, kStreamRead, readCount), StreamUnderflow);
    EXPECT_FALSE(target.IsAllocated());

    qz_core_ns::LazyPriceArray<qz_stream_test::Tick> assigned;
    assigned.Assign(back.Prices(), 2);
    EXPECT_EQ(assigned.Capacity(), 2);
    assigned.Assign(nullptr, 4);
    EXPECT_FALSE(assigned.IsAllocated());
    EXPECT_EQ(assigned.Capacity(), 4);
}

}  // namespace
