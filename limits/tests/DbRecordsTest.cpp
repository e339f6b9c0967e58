// Wire bytes, round trips, tails and defaults of the limit-database records.
#include <gtest/gtest.h>

#include <string>

#include "limits/LimitDbRecords.h"
#include "limits/tests/LimitsTestSupport.h"

using namespace qz_deprecated_core_ns;
using namespace limits_test;

namespace {

// The nested form of a record: its root form without the 8-byte class header.
std::string NestedFast(qz_stream_ns::Streamable& r) { return Fast(r).substr(8); }
std::string NestedNamed(qz_stream_ns::Streamable& r) { return Named(r).substr(8); }

TraderDB SampleTrader() {
    LCTraderInfo info;
    SetFixedText(info.BlockData().szMember, "M1");
    SetFixedText(info.BlockData().szGroup, "G1");
    SetFixedText(info.BlockData().szTrader, "T1");
    TraderDB t(info, "M1G1T1");
    t.BlockData().iUpdateCounter = 3;
    t.BlockData().iReserved = 9;
    LCExchTraderDb row;
    row.BlockData().bDeleteFlag = 1;
    row.stExchTrader = SampleExchTrader();
    t.pstExchTraders.push_back(row);
    return t;
}

const std::string kExchTraderNestedFast =
    "00 00 20 00 07 00 00 00 4D 31 " + Zeros(10) + "47 00 00 00 54 " + Zeros(11);
const std::string kTraderInfoNestedFast = "00 00 28 00 4D 31 " + Zeros(10) + "47 31 00 00 54 31 " + Zeros(10) +
                                          Zeros(12) + "00 00 00 00";

TEST(LimitDbWireFixtures, TraderFastFormCarriesThe144ByteBlock) {
    TraderDB t = SampleTrader();
    const std::string expected = kTag + "ED 00 08 00 00 00 90 00 " +
                                 "03 00 00 00 01 00 00 00 00 00 00 00 09 00 00 00 " +  // counter, modified, delete, reserved
                                 "4D 31 47 31 54 31 " + Zeros(122) +                  // the key
                                 kTraderInfoNestedFast +                              // stTrader
                                 "01 00 00 00 04 00 01 00 00 00 " + kExchTraderNestedFast +  // one row, flag 1
                                 "00 00 44 00 " + Zeros(68) +                         // stCreditLimit
                                 "00 00 00 00";                                       // no products, no positions
    EXPECT_EQ(ToHex(Fast(t)), ToHex(Hex(expected)));
}

TEST(LimitDbWireFixtures, TraderNamedFormLeavesTheReservedWordOut) {
    TraderDB t = SampleTrader();
    t.pstExchTraders.clear();
    const std::string expected = kTag + "ED 00 85 3C 00 " + "06 4D 31 47 31 54 31 " +  // the key
                                 "00 00 02 4D 31 02 47 31 02 54 31 00 00 " +           // stTrader
                                 "03 00 00 00 01 00 00 00 00 00 00 00 " +              // counter, modified, delete
                                 "00 " + Zeros(33) + "00 00";                          // rows and credit limit
    EXPECT_EQ(ToHex(Named(t)), ToHex(Hex(expected)));
}

TEST(LimitDbWireFixtures, SodPositionCarriesChangedInTheFastFormOnly) {
    LCSodPositionDb row;
    EXPECT_EQ(row.BlockData().bDeleteFlag, 0);
    EXPECT_EQ(row.BlockData().bChanged, 1);
    qz_core_ns::Position position;
    EXPECT_EQ(ToHex(Fast(row)), ToHex(Hex(kTag + "E9 00 08 00 00 00 08 00 00 00 00 00 01 00 00 00") +
                                      NestedFast(position)));
    EXPECT_EQ(ToHex(Named(row)), ToHex(Hex(kTag + "E9 00 85 3C 00 00 00 00 00") + NestedNamed(position)));

    // A named form read into a row leaves its changed word as it was.
    LCSodPositionDb published;
    published.BlockData().bChanged = 0;
    row.BlockData().bDeleteFlag = 1;
    ReadNamed(Named(row), published);
    EXPECT_EQ(published.BlockData().bDeleteFlag, 1);
    EXPECT_EQ(published.BlockData().bChanged, 0);
    LCSodPositionDb fast;
    row.BlockData().bChanged = 0;
    ReadFast(Fast(row), fast);
    EXPECT_EQ(fast.BlockData().bChanged, 0);
}

TEST(LimitDbWireFixtures, RowsAndStoredForm) {
    LCExchTraderDb exch;
    exch.stExchTrader = SampleExchTrader();
    EXPECT_EQ(ToHex(Fast(exch)), ToHex(Hex(kTag + "E5 00 08 00 00 00 04 00 00 00 00 00 " + kExchTraderNestedFast)));
    EXPECT_EQ(ToHex(Named(exch)),
              ToHex(Hex(kTag + "E5 00 85 3C 00 00 00 00 00 00 07 00 00 00 02 4D 31 01 47 01 54")));
    LCProductLimitDb prod;
    prod.BlockData().bDeleteFlag = 1;
    EXPECT_EQ(ToHex(Fast(prod)),
              ToHex(Hex(kTag + "E7 00 08 00 00 00 04 00 01 00 00 00") + NestedFast(prod.stProdLimit)));

    TraderDBStream stored;
    stored.BlockData().m_UpdateCtr = 2;
    stored.BlockData().m_trdlimitversion = 5;
    stored.m_vLCSodPositionDb.emplace_back();
    LCSodPositionDb sod;
    EXPECT_EQ(ToHex(Fast(stored)), ToHex(Hex(kTag + "EF 00 08 00 00 00 08 00 02 00 00 00 05 00 00 00 " + "00 00 28 00 " +
                                             Zeros(44) + "00 00 44 00 " + Zeros(68) + "00 00 00 00 01 00") +
                                         NestedFast(sod)));
    // The named form: version, information, counter, credit limit, two vectors; no positions.
    EXPECT_EQ(ToHex(Named(stored)), ToHex(Hex(kTag + "EF 00 85 3C 00 05 00 00 00 " + Zeros(7) + "02 00 00 00 " +
                                              Zeros(33) + "00 00")));
}

TEST(LimitDbRoundTrip, TraderInBothForms) {
    TraderDB sent = SampleTrader();
    LCProductLimitDb prod;
    prod.stProdLimit.BlockData().iTrdMargin = 2500;
    prod.stProdLimit.stProduct.BlockData().srs_exch_id = 4;
    sent.pstProdLimits.push_back(prod);
    LCSodPositionDb sod;
    sod.stPosition.Fields().net_position = -12;
    sod.BlockData().bDeleteFlag = 1;
    sent.pstStartingPositions.push_back(sod);
    sent.stTrader.szBofAccount = "K,L";
    sent.stCreditLimit.BlockData().iCredit = 40;
    for (const bool fast : {true, false}) {
        TraderDB back;
        if (fast) {
            ReadFast(Fast(sent), back);
        } else {
            ReadNamed(Named(sent), back);
        }
        EXPECT_EQ(back.Key(), "M1G1T1");
        EXPECT_EQ(back.BlockData().iUpdateCounter, 3);
        EXPECT_EQ(back.BlockData().iIsModified, 1);
        EXPECT_EQ(back.BlockData().iReserved, fast ? 9 : 0);
        EXPECT_EQ(back.stTrader.szBofAccount, "K,L");
        EXPECT_EQ(back.stCreditLimit.BlockData().iCredit, 40);
        ASSERT_EQ(back.pstExchTraders.size(), 1u);
        EXPECT_EQ(back.pstExchTraders[0].BlockData().bDeleteFlag, 1);
        EXPECT_EQ(GetFixedText(back.pstExchTraders[0].stExchTrader.BlockData().szMember), "M1");
        ASSERT_EQ(back.pstProdLimits.size(), 1u);
        EXPECT_EQ(back.pstProdLimits[0].stProdLimit.BlockData().iTrdMargin, 2500);
        EXPECT_EQ(back.pstProdLimits[0].stProdLimit.stProduct.BlockData().srs_exch_id, 4);
        ASSERT_EQ(back.pstStartingPositions.size(), 1u);
        EXPECT_EQ(back.pstStartingPositions[0].stPosition.Fields().net_position, -12);
        EXPECT_EQ(back.pstStartingPositions[0].BlockData().bDeleteFlag, 1);
        EXPECT_EQ(ToHex(fast ? Fast(back) : Named(back)), ToHex(fast ? Fast(sent) : Named(sent)));
    }
    qz_stream_ns::FactoryCreatedObject received = qz_core_test::Received(Named(sent));
    EXPECT_NE(dynamic_cast<TraderDB*>(received.Object()), nullptr);
    received.Release();
}

TEST(LimitDbRecords, KeyCutTo127AndTailKeptByAssignmentOnly) {
    LCTraderInfo info;
    TraderDB t(info, std::string(200, 'K'));
    EXPECT_EQ(t.Key(), std::string(127, 'K'));
    EXPECT_EQ(t.BlockData().iIsModified, 1);
    EXPECT_EQ(t.BlockData().iDeleteFlag, 0);

    // A newer writer's block of 148 bytes.
    TraderDB plain;
    std::string bytes = Fast(plain);
    bytes[10] = static_cast<char>(148);
    bytes.insert(12 + 144, Hex("AA BB CC DD"));
    TraderDB longer;
    ReadFast(bytes, longer);
    EXPECT_EQ(longer.Tail().size(), 4u);
    EXPECT_EQ(ToHex(Fast(longer)), ToHex(bytes));
    TraderDB copied(longer);
    EXPECT_TRUE(copied.Tail().empty());
    TraderDB assigned;
    assigned = longer;
    EXPECT_EQ(ToHex(Fast(assigned)), ToHex(bytes));
}

TEST(LimitDbRecords, CutInputsThrow) {
    TraderDB t = SampleTrader();
    qz_core_test::ExpectEveryCutThrows(t);
    TraderDBStream s;
    s.m_vLCSodPositionDb.emplace_back();
    qz_core_test::ExpectEveryCutThrows(s);
}

}  // namespace
