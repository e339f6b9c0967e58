// Behaviour of the identities, prices, legs and catalogue records beyond their bytes.
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>

#include "core/CatalogueReplies.h"
#include "core/CatalogueRequests.h"
#include "core/Leg.h"
#include "core/Price.h"
#include "core/SeriesID.h"
#include "core/tests/CoreTestSupport.h"
#include "stream/BinaryProto.h"

using namespace qz_core_ns;
using namespace qz_core_test;

namespace {

// A text Protocol (a dump) that records every value it is given.
class RecordingTextProto : public qz_stream_ns::Protocol {
public:
    RecordingTextProto() { m_format = 1; }
    Protocol* Clone() const override { return new RecordingTextProto(*this); }
    void InsertInteger(const char* name, const char*, bool, int, const void*, bool, bool) override { text << name << ';'; }
    void InsertRawInteger(const char* name, const char*, int, const void*) override { text << name << ';'; }
    void InsertChars(const char* name, const char* chars, uint32_t length, const int*) override {
        text << name << '=' << std::string(chars, length) << ';';
    }
    void InsertString(const char* name, const std::string& value, const int*) override { text << name << '=' << value << ';'; }
    void InsertBlock(const char* name, const void*, uint32_t) override { text << name << ';'; }
    void InsertRaw(const char* name, uint32_t, const void*) override { text << name << ';'; }
    void ExtractInteger(bool, int, void*, bool, bool) override {}
    void ExtractRawInteger(int, void*) override {}
    void ExtractChars(qz_stream_ns::CountedBuffer&, const int*) override {}
    void ExtractString(std::string&, const int*) override {}
    void ExtractRaw(uint32_t, void*) override {}
    static std::ostringstream text;
};
std::ostringstream RecordingTextProto::text;

TEST(Password, TravelsToPeersButNeverIntoATextDump) {
    ProdPriceReq req;
    std::memcpy(req.exchPasswd, "s3cr3tPW", 8);
    std::memcpy(req.exchTrader, "TRADER1", 7);
    EXPECT_NE(Named(req).find("s3cr3tPW"), std::string::npos);
    RecordingTextProto::text.str("");
    std::stringstream sink;
    {
        qz_stream_ns::StreamContext ctx(sink, RecordingTextProto());
        ctx.WriteStreamable("req", req);
    }
    const std::string dump = RecordingTextProto::text.str();
    EXPECT_NE(dump.find("TRADER1"), std::string::npos);
    EXPECT_EQ(dump.find("s3cr3tPW"), std::string::npos);
    // The binary Protocol is a peer format: it carries the password.
    std::stringstream binary;
    {
        qz_stream_ns::StreamContext ctx(binary, qz_stream_ns::BinaryProto());
        ctx.WriteStreamable("req", req);
    }
    EXPECT_NE(binary.str().find("s3cr3tPW"), std::string::npos);
    ProdPriceReq back;
    ReadNamed(Named(req), back);
    EXPECT_STREQ(back.exchPasswd, "s3cr3tPW");
    EXPECT_TRUE(back.bSubscribe);
    EXPECT_TRUE(back.bResubscribe);
}

TEST(Password, SeriesRequestCarriesItsEncipheredPartFirst) {
    SrsPriceReq req;
    req.m_encryptedData = {"blob"};
    std::memcpy(req.exchPasswd, "s3cr3tPW", 8);
    req.networkId = "net";
    const std::string bytes = Named(req);
    EXPECT_LT(bytes.find("blob"), bytes.find("s3cr3tPW"));
    RecordingTextProto::text.str("");
    std::stringstream sink;
    {
        qz_stream_ns::StreamContext ctx(sink, RecordingTextProto());
        ctx.WriteStreamable("req", req);
    }
    EXPECT_EQ(RecordingTextProto::text.str().find("s3cr3tPW"), std::string::npos);
    SrsPriceReq back;
    ReadNamed(bytes, back);
    EXPECT_EQ(back.m_encryptedData, std::vector<std::string>{"blob"});
    EXPECT_EQ(back.networkId, "net");
    EXPECT_STREQ(back.exchPasswd, "s3cr3tPW");
}

TEST(SeriesIdentity, BinaryProtoCarriesTheByteFieldsRaw) {
    SeriesID s;
    s.BlockData().version = 5;
    s.BlockData().strike_display_flag = 'F';
    s.BlockData().strike = 7;
    s.SetGwInternalData("gw", 2);
    std::stringstream stream;
    {
        qz_stream_ns::StreamContext ctx(stream, qz_stream_ns::BinaryProto());
        ctx.WriteStreamable("s", s);
    }
    // Tag, code, version 700, no attachments, the product (no attachments, exchange, type,
    // groups, characters), two dates, the strike, then the version as one raw byte.
    const std::string bytes = stream.str();
    EXPECT_EQ(ToHex(bytes.substr(0, 27)),
              ToHex(Hex("44 4F 56 01 9D 00 85 3C 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 07 05")));
    SeriesID back;
    std::stringstream in(bytes);
    qz_stream_ns::StreamContext ctx(in, qz_stream_ns::BinaryProto());
    ctx.ReadStreamable(back);
    EXPECT_EQ(back.BlockData().version, 5);
    EXPECT_EQ(back.BlockData().strike_display_flag, 'F');
    EXPECT_EQ(back.BlockData().strike, 7);
    ASSERT_NE(back.GwInternalData(), nullptr);
    EXPECT_EQ(std::string(back.GwInternalData()->buffer, 2), "gw");
}

TEST(SeriesIdentity, LongNameComesBackWhole) {
    SeriesID s;
    s.SetLongSeriesName("ABCDEFGHIJKLMNOPQRSTUVWXY");
    std::memcpy(s.BlockData().seriesName, "ABCDEFGHIJKLMNOPQRS", 19);
    SeriesID back;
    ReadNamed(Named(s), back);
    EXPECT_EQ(back.LongSeriesName(), "ABCDEFGHIJKLMNOPQRSTUVWXY");
    EXPECT_STREQ(back.BlockData().seriesName, "ABCDEFGHIJKLMNOPQRS");
    EXPECT_EQ(s.Attachments().Count(), 0u);
    // Without attachment 126 the short name is the full name; a stale one is not kept.
    SeriesID shortName;
    std::memcpy(shortName.BlockData().seriesName, "ABCD", 4);
    ReadNamed(Named(shortName), back);
    EXPECT_EQ(back.LongSeriesName(), "ABCD");
    // A 20-character name keeps 19.
    SeriesID full;
    std::memcpy(full.BlockData().seriesName, "ABCDEFGHIJKLMNOPQRST", 20);
    ReadNamed(Named(full), back);
    EXPECT_STREQ(back.BlockData().seriesName, "ABCDEFGHIJKLMNOPQRS");
}

TEST(SeriesIdentity, GatewayDataInBothForms) {
    SeriesID s;
    s.SetGwInternalData("hello", 5);
    const std::string named = Named(s);
    EXPECT_EQ(ToHex(named.substr(named.size() - 7)), ToHex(Hex("05 05") + "hello"));
    SeriesID back;
    ReadNamed(named, back);
    ASSERT_NE(back.GwInternalData(), nullptr);
    EXPECT_EQ(back.GwInternalData()->m_length, 5);
    EXPECT_EQ(std::string(back.GwInternalData()->buffer, 5), "hello");
    const std::string fast = Fast(s);
    EXPECT_EQ(ToHex(fast.substr(fast.size() - 9)), ToHex(Hex("05 00 05 00") + "hello"));
    SeriesID fastBack;
    ReadFast(fast, fastBack);
    ASSERT_NE(fastBack.GwInternalData(), nullptr);
    EXPECT_EQ(std::string(fastBack.GwInternalData()->buffer, 5), "hello");
    back = SeriesID();
    EXPECT_EQ(back.GwInternalData(), nullptr);
}

TEST(SeriesIdentity, FastBlockOfOtherLengths) {
    SeriesID s;
    const std::string image = Fast(s);
    // The block length sits after tag, code, version and the attachment count.
    std::string longer = image.substr(0, 10) + Hex("78 00") + image.substr(12, 112) + "12345678" + image.substr(124);
    SeriesID back;
    ReadFast(longer, back);
    EXPECT_EQ(back.Tail().size(), 8u);
    EXPECT_EQ(ToHex(Fast(back)), ToHex(longer));
    std::string shorter = image.substr(0, 10) + Hex("64 00") + std::string(100, '\x01') + image.substr(124);
    SeriesID older;
    older.BlockData().seriesName[15] = 'k';
    ReadFast(shorter, older);
    EXPECT_EQ(older.BlockData().precision, 0x01010101);
    EXPECT_EQ(older.BlockData().seriesName[15], 'k');
}

TEST(SeriesIdentity, LongEnumAttachmentStaysAndIsSentAgain) {
    SeriesID s;
    SeriesEnumsTransfer transfer;
    transfer.m_transferredFlags = {'C', 'A', 'M', 3, 'N', 'H', 'Y', 77, 88};
    ASSERT_TRUE(s.SetRecordAttachment(kSeriesEnumsKey, transfer));
    const std::string first = Named(s);
    SeriesID back;
    ReadNamed(first, back);
    EXPECT_EQ(back.GetDelivery(), 'C');
    EXPECT_EQ(back.GetTenor(), 'Y');
    EXPECT_EQ(back.BlockData().m_seriesEnumNumber, 3);
    EXPECT_EQ(back.Attachments().Count(), 1u);
    back.SetDelivery('P');
    SeriesID again;
    ReadNamed(Named(back), again);
    SeriesEnumsTransfer kept;
    ASSERT_TRUE(again.GetRecordAttachment(kSeriesEnumsKey, kept, false));
    EXPECT_EQ(kept.m_transferredFlags[0], 'P');
    EXPECT_EQ(kept.m_transferredFlags[8], 88);
}

TEST(Ordering, ProductsAndSeries) {
    ProdID es, esm, other;
    std::memcpy(es.BlockData().prod_chr, "ES", 2);
    std::memcpy(esm.BlockData().prod_chr, "ESM", 3);
    std::memcpy(other.BlockData().prod_chr, "ES", 2);
    other.BlockData().prod_type = 1;
    EXPECT_TRUE(es < esm);
    EXPECT_TRUE(es < other);
    other = es;
    other.prod_group = {4};
    EXPECT_FALSE(es < other);
    EXPECT_FALSE(other < es);
    ProdID minus;
    minus.BlockData().srs_exch_id = -1;
    EXPECT_TRUE(minus < es);
    ProdID sixteen, fifteen;
    std::memcpy(sixteen.BlockData().prod_chr, "ABCDEFGHIJKLMNOP", 16);
    std::memcpy(fifteen.BlockData().prod_chr, "ABCDEFGHIJKLMNO", 15);
    EXPECT_TRUE(fifteen < sixteen);
    ProdID back;
    ReadNamed(Named(sixteen), back);
    EXPECT_EQ(std::memcmp(back.BlockData().prod_chr, "ABCDEFGHIJKLMNOP", 16), 0);
}

TEST(Prices, NamedAndCompactFormsReadBack) {
    Price p;
    p.id = 'A';
    p.precision = 5;
    Price back;
    back.hasPrecision = false;
    ReadNamed(Named(p), back);
    EXPECT_EQ(back.id, 'A');
    EXPECT_EQ(back.precision, 5);
    EXPECT_TRUE(back.hasPrecision);

    SeriesPrice sp;
    sp.abbreviate = SeriesPrice::kKeyCompact;
    for (int i = 0; i < 5; ++i) sp.At(i).id = static_cast<char>(i);
    sp.At(2).SetAttachment(7, "x");
    sp.At(4).id = 0x40;
    sp.At(4).hasPrecision = false;
    sp.At(4).precision = 3;
    SeriesPrice spBack;
    ReadNamed(Named(sp), spBack);
    ASSERT_EQ(spBack.count, 5);
    EXPECT_EQ(spBack.Prices()[2].Attachments().Count(), 1u);
    EXPECT_EQ(spBack.Prices()[4].id, 0x40);
    EXPECT_EQ(spBack.Prices()[4].precision, 3);
    EXPECT_FALSE(spBack.Prices()[4].hasPrecision);
}

TEST(Prices, ValidPricesArrivePacked) {
    SeriesPrice sp;
    sp.validPricesOnly = true;
    const int32_t values[] = {kNoPriceValue, 100, kNoPriceValue, 250};
    for (int i = 0; i < 4; ++i) sp.At(i).value = values[i];
    SeriesPrice back;
    ReadNamed(Named(sp), back);
    ASSERT_EQ(back.count, 2);
    EXPECT_EQ(back.Prices()[0].value, 100);
    EXPECT_EQ(back.Prices()[1].value, 250);
    SeriesPrice never;
    SeriesPrice neverBack;
    ReadNamed(Named(never), neverBack);
    EXPECT_EQ(neverBack.count, 0);
}

TEST(Legs, StrikesAndAttachment181) {
    FullLeg leg;
    leg.seriesMember.BlockData().strike = 2400;
    leg.m_legStrike = 2500;
    FullLeg back;
    ReadNamed(Named(leg), back);
    EXPECT_EQ(back.m_legStrike, 2500);
    EXPECT_EQ(back.seriesMember.BlockData().strike, 2400);
    EXPECT_EQ(back.Attachments().Count(), 0u);
    EXPECT_EQ(back.series.get(), &back.seriesMember);

    FullLeg noStrike;
    noStrike.seriesMember.BlockData().strike = 2400;
    noStrike.m_legStrike = kNoPriceValue;
    ReadNamed(Named(noStrike), back);
    EXPECT_EQ(back.seriesMember.BlockData().strike, 2400);
    EXPECT_EQ(back.m_legStrike, 2400);
    FullLeg copy(noStrike);
    EXPECT_EQ(copy.m_legStrike, 2400);
    EXPECT_EQ(copy.series.get(), &copy.seriesMember);

    FullLegList list;
    list.legList.resize(2);
    FullLegList target;
    target.legList.resize(3);
    ReadNamed(Named(list), target);
    EXPECT_EQ(target.legList.size(), 2u);
}

TEST(Catalogue, DefaultsAndConditionalFields) {
    ProductQuery q;
    ProductQuery qBack;
    qBack.szAlias = "x";
    ReadNamed(Named(q), qBack);
    EXPECT_EQ(qBack.iExchangeID, -1);
    EXPECT_EQ(qBack.iNumMatches, 10);
    EXPECT_EQ(qBack.szAlias, "*");

    OrderKeyMessage one(OrderKeyMessage::kTypeOnly, true, "k");
    OrderKeyMessage two(OrderKeyMessage::kWithKey, true, "key");
    OrderKeyMessage three;
    EXPECT_EQ(Named(one).size(), 13u);
    EXPECT_EQ(Named(three).size(), 14u);
    EXPECT_EQ(Named(two).size(), 18u);

    SpreadType spreads;
    spreads.mSpreads = {3, 5};
    std::string bytes = Named(spreads);
    // A stream listing 5, 3, 5 holds 3 and 5.
    bytes = bytes.substr(0, bytes.size() - 9) + Hex("03 05 00 00 00 03 00 00 00 05 00 00 00");
    SpreadType back;
    ReadNamed(bytes, back);
    EXPECT_EQ(back.mSpreads, (std::set<int16_t>{3, 5}));

    NetPositionReply reply;
    SeriesPriceMsg msg;
    NetPositionReply replyBack;
    SeriesPriceMsg msgBack;
    replyBack.m_SeqNo = 4;
    msgBack.mRequestId = 4;
    ReadNamed(Named(reply), replyBack);
    ReadNamed(Named(msg), msgBack);
    EXPECT_EQ(replyBack.m_SeqNo, -1);
    EXPECT_EQ(msgBack.mRequestId, -1);

    DeleteInfo info;
    info.orderNo = (uint64_t{1} << 40) + 5;
    std::memcpy(info.SiteOrderKey, "ABCDEFGHIJKLM", 13);
    DeleteInfo infoBack;
    ReadNamed(Named(info), infoBack);
    EXPECT_EQ(infoBack.orderNo, info.orderNo);
    EXPECT_EQ(std::memcmp(infoBack.SiteOrderKey, "ABCDEFGHIJKLM", 13), 0);
}

}  // namespace
