#include "core/StatusPKT.h"

#include <arpa/inet.h>

#include "core/tests/RecordsTestSupport.h"
#include "stream/DOVFactoryRegistry.h"

namespace {

using namespace core_test;
using qz_core_ns::SAR_StatusPKT;
using qz_core_ns::StatusPKT;

StatusPKT Sample() {
    StatusPKT p;
    auto& b = p.BlockData();
    b.status = 4;
    b.appOrService = 7;
    b.updateCounter = 1;
    b.exchange = 5;
    b.priority = 2;
    b.load = 3;
    b.cltAddr = inet_addr("10.0.0.1");
    b.seq = 9;
    b.pid = 4711;
    b.connectionId = 12;
    b.srvAddr = inet_addr("10.0.0.2");
    b.value137 = 0x11;
    return p;
}

const std::string kSampleFields =
    "04000000 00000000 07000000 00000000 01000000 05000000 02000000 03000000"
    " 00 0A000001 09000000 67120000 0C000000 00 0A000002";

TEST(StatusPKT, NamedFormBytes) {
    StatusPKT p = Sample();
    const std::string expected = NamedHeader("4B 00") +
                                 // one attachment: key 137, the value stream (tag, int 0x11)
                                 Hex("01 8900 08 444F5601 11000000") + Hex(kSampleFields);
    EXPECT_EQ(ToHex(Named(p)), ToHex(expected));
    EXPECT_EQ(p.Attachments().Count(), 0u);
}

TEST(StatusPKT, NamedRoundTripWithChildren) {
    StatusPKT p = Sample();
    p.childPackets.push_back(Sample());
    p.childPackets.back().BlockData().pid = 99;
    p.childPackets.push_back(StatusPKT());
    p.SetAttachment(300, "keep");
    const std::string bytes = Named(p);
    EXPECT_EQ(p.Attachments().Count(), 1u);  // the writer's list is unchanged
    EXPECT_EQ(bytes, Named(p));

    StatusPKT back;
    ReadNamed(bytes, back);
    EXPECT_EQ(std::memcmp(&back.BlockData(), &p.BlockData(), 64), 0);
    ASSERT_EQ(back.childPackets.size(), 2u);
    EXPECT_EQ(back.childPackets[0].BlockData().pid, 99);
    EXPECT_EQ(back.childPackets[0].BlockData().value137, 0x11);
    std::string value;
    EXPECT_FALSE(back.GetAttachment(137, value));
    EXPECT_FALSE(back.GetAttachment(250, value));
    EXPECT_TRUE(back.GetAttachment(300, value));
    EXPECT_EQ(value, "keep");
}

TEST(StatusPKT, AbsentValue137KeepsTheField) {
    StatusPKT p = Sample();
    // The named form of a peer that sends no attachment at all.
    const std::string bytes = NamedHeader("4B 00") + Hex("00") + Hex(kSampleFields);
    StatusPKT back;
    back.BlockData().value137 = 77;
    ReadNamed(bytes, back);
    EXPECT_EQ(back.BlockData().value137, 77);
    EXPECT_EQ(back.BlockData().pid, 4711);
}

TEST(StatusPKT, FastFormBytesAndRoundTrip) {
    StatusPKT p = Sample();
    const std::string bytes = Fast(p);
    std::string block(64, '\0');
    std::memcpy(block.data(), &p.BlockData(), 64);
    EXPECT_EQ(ToHex(bytes), ToHex(FastHeader("4B 00") + Hex("0000 4000") + block));
    StatusPKT back;
    ReadFast(bytes, back);
    EXPECT_EQ(std::memcmp(&back.BlockData(), &p.BlockData(), 64), 0);
}

struct TailCase {
    uint16_t length;
    size_t surplus;
};

class StatusPKTTail : public ::testing::TestWithParam<TailCase> {};

TEST_P(StatusPKTTail, ShorterKeepsDefaultsLongerKeepsSurplus) {
    const TailCase c = GetParam();
    std::string block;
    for (uint16_t i = 0; i < c.length; ++i) block.push_back(static_cast<char>(i + 1));
    const std::string bytes = FastHeader("4B 00") + Hex("0000") +
                              std::string{static_cast<char>(c.length & 0xFF), static_cast<char>(c.length >> 8)} + block;
    StatusPKT p;
    std::memset(&p.BlockData(), 0xEE, 64);
    ReadFast(bytes, p);
    const auto* raw = reinterpret_cast<const uint8_t*>(&p.BlockData());
    for (size_t i = 0; i < 64; ++i) EXPECT_EQ(raw[i], i < c.length ? i + 1 : 0xEE) << i;
    EXPECT_EQ(p.Tail().size(), c.surplus);
    // A block of at least the full size is sent on exactly as it came.
    if (c.length >= 64) {
        EXPECT_EQ(ToHex(Fast(p)), ToHex(bytes));
    }
}

INSTANTIATE_TEST_SUITE_P(Lengths, StatusPKTTail, ::testing::Values(TailCase{0, 0}, TailCase{60, 0}, TailCase{64, 0},
                                                                   TailCase{70, 6}));

TEST(StatusPKT, CopiesKeepChildrenAndTails) {
    StatusPKT source = Sample();
    source.childPackets.resize(1);
    ReadFast(FastHeader("4B 00") + Hex("0000 4200") + std::string(66, '\x05'), source);
    ASSERT_EQ(source.Tail().size(), 2u);
    StatusPKT copy(source);
    EXPECT_EQ(copy.Tail().size(), 0u);
    EXPECT_EQ(copy.childPackets.size(), 1u);
    StatusPKT assigned;
    assigned = source;
    EXPECT_EQ(assigned.Tail().size(), 2u);
    EXPECT_EQ(std::memcmp(&assigned.BlockData(), &source.BlockData(), 64), 0);
}

TEST(StatusPKT, StatusNames) {
    struct Row {
        bool server;
        int32_t value;
        const char* name;
    };
    const Row rows[] = {{true, 0, "QZ_SERVER_UNKNOWN"}, {true, 14, "QZ_SERVER_STATE_DOWN"},
                        {true, 16, ""},                 {true, 17, "QZ_PALVSERVER_UNKOWN"},
                        {true, 22, "QZ_PALVSERVER_TRANSACTION"}, {true, -1, ""},
                        {false, 0, "QZ_CLIENT_UNKOWN"}, {false, 7, "QZ_CLIENT_DOWN"},
                        {false, 8, ""},                 {false, 99, "QZ_CLIENT_SHUTDOWN"}};
    for (const Row& r : rows) {
        EXPECT_EQ(r.server ? qz_core_ns::FormatServerStatus(r.value) : qz_core_ns::FormatClientStatus(r.value), r.name)
            << r.value;
    }
}

TEST(SAR_StatusPKT, CountedArrayWritesDefaultElements) {
    SAR_StatusPKT array(3);
    array[0] = Sample();
    const std::string bytes = Named(array);
    StatusPKT fresh;
    const std::string freshBody = Named(fresh).substr(8);
    const std::string sampleBody = Named(array[0]).substr(8);
    EXPECT_EQ(ToHex(bytes), ToHex(Hex("444F5601 7700 853C 03 03") + sampleBody + freshBody + freshBody));

    SAR_StatusPKT back(1);
    ReadNamed(bytes, back);
    EXPECT_EQ(back.Size(), 3u);
    EXPECT_EQ(back[0].BlockData().pid, 4711);
}

TEST(SAR_StatusPKT, RegistryMakesTwenty) {
    qz_stream_ns::Streamable* object = qz_stream_ns::DOVFactoryRegistry::CreateObject(qz_stream_ns::VerClsId(119));
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(dynamic_cast<SAR_StatusPKT&>(*object).Size(), 20u);
    qz_stream_ns::DOVFactoryRegistry::DestroyObject(object);
    SAR_StatusPKT array;
    EXPECT_THROW(Fast(array), std::logic_error);
}

}  // namespace
