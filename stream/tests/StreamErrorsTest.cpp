// Exceptions of the framework with their texts, and bad input that must be refused.
#include <gtest/gtest.h>

#include <functional>

#include "stream/DOVFactoryRegistry.h"
#include "stream/StreamContext.h"
#include "stream/tests/TestBytes.h"
#include "stream/tests/TestRecords.h"

using namespace qz_stream_ns;
using qz_stream_test::Hex;

namespace {

enum class Kind { Underflow, Mismatch, Version, Unknown, Overflow, Logic, Runtime };

struct BadPayload {
    const char* what;
    std::string bytes;
    Kind kind;
    std::string text;
};

// Builds a payload of class 7 (the header stand-in) with the given body bytes.
std::string HeaderPayload(const std::string& body) { return Hex("44 4F 56 01 07 00 85 3C") + body; }

void ExpectThrows(const BadPayload& c, const std::function<void()>& action) {
    try {
        action();
        ADD_FAILURE() << c.what << ": nothing thrown";
    } catch (const ClassMismatch& e) {
        EXPECT_EQ(c.kind, Kind::Mismatch) << c.what << ": " << e.what();
        EXPECT_EQ(std::string(e.what()), c.text) << c.what;
    } catch (const WrongProtocolVersion& e) {
        EXPECT_EQ(c.kind, Kind::Version) << c.what << ": " << e.what();
        EXPECT_EQ(std::string(e.what()), c.text) << c.what;
    } catch (const StreamUnderflow& e) {
        EXPECT_EQ(c.kind, Kind::Underflow) << c.what << ": " << e.what();
        EXPECT_EQ(std::string(e.what()), c.text) << c.what;
    } catch (const UnknownClass& e) {
        EXPECT_EQ(c.kind, Kind::Unknown) << c.what << ": " << e.what();
        EXPECT_EQ(std::string(e.what()), c.text) << c.what;
    } catch (const StreamOverflow& e) {
        EXPECT_EQ(c.kind, Kind::Overflow) << c.what << ": " << e.what();
        EXPECT_EQ(std::string(e.what()), c.text) << c.what;
    } catch (const std::logic_error& e) {
        EXPECT_EQ(c.kind, Kind::Logic) << c.what << ": " << e.what();
        EXPECT_EQ(std::string(e.what()), c.text) << c.what;
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(c.kind, Kind::Runtime) << c.what << ": " << e.what();
        EXPECT_EQ(std::string(e.what()), c.text) << c.what;
    }
}

TEST(StreamErrors, CreateFromStreamRefusesBadPayloads) {
    const std::string sufHeader = ": class (7) Header";
    const BadPayload cases[] = {
        {"third tag byte not V", Hex("44 4F 57 01 E1 00 85 3C 00"), Kind::Underflow, "stream underflow: DOV TAG is missing"},
        {"empty payload", "", Kind::Underflow, "stream underflow: ReadFromStream - unable to retrieve multiple data"},
        {"short tag", Hex("44 4F 56"), Kind::Underflow, "stream underflow: ReadFromStream - unable to retrieve multiple data"},
        {"class code cut", Hex("44 4F 56 01 E1"), Kind::Underflow, "stream underflow: ReadFromStream - unable to retrieve data"},
        {"version cut", Hex("44 4F 56 01 E1 00 85"), Kind::Underflow,
         "stream underflow: StreamBufferReader<FastStreamBuffer>::ReadNext - unable to retrieve data"},
        {"version 701", Hex("44 4F 56 01 E1 00 85 3D 00"), Kind::Version,
         "stream underflow: unknown protocol version: ( 701 ) class code: 225"},
        {"version 7.1 on class 75", Hex("44 4F 56 01 4B 00 85 3D"), Kind::Version,
         "stream underflow: unknown protocol version: ( 701 ) class code: 75"},
        {"version too wide for two bytes", Hex("44 4F 56 01 E1 00 81 CD 3C"), Kind::Version,
         "stream underflow: unknown protocol version: ( 26300 ) class code: 225"},
        {"unknown class 4321", Hex("44 4F 56 01 E1 10 85 3C 00"), Kind::Unknown,
         "unknown class: **INVALID CLASS NAME**, class code 4321"},
        {"unknown code 4", Hex("44 4F 56 01 04 00 85 3C"), Kind::Unknown, "unknown class: **INVALID CLASS NAME**, class code 4"},
        {"unknown name", Hex("44 4F 56 01 00 00 03 41 42 43 85 3C"), Kind::Unknown, "unknown class: ABC, class code 0"},
        {"class name longer than the payload", Hex("44 4F 56 01 00 00 8F FF FF FF 7F 41"), Kind::Underflow,
         "stream underflow: ReadFromStream - unable to retrieve multiple data"},
        {"header fields cut short", HeaderPayload(Hex("00 05")), Kind::Underflow,
         "stream underflow: StreamBufferReader<FastStreamBuffer>::ReadNext - unable to retrieve data" + sufHeader},
        {"string length past the end", HeaderPayload(Hex("00 05 01 8F FF FF FF 7F 41 42")), Kind::Underflow,
         "stream underflow: ReadFromStream - unable to retrieve multiple data" + sufHeader},
        {"attachment count 24577", HeaderPayload(Hex("81 C0 01")), Kind::Underflow,
         "stream underflow: Invalid agile attachment size" + sufHeader},
        {"attachment count without entries", HeaderPayload(Hex("81 C0 00")), Kind::Underflow,
         "stream underflow: ReadFromStream - unable to retrieve data" + sufHeader},
        {"attachment value of 24577 bytes", HeaderPayload(Hex("01 01 00 81 C0 01") + std::string(24577, 'a')),
         Kind::Underflow, "stream underflow: Invalid agile attachment element size" + sufHeader},
        {"attachment key cut", HeaderPayload(Hex("01 01")), Kind::Underflow,
         "stream underflow: ReadFromStream - unable to retrieve data" + sufHeader},
    };
    for (const auto& c : cases) {
        const int liveBefore = qz_stream_test::g_liveRecords.load();
        ExpectThrows(c, [&] {
            FastStreamBuffer in(c.bytes.data(), static_cast<uint32_t>(c.bytes.size()));
            StreamContext ctx(in, false);
            FactoryCreatedObject created = DOVFactoryRegistry::CreateFromStream(ctx);
            created.Release();
        });
        EXPECT_EQ(qz_stream_test::g_liveRecords.load(), liveBefore) << c.what << ": a half-built record was left";
    }
}

TEST(StreamErrors, FieldReadsRefuseBadValues) {
    const std::string tag = Hex("44 4F 56 01");
    const BadPayload cases[] = {
        {"int from compressed 64-bit 2^31", tag + Hex("88 80 80 80 00"), Kind::Runtime,
         "compressed value is larger than type accepts"},
        {"char from compressed 128", tag + Hex("81 00"), Kind::Runtime, "compressed value is larger than type accepts"},
        {"char[4] with length 5", tag + Hex("05 41 42 43 44 45"), Kind::Underflow,
         "stream underflow: attempt to extract more bytes than available storage. # in stream=5 type:char[4]"},
        {"char buffer with a negative length", tag + Hex("41"), Kind::Underflow,
         "stream underflow: attempt to extract more bytes than available storage. # in stream=-2147483647 type:char[4]"},
        {"bool past the end", tag, Kind::Underflow, "stream underflow: ReadFromStream - unable to retrieve data"},
        {"in_addr of another class at the root", Hex("44 4F 56 01 E1 00 85 3C 00 01 02 03 04"), Kind::Mismatch,
         "stream underflow: Expected: in_addr, class code 3, read in: **INVALID CLASS NAME**, class code 225"},
    };
    const std::function<void(StreamContext&)> reads[] = {
        [](StreamContext& ctx) {
            int32_t v;
            ctx.ReadInt64CompressedIntoInt(v);
        },
        [](StreamContext& ctx) {
            char v;
            ctx.ReadCharCompressed(v);
        },
        [](StreamContext& ctx) {
            char v[4];
            ctx.ReadCharArray(v);
        },
        [](StreamContext& ctx) {
            char v[4];
            ctx.ReadCharBuffer(v, 4);
        },
        [](StreamContext& ctx) {
            bool v;
            ctx.ReadBool(v);
        },
        [](StreamContext& ctx) {
            in_addr v;
            ctx.ReadInAddr(v);
        },
    };
    static_assert(std::size(cases) == std::size(reads));
    for (size_t i = 0; i < std::size(cases); ++i) {
        ExpectThrows(cases[i], [&] {
            FastStreamBuffer in(cases[i].bytes.data(), static_cast<uint32_t>(cases[i].bytes.size()));
            StreamContext ctx(in, false);
            reads[i](ctx);
        });
    }
}

TEST(StreamErrors, ClassMismatchNamesBothClasses) {
    // A header of class 75 read into the class-7 record: the expected name comes from the
    // registry, the identity read keeps its placeholder.
    const std::string bytes = Hex("44 4F 56 01 4B 00 85 3C 00");
    FastStreamBuffer in(bytes.data(), static_cast<uint32_t>(bytes.size()));
    StreamContext ctx(in, false);
    qz_stream_test::Header header;
    ExpectThrows({"mismatch", "", Kind::Mismatch,
                  "stream underflow: Expected: Header, class code 7, read in: **INVALID CLASS NAME**, class code 75"},
                 [&] { ctx.ReadRecord(header); });
}

TEST(StreamErrors, WriteFailures) {
    ExpectThrows({"no back end", "", Kind::Logic, "Proto does not exist"}, [] {
        StreamContext ctx;
        ctx.WriteInt("i", 1);
    });
    ExpectThrows({"no back end, read", "", Kind::Logic, "Proto does not exist"}, [] {
        StreamContext ctx;
        std::string s;
        ctx.ReadString(s);
    });
    ExpectThrows({"full fixed buffer, tag", "", Kind::Overflow, "stream overflow: FastStreamBuffer::Write failed while writing flags"},
                 [] {
                     FastStreamBuffer buffer(3, false);
                     StreamContext ctx(buffer, true);
                     ctx.WriteBool("b", true);
                 });
    ExpectThrows({"full fixed buffer", "", Kind::Overflow,
                  "stream overflow: Attempt to write 4 bytes to FastStreamBuffer failed; capacity=16 pos=16"},
                 [] {
                     FastStreamBuffer buffer(16, false);
                     StreamContext ctx(buffer, true);
                     for (int i = 0; i < 3; ++i) ctx.WriteInt("i", i);
                     ctx.WriteInt("i", 3);
                 });
    ExpectThrows({"reset of a message reader", "", Kind::Runtime, "Reset on this stream type is not supported"}, [] {
        struct NoBytes : MessageStreamReader {
            uint32_t Read(void*, uint32_t) override { return 0; }
            uint64_t Remaining() const override { return 0; }
        } reader;
        StreamContext ctx(reader);
        ctx.Reset();
    });
}

TEST(StreamErrors, ExceptionClassesAndPrefixes) {
    EXPECT_STREQ(StreamUnderflow("DOV TAG is missing").what(), "stream underflow: DOV TAG is missing");
    EXPECT_STREQ(StreamUnderflow("stream underflow: x").what(), "stream underflow: x");
    EXPECT_STREQ(StreamUnderflow("a stream underflow").what(), "stream underflow: a stream underflow");
    EXPECT_STREQ(StreamOverflow("full").what(), "stream overflow: full");
    EXPECT_STREQ(StreamOverflow("stream overflow full").what(), "stream overflow full");
    const VerClsId id(75);
    const ClsVersion v(7, 1);
    bool caught = false;
    try {
        throw WrongProtocolVersion(id, v);
    } catch (const StreamUnderflow& e) {
        caught = true;
        EXPECT_STREQ(e.what(), "stream underflow: unknown protocol version: ( 701 ) class code: 75");
    }
    EXPECT_TRUE(caught);
    try {
        throw UnknownClass(VerClsId(4321));
    } catch (const StreamUnderflow&) {
        ADD_FAILURE() << "UnknownClass is no underflow";
    } catch (const StreamExceptionBase& e) {
        EXPECT_STREQ(e.what(), "unknown class: , class code 4321");
    }
    EXPECT_EQ(FormatInteger(-42), "-42");
    EXPECT_EQ(FormatInteger(255, 16), "ff");
    EXPECT_EQ(FormatInteger(5, 37), "");
}

TEST(StreamErrors, BufferGrowth) {
    const struct {
        uint32_t capacity;
        uint32_t write;
        uint32_t grown;
    } cases[] = {{100, 4, 182}, {100, 1, 176}, {0, 1, 1792}, {0, 5000, 5000}};
    for (const auto& c : cases) {
        FastStreamBuffer buffer(c.capacity, true);
        const std::string fill(c.capacity, 'x');
        buffer.Write(fill.data(), c.capacity);
        const std::string more(c.write, 'y');
        buffer.Write(more.data(), c.write);
        EXPECT_EQ(buffer.Capacity(), c.grown) << c.capacity << "+" << c.write;
        EXPECT_EQ(buffer.ToString(), fill + more);
    }
}

}  // namespace
