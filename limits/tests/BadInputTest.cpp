// Input that does not fit the records: refused, and nothing read or written out of bounds.
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

#include "limits/LimitRecords.h"
#include "limits/TrdLimitRecords.h"
#include "limits/tests/LimitsTestSupport.h"
#include "stream/DOVFactoryRegistry.h"

using namespace qz_deprecated_core_ns;
using namespace limits_test;

namespace {

TEST(LimitBadInput, TraderNameOver31CharactersIsRefusedBySetter) {
    TrdLimitDel del;
    ASSERT_TRUE(SetFixedText(del.Names().szTrader, "before"));
    EXPECT_FALSE(SetFixedText(del.Names().szTrader, std::string(32, 'x')));
    EXPECT_EQ(GetFixedText(del.Names().szTrader), "before");
    EXPECT_TRUE(SetFixedText(del.Names().szTrader, std::string(31, 'x')));
}

TEST(LimitBadInput, NamedTraderNameLongerThanTheFieldIsRefused) {
    // A deletion whose "szTrader" claims 40 bytes: the field holds 32.
    const std::string longName = Hex(kTag + "31 00 85 3C " + DefaultHeaderNamedBody() + Zeros(14) + "28") +
                           std::string(40, 'y') + Hex("03 41 44 4D");
    TrdLimitDel del;
    try {
        ReadNamed(longName, del);
        FAIL() << "accepted";
    } catch (const qz_stream_ns::StreamUnderflow& e) {
        EXPECT_NE(std::string(e.what()).find("attempt to extract more bytes than available storage. # in stream=40 type:char[32]"),
                  std::string::npos);
    }
}

TEST(LimitBadInput, FullWidthNameWithoutTerminatorStaysInsideTheField) {
    // A fast deletion whose trader name fills all 32 bytes with no NUL.
    const std::string bytes = Hex(kTag + "31 00 08 00 " + DefaultHeaderFastBody() + "0C 00 " + Zeros(12) + "40 00") +
                              std::string(32, 'z') + std::string(32, '\0');
    TrdLimitDel del;
    ReadFast(bytes, del);
    EXPECT_EQ(GetFixedText(del.Names().szTrader), std::string(32, 'z'));
    EXPECT_EQ(GetFixedText(del.Names().szAdmin), "");
}

TEST(LimitBadInput, VectorCountBeyondTheBytesIsRefused) {
    const std::string bytes = Hex(kTag + "35 00 08 00 " + DefaultHeaderFastBody() + "0C 00 " + Zeros(12) + "00 00 FF FF");
    LCExchTraderLimitList list;
    EXPECT_THROW(ReadFast(bytes, list), qz_stream_ns::StreamUnderflow);
    LCProductLimitList limits;
    const std::string limitBytes =
        Hex(kTag + "37 00 08 00 " + DefaultHeaderFastBody() + "0C 00 " + Zeros(12) + "00 00 02 00 00 00 00 00");
    EXPECT_THROW(ReadFast(limitBytes, limits), qz_stream_ns::StreamUnderflow);
}

TEST(LimitBadInput, TruncatedRecordsThrowAtEveryLength) {
    TraderLimit t;
    t.stTraderInfo.sUserId = "someone";
    t.stTraderInfo.szBofAccount = "ACC";
    LCExchTraderLimitList l;
    l.exchTraderVec.resize(2);
    qz_core_test::ExpectEveryCutThrows(t);
    qz_core_test::ExpectEveryCutThrows(l);
}

TEST(LimitBadInput, ArrayCountAboveItsSizeIsRefusedWithTheText) {
    // m_size 1, but the array claims 2 elements.
    const std::string bytes = Hex(kTag + "87 00 85 3C 01 02 " + Zeros(16));
    SAR_LCExchTrader array;
    try {
        ReadNamed(bytes, array);
        FAIL() << "accepted";
    } catch (const qz_stream_ns::StreamUnderflow& e) {
        EXPECT_NE(std::string(e.what()).find("attempt to extract more items than available storage. # in stream=2 type:"
                                             "qz_deprecated_core_ns::LCExchTrader [1]"),
                  std::string::npos);
    }
}

TEST(LimitBadInput, ArraysHaveNoFastForm) {
    SAR_LCProductLimit array;
    qz_stream_ns::FastStreamBuffer buffer(0, true);
    qz_stream_ns::FasterStreamContext ctx(buffer);
    try {
        array.FasterWrite(ctx);
        FAIL() << "written";
    } catch (const std::logic_error& e) {
        EXPECT_STREQ(e.what(), "Faster is not supported with this object");
    }
    EXPECT_THROW(array.FasterRead(ctx), std::logic_error);
}

TEST(LimitBadInput, AnotherClassIsAMismatch) {
    LCPrice price;
    LCExchTrader trader;
    EXPECT_THROW(ReadNamed(Named(price), trader), qz_stream_ns::ClassMismatch);
    EXPECT_THROW(ReadFast(Fast(price), trader), qz_stream_ns::ClassMismatch);
}

}  // namespace

namespace {

TEST(LimitBadInput, ContextWithoutBackEndRefusesEveryField) {
    TrdLimitDel del;
    qz_stream_ns::StreamContext none;
    try {
        del.Stream(none, qz_stream_ns::kStreamWrite);
        FAIL() << "written";
    } catch (const std::logic_error& e) {
        EXPECT_STREQ(e.what(), "Proto does not exist");
    }
}

}  // namespace
