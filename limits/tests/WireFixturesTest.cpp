// Wire bytes of the trader-limit records against fixtures computed by hand.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "limits/LimitRecords.h"
#include "limits/TrdLimitRecords.h"
#include "limits/tests/LimitsTestSupport.h"

using namespace qz_deprecated_core_ns;
using namespace limits_test;

namespace {

struct Fixture {
    const char* name;
    std::function<std::string()> bytes;
    std::string expected;
};

TrdLimitHeader RoutedHeader() {
    TrdLimitHeader h;
    h.exchange() = 3;
    h.requestId() = 5;
    h.SetPid(0x1234);
    h.SetIp(Address("10.0.0.1"));
    h.SetServerIp(Address("10.0.0.2"));
    return h;
}

LCCreditLimit SampleCredit() {
    LCCreditLimit c;
    auto& b = c.BlockData();
    b.iCredit = 1000;
    b.eTradingPermitted = LC_PERMITTED_YES;
    b.eRiskCheck = LC_RISKCHECK_OFF;
    b.stIPAddress = Address("10.1.2.3");
    b.stDate = qz_coreutils_ns::QZDate(27, 12, 2026);
    b.stTime.milliseconds = 500;
    b.stTime.second = 30;
    b.stTime.minute = 15;
    b.stTime.hour = 9;
    SetFixedText(b.szWhoModified, "ADM");
    SetFixedText(b.szCurrency, "EUR");
    return c;
}

const std::string kRoutingFast = "0C 00 34 12 00 00 0A 00 00 01 0A 00 00 02 ";
const std::string kRoutedHeaderFast = "00 00 20 00 03 00 00 00 00 00 00 00 00 00 00 00 05 00 00 00 " + Zeros(16) +
                                      "00 00 10 00 " + Zeros(16);
const std::string kExchTraderFastBody =
    "00 00 20 00 07 00 00 00 4D 31 " + Zeros(10) + "47 00 00 00 54 " + Zeros(11);

TEST(LimitWireFixtures, BytesAsComputedByHand) {
    const Fixture fixtures[] = {
        {"routing header, fast",
         [] {
             TrdLimitHeader h = RoutedHeader();
             return Fast(h);
         },
         kTag + "EB 00 08 00 " + kRoutedHeaderFast + kRoutingFast},
        {"routing header, named: both addresses under m_ip",
         [] {
             TrdLimitHeader h = RoutedHeader();
             return Named(h);
         },
         kTag + "EB 00 85 3C " + kExtensionZero + "00 00 03 00 00 00 00 05 00 " +
             "34 12 00 00 00 0A 00 00 01 00 0A 00 00 02"},
        {"deletion, fast",
         [] {
             TrdLimitDel d;
             SetFixedText(d.Names().szTrader, "T1");
             SetFixedText(d.Names().szAdmin, "ADM");
             return Fast(d);
         },
         kTag + "31 00 08 00 " + DefaultHeaderFastBody() + "0C 00 " + Zeros(12) + "40 00 54 31 " + Zeros(30) +
             "41 44 4D " + Zeros(29)},
        {"deletion, named",
         [] {
             TrdLimitDel d;
             SetFixedText(d.Names().szTrader, "T1");
             SetFixedText(d.Names().szAdmin, "ADM");
             return Named(d);
         },
         kTag + "31 00 85 3C " + DefaultHeaderNamedBody() + Zeros(4) + Zeros(10) + "02 54 31 03 41 44 4D"},
        {"credit limit, fast",
         [] {
             LCCreditLimit c = SampleCredit();
             return Fast(c);
         },
         kTag + "CB 00 08 00 00 00 44 00 E8 03 00 00 01 00 00 00 00 00 00 00 01 00 00 00 0A 01 02 03 " +
             "1B 0C EA 07 F4 01 1E 0F 09 00 41 44 4D " + Zeros(29) + "45 55 52 00 00 00"},
        {"credit limit, named",
         [] {
             LCCreditLimit c = SampleCredit();
             return Named(c);
         },
         kTag + "CB 00 85 3C 00 E8 03 00 00 03 45 55 52 01 00 00 00 00 00 00 00 01 00 00 00 " +
             "00 1B 0C 8F 6A 00 83 74 1E 0F 09 03 41 44 4D 00 0A 01 02 03"},
        {"empty exchange-trader list, fast: a count of 0 and nothing more",
         [] {
             LCExchTraderLimitList l;
             return Fast(l);
         },
         kTag + "35 00 08 00 " + DefaultHeaderFastBody() + "0C 00 " + Zeros(12) + "00 00 00 00"},
        {"exchange-trader list of one, fast",
         [] {
             LCExchTraderLimitList l;
             l.exchTraderVec.push_back(SampleExchTrader());
             return Fast(l);
         },
         kTag + "35 00 08 00 " + DefaultHeaderFastBody() + "0C 00 " + Zeros(12) + "00 00 01 00 " +
             kExchTraderFastBody},
        {"exchange-trader list of one, named",
         [] {
             LCExchTraderLimitList l;
             l.exchTraderVec.push_back(SampleExchTrader());
             return Named(l);
         },
         kTag + "35 00 85 3C " + DefaultHeaderNamedBody() + Zeros(14) + "01 00 07 00 00 00 02 4D 31 01 47 01 54"},
        {"trader name, fast",
         [] {
             LCTraderLimit t;
             t.szLimitTrader = "M1G1T1";
             return Fast(t);
         },
         kTag + "33 00 08 00 " + DefaultHeaderFastBody() + "0C 00 " + Zeros(12) +
             "00 00 06 00 4D 31 47 31 54 31"},
        {"trader name, named",
         [] {
             LCTraderLimit t;
             t.szLimitTrader = "M1G1T1";
             return Named(t);
         },
         kTag + "33 00 85 3C " + DefaultHeaderNamedBody() + Zeros(14) + "06 4D 31 47 31 54 31"},
        {"trader information, fast",
         [] {
             LCTraderInfo i;
             SetFixedText(i.BlockData().szMember, "M");
             SetFixedText(i.BlockData().szAlias, "AL");
             i.sUserId = "U1";
             return Fast(i);
         },
         kTag + "C9 00 08 00 00 00 28 00 4D " + Zeros(27) + "41 4C " + Zeros(10) + "02 00 55 31 00 00"},
        {"trader limit, fast: header, empty extension, information, credit",
         [] {
             TraderLimit t;
             return Fast(t);
         },
         kTag + "61 00 08 00 " + DefaultHeaderFastBody() + "0C 00 " + Zeros(12) + "00 00 " + "00 00 28 00 " +
             Zeros(40) + "00 00 00 00 " + "00 00 44 00 " + Zeros(68)},
        {"trader limit, named",
         [] {
             TraderLimit t;
             return Named(t);
         },
         kTag + "61 00 85 3C " + DefaultHeaderNamedBody() + Zeros(14) + "00 00 00 00 00 00 00 00 " +
             "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"},
        {"product limit, fast",
         [] {
             LCProductLimit p;
             p.BlockData().iTrdMargin = 1500;
             p.stProduct.BlockData().srs_exch_id = 5;
             return Fast(p);
         },
         kTag + "CF 00 08 00 00 00 40 00 DC 05 00 00 " + Zeros(60) + "00 00 18 00 05 00 00 00 " + Zeros(20) +
             "00 00"},
        {"product limit, named",
         [] {
             LCProductLimit p;
             p.BlockData().iTrdMargin = 1500;
             p.stProduct.BlockData().srs_exch_id = 5;
             return Named(p);
         },
         kTag + "CF 00 85 3C 00 00 05 00 00 00 00 00 00 DC 05 00 00 " + Zeros(12) + Zeros(4) + Zeros(5) +
             "00 00 00 00 00 00"},
        {"price, fast",
         [] {
             LCPrice p;
             p.BlockData().precision = 1;
             p.BlockData().decimals = 2;
             p.BlockData().value = 3;
             return Fast(p);
         },
         kTag + "D1 00 08 00 00 00 0C 00 01 00 00 00 02 00 00 00 03 00 00 00"},
        {"price, named",
         [] {
             LCPrice p;
             p.BlockData().value = -1;
             return Named(p);
         },
         kTag + "D1 00 85 3C 00 00 00 00 00 00 00 00 00 FF FF FF FF"},
    };
    for (const Fixture& f : fixtures) {
        EXPECT_EQ(ToHex(f.bytes()), ToHex(Hex(f.expected))) << f.name;
    }
}

std::string Repeat(const std::string& item, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += item;
    return out;
}

TEST(LimitWireFixtures, UnfilledArraysSendTheirDefaultSize) {
    SAR_LCExchTrader traders;
    EXPECT_EQ(ToHex(Named(traders)), ToHex(Hex(kTag + "87 00 85 3C 27 27 " + Repeat("00 00 00 00 00 00 00 00 ", 39))));
    SAR_LCProductLimit limits;
    // A default product limit: attachments, product (8 bytes), four integers, date, time,
    // name and address.
    const std::string defaultLimit = "00 " + Zeros(8) + Zeros(16) + Zeros(4) + Zeros(5) + "00 " + Zeros(5);
    EXPECT_EQ(ToHex(Named(limits)), ToHex(Hex(kTag + "89 00 85 3C 0B 0B " + Repeat(defaultLimit, 11))));
}

}  // namespace
