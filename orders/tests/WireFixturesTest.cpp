// Bytes of the order records as computed by hand from their layouts.
#include <gtest/gtest.h>

#include "core/SeriesID.h"
#include "orders/DownloadControl.h"
#include "orders/Order.h"
#include "orders/OrderRequests.h"
#include "orders/tests/OrdersTestSupport.h"

using namespace qz_core_ns;
using namespace orders_test;

namespace {

// The bytes of a block of n zero bytes with the given bytes set.
std::string Block(size_t n, std::initializer_list<std::pair<size_t, std::string>> set) {
    std::string block(n, '\0');
    for (const auto& [offset, hex] : set) {
        const std::string bytes = Hex(hex);
        block.replace(offset, bytes.size(), bytes);
    }
    return block;
}

TEST(OrderWireFixtures, DefaultOrderFastForm) {
    Order order;
    SeriesID series;
    const std::string expected =
        Hex(kTag + "9F 00 08 00") +
        // the five texts staged as attachments: 233, 242, 243, 255, 258, all empty
        Hex("05 00  E9 00 00 00  F2 00 00 00  F3 00 00 00  FF 00 00 00  02 01 00 00") +
        Hex("D0 01") +
        Block(464, {{16, "20 00 00 00"},
                    {20, "20 00 00 00"},
                    {24, "20 00 00 00"},
                    {28, "20 00 00 00"},
                    {32, "20 00 4E"},
                    {36, "20 00 00 00"},
                    {40, "4F 00 00 00"},
                    {64, "00 00 00 F0"},
                    {84, "00 00 00 F0"},
                    {88, "00 00 00 F0"},
                    {132, "20 00 00 00"},
                    {140, "4E 00 00 00"},
                    {448, "FF FF 00 80"}}) +
        Hex("58 00") + std::string(88, '\0') + Hex("00 00") +  // routing block, empty routing key
        FastBody(series) +
        Hex("00 00  00 00  00 00  00 00  00 00") +  // parents, children, exchTransNo, user_name, text150
        Hex("00 00  00 00  00 00");                 // identity routing table: attachments, tail, count
    EXPECT_EQ(ToHex(Fast(order)), ToHex(expected));
    EXPECT_EQ(order.Attachments().Count(), 0u);
}

TEST(OrderWireFixtures, DefaultOrderNamedForm) {
    Order order;
    SeriesID series;
    const std::string typed4 = "08 44 4F 56 01 00 00 00 00 ";
    const std::string noPrice = "C0 FF FF FF FF FF 80 80 80 00 ";  // -268435456 as a compressed 64-bit value
    const std::string date = "00 00 00 00 ", time = "00 00 00 00 00 ";
    const std::string expected =
        Hex(kTag + "9F 00 85 3C") +
        Hex("0E "                                             // 14 attachments
            "FC 00 " + typed4 + "FD 00 " + typed4 + "01 01 " + typed4 +  // caretakers 252, 253, 257
            "CC 00 00 "                                       // 204: the routing key, empty
            "D5 00 05 44 4F 56 01 00 "                        // 213 flag213
            "F9 00 06 44 4F 56 01 00 80 "                     // 249 value249 -32768
            "DB 00 05 44 4F 56 01 00 "                        // 219 flag219
            "E9 00 00 F2 00 00 F3 00 00 "                     // 233, 242, 243
            "FE 00 " + typed4 +                               // 254 orderPassingState
            "FF 00 00 "                                       // 255
            "00 01 " + typed4 +                               // 256 value256
            "02 01 00") +                                     // 258
        NamedBody(series) +
        Hex("00 00 00 00 20 20 20 20 "                        // 2-9: status .. order_restrict
            "20 80 4E 20 80 4F 00 "                           // 10-14: buy_sell, price_check, approve_flag, open_close, source
            "00 00 00 00 00 00 00 00 " +                      // 15-22: the quantities
            noPrice + noPrice +                               // 23-24: limit_prc, stop_prc
            "00 " + Zeros(16) + "00 " + Zeros(4) + "00 " +    // 25-30: stop_trigger_qty, order_no, order_no_old, order_key, sender, order_flags
            date + time + date + time + date + time + date + time + date + time + date + time +  // 31-42
            Zeros(4) + "00 00 " +                             // 43-45: acct, cti_code, origin
            "00 00 00 " +                                     // 46-48: the three accounts and texts
            "00 00 00 00 00 00 " +                            // 49: own and exchange member, group, trader
            "00 00 00 00 " +                                  // 50-53: cntr_*, clearing_mbr
            Zeros(4) +                                        // 54: m_firstSourceAppliedToOrder again
            "80 4E 00 00 00 " +                               // 55-58: handling 'N', destination, exchange_order_id, site_order_key
            "00 00 " + Zeros(4) +                             // 59-61: parents, children, iSession
            "00 20 00 00 00 " +                               // 62-66: batchPolicies, fee_code, exchTransNo, user_name, trans_id
            "00 00 00 F0");                                   // 67: intended_qty
    EXPECT_EQ(ToHex(Named(order)), ToHex(expected));
    // The routing attachments stay after the write; the order's own ones are gone.
    EXPECT_EQ(Keys(order), (std::vector<int>{252, 253, 257, 204}));

    Order back;
    ReadNamed(expected, back);
    EXPECT_EQ(back.Fields().orderSourcesMask, 1u);
    EXPECT_EQ(back.Attachments().Count(), 0u);
    back.Fields().orderSourcesMask = 0;
    EXPECT_TRUE(back == Order());
}

TEST(OrderWireFixtures, PositionNamedFormCarriesTheRoutingAttachments) {
    Position position;
    position.SetQZDetailsMGT("MBR", "GRP", "TRD");
    position.SetExchangeDetailsMGT("XM", "XG", "XT");
    position.Routing().m_caretakerIdentifier = 7;
    position.text243 = "note";
    position.SetDeprecatedRoutingKey("key4");
    SeriesID series;
    const std::string bytes = Named(position);
    const std::string expectedAttachments =
        Hex("08 "
            "8A 00 0C 58 4D 00 00 00 00 00 00 00 00 00 00 "   // 138 exchange member, 12 raw bytes
            "8B 00 04 58 47 00 00 "                            // 139 exchange group
            "8C 00 0C 58 54 00 00 00 00 00 00 00 00 00 00 "   // 140 exchange trader
            "FC 00 08 44 4F 56 01 07 00 00 00 "                // 252 caretaker
            "FD 00 08 44 4F 56 01 00 00 00 00 "                // 253
            "01 01 08 44 4F 56 01 00 00 00 00 "                // 257
            "CC 00 04 6B 65 79 34 "                            // 204 the routing key
            "F3 00 04 6E 6F 74 65");                           // 243 text243
    EXPECT_EQ(ToHex(bytes.substr(8, expectedAttachments.size())), ToHex(expectedAttachments));
    EXPECT_EQ(ToHex(bytes.substr(8 + expectedAttachments.size())),
              ToHex(NamedBody(series) + Hex(Zeros(4 + 32) +               // type code, the eight amounts
                                            "00 00 00 00 00 00 00 00 00 " +   // pos_date, pos_time
                                            "00 " +                           // exchangeClearingAccount, empty
                                            "03 4D 42 52 03 47 52 50 03 54 52 44" + Zeros(8))));
    EXPECT_TRUE(Keys(position).empty());
    EXPECT_TRUE(position.DeprecatedRoutingKey().empty());

    Position back;
    ReadNamed(bytes, back);
    EXPECT_EQ(back.GetExchangeMember(), "XM");
    EXPECT_EQ(back.Routing().m_caretakerIdentifier, 7u);
    EXPECT_EQ(back.text243, "note");
    EXPECT_TRUE(Keys(back).empty());
}

TEST(OrderWireFixtures, FillSeqReqWithKeyFastFormKeepsAPeersLongerBlock) {
    FillSeqReqWithKey request;
    request.Fields().m_oldSourceSequenceNumber = 0x0102;
    std::memcpy(request.Fields().m_sourceName, "SRC", 3);
    std::memcpy(request.Fields().m_serverKey, "KEY", 3);
    const std::string block = Hex("02 01 00 00 53 52 43" + Zeros(13) + "4B 45 59" + Zeros(13));
    EXPECT_EQ(ToHex(Fast(request)), ToHex(Hex(kTag + "25 00 08 00 00 00 24 00") + block));

    const std::string peer = Hex(kTag + "25 00 08 00 00 00 28 00") + block + Hex("A1 A2 A3 A4");
    FillSeqReqWithKey back;
    ReadFast(peer, back);
    EXPECT_EQ(back.Fields().m_oldSourceSequenceNumber, 0x0102);
    EXPECT_EQ(back.Tail().size(), 4u);
    EXPECT_EQ(ToHex(Fast(back)), ToHex(peer));
    // A copy starts without the tail; an assignment keeps it.
    FillSeqReqWithKey copied(back);
    EXPECT_TRUE(copied.Tail().empty());
    FillSeqReqWithKey assigned;
    assigned = back;
    EXPECT_EQ(ToHex(Fast(assigned)), ToHex(peer));
}

}  // namespace
