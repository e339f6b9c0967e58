// How compressed integers are decoded, on every back end: where a value ends, what is left
// for the next field, and how a value sent wider than its member is narrowed.
#include <gtest/gtest.h>

#include <functional>
#include <sstream>

#include "stream/BinaryProto.h"
#include "stream/ClassRegistration.h"
#include "stream/DOVFactoryRegistry.h"
#include "stream/SAR_Array.h"
#include "stream/StreamContext.h"
#include "stream/tests/ChainBuffers.h"
#include "stream/tests/TestBytes.h"
#include "stream/tests/TestRecords.h"

using namespace qz_stream_ns;
using qz_stream_test::Hex;

namespace qz_stream_test {

// A record with one int member that travels as a compressed 64-bit value.
class WideInt : public CoreClass {
public:
    VerClsId GetVerClsId() const override;
    StreamContext& Stream(StreamContext& ctx, int mode) override {
        CoreClass::Stream(ctx, mode);
        if (mode == kStreamWrite) {
            ctx.WriteIntAsInt64Compressed("value", value);
        } else {
            ctx.ReadInt64CompressedIntoInt(value);
        }
        return ctx;
    }
    int32_t value = 0;
};
inline constexpr uint16_t kWideIntCode = 4004;
QZ_DEFINE_VERCLSID(WideInt, kWideIntCode, "WideInt")

}  // namespace qz_stream_test

QZ_REGISTER_RECORD_CLASS(WideInt, qz_stream_test::kWideIntCode, "WideInt", qz_stream_ns::DOVFactory<qz_stream_test::WideInt>)

namespace {

enum class BackEnd { kFlatBuffer, kMessageReader, kBinaryProto };
const BackEnd kBackEnds[] = {BackEnd::kFlatBuffer, BackEnd::kMessageReader, BackEnd::kBinaryProto};
const char* Name(BackEnd b) {
    return b == BackEnd::kFlatBuffer ? "flat buffer" : b == BackEnd::kMessageReader ? "message reader" : "BinaryProto";
}

// Runs a read over the tag and the given bytes on one back end; the message reader gets
// them in 2-byte buffers, so that values cross buffer ends.
void OverBackEnd(BackEnd backEnd, const std::string& body, const std::function<void(StreamContext&)>& read) {
    const std::string bytes = Hex("44 4F 56 01") + body;
    switch (backEnd) {
        case BackEnd::kFlatBuffer: {
            FastStreamBuffer in(bytes.data(), static_cast<uint32_t>(bytes.size()));
            StreamContext ctx(in, false);
            read(ctx);
            break;
        }
        case BackEnd::kMessageReader: {
            std::vector<std::string> chain;
            for (size_t i = 0; i < bytes.size(); i += 2) chain.push_back(bytes.substr(i, 2));
            qz_stream_test::ChainReader reader(chain);
            StreamContext ctx(reader);
            read(ctx);
            break;
        }
        case BackEnd::kBinaryProto: {
            std::stringstream stream(bytes);
            BinaryProto proto;
            StreamContext ctx(stream, proto);
            read(ctx);
            break;
        }
    }
}

// A value read, then the byte the next field finds (a raw byte), or the end of the input.
struct DecodeCase {
    const char* what;
    std::string body;
    std::function<uint64_t(StreamContext&)> read;
    uint64_t value;
    int next;  // -1: nothing left
};

uint64_t ReadU32(StreamContext& ctx) {
    uint32_t v = 0;
    ctx.ReadUIntCompressed(v);
    return v;
}
uint64_t ReadI32(StreamContext& ctx) {
    int32_t v = 0;
    ctx.ReadIntCompressed(v);
    return static_cast<uint32_t>(v);
}
uint64_t ReadI64(StreamContext& ctx) {
    int64_t v = 0;
    ctx.ReadInt64Compressed(v);
    return static_cast<uint64_t>(v);
}
uint64_t ReadU64(StreamContext& ctx) {
    uint64_t v = 0;
    ctx.ReadUInt64Compressed(v);
    return v;
}
uint64_t ReadIntFrom64(StreamContext& ctx) {
    int32_t v = 0;
    ctx.ReadInt64CompressedIntoInt(v);
    return static_cast<uint32_t>(v);
}

TEST(DecoderRules, ValuesEndAtTheirLastAllowedByte) {
    const DecodeCase cases[] = {
        // A fifth byte that still carries 0x80 ends the value; the sixth is the next field's.
        {"unsigned 32-bit, fifth byte with 0x80", Hex("8F FF FF FF FF 01"), ReadU32, 0xFFFFFFFFu, 0x01},
        {"unsigned 32-bit, five continuation bytes", Hex("80 80 80 80 80 01"), ReadU32, 0, 0x01},
        // Bits above 32 are shifted out.
        {"unsigned 32-bit wider than 32 bits", Hex("9F FF FF FF 7F"), ReadU32, 0xFFFFFFFFu, -1},
        {"signed 32-bit, fifth byte with 0x80", Hex("C7 FF FF FF FF 01"), ReadI32, 0xFFFFFFFFu, 0x01},
        {"signed 32-bit -1", Hex("C7 FF FF FF 7F"), ReadI32, 0xFFFFFFFFu, -1},
        {"signed 32-bit -2147483648", Hex("40"), ReadI32, 0x80000000u, -1},
        {"signed 64-bit, tenth byte with 0x80", Hex("C0 FF FF FF FF FF FF FF FF FF 01"), ReadI64, UINT64_MAX, 0x01},
        {"unsigned 64-bit, tenth byte with 0x80", Hex("81 80 80 80 80 80 80 80 80 80 05"), ReadU64, uint64_t{1} << 63, 0x05},
        // Only the upper bound of the narrowing is tested: a value below it keeps its low bits.
        {"int from compressed 64-bit -1", Hex("C0 FF FF FF FF FF FF FF FF 7F"), ReadIntFrom64, 0xFFFFFFFFu, -1},
        {"int from compressed 64-bit -2^31-1", Hex("C0 FF FF FF FF F7 FF FF FF 7F"), ReadIntFrom64, 0x7FFFFFFFu, -1},
        {"int from compressed 64-bit 2147483647", Hex("87 FF FF FF 7F"), ReadIntFrom64, 0x7FFFFFFFu, -1},
    };
    for (const DecodeCase& c : cases) {
        for (BackEnd b : kBackEnds) {
            OverBackEnd(b, c.body, [&](StreamContext& ctx) {
                EXPECT_EQ(c.read(ctx), c.value) << c.what << " on " << Name(b);
                if (c.next < 0) {
                    EXPECT_THROW(
                        {
                            char next;
                            ctx.ReadChar(next);
                        },
                        StreamUnderflow)
                        << c.what << " on " << Name(b);
                } else {
                    char next = 0;
                    ctx.ReadChar(next);
                    EXPECT_EQ(static_cast<uint8_t>(next), c.next) << c.what << " on " << Name(b);
                }
            });
        }
    }
}

TEST(DecoderRules, CharMembersNarrowFromThe32BitDecoder) {
    struct CharCase {
        const char* what;
        std::string body;
        char value;
    };
    // On the buffer back ends a compressed char is read with the 32-bit decoder; negative
    // chars in their 8-bit form keep their sign; values at or below 127 keep their low byte.
    const CharCase cases[] = {
        {"127", Hex("80 7F"), 127},
        {"-1 in the 8-bit form", Hex("C0 7F"), -1},
        {"-129 as a 32-bit value", Hex("C7 FF FF FE 7F"), 0x7F},
        {"-5 as a 32-bit value", Hex("C7 FF FF FF 7B"), -5},
    };
    for (const CharCase& c : cases) {
        for (BackEnd b : {BackEnd::kFlatBuffer, BackEnd::kMessageReader}) {
            OverBackEnd(b, c.body, [&](StreamContext& ctx) {
                char v = 0;
                ctx.ReadCharCompressed(v);
                EXPECT_EQ(v, c.value) << c.what << " on " << Name(b);
            });
        }
    }
}

TEST(DecoderRules, BinaryProtoReadsAtMostTheBytesOfItsSize) {
    struct ProtoCase {
        bool isSigned;
        int size;
        std::string body;
        uint64_t value;
        uint8_t next;
    };
    const ProtoCase cases[] = {
        {false, 1, Hex("80 81 05"), 1, 0x05},
        {true, 1, Hex("C0 81 05"), 0x81, 0x05},
        {false, 2, Hex("80 80 81 05"), 1, 0x05},
        {true, 2, Hex("C0 80 81 05"), 0x8001, 0x05},
        {false, 4, Hex("80 80 80 80 81 05"), 1, 0x05},
        {false, 8, Hex("80 80 80 80 80 80 80 80 80 81 05"), 1, 0x05},
        // Bits above the size are lost.
        {false, 1, Hex("83 7F"), 0xFF, 0x05},
    };
    for (const ProtoCase& c : cases) {
        std::stringstream stream(Hex("44 4F 56 01") + c.body + Hex("05"));
        BinaryProto proto;
        proto.SetStreamBuffer(stream.rdbuf());
        uint64_t v = 0;
        proto.ExtractInteger(c.isSigned, c.size, &v, true, true);
        EXPECT_EQ(v, c.value) << qz_stream_test::ToHex(c.body);
        uint8_t next = 0;
        proto.ExtractInteger(false, 1, &next, false, false);
        EXPECT_EQ(next, c.next) << qz_stream_test::ToHex(c.body);
    }
}

TEST(DecoderRules, WideValueRefusedWithThePlainText) {
    // 2^31 in an int member: std::runtime_error with the text alone, through the registry too.
    for (BackEnd b : kBackEnds) {
        OverBackEnd(b, Hex("88 80 80 80 00"), [&](StreamContext& ctx) {
            int32_t v = 0;
            try {
                ctx.ReadInt64CompressedIntoInt(v);
                ADD_FAILURE() << Name(b) << ": nothing thrown";
            } catch (const StreamExceptionBase& e) {
                ADD_FAILURE() << Name(b) << ": a stream exception: " << e.what();
            } catch (const std::runtime_error& e) {
                EXPECT_STREQ(e.what(), "compressed value is larger than type accepts") << Name(b);
            }
        });
    }
    qz_stream_test::WideInt record;
    record.value = 5;
    FastStreamBuffer out(0, true);
    {
        StreamContext ctx(out, true);
        record.Stream(ctx, kStreamWrite);
    }
    std::string bytes = out.ToString();
    ASSERT_EQ(bytes.back(), 0x05);
    bytes.back() = static_cast<char>(0x88);
    bytes += Hex("80 80 80 00");
    FastStreamBuffer in(bytes.data(), static_cast<uint32_t>(bytes.size()));
    StreamContext ctx(in, false);
    try {
        DOVFactoryRegistry::CreateFromStream(ctx).Release();
        ADD_FAILURE() << "nothing thrown";
    } catch (const StreamExceptionBase& e) {
        ADD_FAILURE() << "a stream exception: " << e.what();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "compressed value is larger than type accepts");
    }
}

TEST(DecoderRules, ArrayCountAboveItsSizeGivesTheArrayText) {
    // m_size 100 with a count of 101 and three bytes left: the count speaks before the guard
    // that holds the size against the bytes left.
    for (BackEnd b : kBackEnds) {
        OverBackEnd(b, Hex("64 65 01 02 03"), [&](StreamContext& ctx) {
            ctx.SetHeaderDone(true);
            qz_core_ns::SAR_Array<qz_stream_test::Tick> array(2);
            try {
                array.Stream(ctx, kStreamRead);
                ADD_FAILURE() << Name(b) << ": nothing thrown";
            } catch (const StreamUnderflow& e) {
                EXPECT_STREQ(e.what(),
                             "stream underflow: attempt to extract more items than available storage. # in stream=101 "
                             "type:qz_stream_test::Tick [100]")
                    << Name(b);
            }
        });
    }
    // A count within the size that the bytes left cannot hold: the guard.
    OverBackEnd(BackEnd::kFlatBuffer, Hex("64 64 01 02 03"), [&](StreamContext& ctx) {
        ctx.SetHeaderDone(true);
        qz_core_ns::SAR_Array<qz_stream_test::Tick> array(2);
        try {
            array.Stream(ctx, kStreamRead);
            ADD_FAILURE() << "nothing thrown";
        } catch (const StreamUnderflow& e) {
            EXPECT_STREQ(e.what(), "stream underflow: ReadFromStream - unable to retrieve data");
        }
    });
}

}  // namespace
