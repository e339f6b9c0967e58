// The currency table: its wire bytes with the sender attachments, the rate lookup, the audit
// entries as the audit file holds them, and the hold on repeated requests.
#include <gtest/gtest.h>
#include <arpa/inet.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <thread>

#include "core/Header.h"
#include "core/TransactionCodes.h"
#include "core/tests/CoreTestSupport.h"
#include "core/tests/MessagingTestSupport.h"
#include "coreutils/tests/log_TestSupport.h"
#include "coreutils/osabstraction/ConfigLookup.h"
#include "coreutils/osabstraction/ProcessIdentity.h"
#include "coreutils/osabstraction/SysPaths.h"
#include "tables/CurrencyTable.h"
#include "tables/TableFields.h"

using namespace qz_core_ns;
using qz_core_test::Hex;
using qz_core_test::Named;
using qz_core_test::ReadNamed;
using qz_core_test::ToHex;

namespace {

// This host as one adapter with the given address, and this program as "Palv".
void PretendHost(const char* dotted) {
    const std::string address = dotted;
    qz_coreutils_ns::SetAdapterSource([address](std::vector<qz_coreutils_ns::NetworkAdapter>* adapters) {
        qz_coreutils_ns::NetworkAdapter a;
        a.name = "eth0";
        a.up = true;
        inet_pton(AF_INET, address.c_str(), &a.address);
        adapters->push_back(a);
        return 0;
    });
    qz_coreutils_ns::GetCachedLocalIPAddress(true);
    qz_coreutils_ns::SysSetAppName("Palv");
}

CCurrencyTable SampleTable() {
    CCurrencyTable t;
    t.m_iUpdCnt = 7;
    t.m_sPrimary = "USD";
    t.m_mapRows["EUR"]["USD"] = 10989;
    t.m_mapRows["USD"]["EUR"] = 9100;
    t.m_mapRows["USD"]["USD"] = 10000;
    return t;
}

const std::string kSampleFields =
    "07 00 00 00 03 55 53 44 "
    "02 03 45 55 52 01 03 55 53 44 ED 2A 00 00 "
    "03 55 53 44 02 03 45 55 52 8C 23 00 00 03 55 53 44 10 27 00 00";

class CurrencyTableTest : public ::testing::Test {
protected:
    void SetUp() override { qz_coreutils_ns::InstallConfigLookup(&m_settings); }
    void TearDown() override {
        qz_coreutils_ns::InstallConfigLookup(nullptr);
        qz_coreutils_ns::SetAdapterSource(nullptr);
    }
    qz_platform_testing::TestEnvironment m_env;
    logtest::FakeConfig m_settings;
};

TEST_F(CurrencyTableTest, ATableTravelsWithItsSenderWhoseAttachmentsAreGoneAfterwards) {
    PretendHost("10.1.2.3");
    CCurrencyTable table = SampleTable();
    EXPECT_EQ(ToHex(Named(table)), ToHex(Hex("44 4F 56 01 21 01 85 3C "
                                             "02 01 00 04 50 61 6C 76 02 00 08 44 4F 56 01 0A 01 02 03 " +
                                             kSampleFields)));
    EXPECT_EQ(table.Attachments().Count(), 0u);
    EXPECT_EQ(table.m_sSender, "Palv");
    EXPECT_EQ(tables_detail::DottedAddress(table.GetSenderAddress()), "10.1.2.3");

    CCurrencyTable received;
    ReadNamed(Named(table), received);
    EXPECT_EQ(received.Attachments().Count(), 0u);
    EXPECT_EQ(received.m_sSender, "Palv");
    EXPECT_EQ(received.GetSenderAddress(), table.GetSenderAddress());
    EXPECT_EQ(received.GetVersion(), 7);
    EXPECT_EQ(received.m_sPrimary, "USD");
    EXPECT_EQ(received.m_mapRows, table.m_mapRows);
}

TEST_F(CurrencyTableTest, RatesAreLookedUpDirectlyOnly) {
    CCurrencyTable fresh;
    double rate = -1;
    EXPECT_EQ(fresh.GetVersion(), 1);
    EXPECT_FALSE(fresh.GetRate("USD", "EUR", rate));
    EXPECT_EQ(rate, 0);

    const CCurrencyTable table = SampleTable();
    struct Case {
        const char* from;
        const char* to;
        bool found;
        double rate;
    } cases[] = {{"USD", "EUR", true, 0.91},  {"EUR", "USD", true, 1.0989}, {"USD", "USD", true, 1.0},
                 {"EUR", "EUR", false, 0.0}, {"GBP", "USD", false, 0.0},   {"EUR", "GBP", false, 0.0}};
    for (const Case& c : cases) {
        rate = -1;
        EXPECT_EQ(table.GetRate(c.from, c.to, rate), c.found) << c.from << "->" << c.to;
        EXPECT_DOUBLE_EQ(rate, c.rate) << c.from << "->" << c.to;
    }
    std::vector<std::string> codes{"first"};
    EXPECT_TRUE(table.ListCurrencies(codes));
    EXPECT_EQ(codes, (std::vector<std::string>{"first", "EUR", "USD"}));
}

TEST_F(CurrencyTableTest, TheAuditFileHoldsEveryTableSentOrReceivedWithItsRates) {
    m_settings.values["AConfig.Core.Palv.Environment"] = "test";
    m_settings.values["AConfig.Core.LogfileDir"] = m_env.Dir();
    PretendHost("10.1.2.3");
    CCurrencyTable table = SampleTable();
    table.m_mapRows["GBP"]["USD"] = 0;     // never written: not above 0
    table.m_mapRows["GBP"]["JPY"] = 15000;  // never written: JPY has no row
    const std::string bytes = Named(table);
    CCurrencyTable received;
    ReadNamed(bytes, received);
    CCurrencyTable anonymous;
    ReadNamed(Hex("44 4F 56 01 21 01 85 3C 00 " + kSampleFields), anonymous);
    ASSERT_NE(CurrencyAuditLogger().GetState(), qz_log::QZLogger::kNotStarted);
    CurrencyAuditLogger().Stop();

    std::string audit;
    for (const auto& e : std::filesystem::directory_iterator(m_env.Dir()))
        if (e.path().filename().string().rfind("currency_audit_", 0) == 0) audit += qz_platform_testing::Slurp(e.path());
    const std::string rates = "EUR->USD:1.098900  USD->EUR:0.910000  USD->USD:1.000000  ";
    EXPECT_NE(audit.find(" | 00000000 | \r\nSending currency table. See PalvServ log for destination\r\n" + rates),
              std::string::npos)
        << audit;
    EXPECT_NE(audit.find(" | 00000000 | \r\nReceived currency table from Palv at 10.1.2.3 with version 7\r\n" + rates),
              std::string::npos)
        << audit;
    EXPECT_NE(audit.find(" | 00000000 | \r\nReceived currency table from Unknown at 0.0.0.0 with version 7\r\n" + rates),
              std::string::npos)
        << audit;
}

TEST_F(CurrencyTableTest, TenRatesMakeALine) {
    CCurrencyTable table;
    const char* codes[] = {"AAA", "BBB", "CCC", "DDD"};
    for (const char* from : codes)
        for (const char* to : codes) table.m_mapRows[from][to] = 10000;
    qz_log::QZLogger logger(qz_log::kSeverityInfo);
    qz_log::LogLineStream line(&logger, qz_log::kSeverityInfo, 0);
    table.WriteRates(line);
    const std::string text(line.Stream().written_data(), line.Stream().written_size());
    // 16 rates: a line break after the tenth, none after the sixteenth.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1);
    EXPECT_NE(text.find("CCC->BBB:1.000000  \r\nCCC->CCC:1.000000  "), std::string::npos) << text;
}

TEST_F(CurrencyTableTest, CurrencyIdsHaveTheirIsoCodes) {
    const std::pair<int32_t, const char*> cases[] = {{0, "USD"}, {2, "EUR"}, {172, "ZAR"}, {121, "NZD"},
                                                     {1, ""},    {-1, ""},   {999, ""}};
    for (const auto& [id, code] : cases) EXPECT_EQ(CurrencyCodeText(id), code) << id;
}

TEST_F(CurrencyTableTest, TheProcessTableIsOneAndAssignmentCopiesEverything) {
    CCurrencyTable* table = GetCurrencyTable();
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(GetCurrencyTable(), table);
    auto late = std::make_unique<CCurrencyTable>();
    EXPECT_EQ(GetCurrencyTable(late.get()), table) << "only the first call adopts an instance";
    CCurrencyTable source = SampleTable();
    source.m_sSender = "Palv";
    source.m_iSenderAddr = 0x0302010A;
    *table = source;
    EXPECT_EQ(table->GetVersion(), 7);
    EXPECT_EQ(table->m_mapRows, source.m_mapRows);
    EXPECT_EQ(table->m_sSender, "Palv");
    EXPECT_EQ(table->GetSenderAddress(), 0x0302010Au);
    *table = *table;
    EXPECT_EQ(table->GetVersion(), 7);
}

class CurrencyRequestTest : public core_test::MessagingTest {};

TEST_F(CurrencyRequestTest, RequestsWithinTheHoldSendOneAndTheHoldEnds) {
    PretendHost("10.1.2.3");
    qz_stream_ns::DOVmSession session("currtest", "0", "", 0);
    core_test::TestListener palv;
    std::atomic<int> requests{0};
    std::string replyText;
    int32_t nElements = 0;
    palv.handler = [&](qz_stream_ns::DOVmSession&, const qz_stream_ns::DOVmSubject&, qz_stream_ns::DOVmSender* reply,
                       qz_stream_ns::Streamable* record) {
        auto* header = dynamic_cast<Header*>(record);
        if (header == nullptr || header->trnCode() != QZ_CURRTBL_REQUEST) return;
        replyText = reply != nullptr ? reply->GetSubject().GetText() : "";
        nElements = header->nElements();
        ++requests;
    };
    session.CreateListener("CURRTEST.PALV", &palv);
    std::thread loop([&] { session.ProcessEvents(); });
    const qz_stream_ns::DOVmSubject palvSubject("CURRTEST.PALV", 0);
    const qz_stream_ns::DOVmSubject inbox("CURRTEST.INBOX", 0);
    // The daemon takes the subscription in the background.
    ASSERT_TRUE(qz_platform_testing::WaitUntil(
        [&] {
            qz_stream_ns::DOVmSender(palvSubject).Send(Header());
            return qz_platform_testing::WaitUntil([&] { return palv.count.load() > 0; }, 100);
        },
        5000));

    CCurrencyTable::RequestTable(session, palvSubject, inbox, 300);
    CCurrencyTable::RequestTable(session, palvSubject, inbox, 300);
    EXPECT_TRUE(CCurrencyTable::IsRequestPending());
    ASSERT_TRUE(qz_platform_testing::WaitUntil([&] { return requests.load() == 1; }, 3000));
    ASSERT_TRUE(qz_platform_testing::WaitUntil([&] { return !CCurrencyTable::IsRequestPending(); }, 3000));
    EXPECT_EQ(requests.load(), 1);
    EXPECT_EQ(replyText, "CURRTEST.INBOX");
    EXPECT_EQ(tables_detail::DottedAddress(static_cast<uint32_t>(nElements)), "10.1.2.3");

    CCurrencyTable::RequestTable(session, palvSubject, inbox, 300);
    EXPECT_TRUE(qz_platform_testing::WaitUntil([&] { return requests.load() == 2; }, 3000));
    ASSERT_TRUE(qz_platform_testing::WaitUntil([&] { return !CCurrencyTable::IsRequestPending(); }, 3000));
    session.Stop();
    loop.join();
    palv.Close();
}

}  // namespace
