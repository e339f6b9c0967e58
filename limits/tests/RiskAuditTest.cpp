// The risk audit file byte for byte, and the store's entries in it.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "coreutils/tests/CoreLogCapture.h"
#include "limits/RiskAudit.h"
#include "limits/TraderLimitStore.h"

#include "limits/tests/LimitsTestSupport.h"

using namespace qz_deprecated_core_ns;
using namespace limits_test;

namespace {

class AuditFolder {
public:
    AuditFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "qzaudit.XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        m_root = pattern;
        m_dir = m_root + "/qz.d/";
        std::filesystem::create_directory(m_dir);
    }
    ~AuditFolder() {
        CloseRiskAuditFile();
        std::error_code ec;
        std::filesystem::remove_all(m_root, ec);
    }
    std::string Read(const std::string& name) const {
        std::ifstream in(m_dir + name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    std::string m_root;
    std::string m_dir;
};

const qz_coreutils_ns::QZDate kDay(13, 12, 2026);
const qz_coreutils_ns::QZTime kTime(9, 15, 30, 250);
const std::string kStars(78, '*');
const std::string kRule(78, '-');

TEST(RiskAudit, FileNameKeepsTheFolderDots) {
    EXPECT_EQ(RiskAuditFileName("/var/qz.d/", "RiskClient", kDay), "/var/qz.d/RiskClient_13_12_2026_Risk.log");
    EXPECT_EQ(RiskAuditFileName("/l/", "a.b", kDay), "/l/a_b_13_12_2026_Risk.log");
}

TEST(RiskAudit, LinesOfTheRecords) {
    DefineEnums();
    LCProductLimit p;
    p.stProduct.BlockData().srs_exch_id = kXeur;
    p.stProduct.BlockData().prod_type = 2;
    std::memcpy(p.stProduct.BlockData().prod_chr, "FDAX", 4);
    p.BlockData().iTrdMargin = 2500;
    p.BlockData().iMaxOrdQty = 10;
    p.BlockData().iMaxPos = 20;
    EXPECT_EQ(ProductLimitLine(p),
              "XEUR FDAX FUT Margin:2 TrdOut:No MaxQty:10 MaxPos:20 Time:    GTC   -00:00:00.000 Who: IP:0.0.0.0\n");
    p.BlockData().iTrdMargin = -2500;
    p.BlockData().eTradeOut = LC_TRADEOUT_YES;
    EXPECT_NE(ProductLimitLine(p).find("Margin:-2 TrdOut:Yes"), std::string::npos);

    LCCreditLimit c;
    c.BlockData().iCredit = 7;
    SetFixedText(c.BlockData().szCurrency, "USD");
    c.BlockData().eTradingPermitted = LC_PERMITTED_YES;
    EXPECT_EQ(CreditLimitLine(c),
              "Credit:7 Curr:USD Trade:Yes IgnPL:No Risk:On Time:    GTC   -00:00:00.000 Who: IP:0.0.0.0\n");
    c.BlockData().eRiskCheck = LC_RISKCHECK_OFF;
    EXPECT_NE(CreditLimitLine(c).find("Risk:Off"), std::string::npos);

    LCExchTrader e;
    e.BlockData().iExchange = kXeur;
    SetFixedText(e.BlockData().szMember, "XM");
    EXPECT_EQ(ExchTraderLine(e), "XEUR Mbr:XM Grp: Trd:\n");
}

TEST(RiskAudit, StoreChangesWrittenWhileTheFileIsOpen) {
    DefineEnums();
    AuditFolder folder;
    TraderLimitStore store;
    // Nothing is audited while the file is closed.
    LCTraderInfo early;
    SetFixedText(early.BlockData().szMember, "E");
    early.szBofAccount = "E1";
    store.UpsertTraderInfo(&early);

    ASSERT_TRUE(OpenRiskAuditFileAt("MGT", folder.m_dir, "RiskClient", kDay, kTime));
    LCTraderInfo info;
    SetFixedText(info.BlockData().szMember, "M");
    SetFixedText(info.BlockData().szGroup, "G");
    SetFixedText(info.BlockData().szTrader, "T");
    info.szBofAccount = "A1";
    store.UpsertTraderInfo(&info);
    LCProductLimit p;
    p.stProduct.BlockData().srs_exch_id = kXeur;
    p.stProduct.BlockData().prod_type = 2;
    std::memcpy(p.stProduct.BlockData().prod_chr, "FDAX", 4);
    p.BlockData().iTrdMargin = 2500;
    ASSERT_TRUE(store.ApplyProductLimit("MGT", p, 1));
    ASSERT_TRUE(store.ApplyProductLimit("MGT", p, 1));  // unchanged: no entry
    CloseRiskAuditFile();
    LCCreditLimit credit;
    ASSERT_TRUE(store.GetCreditLimit("MGT", credit));
    store.DeleteTrader("MGT");  // closed again: no entry

    const std::string text = folder.Read("RiskClient_13_12_2026_Risk.log");
    const std::string expected =
        "13.12.2026-09:15:30.250 Updating Risk Parameters of MGT\n" + kStars + "\n\n" +
        "Set Credit Limits for: MGT\n" + CreditLimitLine(credit) + kRule + "\n\n" +
        "Added Trader: MGT\nMbr:M Grp:G Trd:T Alias: Acc:A1\n" + kRule + "\n\n" +
        "Added Product for: MGT\nXEUR FDAX FUT Margin:2 TrdOut:No MaxQty:0 MaxPos:0 Time:    GTC   -00:00:00.000 "
        "Who: IP:0.0.0.0\n" +
        kRule + "\n\n";
    EXPECT_EQ(text, expected);
    EXPECT_EQ(CreditLimitLine(credit).rfind("Credit:0 Curr:USD Trade:No IgnPL:No Risk:On Time:", 0), 0u);
}

TEST(RiskAudit, ExchangeTraderChangesShowOldAndNewLines) {
    DefineEnums();
    AuditFolder folder;
    TraderLimitStore store;
    LCTraderInfo info;
    SetFixedText(info.BlockData().szMember, "M");
    info.szBofAccount = "A";
    store.UpsertTraderInfo(&info);
    LCExchTrader first;
    first.BlockData().iExchange = kXeur;
    SetFixedText(first.BlockData().szMember, "X1");
    LCExchTrader second = first;
    SetFixedText(second.BlockData().szMember, "X2");
    store.ApplyExchTrader("M", first);
    ASSERT_TRUE(OpenRiskAuditFileAt("M", folder.m_dir, "App", kDay, kTime));
    store.ApplyExchTrader("M", first);  // unchanged: no entry
    store.ApplyExchTrader("M", second);
    store.DeleteTrader("M");
    CloseRiskAuditFile();
    const std::string text = folder.Read("App_13_12_2026_Risk.log");
    const std::string heading = "13.12.2026-09:15:30.250 Updating Risk Parameters of M\n" + kStars + "\n\n";
    EXPECT_EQ(text, heading + "Modified Exchange Trader for: M\nXEUR Mbr:X1 Grp: Trd:\nXEUR Mbr:X2 Grp: Trd:\n" + kRule +
                        "\n\nDeleted Trader: M\n" + kRule + "\n\n");
}

TEST(RiskAudit, SecondOpenClosesTheFirstFileWhole) {
    DefineEnums();
    AuditFolder folder;
    ASSERT_TRUE(OpenRiskAuditFileAt("ONE", folder.m_dir, "App", kDay, kTime));
    WriteAuditEntry(static_cast<const LCTraderInfo*>(nullptr), nullptr, AuditEntryType::DeletedTrader, "ONE");
    ASSERT_TRUE(OpenRiskAuditFileAt("TWO", folder.m_dir, "App", kDay, kTime));
    CloseRiskAuditFile();
    const std::string text = folder.Read("App_13_12_2026_Risk.log");
    EXPECT_NE(text.find("Deleted Trader: ONE\n" + kRule + "\n\n"), std::string::npos);
    EXPECT_NE(text.find("Updating Risk Parameters of TWO"), std::string::npos);
    EXPECT_FALSE(IsRiskAuditFileOpen());

    CoreLogCapture::Instance().Take();
    EXPECT_FALSE(OpenRiskAuditFileAt("X", folder.m_root + "/missing/", "App", kDay, kTime));
    const auto lines = CoreLogCapture::Instance().Take();
    ASSERT_EQ(CoreLogCapture::Count(lines, 10000899), 1u);
    EXPECT_FALSE(IsRiskAuditFileOpen());
}

}  // namespace
