// What the order records do beyond their bytes: the source normalisation, transaction
// numbers, the mass quote's amount, the quote reply's choice, copies and refused values.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <sstream>

#include "core/BofRec.h"
#include "core/TransactionCodes.h"
#include "orders/DownloadControl.h"
#include "orders/Fill.h"
#include "orders/Order.h"
#include "orders/OrderEnums.h"
#include "orders/OrderRequests.h"
#include "orders/OrderStatus.h"
#include "orders/Quotes.h"
#include "orders/RequestForQuote.h"
#include "orders/RoutingIdentity.h"
#include "orders/tests/OrdersTestSupport.h"

using namespace qz_core_ns;
using namespace orders_test;

namespace {

TEST(OrderSource, NormalisationAndFlag219ByTheFirstSource) {
    const struct {
        int32_t first;
        uint64_t maskIn;
        int32_t firstOut;
        int16_t source;
        uint64_t maskOut;
    } cases[] = {
        {0, 0, 0, 0, 0x1},          {1, 0, 1, 1, 0x2002},     {2, 0, 2, 2, 0x2004},
        {5, 0, 6, 6, 0x40},         {7, 0, 0, 0, 0x1},        {9, 0, 9, 19, 0x80200},
        {10, 0, 10, 20, 0x100400},  {12, 0, 12, 12, 0x401000}, {30, 0, 30, 30, uint64_t{1} << 30},
        {64, 0, 64, 64, 0},         {-1, 0, -1, -1, 0},       {5, 0x8, 5, 3, 0x8},  // a mask is kept
    };
    for (const auto& c : cases) {
        int32_t first = c.first;
        int16_t source = 3;
        uint64_t mask = c.maskIn;
        NormaliseOrderSource(first, source, mask);
        EXPECT_EQ(first, c.firstOut) << c.first;
        EXPECT_EQ(source, c.source) << c.first;
        EXPECT_EQ(mask, c.maskOut) << c.first;
    }
    for (int32_t v = -1; v <= 31; ++v) {
        const bool expected = v == 1 || v == 2 || v == 3 || v == 6 || v == 7 || v == 10 || v == 11 || v == 12 || v == 19;
        EXPECT_EQ(Flag219FromSource(v), expected) << v;
    }
}

TEST(OrderSource, ReceivedOrdersGetTheirFlag219FromTheSourceUnlessSent) {
    const struct {
        int32_t source;
        bool send219;
        bool sent;
        bool expected;
    } cases[] = {{2, false, false, true}, {4, false, false, false}, {2, true, false, false}, {4, true, true, true}};
    for (const auto& c : cases) {
        Order order;
        order.Fields().m_firstSourceAppliedToOrder = c.source;
        order.Fields().flag219 = c.sent;
        std::string bytes = Named(order);
        if (!c.send219) {
            // Attachment 219 (key DB 00, a 5-byte value) taken out of the list; one entry fewer.
            const std::string entry = Hex("DB 00 05 44 4F 56 01") + std::string(1, c.sent ? '\x01' : '\x00');
            const size_t at = bytes.find(entry);
            ASSERT_NE(at, std::string::npos);
            bytes.erase(at, entry.size());
            bytes[8] = static_cast<char>(bytes[8] - 1);
        }
        Order back;
        back.Fields().flag219 = !c.expected;
        ReadNamed(bytes, back);
        EXPECT_EQ(back.Fields().flag219, c.expected) << c.source << " " << c.send219;
    }
}

TEST(OrderRecord, ALimitPriceAbove32BitsIsRefused) {
    Order order;
    const std::string bytes = Named(order);
    const std::string noPrice = Hex("C0 FF FF FF FF FF 80 80 80 00");
    const size_t at = bytes.find(noPrice);
    ASSERT_NE(at, std::string::npos);
    std::string bad = bytes;
    bad.replace(at, noPrice.size(), Hex("90 80 80 80 00"));  // 2^32
    Order back;
    try {
        ReadNamed(bad, back);
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "compressed value is larger than type accepts");
    }
    // Only the upper bound is held: -2^35 - 1 is kept as its low 32 bits.
    std::string low = bytes;
    low.replace(at, noPrice.size(), Hex("C7 FF FF FF FF 7F"));
    Order kept;
    ReadNamed(low, kept);
    EXPECT_EQ(kept.Fields().limit_prc, -1);
}

TEST(OrderRecord, CopiesDropTheTailsAndAssignmentsKeepThem) {
    Order order;
    order.Fields().order_qty = 10;
    order.Fields().orderSourcesMask = 1;  // as a read leaves it
    order.text150 = "t";
    const std::string fast = Fast(order);
    // A peer's block of 500 bytes and routing block of 90: 36 and 2 bytes of tail.
    std::string longer = fast;
    const size_t block = longer.find(Hex("D0 01"));
    longer.replace(block, 2, Hex("F4 01"));
    longer.insert(block + 2 + 464, std::string(36, 'T'));
    const size_t routing = block + 2 + 500;
    longer.replace(routing, 2, Hex("5A 00"));
    longer.insert(routing + 2 + 88, "RR");
    Order peer;
    ReadFast(longer, peer);
    EXPECT_EQ(peer.OrderTail().size(), 36u);
    EXPECT_EQ(peer.RoutingTail().size(), 2u);
    EXPECT_EQ(ToHex(Fast(peer)), ToHex(longer));

    Order copied(peer);
    EXPECT_TRUE(copied.OrderTail().empty());
    EXPECT_TRUE(copied.RoutingTail().empty());
    EXPECT_EQ(copied.Fields().order_qty, 10);
    Order assigned;
    assigned = peer;
    EXPECT_EQ(ToHex(Fast(assigned)), ToHex(longer));
    EXPECT_TRUE(assigned == peer);
    EXPECT_FALSE(copied == peer);

    // A block of 200 bytes replaces only the first 200.
    std::string shorter = fast.substr(0, block) + Hex("C8 00") + fast.substr(block + 2, 200) + fast.substr(block + 2 + 464);
    Order target;
    target.Fields().order_no = 99;
    ReadFast(shorter, target);
    EXPECT_EQ(target.Fields().order_no, 0u);  // offset 96: inside the 200
    target.Fields().time_exch.hour = 5;
    ReadFast(shorter, target);
    EXPECT_EQ(target.Fields().time_exch.hour, 5);  // offset 202: past them

    order.Clear();
    EXPECT_TRUE(order == Order());
}

TEST(FillRecord, TransactionNumbersAndSides) {
    Fill fill;
    fill.transactionNumber = "12345";  // as a fast-form fill has it: no attachment 209
    Fill back;
    ReadNamed(Named(fill), back);
    EXPECT_EQ(back.transactionNumber, "");
    std::string bytes = Named(fill);
    // "transactionNumberToTheWireAsInt" follows record_no, trans_code and the series.
    SeriesID series;
    const std::string seriesBody = NamedBody(series);
    const size_t at = bytes.find(Hex("00 00 00 00 E8 03 00 00") + seriesBody) + 8 + seriesBody.size();
    EXPECT_EQ(ToHex(bytes.substr(at, 4)), "00 00 00 00");
    bytes.replace(at, 4, Hex("F9 FF FF FF"));  // -7
    ReadNamed(bytes, back);
    EXPECT_EQ(back.transactionNumber, "-7");
    std::string kept;
    EXPECT_TRUE(back.GetAttachment(kFillTransactionNumberAttachment, kept));
    // Sent again as the integer; a 0 keeps the text that was there.
    const std::string again = Named(back);
    EXPECT_NE(again.find(Hex("E8 03 00 00") + seriesBody + Hex("F9 FF FF FF")), std::string::npos);
    bytes.replace(at, 4, Hex("00 00 00 00"));
    ReadNamed(bytes, back);
    EXPECT_EQ(back.transactionNumber, "-7");

    fill.Fields().buy_sell = 'S';
    bytes = Named(fill);
    const size_t side = at + 4 + 8;
    EXPECT_EQ(ToHex(bytes.substr(side, 4)), "53 00 00 00");
    bytes.replace(side, 4, Hex("53 01 00 00"));
    ReadNamed(bytes, back);
    EXPECT_EQ(back.Fields().buy_sell, 'S');
    EXPECT_EQ(back.Fields().orderSourcesMask, 1u);
    EXPECT_TRUE(Keys(fill).empty());  // neither routing nor staged attachments stay
}

TEST(FillRecord, StatusFastFormWithAShortBlock) {
    FillStatus status;
    status.Fields().m_fillStatus = 2;
    std::memcpy(status.Fields().m_messageText, "kept", 4);
    const std::string fast = Fast(status);
    FillStatus source;
    source.Fields().m_fillStatus = 4;
    std::string bytes = Fast(source);
    // u16 4 and the status word only.
    bytes.replace(10, 2 + 132, Hex("04 00 04 00 00 00"));
    ReadFast(bytes, status);
    EXPECT_EQ(status.Fields().m_fillStatus, 4);
    EXPECT_STREQ(status.Fields().m_messageText, "kept");
}

TEST(MassQuoteRecord, AmountBoundsTheEntries) {
    MassQuote three;
    three.Fields().amount = 3;
    for (int i = 0; i < 3; ++i) three.quotes[i].Fields().bid_qty = 10 + i;
    std::string bytes = Named(three);
    MassQuote filled;
    for (int i = 0; i < 12; ++i) filled.quotes[i].Fields().bid_qty = 100 + i;
    ReadNamed(bytes, filled);
    EXPECT_EQ(filled.quotes[2].Fields().bid_qty, 12);
    EXPECT_EQ(filled.quotes[3].Fields().bid_qty, 103);
    EXPECT_EQ(filled.quotes[11].Fields().bid_qty, 111);

    // "amount" (after the attachments, the two codes and the three empty texts) says 2.
    bytes.replace(8 + 1 + 4 + 4 + 3, 4, Hex("02 00 00 00"));
    MassQuote two;
    try {
        ReadNamed(bytes, two);
        FAIL();
    } catch (const qz_stream_ns::StreamUnderflow& e) {
        const std::string text = e.what();
        EXPECT_NE(text.find("attempt to extract more items than available storage. # in stream=3 type:"), std::string::npos);
        EXPECT_EQ(text.substr(text.size() - 4), " [2]") << text;
    }

    for (int32_t amount : {-1, 13}) {
        MassQuote bad;
        bad.Fields().amount = amount;
        EXPECT_THROW(Named(bad), qz_stream_ns::StreamUnderflow) << amount;
        EXPECT_THROW(Fast(bad), qz_stream_ns::StreamUnderflow) << amount;
        std::string fast = Fast(three);
        fast.replace(8 + 2 + 2 + 8, 4, std::string(reinterpret_cast<const char*>(&amount), 4));
        EXPECT_THROW(ReadFast(fast, bad), qz_stream_ns::StreamUnderflow) << amount;
        // A reply nesting such a quote fails as a whole.
        QReply reply;
        reply.Fields().reqTrnCode = QZ_QUOTE_MASS_ADD;
        reply.mq.Fields().amount = amount;
        EXPECT_THROW(Named(reply), qz_stream_ns::StreamUnderflow);
    }
}

// A text Protocol that records the names of what is written.
class NamesProto : public qz_stream_ns::Protocol {
public:
    explicit NamesProto(std::shared_ptr<std::ostringstream> out) : m_out(std::move(out)) { m_format = 2; }
    Protocol* Clone() const override { return new NamesProto(*this); }
    void BeginObject(const char* name, const qz_stream_ns::Streamable&) override { *m_out << '<' << name << '>'; }
    void InsertInteger(const char* name, const char*, bool, int, const void*, bool, bool) override { *m_out << name << ';'; }
    void InsertRawInteger(const char* name, const char*, int, const void*) override { *m_out << name << ';'; }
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

std::string Dump(qz_stream_ns::Streamable& record) {
    auto out = std::make_shared<std::ostringstream>();
    std::stringstream sink;
    {
        qz_stream_ns::StreamContext ctx(sink, NamesProto(out));
        ctx.SetHeaderDone(true);
        record.Stream(ctx, qz_stream_ns::kStreamWrite);
    }
    return out->str();
}

TEST(QReplyRecord, TheTransactionCodeChoosesTheNestedQuote) {
    const struct {
        int32_t code;
        bool mq, sq;
    } cases[] = {{QZ_QUOTE_ADD, false, true},
                 {QZ_QUOTE_DEL, false, true},
                 {QZ_QUOTE_MASS_ADD, true, false},
                 {QZ_QUOTE_MASS_DEL, true, false},
                 {0, false, false}};
    size_t fastSize = 0;
    for (const auto& c : cases) {
        QReply reply;
        reply.Fields().reqTrnCode = c.code;
        const std::string text = Dump(reply);
        EXPECT_EQ(text.rfind("reqTrnCode;", 0) != std::string::npos || text.find("reqTrnCode;") != std::string::npos, true);
        EXPECT_EQ(text.find("<mq>") != std::string::npos, c.mq) << c.code;
        EXPECT_EQ(text.find("<sq>") != std::string::npos, c.sq) << c.code;
        EXPECT_NE(text.find("msgTxt: char array (size:128);"), std::string::npos);
        QReply back;
        ReadNamed(Named(reply), back);
        EXPECT_EQ(back.Fields().reqTrnCode, c.code);
        // The fast form carries both, whatever the code.
        if (fastSize == 0) fastSize = Fast(reply).size();
        EXPECT_EQ(Fast(reply).size(), fastSize);
    }
    MassQuote array;
    array.Fields().amount = 3;
    const std::string text = Dump(array);
    EXPECT_NE(text.find("<element   2>"), std::string::npos) << text;
}

TEST(DownloadControlRecords, AttachmentFieldsAndPlaceholders) {
    OrderStart start;
    start.Fields().value207 = 12;
    start.Fields().tableSize = 3;
    EXPECT_EQ(ToHex(Named(start)), ToHex(Hex(kTag + "45 00 85 3C 01 CF 00 08 44 4F 56 01 0C 00 00 00 "
                                                     "01 00 00 00 03 00 00 00" + Zeros(8))));
    EXPECT_TRUE(Keys(start).empty());
    OrderStart back;
    back.Fields().value207 = 5;
    ReadNamed(Named(start), back);
    EXPECT_EQ(back.Fields().value207, 12);
    EXPECT_TRUE(Keys(back).empty());
    OrderStart without;
    without.Fields().value207 = 5;
    ReadNamed(Hex(kTag + "45 00 85 3C 00 01 00 00 00 03 00 00 00" + Zeros(8)), without);
    EXPECT_EQ(without.Fields().value207, 5);

    FillStart fills;
    fills.Fields().fillDownloadType = 3;
    const std::string bytes = Named(fills);
    EXPECT_EQ(ToHex(bytes.substr(8, 12)), "02 CB 00 08 44 4F 56 01 03 00 00 00");
    std::string many = bytes;
    many.replace(many.size() - 8, 4, Hex("F4 01 00 00"));  // "numberOfFills" 500
    FillStart read;
    ReadNamed(many, read);
    EXPECT_EQ(read.Fields().fillDownloadType, 3);
    // A fast block of length 0 leaves the block as it was.
    ReadFast(Hex(kTag + "43 00 08 00 00 00 00 00"), read);
    EXPECT_EQ(read.Fields().fillDownloadType, 3);

    FillSyncComplete sync;
    sync.m_fillSourceName = "AB";
    EXPECT_EQ(ToHex(Fast(sync)), ToHex(Hex(kTag + "21 02 08 00 00 00 10 00" + Zeros(16) + "02 00 41 42")));
    EXPECT_EQ(ToHex(Named(sync)), ToHex(Hex(kTag + "21 02 85 3C 00 02 41 42")));
}

TEST(OrderStatusAndGiveup, ClearKeepsTheFieldsAndAbsentSourceKeepsItsValue) {
    OrderStatus status;
    status.messageSource = 3;
    status.routed.Fields().order_qty = 4;
    const std::string bytes = Named(status);
    EXPECT_TRUE(Keys(status).empty());
    OrderStatus back;
    ReadNamed(bytes, back);
    EXPECT_EQ(back.messageSource, 3);
    EXPECT_EQ(back.routed.Fields().order_qty, 4);
    std::string without = bytes;
    const std::string entry = Hex("F4 00 08 44 4F 56 01 03 00 00 00");
    without.erase(without.find(entry), entry.size());
    without[8] = 0;
    OrderStatus kept;
    kept.messageSource = 5;
    ReadNamed(without, kept);
    EXPECT_EQ(kept.messageSource, 5);
    kept.SetAttachment(1, "a");
    kept.Clear();
    EXPECT_EQ(kept.Attachments().Count(), 0u);
    EXPECT_EQ(kept.routed.Fields().order_qty, 4);
    EXPECT_THROW(Fast(kept), std::logic_error);

    Giveup giveup;
    const std::string fresh = Named(giveup);
    EXPECT_EQ(ToHex(fresh.substr(8, 5)), "00 84 03 00 00");  // no attachments, trans_code 900
    giveup.res_code = 8;
    giveup = *&giveup;
    EXPECT_EQ(giveup.res_code, 8);
}

TEST(FillModificationUserDataRecord, ClearRestoresANewRecord) {
    FillModificationUserData data;
    EXPECT_EQ(data.Fields().m_deprecatedFillRecordNumber, -1);
    const std::string fresh = Named(data);
    EXPECT_EQ(static_cast<uint8_t>(fresh[8]), 0u);  // no attachment 145 for an empty text
    data.text145 = "x";
    data.Fields().m_workstationIP = 4;
    data.SetAttachment(3, "y");
    data.Clear();
    EXPECT_EQ(ToHex(Named(data)), ToHex(fresh));
    EXPECT_TRUE(data.text145.empty());
}

TEST(RequestForQuoteRecords, ExchangeTraderDefaultsAndAttachments) {
    RFQC request;
    request.SetQZDetailsMGT("OWNM", "OG", "OWNT");
    request.SetExchangeDetailsMGT("EXM", "", "EXT");
    std::memcpy(request.Fields().text227, "ABC", 3);
    request.text237 = "q";
    const std::string bytes = Named(request);
    std::string text227(64, '\0');
    text227.replace(0, 3, "ABC");
    EXPECT_NE(bytes.find(Hex("E3 00 40") + text227), std::string::npos);  // key 227, 64 bytes
    EXPECT_TRUE(Keys(request).empty());
    RFQC back;
    back.Fields().flag219 = true;
    ReadNamed(bytes, back);
    EXPECT_EQ(back.GetExchangeMember(), "OWNM");
    EXPECT_EQ(back.GetExchangeGroup(), "OG");
    EXPECT_EQ(back.GetExchangeTrader(), "OWNT");
    EXPECT_EQ(back.text237, "q");
    EXPECT_FALSE(back.Fields().flag219);  // attachment 219 was sent

    RFQC empty;
    EXPECT_EQ(Named(empty).find(Hex("E3 00")), std::string::npos);
    RFQCRes response;
    response.text226 = "r";
    response.rfq.Fields().qty = 2;
    response.SetAttachment(9, "keep");
    RFQCRes copy;
    ReadNamed(Named(response), copy);
    EXPECT_EQ(copy.text226, "r");
    EXPECT_EQ(copy.rfq.Fields().qty, 2);
    copy.Clear();
    EXPECT_EQ(copy.Attachments().Count(), 0u);
    EXPECT_EQ(copy.rfq.Fields().qty, 2);
    EXPECT_EQ(copy.text226, "r");
}

TEST(RoutingIdentityRecords, TableKeepsTheLastValueOfAKey) {
    qz_orders_and_fills_ns::IdentityRoutingTable table;
    ReadNamed(Hex(kTag + "17 02 85 3C 00 02 05 00 00 00 01 00 00 00 05 00 00 00 02 00 00 00"), table);
    ASSERT_EQ(table.m_identityContainer.size(), 1u);
    EXPECT_EQ(table.m_identityContainer[5], 2u);
    EXPECT_EQ(ToHex(Fast(table)), ToHex(Hex(kTag + "17 02 08 00 00 00 00 00 01 00 05 00 00 00 02 00 00 00")));

    RoutingDataAsADataMember member;
    ReadNamed(Hex(kTag + "1B 02 85 3C 00 02 4F 4D 02 4F 47 02 4F 54 02 45 4D 02 45 47 02 45 54 " +
                  "01 00 00 00 02 00 03 00 08 " + Zeros(8) + "05 00 06 00 07 00 00 00 08 00 00 00 09 00 00 00 02 4B 4B"),
             member);
    EXPECT_EQ(member.GetOwnMember(), "OM");
    EXPECT_EQ(member.GetOwnGroup(), "OG");
    EXPECT_EQ(member.GetOwnTrader(), "OT");
    EXPECT_EQ(member.GetExchangeMember(), "EM");
    EXPECT_EQ(member.GetExchangeGroup(), "EG");
    EXPECT_EQ(member.GetExchangeTrader(), "ET");
    EXPECT_EQ(member.Routing().m_applicationID.Data1, 1u);
    EXPECT_EQ(member.Routing().m_brokerIdentifier, 5u);
    EXPECT_EQ(member.Routing().m_originalCaretakerIdentifier, 9u);
    EXPECT_TRUE(member.DeprecatedRoutingKey().empty());
}

TEST(BofRecCarrier, CopiesTheContentsOfTheOrderRecords) {
    Order order;
    order.Fields().order_qty = 17;
    Fill fill;
    fill.Fields().long_qty = 3;
    Position position;
    position.Fields().net_position = -2;
    Giveup giveup;
    giveup.res_code = 6;
    FillModificationUserData data;
    data.Fields().m_workstationIP = 9;
    qz_stream_ns::Streamable* payloads[] = {&order, &fill, &position, &giveup, &data};
    for (qz_stream_ns::Streamable* payload : payloads) {
        BofRec carrier;
        carrier.SetPayload(payload, false);
        BofRec copy(carrier);
        ASSERT_NE(copy.Payload(), nullptr);
        EXPECT_NE(copy.Payload(), payload);
        EXPECT_EQ(ToHex(Named(*copy.Payload())), ToHex(Named(*payload)));
        BofRec assigned;
        assigned = carrier;
        EXPECT_EQ(ToHex(Named(*assigned.Payload())), ToHex(Named(*payload)));
    }
}

TEST(OrderArrays, SizesAndCounts) {
    SAR_Order fresh;
    Order element;
    const std::string body = NamedBody(element);
    EXPECT_EQ(ToHex(Named(fresh)), ToHex(Hex(kTag + "97 00 85 3C 01 01") + body));
    SAR_Order two;
    ReadNamed(Hex(kTag + "97 00 85 3C 02 01") + body, two);
    EXPECT_EQ(two.Size(), 2u);
    EXPECT_THROW(ReadNamed(Hex(kTag + "97 00 85 3C 02 03") + body + body + body, two), qz_stream_ns::StreamUnderflow);
    SAR_Position positions;
    Position p;
    const std::string pbody = NamedBody(p);
    EXPECT_EQ(ToHex(Named(positions)), ToHex(Hex(kTag + "8B 00 85 3C 04 04") + pbody + pbody + pbody + pbody));
    DownloadBlock<Order> batch;
    batch.m_batch.resize(2);
    DownloadBlock<Order> back;
    ReadNamed(Named(batch), back);
    EXPECT_EQ(back.m_batch.size(), 2u);
    EXPECT_THROW(Fast(batch), std::logic_error);
}

}  // namespace

namespace {

TEST(OrderEnumerations, ValueNamesAsData) {
    const struct {
        std::string name;
        const char* expected;
    } cases[] = {
        {kOrderStatusNames.NameOf(8207), "REJECT"},
        {kOrderStatusNames.NameOf(8299), "No longer used 1"},
        {kOrderStatusModifierNames.NameOf(8306), "Pending Trigger"},
        {kOrderHintNames.NameOf(128), "HINT_SUSPENDED"},
        {kOrderActionNames.NameOf('X'), "Admin Order Pass"},
        {kOrderFlagNames.NameOf(4096), "Limit Market To Limit"},
        {AEnum_OrderResCodes::AsString('y'), "RFC"},
        {AEnum_OrderResCodes::AsString('u'), ""},
        {AEnum_FeeCodes::AsString('F'), "Full Member"},
        {AEnum_FeeCodes::AsString('U'), "Unallocated"},
        {AEnum_OpenCloseCodes::AsString('U'), "Close/Open"},
        {AEnum_OrderPassingState::AsString('S'), "Passed"},
        {AEnum_FillTransCodes::AsString(1005), "Deprecated Rollover"},
        {AEnum_FillStatusCodes::AsString(4), "QZ_FILL_STATUS_WAIT2"},
        {AEnum_RFQActionCodes::AsString('S'), "Sell"},
        {AEnum_RFQStatusCodes::AsString(99), "Unknown"},
        {AEnum_OrderStatusMessageSource::AsString(5), "Risk Client:"},
        {AEnum_GiveupTransCodes::AsString(902), "Reject"},
        {AEnum_PosTypeCodes::AsString(5), "AdminFill"},
        {AEnum_IntTrnCodes::AsString(17065), "QZ_QUOTE_MASS_ADD"},
        {AEnum_OrderSourceCodes::AsString(3), ""},
    };
    for (const auto& c : cases) EXPECT_EQ(c.name, c.expected);
}

}  // namespace
