// The trader-limit store: accounts, permissions, slots, indexes, merges and sweeps.
#include <gtest/gtest.h>

#include <string>

#include "config/agile/ExchangeIdTable.h"
#include "coreutils/tests/CoreLogCapture.h"
#include "limits/TraderLimitStore.h"

#include "limits/tests/LimitsTestSupport.h"

using namespace qz_deprecated_core_ns;
using namespace limits_test;

namespace {

LCTraderInfo Info(const char* m, const char* g, const char* t, const std::string& accounts, const char* alias = "") {
    LCTraderInfo info;
    SetFixedText(info.BlockData().szMember, m);
    SetFixedText(info.BlockData().szGroup, g);
    SetFixedText(info.BlockData().szTrader, t);
    SetFixedText(info.BlockData().szAlias, alias);
    info.szBofAccount = accounts;
    return info;
}

LCExchTrader Exch(int32_t exchange, const char* m, const char* g, const char* t) {
    LCExchTrader e;
    e.BlockData().iExchange = exchange;
    SetFixedText(e.BlockData().szMember, m);
    SetFixedText(e.BlockData().szGroup, g);
    SetFixedText(e.BlockData().szTrader, t);
    return e;
}

LCProductLimit Product(int32_t exchange, int32_t type, const std::string& chars, int32_t margin) {
    LCProductLimit p;
    p.stProduct.BlockData().srs_exch_id = exchange;
    p.stProduct.BlockData().prod_type = type;
    std::memcpy(p.stProduct.BlockData().prod_chr, chars.data(), std::min<size_t>(chars.size(), 16));
    p.BlockData().iTrdMargin = margin;
    return p;
}

class StoreTest : public ::testing::Test {
protected:
    void SetUp() override { DefineEnums(); }
    std::string Accounts(const std::string& key) {
        LCTraderInfo info;
        EXPECT_EQ(store.GetTraderInfo(key, info), 1) << key;
        return info.szBofAccount;
    }
    void Upsert(const LCTraderInfo& info) { store.UpsertTraderInfo(&info); }
    TraderLimitStore store;
};

TEST_F(StoreTest, AccountsStayWithTheirFirstOwner) {
    Upsert(Info("MA", "G", "T", "K,L"));
    Upsert(Info("MB", "G", "T", "L,M"));
    EXPECT_EQ(Accounts("MBGT"), "L_dUpLiCaTe,M");
    EXPECT_EQ(store.AccountOwner("L"), store.SlotOf("MAGT"));
    EXPECT_EQ(store.AccountOwner("M"), store.SlotOf("MBGT"));

    // A releases L; B's next account change takes it unmarked.
    Upsert(Info("MA", "G", "T", "K"));
    EXPECT_EQ(store.AccountOwner("L"), -1);
    Upsert(Info("MB", "G", "T", "L,M,N"));
    EXPECT_EQ(Accounts("MBGT"), "L,M,N");
    EXPECT_EQ(store.AccountOwner("L"), store.SlotOf("MBGT"));

    // Empty pieces are dropped; a blank belongs to the account.
    Upsert(Info("MC", "G", "T", ",P,,Q,"));
    EXPECT_EQ(Accounts("MCGT"), "P,Q");
    Upsert(Info("MD", "G", "T", " K"));
    EXPECT_EQ(Accounts("MDGT"), " K");
    EXPECT_EQ(store.AccountOwner(" K"), store.SlotOf("MDGT"));

    // An empty text releases every account of the trader; a deletion releases them too.
    store.AssignTraderAccounts("", store.SlotOf("MCGT"));
    EXPECT_EQ(Accounts("MCGT"), "");
    EXPECT_EQ(store.AccountOwner("P"), -1);
    EXPECT_TRUE(store.DeleteTrader("MBGT"));
    EXPECT_EQ(store.AccountOwner("M"), -1);
}

TEST_F(StoreTest, MarkedAccountsDoNotModifyTheTraderOnEveryLoad) {
    Upsert(Info("MA", "G", "T", "K"));
    Upsert(Info("MB", "G", "T", "K"));
    store.ClearModifiedFlags();
    Upsert(Info("MB", "G", "T", "K"));
    EXPECT_EQ(store.FindTrader("MBGT")->BlockData().iIsModified, 0);
    EXPECT_EQ(Accounts("MBGT"), "K_dUpLiCaTe");
    Upsert(Info("MB", "G", "T", "K", "ALIAS"));
    EXPECT_EQ(store.FindTrader("MBGT")->BlockData().iIsModified, 1);
}

TEST(TraderPermission, Cases) {
    struct Case {
        const char *lm, *lg, *lt;
        bool seen;
    } cases[] = {
        {"QZRISK", "XXX", "ANY", true}, {"QZADM", "XXX", "ANY", true},  {"QZRISK", "G1", "ANY", true},
        {"QZRISK", "G2", "ANY", false}, {"M1", "XXX", "T", true},        {"M1", "G1", "MGR1", true},
        {"M1", "G1", "VIEW2", true},    {"M1", "G1", "T1", false},       {"M1", "G1", "mgr", false},
        {"M2", "G1", "MGR", false},     {"qzrisk", "XXX", "ANY", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CheckTraderPermission("M1", "G1", "T1", c.lm, c.lg, c.lt), c.seen) << c.lm << "/" << c.lg << "/" << c.lt;
    }
    // The record's texts are cut to their field widths first.
    EXPECT_TRUE(CheckTraderPermission("M1234567890XYZ", "G1", "T", "M1234567890", "XXX", "T"));
}

TEST_F(StoreTest, FreedSlotsAreReusedLastFreedFirst) {
    Upsert(Info("M", "G", "A", "1"));
    Upsert(Info("M", "G", "B", "2"));
    Upsert(Info("M", "G", "C", "3"));
    EXPECT_TRUE(store.DeleteTrader("MGB"));
    EXPECT_FALSE(store.DeleteTrader("MGB"));
    Upsert(Info("M", "G", "D", "4"));
    Upsert(Info("M", "G", "E", "5"));
    EXPECT_EQ(store.SlotOf("MGD"), 1);
    EXPECT_EQ(store.SlotOf("MGE"), 3);
    std::string key;
    int cursor = 0;
    std::vector<std::string> keys;
    for (int more = store.GetFirstTraderKey(key, cursor); more == 1; more = store.GetNextTraderKey(key, cursor))
        keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"MGA", "MGD", "MGC", "MGE"}));
}

TEST_F(StoreTest, NewTraderGetsTheDefaultCreditLimit) {
    store.SetModifierIdentity({{}, "RISKCLIENT"});
    Upsert(Info("M", "G", "T", "1"));
    LCCreditLimit credit;
    ASSERT_TRUE(store.GetCreditLimit("MGT", credit));
    EXPECT_EQ(GetFixedText(credit.BlockData().szCurrency), "USD");
    EXPECT_EQ(credit.BlockData().iCredit, 0);
    EXPECT_EQ(credit.BlockData().eRiskCheck, LC_RISKCHECK_ON);
    EXPECT_EQ(GetFixedText(credit.BlockData().szWhoModified), "RISKCLIENT");
    EXPECT_EQ(store.FindTrader("MGT")->BlockData().iIsModified, 1);
}

TEST_F(StoreTest, ExchangeLoginIndexFollowsTheRows) {
    Upsert(Info("M", "G", "A", "1"));
    Upsert(Info("M", "G", "B", "2"));
    EXPECT_EQ(store.ApplyExchTrader("MGA", Exch(kXeur, "XM", "XG", "XT")), 1);
    EXPECT_EQ(store.ApplyExchTrader("MGB", Exch(kXeur, "XM", "XG", "XT")), 1);
    EXPECT_EQ(store.ApplyExchTrader("MGA", Exch(77, "XM", "XG", "XT")), 0);  // unknown exchange
    EXPECT_EQ(store.TradersOfExchLogin(kXeur, "XMXGXT"), (std::vector<std::string>{"MGA", "MGB"}));

    // Unchanged again: no modified mark.
    store.ClearModifiedFlags();
    store.ApplyExchTrader("MGA", Exch(kXeur, "XM", "XG", "XT"));
    EXPECT_EQ(store.FindTrader("MGA")->BlockData().iIsModified, 0);

    // New login ids: the old entry keeps B only, then disappears with B's change.
    store.ApplyExchTrader("MGA", Exch(kXeur, "YM", "XG", "XT"));
    EXPECT_EQ(store.FindTrader("MGA")->BlockData().iIsModified, 1);
    EXPECT_EQ(store.TradersOfExchLogin(kXeur, "XMXGXT"), (std::vector<std::string>{"MGB"}));
    EXPECT_EQ(store.TradersOfExchLogin(kXeur, "YMXGXT"), (std::vector<std::string>{"MGA"}));
    store.ApplyExchTrader("MGB", Exch(kXeur, "YM", "XG", "XT"));
    EXPECT_TRUE(store.TradersOfExchLogin(kXeur, "XMXGXT").empty());

    char m[12], g[4], t[12];
    EXPECT_TRUE(store.ResolveExchangeTrader("OTHER", "G", "T", kXeur, m, g, t));
    EXPECT_STREQ(m, "OTHER");
    Upsert(Info("QZORD1", "G", "T", "9"));
    store.ApplyExchTrader("QZORD1GT", Exch(kXcme, "CM", "CG", "CT"));
    EXPECT_TRUE(store.ResolveExchangeTrader("QZORD1", "G", "T", kXcme, m, g, t));
    EXPECT_STREQ(m, "CM");
    EXPECT_STREQ(t, "CT");
    EXPECT_FALSE(store.ResolveExchangeTrader("QZORD1", "G", "T", kXeur, m, g, t));
    EXPECT_STREQ(m, "");
}

TEST_F(StoreTest, TransferMarksMergesAndSweeps) {
    Upsert(Info("M", "G", "T", "1"));
    store.ApplyExchTrader("MGT", Exch(kXeur, "A", "B", "C"));
    store.ApplyExchTrader("MGT", Exch(kXcme, "A", "B", "C"));
    EXPECT_TRUE(store.ApplyProductLimit("MGT", Product(kXeur, 2, "FDAX", 100), 1));
    EXPECT_TRUE(store.ApplyProductLimit("MGT", Product(kXeur, 1, "ODAX", 100), 1));
    // Kept in product order.
    int cursor = 0;
    EXPECT_EQ(store.NextProductLimit("MGT", cursor)->stProduct.BlockData().prod_type, 1);
    EXPECT_EQ(store.NextProductLimit("MGT", cursor)->stProduct.BlockData().prod_type, 2);

    // One exchange trader confirmed, then the END: the other goes.
    store.MarkExchTradersDeleted("MGT");
    store.ApplyExchTrader("MGT", Exch(kXcme, "A", "B", "C"));
    EXPECT_EQ(store.SweepExchTraders("MGT"), 1);
    ASSERT_NE(store.FirstExchTrader("MGT"), nullptr);
    EXPECT_EQ(store.FirstExchTrader("MGT")->BlockData().iExchange, kXcme);
    EXPECT_TRUE(store.TradersOfExchLogin(kXeur, "ABC").empty());

    // A BEGIN followed straight by the END removes every row of its kind.
    store.MarkProductLimitsDeleted("MGT");
    EXPECT_EQ(store.SweepProductLimits("MGT"), 1);
    EXPECT_EQ(store.FirstProductLimit("MGT"), nullptr);
    EXPECT_EQ(store.SweepProductLimits("NOBODY"), 0);
}

TEST_F(StoreTest, BadProductsAreDiscarded) {
    Upsert(Info("M", "G", "T", "1"));
    CoreLogCapture::Instance().Take();
    LCProductLimit longWho = Product(kXeur, 1, "FDAX", 0);
    std::memset(longWho.BlockData().szWhoModified, 'W', 32);
    const LCProductLimit bad[] = {Product(kXeur, 1, std::string(16, 'P'), 0), Product(kXeur, 0, "FDAX", 0),
                                  Product(55, 1, "FDAX", 0), longWho};
    for (const LCProductLimit& p : bad) EXPECT_FALSE(store.ApplyProductLimit("MGT", p, 1));
    const auto lines = CoreLogCapture::Instance().Take();
    EXPECT_EQ(CoreLogCapture::Count(lines, 10000890), 4u);
    for (const auto& l : lines)
        if (l.id == 10000890) {
            EXPECT_EQ(l.text, "Bad product; Limit discarded");
        }
    EXPECT_EQ(store.FirstProductLimit("MGT"), nullptr);
    EXPECT_TRUE(store.ApplyProductLimit("MGT", Product(kXeur, 1, std::string(15, 'P'), 0), 1));
}

TEST_F(StoreTest, TraderLimitRecordsAndCreditChanges) {
    TraderLimit record;
    record.stTraderInfo = Info("M", "G", "T", "");
    CoreLogCapture::Instance().Take();
    EXPECT_EQ(store.StoreTraderLimit(record), 0);
    EXPECT_EQ(CoreLogCapture::Count(CoreLogCapture::Instance().Take(), 10000861), 1u);
    record.stTraderInfo.szBofAccount = "A";
    EXPECT_EQ(store.StoreTraderLimit(record, "M", "G", "T"), 1);  // a plain trader login sees nothing
    EXPECT_EQ(store.FindTrader("MGT"), nullptr);
    record.stCreditLimit.BlockData().iCredit = 500;
    SetFixedText(record.stCreditLimit.BlockData().szWhoModified, "SRV");
    EXPECT_EQ(store.StoreTraderLimit(record, "QZRISK", "XXX", "R"), 1);
    LCCreditLimit credit;
    ASSERT_TRUE(store.GetCreditLimit("MGT", credit));
    EXPECT_EQ(credit.BlockData().iCredit, 500);
    EXPECT_EQ(GetFixedText(credit.BlockData().szWhoModified), "SRV");

    // The same values from the server: only the stamp is taken.
    store.ClearModifiedFlags();
    SetFixedText(record.stCreditLimit.BlockData().szWhoModified, "SRV2");
    EXPECT_TRUE(store.ApplyCreditLimit("MGT", record.stCreditLimit, 1));
    EXPECT_EQ(store.FindTrader("MGT")->BlockData().iIsModified, 0);
    store.GetCreditLimit("MGT", credit);
    EXPECT_EQ(GetFixedText(credit.BlockData().szWhoModified), "SRV2");
    EXPECT_FALSE(store.ApplyCreditLimit("NOBODY", credit, 1));
}

TEST_F(StoreTest, SodPositionsSortAndPurge) {
    Upsert(Info("M", "G", "T", "1"));
    TraderDB* t = store.FindTrader("MGT");
    for (int exchange : {kXcme, kXeur, 1}) {
        LCSodPositionDb row;
        row.stPosition.srs.prod.BlockData().srs_exch_id = exchange;
        row.BlockData().bDeleteFlag = exchange == kXeur ? 0 : 1;
        t->pstStartingPositions.push_back(row);
    }
    EXPECT_EQ(store.SortSodPositions("NOBODY"), 0);
    EXPECT_EQ(store.SortSodPositions("MGT"), 1);
    EXPECT_EQ(t->pstStartingPositions[0].stPosition.srs.prod.BlockData().srs_exch_id, 1);
    EXPECT_EQ(t->pstStartingPositions[2].stPosition.srs.prod.BlockData().srs_exch_id, kXcme);
    EXPECT_EQ(store.PurgeFlaggedSodPositions("MGT"), 1);
    ASSERT_EQ(t->pstStartingPositions.size(), 1u);
    EXPECT_EQ(t->pstStartingPositions[0].stPosition.srs.prod.BlockData().srs_exch_id, kXeur);

    // Deleting with re-creation leaves a flagged, changed row announcing the removal.
    qz_core_ns::SeriesID series = t->pstStartingPositions[0].stPosition.srs;
    EXPECT_TRUE(store.DeleteSodPosition("MGT", series, true));
    ASSERT_EQ(t->pstStartingPositions.size(), 1u);
    EXPECT_EQ(t->pstStartingPositions[0].BlockData().bDeleteFlag, 1);
    EXPECT_EQ(t->pstStartingPositions[0].BlockData().bChanged, 1);
    EXPECT_EQ(t->pstStartingPositions[0].stPosition.Fields().position_type_code, 4);
    EXPECT_EQ(store.PurgeFlaggedSodPositions("MGT"), 1);
    EXPECT_TRUE(t->pstStartingPositions.empty());
}

}  // namespace
