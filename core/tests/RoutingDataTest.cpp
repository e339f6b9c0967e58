// The routing identity of the order-like records and its 16-byte application identifier.
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>

#include "config/tests/ConfigTestSupport.h"
#include "core/RoutingData.h"
#include "core/tests/CoreTestSupport.h"
#include "stream/BinaryProto.h"

using namespace qz_core_ns;
using namespace qz_core_test;

namespace {

// Routing data on a record of its own attachment list, as the order records hold it.
class Routed : public qz_stream_ns::CoreClass, public RoutingData {};

std::string Text(const char* field, size_t n) { return std::string(field, n); }

TEST(RoutingData, SettersCutToTheFieldWidthsAndRefuseNullArguments) {
    Routed r;
    r.SetQZDetailsMGT("ABCDEFGHIJKLMNOP", "GRPX", "TR");
    EXPECT_EQ(Text(r.Routing().m_ownMember, 12), std::string("ABCDEFGHIJK") + '\0');
    EXPECT_EQ(Text(r.Routing().m_ownGroup, 4), std::string("GRP") + '\0');
    EXPECT_EQ(Text(r.Routing().m_ownTrader, 12), std::string("TR") + std::string(10, '\0'));

    config_test::Log().Clear();
    r.SetExchangeDetailsMGT("M", "G", "T");
    r.SetExchangeDetailsMGT("X", nullptr, "Y");
    EXPECT_EQ(r.GetExchangeMember(), "M");
    EXPECT_EQ(r.GetExchangeTrader(), "T");
    r.SetQZDetailsMGT(nullptr, "G", "T");
    EXPECT_EQ(r.GetOwnMember(), "ABCDEFGHIJK");
    const std::string log = config_test::Log().Take();
    EXPECT_NE(log.find("ERROR | 10004206 | Routing Data failed to set MGT data for Exchange details due to invalid "
                       "parameters."),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("ERROR | 10004205 | Routing Data failed to set MGT data for QZ details due to invalid parameters."),
              std::string::npos)
        << log;

    // The default exchange trader comes from the own fields when any exchange field is empty.
    Routed d;
    d.SetQZDetailsMGT("OM", "OG", "OT");
    d.SetExchangeDetailsMGT("EM", "", "ET");
    d.DefaultExchangeTrader();
    EXPECT_EQ(d.GetExchangeMember() + d.GetExchangeGroup() + d.GetExchangeTrader(), "OMOGOT");
    d.SetExchangeDetailsMGT("EM", "EG", "ET");
    d.DefaultExchangeTrader();
    EXPECT_EQ(d.GetExchangeMember() + d.GetExchangeGroup() + d.GetExchangeTrader(), "EMEGET");
}

TEST(RoutingData, IdentifierAttachmentsUnderTheirConditions) {
    Routed r;
    r.PutIdentifierAttachments(r);
    std::string value;
    EXPECT_FALSE(r.GetAttachment(kApplicationIdAttachment, value));
    EXPECT_FALSE(r.GetAttachment(kBrokerIdAttachment, value));
    ASSERT_TRUE(r.GetAttachment(kCaretakerAttachment, value));  // put even when 0
    EXPECT_EQ(ToHex(value), "44 4F 56 01 00 00 00 00");

    r.Routing().m_applicationID = QZ_UUID{0x01020304, 0x0506, 0x0708, {9, 10, 11, 12, 13, 14, 15, 16}};
    r.Routing().m_brokerIdentifier = 0x0A0B;
    r.PutIdentifierAttachments(r);
    ASSERT_TRUE(r.GetAttachment(kApplicationIdAttachment, value));
    EXPECT_EQ(ToHex(value), "44 4F 56 01 F1 01 85 3C 04 03 02 01 06 05 08 07 08 09 0A 0B 0C 0D 0E 0F 10");
    EXPECT_EQ(value.size(), 25u);
    ASSERT_TRUE(r.GetAttachment(kBrokerIdAttachment, value));
    EXPECT_EQ(ToHex(value), "44 4F 56 01 0B 0A");

    // A broker identifier back at 0 takes its attachment off the list again.
    r.Routing().m_brokerIdentifier = 0;
    r.PutIdentifierAttachments(r);
    EXPECT_FALSE(r.GetAttachment(kBrokerIdAttachment, value));

    Routed back;
    back.Routing().m_brokerIdentifier = 5;
    back.Routing().m_caretakerIdentifier = 9;
    back.SetAttachment(kCaretakerAttachment, Hex("44 4F 56 01"));  // the tag alone
    r.GetAttachment(kApplicationIdAttachment, value);
    back.SetAttachment(kApplicationIdAttachment, value);
    back.TakeIdentifierAttachments(back);
    EXPECT_EQ(back.Routing().m_brokerIdentifier, 0u);
    EXPECT_EQ(back.Routing().m_caretakerIdentifier, 0u);
    EXPECT_TRUE(back.Routing().m_applicationID == r.Routing().m_applicationID);
    EXPECT_EQ(back.Attachments().Count(), 0u);

    // Exchange trader attachments: raw bytes, at most the field's characters.
    Routed ex;
    ex.SetAttachment(kExchangeMemberAttachment, "0123456789ABCDEF");
    ex.SetAttachment(kExchangeGroupAttachment, std::string("G\0Z", 3));
    ex.TakeExchangeTraderAttachments(ex);
    EXPECT_EQ(ex.GetExchangeMember(), "0123456789A");
    EXPECT_EQ(ex.GetExchangeGroup(), "G");
    EXPECT_EQ(ex.GetExchangeTrader(), "");
}

TEST(RoutingData, FastFormSendsTheKeyAndReadingDropsIt) {
    Routed r;
    r.SetDeprecatedRoutingKey("ABCD");
    qz_stream_ns::FastStreamBuffer buffer(0, true);
    qz_stream_ns::FasterStreamContext out(buffer);
    r.RoutingData::FasterWrite(out);
    EXPECT_EQ(ToHex(buffer.ToString().substr(90)), "04 00 41 42 43 44");
    EXPECT_EQ(r.DeprecatedRoutingKey(), "ABCD");
    Routed back;
    back.SetDeprecatedRoutingKey("old");
    qz_stream_ns::FasterStreamContext in(buffer);
    back.RoutingData::FasterRead(in);
    EXPECT_TRUE(back.DeprecatedRoutingKey().empty());
    EXPECT_EQ(buffer.Remaining(), 0u);
    r.DropAllRoutingAttachments(r);
    EXPECT_TRUE(r.DeprecatedRoutingKey().empty());
}

TEST(QZ_UUIDField, EveryBackEnd) {
    const QZ_UUID id{0xA1B2C3D4, 0x1122, 0x3344, {1, 2, 3, 4, 5, 6, 7, 8}};
    // At the root of a stream: its class header first.
    qz_stream_ns::FastStreamBuffer buffer(0, true);
    {
        qz_stream_ns::StreamContext ctx(buffer, true);
        WriteUUIDField(ctx, "id", id);
    }
    const std::string bytes = buffer.ToString();
    EXPECT_EQ(ToHex(bytes), "44 4F 56 01 F1 01 85 3C D4 C3 B2 A1 22 11 44 33 08 01 02 03 04 05 06 07 08");
    QZ_UUID back{};
    {
        qz_stream_ns::FastStreamBuffer in(bytes.data(), static_cast<uint32_t>(bytes.size()));
        qz_stream_ns::StreamContext ctx(in, false);
        ReadUUIDField(ctx, back);
    }
    EXPECT_TRUE(back == id);
    // Another class's header, and a Data4 count above 8.
    std::string foreign = bytes;
    foreign[4] = 0x07;
    foreign[5] = 0x00;
    {
        qz_stream_ns::FastStreamBuffer in(foreign.data(), static_cast<uint32_t>(foreign.size()));
        qz_stream_ns::StreamContext ctx(in, false);
        EXPECT_THROW(ReadUUIDField(ctx, back), qz_stream_ns::ClassMismatch);
    }
    std::string nine = bytes;
    nine[16] = 0x09;
    nine += '\x09';
    {
        qz_stream_ns::FastStreamBuffer in(nine.data(), static_cast<uint32_t>(nine.size()));
        qz_stream_ns::StreamContext ctx(in, false);
        try {
            ReadUUIDField(ctx, back);
            FAIL();
        } catch (const qz_stream_ns::StreamUnderflow& e) {
            EXPECT_NE(std::string(e.what()).find("attempt to extract more items than available storage. # in stream=9"),
                      std::string::npos);
        }
    }
    // Through the binary Protocol: the parts under the key.
    qz_stream_ns::BinaryProto proto;
    std::stringstream stream;
    {
        qz_stream_ns::StreamContext ctx(stream, proto);
        WriteUUIDField(ctx, "id", id);
    }
    qz_stream_ns::StreamContext read(stream, proto);
    QZ_UUID viaProto{};
    ReadUUIDField(read, viaProto);
    EXPECT_TRUE(viaProto == id);
    EXPECT_TRUE(QZ_UUID{}.IsZero());
    EXPECT_FALSE(id.IsZero());
}

}  // namespace
