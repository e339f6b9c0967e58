// Round trips, block tails, copy rules, registration and the text form of the trader-limit
// records.
#include <gtest/gtest.h>

#include <memory>
#include <sstream>

#include "core/BlindCarrier.h"
#include "core/PayloadCopy.h"
#include "limits/LimitRecords.h"
#include "limits/TrdLimitRecords.h"
#include "limits/tests/LimitsTestSupport.h"
#include "stream/DOVFactoryRegistry.h"
#include "stream/Protocol.h"

using namespace qz_deprecated_core_ns;
using namespace limits_test;

namespace {

TraderLimit SampleTraderLimit() {
    TraderLimit t;
    t.trnCode() = 18375;
    t.exchange() = 4;
    t.SetPid(77);
    t.SetIp(Address("192.168.1.2"));
    t.SetServerIp(Address("192.168.1.9"));
    t.SetAttachment(300, "kept");
    t.stTraderInfo.sUserId = "user";
    t.stTraderInfo.szBofAccount = "A1,A2";
    SetFixedText(t.stTraderInfo.BlockData().szMember, "MEMBER");
    SetFixedText(t.stTraderInfo.BlockData().szTrader, "TRADER");
    t.stCreditLimit.BlockData().iCredit = -25;
    t.stCreditLimit.BlockData().eIgnorePL = LC_IGNOREPL_YES;
    t.stCreditLimit.BlockData().stDate = qz_coreutils_ns::QZDate(1, 2, 2003);
    t.stCreditLimit.BlockData().stTime.hour = 23;
    return t;
}

void ExpectSameTraderLimit(const TraderLimit& a, const TraderLimit& b) {
    EXPECT_EQ(a.trnCode(), b.trnCode());
    EXPECT_EQ(a.exchange(), b.exchange());
    EXPECT_EQ(a.GetPid(), b.GetPid());
    EXPECT_EQ(a.GetIp().s_addr, b.GetIp().s_addr);
    EXPECT_EQ(a.GetServerIp().s_addr, b.GetServerIp().s_addr);
    std::string kept;
    EXPECT_TRUE(b.GetAttachment(300, kept));
    EXPECT_EQ(kept, "kept");
    EXPECT_EQ(b.stTraderInfo.sUserId, "user");
    EXPECT_EQ(b.stTraderInfo.szBofAccount, "A1,A2");
    EXPECT_EQ(GetFixedText(b.stTraderInfo.BlockData().szMember), "MEMBER");
    EXPECT_EQ(GetFixedText(b.stTraderInfo.BlockData().szTrader), "TRADER");
    EXPECT_EQ(b.stCreditLimit.BlockData().iCredit, -25);
    EXPECT_EQ(b.stCreditLimit.BlockData().eIgnorePL, LC_IGNOREPL_YES);
    EXPECT_TRUE(b.stCreditLimit.BlockData().stDate == qz_coreutils_ns::QZDate(1, 2, 2003));
    EXPECT_EQ(b.stCreditLimit.BlockData().stTime.hour, 23);
}

TEST(LimitRoundTrip, TraderLimitInBothForms) {
    TraderLimit sent = SampleTraderLimit();
    TraderLimit named;
    ReadNamed(Named(sent), named);
    ExpectSameTraderLimit(sent, named);
    TraderLimit fast;
    ReadFast(Fast(sent), fast);
    ExpectSameTraderLimit(sent, fast);
}

TEST(LimitRoundTrip, ListsAndDeletionInBothForms) {
    LCProductLimitList list(SampleTraderLimit());
    for (int i = 0; i < 3; ++i) {
        LCProductLimit p;
        p.BlockData().iMaxPos = 100 + i;
        p.BlockData().eTradeOut = i == 1 ? LC_TRADEOUT_YES : LC_TRADEOUT_NO;
        p.stProduct.BlockData().prod_type = i;
        p.stProduct.prod_group = {i, i + 1};
        list.prodLimitList.push_back(p);
    }
    for (int form = 0; form < 2; ++form) {
        LCProductLimitList back;
        if (form == 0) ReadNamed(Named(list), back);
        else ReadFast(Fast(list), back);
        ASSERT_EQ(back.prodLimitList.size(), 3u) << form;
        EXPECT_EQ(back.GetPid(), 77);
        EXPECT_EQ(back.prodLimitList[2].BlockData().iMaxPos, 102);
        EXPECT_EQ(back.prodLimitList[1].BlockData().eTradeOut, LC_TRADEOUT_YES);
        EXPECT_EQ(back.prodLimitList[2].stProduct.prod_group, (std::vector<int32_t>{2, 3}));
    }
    TrdLimitDel del;
    del.SetIp(Address("10.9.8.7"));
    SetFixedText(del.Names().szTrader, std::string(31, 'x'));
    SetFixedText(del.Names().szAdmin, "admin");
    for (int form = 0; form < 2; ++form) {
        TrdLimitDel back;
        if (form == 0) ReadNamed(Named(del), back);
        else ReadFast(Fast(del), back);
        EXPECT_EQ(GetFixedText(back.Names().szTrader), std::string(31, 'x'));
        EXPECT_EQ(GetFixedText(back.Names().szAdmin), "admin");
        EXPECT_EQ(back.GetIp().s_addr, Address("10.9.8.7").s_addr);
    }
}

TEST(LimitRoundTrip, DefaultCreditLimitHasEveryEnumerationAtZero) {
    LCCreditLimit sent;
    LCCreditLimit back;
    back.BlockData().eTradingPermitted = LC_PERMITTED_YES;
    back.BlockData().eRiskCheck = LC_RISKCHECK_OFF;
    ReadNamed(Named(sent), back);
    EXPECT_EQ(back.BlockData().eTradingPermitted, LC_PERMITTED_NO);
    EXPECT_EQ(back.BlockData().eIgnorePL, LC_IGNOREPL_NO);
    EXPECT_EQ(back.BlockData().eRiskCheck, LC_RISKCHECK_ON);
    EXPECT_EQ(AEnum_LCRiskCheck::AsString(back.BlockData().eRiskCheck), "LC_RISKCHECK_ON");
    EXPECT_EQ(AEnum_LCPermitted::AsString(1), "LC_PERMITTED_YES");
    EXPECT_EQ(AEnum_LCTradeout::AsString(2), "");
}

TEST(LimitRoundTrip, ArraysReadBackTheirElements) {
    SAR_LCExchTrader sent(2);
    sent[0].BlockData().iExchange = 11;
    sent[1].BlockData().iExchange = 12;
    SAR_LCExchTrader back;
    ReadNamed(Named(sent), back);
    ASSERT_EQ(back.Size(), 2u);
    EXPECT_EQ(back[1].BlockData().iExchange, 12);
}

// The fast image of a newer writer: the exchange trader's block followed by 4 bytes this side
// does not know.
std::string LongerExchTraderBlock() {
    return kTag + "CD 00 08 00 00 00 24 00 09 00 00 00 " + Zeros(28) + "AA BB CC DD";
}

TEST(LimitBlockTail, SurplusTravelsOnAndCopyDropsIt) {
    LCExchTrader t;
    ReadFast(Hex(LongerExchTraderBlock()), t);
    EXPECT_EQ(t.BlockData().iExchange, 9);
    EXPECT_EQ(t.Tail().size(), 4u);
    EXPECT_EQ(ToHex(Fast(t)), ToHex(Hex(LongerExchTraderBlock())));
    LCExchTrader copied(t);
    EXPECT_TRUE(copied.Tail().empty());
    LCExchTrader assigned;
    assigned = t;
    EXPECT_EQ(ToHex(Fast(assigned)), ToHex(Hex(LongerExchTraderBlock())));
}

TEST(LimitBlockTail, ShorterBlockLeavesTheRestAsItWas) {
    LCPrice p;
    p.BlockData().decimals = 7;
    p.BlockData().value = 8;
    ReadFast(Hex(kTag + "D1 00 08 00 00 00 04 00 05 00 00 00"), p);
    EXPECT_EQ(p.BlockData().precision, 5);
    EXPECT_EQ(p.BlockData().decimals, 7);
    EXPECT_EQ(p.BlockData().value, 8);
}

TEST(LimitBlockTail, RoutingTailOfTheHeaderIsKeptByAssignmentOnly) {
    // Routing block of 14 bytes: the three fields and 2 surplus bytes.
    const std::string longer = kTag + "EB 00 08 00 " + DefaultHeaderFastBody() + "0E 00 01 00 00 00 " + Zeros(8) + "EE FF";
    TrdLimitHeader h;
    ReadFast(Hex(longer), h);
    EXPECT_EQ(h.GetPid(), 1);
    EXPECT_EQ(ToHex(Fast(h)), ToHex(Hex(longer)));
    TraderLimit fromHeader(h);
    EXPECT_EQ(fromHeader.GetPid(), 1);
    EXPECT_TRUE(fromHeader.RoutingExtension().Tail().empty());
    TrdLimitHeader assigned;
    assigned = h;
    EXPECT_EQ(assigned.RoutingExtension().Tail().size(), 2u);
}

TEST(LimitRegistration, EveryClassIsCreatedFromItsCode) {
    const std::pair<uint16_t, const char*> classes[] = {
        {49, "TrdLimitDel"},       {51, "LCTraderLimit"}, {53, "LCExchTraderLimitList"}, {55, "LCProductLimitList"},
        {97, "TraderLimit"},       {135, "SAR_LCExchTrader"}, {137, "SAR_LCProductLimit"}, {201, "LCTraderInfo"},
        {203, "LCCreditLimit"},    {205, "LCExchTrader"},  {207, "LCProductLimit"},      {209, "LCPrice"},
        {235, "TrdLimitHeader"},
    };
    for (const auto& [code, name] : classes) {
        std::unique_ptr<qz_stream_ns::Streamable> record(
            qz_stream_ns::DOVFactoryRegistry::CreateObject(qz_stream_ns::VerClsId(code)));
        ASSERT_NE(record, nullptr) << name;
        EXPECT_EQ(record->GetVerClsId().GetClassCode(), code);
        EXPECT_EQ(record->GetVerClsId().GetClassName(), name);
    }
}

TEST(LimitRegistration, ReceivedRecordIsRebuiltByItsCode) {
    TraderLimit sent = SampleTraderLimit();
    qz_stream_ns::FactoryCreatedObject received = qz_core_test::Received(Named(sent));
    auto* record = dynamic_cast<TraderLimit*>(received.Object());
    EXPECT_NE(record, nullptr);
    if (record != nullptr) ExpectSameTraderLimit(sent, *record);
    received.Release();
}

TEST(LimitRegistration, DeletionRequestCopiesItsPayload) {
    TrdLimitDel del;
    SetFixedText(del.Names().szTrader, "gone");
    qz_core_ns::Request request(&del);
    request.header.trnCode() = 18395;
    qz_core_ns::Request copy(request);
    auto* payload = dynamic_cast<TrdLimitDel*>(&copy.GetPayload());
    ASSERT_NE(payload, nullptr);
    EXPECT_EQ(GetFixedText(payload->Names().szTrader), "gone");
}

// A text Protocol that records the type names of integers and the annotations.
class TypeNameProto : public qz_stream_ns::Protocol {
public:
    explicit TypeNameProto(std::shared_ptr<std::ostringstream> out) : m_out(std::move(out)) { m_format = 1; }
    Protocol* Clone() const override { return new TypeNameProto(*this); }
    void Annotate(const std::string& text) override { *m_out << '[' << text << ']'; }
    void BeginObject(const char* name, const qz_stream_ns::Streamable&) override { *m_out << '<' << name << '>'; }
    void InsertInteger(const char* name, const char* typeName, bool, int, const void*, bool, bool) override {
        *m_out << name << ':' << typeName << ';';
    }
    void InsertRawInteger(const char* name, const char* typeName, int, const void*) override {
        *m_out << name << ':' << typeName << ';';
    }
    void InsertChars(const char* name, const char*, uint32_t, const int*) override { *m_out << name << ';'; }
    void InsertString(const char* name, const std::string&, const int*) override { *m_out << name << ';'; }
    void InsertBlock(const char* name, const void*, uint32_t) override { *m_out << name << ';'; }
    void InsertRaw(const char* name, uint32_t, const void*) override { *m_out << name << ';'; }
    void ExtractInteger(bool, int, void*, bool, bool) override {}
    void ExtractRawInteger(int, void*) override {}
    void ExtractChars(qz_stream_ns::CountedBuffer&, const int*) override {}
    void ExtractString(std::string&, const int*) override {}
    void ExtractRaw(uint32_t, void*) override {}

private:
    std::shared_ptr<std::ostringstream> m_out;
};

std::string TextForm(qz_stream_ns::Streamable& record) {
    auto out = std::make_shared<std::ostringstream>();
    std::stringstream sink;
    {
        qz_stream_ns::StreamContext ctx(sink, TypeNameProto(out));
        ctx.WriteStreamable("record", record);
    }
    return out->str();
}

TEST(LimitTextForm, EnumerationsCarryTheirNameTableClass) {
    LCCreditLimit c;
    const std::string text = TextForm(c);
    EXPECT_NE(text.find("eTradingPermitted:qz_deprecated_core_ns::AEnum_LCPermitted;"), std::string::npos) << text;
    EXPECT_NE(text.find("eIgnorePL:qz_deprecated_core_ns::AEnum_LCIgnorePL;"), std::string::npos) << text;
    EXPECT_NE(text.find("eRiskCheck:qz_deprecated_core_ns::AEnum_LCRiskCheck;"), std::string::npos) << text;
    LCProductLimit p;
    EXPECT_NE(TextForm(p).find("eTradeOut:qz_deprecated_core_ns::AEnum_LCTradeout;"), std::string::npos);
}

TEST(LimitTextForm, ArraysAndVectorsAreAnnotated) {
    SAR_LCExchTrader array(2);
    const std::string arrayText = TextForm(array);
    EXPECT_NE(arrayText.find("[array: non-char array (size:2); members folow:]"), std::string::npos) << arrayText;
    EXPECT_NE(arrayText.find("<element   1>"), std::string::npos) << arrayText;
    LCExchTraderLimitList list;
    list.exchTraderVec.resize(1);
    const std::string listText = TextForm(list);
    EXPECT_NE(listText.find("vector: exchTraderVec"), std::string::npos) << listText;
    EXPECT_NE(listText.find("<(item)>"), std::string::npos) << listText;
}

}  // namespace

namespace {

// The replies that carry trader limits and their arrays copy them with the envelope.
TEST(LimitRegistration, ReplyCopiesCarryTheLimitRecords) {
    TraderLimit limit;
    limit.stTraderInfo.sUserId = "someone";
    SAR_LCExchTrader traders(2);
    SAR_LCProductLimit products(3);
    qz_stream_ns::Streamable* payloads[] = {&limit, &traders, &products};
    for (qz_stream_ns::Streamable* payload : payloads) {
        std::unique_ptr<qz_stream_ns::Streamable> target(qz_stream_ns::DOVFactoryRegistry::CreateObject(payload->GetVerClsId()));
        ASSERT_TRUE(qz_core_ns::CopyPayloadByClassCode(qz_core_ns::PayloadTable::Reply, *target, *payload));
        EXPECT_EQ(ToHex(Named(*target)), ToHex(Named(*payload)));
    }
}

}  // namespace
