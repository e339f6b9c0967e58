// The version snapshot against a fake user-setup server of the same process: the file it
// writes, servers it ignores or cannot ask, the order of the lists, and the reading of the
// version replies.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "usersetup/palvoren_hub/PalvorenHubHandler.h"
#include "usersetup/palvoren_hub/VersionMessages.h"
#include "usersetup/tests/FakeUserSetupServer.h"
#include "usersetup/tests/UsersetupTestSupport.h"

using namespace qz_usersetup;
using usersetup_test::DataTable;
using usersetup_test::DataTableDataType;
using usersetup_test::DataTableMsg;
using usersetup_test::FastSessionTest;
using usersetup_test::LogCapture;
using usersetup_test::ServerOnSession;
using usersetup_test::Slurp;
using usersetup_test::TypedTable;
using usersetup_test::WaitUntil;

namespace {

using Columns = std::vector<std::pair<std::string, DataTableDataType>>;
using Rows = std::vector<std::vector<std::string>>;

const Columns kServerColumns{{"market_name", DataTableDataType::String},
                             {"gateway_name", DataTableDataType::String},
                             {"ipv_qz_product_name", DataTableDataType::String},
                             {"ipv_version", DataTableDataType::String},
                             {"last_seen_datetime", DataTableDataType::DateTime},
                             {"ipv_lang_id", DataTableDataType::Int}};
// Without the language column.
const Columns kClientColumns{{"ipv_qz_product_name", DataTableDataType::String},
                             {"ipv_version", DataTableDataType::String},
                             {"last_seen_datetime", DataTableDataType::DateTime}};

DataTableMsg Reply(const Columns& columns, const Rows& rows) {
    DataTableMsg reply;
    reply.m_tables["rs"] = TypedTable(columns, rows);
    return reply;
}

const char kServerSection[] =
    "Server Versions: (2)\r\n"
    "Market Name, Gateway Name, Product Name, Version, Last Seen DateTime, Language ID, Language Name\r\n"
    "Eurex, EUREX-GW1, Quenmark Gateway, 7.4.2.1, 2026-11-30 08:15:00, 1041, Japanese\r\n"
    "CME, CME-GW3, Quenmark Gateway, 7.3.9.0, 2026-11-29 17:02:41, 1033, English\r\n"
    "\r\n";
const char kClientSection[] =
    "Client Versions: (1)\r\n"
    "Product Name, Version, Last Seen DateTime, Language ID, Language Name\r\n"
    "Quenmark Trader, 7.4.1.7, 2026-11-30 07:59:12, -1, Unknown\r\n"
    "\r\n";

const Rows kServerRows{{"Eurex", "EUREX-GW1", "Quenmark Gateway", "7.4.2.1", "2026-11-30 08:15:00", "1041"},
                       {"CME", "CME-GW3", "Quenmark Gateway", "7.3.9.0", "2026-11-29 17:02:41", "1033"}};
const Rows kClientRows{{"Quenmark Trader", "7.4.1.7", "2026-11-30 07:59:12"}};

class VersionSnapshotTest : public FastSessionTest {
protected:
    std::string File() const { return m_env.Dir() + "/" + PalvorenHubHandler::kFileName; }

    // Runs the snapshot on a thread of its own.
    std::future<bool> Start(const std::string& folder, uint32_t waitMs, bool multibroker = false) {
        m_handler = std::make_unique<PalvorenHubHandler>(folder, "customer-7", multibroker, waitMs);
        return std::async(std::launch::async, [this] { return m_handler->GetVersionSnapshot(); });
    }
    // The fake server offers itself as a server of the version until the condition holds: the
    // daemon takes the hub's subscriptions in the background, so an early offer may be missed.
    static bool OfferUntil(ServerOnSession& server, const std::string& version, const std::function<bool()>& done) {
        return WaitUntil(
            [&] {
                server.server->Announce("slave", 0, "10.9.9.9", version);
                return WaitUntil(done, 300);
            },
            20000);
    }
    // Both version requests reached the server (one pair per offer it heard).
    static bool OfferUntilAsked(ServerOnSession& server, const std::string& version = "7.4.1.0") {
        return OfferUntil(server, version, [&] {
            return server.server->CountRequests(version_texts::kServerVersionsRequest) >= 1 &&
                   server.server->CountRequests(version_texts::kClientVersionsRequest) >= 1;
        });
    }

    std::unique_ptr<PalvorenHubHandler> m_handler;
};

// A server of 7.4.1.0 answering both lists: the whole file, the server list first as it came.
TEST_F(VersionSnapshotTest, BothListsMakeTheFile) {
    ServerOnSession server("Server");
    auto running = Start(m_env.Dir(), 20000);
    ASSERT_TRUE(OfferUntilAsked(server));
    ASSERT_TRUE(server.server->ReplyTo(version_texts::kServerVersionsRequest, Reply(kServerColumns, kServerRows)));
    ASSERT_TRUE(server.server->ReplyTo(version_texts::kClientVersionsRequest, Reply(kClientColumns, kClientRows)));
    EXPECT_TRUE(running.get());
    m_handler.reset();
    EXPECT_EQ(Slurp(File()), std::string("Customer ID: customer-7\r\n") + kServerSection + kClientSection);
    EXPECT_TRUE(LogCapture::App().Has(10136907, "PalvorenHub::OnServerVersionList: 2"));
    EXPECT_TRUE(LogCapture::App().Has(10136908, "PalvorenHub::OnClientVersionList: 1"));
    EXPECT_TRUE(LogCapture::App().Has(10136912, "PalvorenHub is shutting down"));
}

// The client list arrives first and is written first; a server reply without its table still
// makes a section, with the count 0.
TEST_F(VersionSnapshotTest, TheListThatArrivesFirstIsWrittenFirst) {
    ServerOnSession server("Server");
    auto running = Start(m_env.Dir(), 20000);
    ASSERT_TRUE(OfferUntilAsked(server));
    ASSERT_TRUE(server.server->ReplyTo(version_texts::kClientVersionsRequest, Reply(kClientColumns, kClientRows)));
    ASSERT_TRUE(LogCapture::App().WaitFor(10136908, "PalvorenHub::OnClientVersionList: 1"));
    DataTableMsg noTable;
    noTable.m_tables["other"] = TypedTable(kClientColumns, kClientRows);
    ASSERT_TRUE(server.server->ReplyTo(version_texts::kServerVersionsRequest, noTable));
    EXPECT_TRUE(running.get());
    m_handler.reset();
    EXPECT_EQ(Slurp(File()), std::string("Customer ID: customer-7\r\n") + kClientSection +
                                 "Server Versions: (0)\r\n"
                                 "Market Name, Gateway Name, Product Name, Version, Last Seen DateTime, Language ID, "
                                 "Language Name\r\n"
                                 "\r\n");
    EXPECT_TRUE(LogCapture::App().Has(10136936, "Incoming GetRecentServerVersionsMessage message was null"));
}

// A server older than 7.4 is logged and asked nothing: the wait runs out, the file ends with
// the time-out line. In multibroker mode the first line names no customer.
TEST_F(VersionSnapshotTest, AServerOlderThan74IsIgnoredAndTheSnapshotTimesOut) {
    ServerOnSession server("Server");
    auto running = Start(m_env.Dir(), 4000, true);
    EXPECT_TRUE(OfferUntil(server, "7.3.0.0", [] {
        return LogCapture::App().Has(10136905, "Hub::OnServerInfo: 7.3.0.0|10.9.9.9|slave|0||0|2026-01-01");
    }));
    EXPECT_FALSE(running.get());
    m_handler.reset();
    EXPECT_EQ(Slurp(File()), std::string("Customer ID: ") + PalvorenHubHandler::kMultibrokerCustomer + "\r\n" +
                                 PalvorenHubHandler::kTimeoutLine + "\r\n");
    EXPECT_TRUE(LogCapture::App().Has(10136932, "Palvoren version hub has timed out getting server information"));
    EXPECT_EQ(server.server->CountRequests(version_texts::kServerVersionsRequest), 0u);
    EXPECT_EQ(server.server->CountRequests(version_texts::kClientVersionsRequest), 0u);
}

// A server of 7.4.0.10 is taken, but neither request suits it: both fail with -99, both lists
// are settled unwritten and the snapshot answers true long before its wait ends.
TEST_F(VersionSnapshotTest, AServerWithoutTheVersionListsSettlesBothAtOnce) {
    ServerOnSession server("Server");
    const auto start = std::chrono::steady_clock::now();
    auto running = Start(m_env.Dir(), 60000);
    ASSERT_TRUE(OfferUntil(server, "7.4.0.10", [&] {
        return running.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    }));
    EXPECT_TRUE(running.get());
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    m_handler.reset();
    EXPECT_EQ(Slurp(File()), "Customer ID: customer-7\r\n");
    EXPECT_TRUE(LogCapture::App().Has(
        10136921, "Received a OnSendMessageError for message Server Version Message with cookie 3 and error type -99"));
    EXPECT_TRUE(LogCapture::App().Has(
        10136920, "Received a OnSendMessageError for message Client Version Message with cookie 4 and error type -99"));
    EXPECT_TRUE(LogCapture::App().Has(10136934, "Got an OnSendMessageError in the palvoren handler with type 8"));
    EXPECT_TRUE(LogCapture::App().Has(10136934, "Got an OnSendMessageError in the palvoren handler with type 9"));
    EXPECT_EQ(server.server->CountRequests(version_texts::kServerVersionsRequest), 0u);
}

// A folder that cannot hold the file: logged, and the snapshot still runs.
TEST_F(VersionSnapshotTest, AFileThatCannotBeMadeOnlyLosesTheOutput) {
    ServerOnSession server("Server");
    auto running = Start(m_env.Dir() + "/missing", 20000);
    EXPECT_TRUE(LogCapture::App().WaitFor(10136930, "Failed to create VersionSnapshot.txt file"));
    ASSERT_TRUE(OfferUntilAsked(server));
    ASSERT_TRUE(server.server->ReplyTo(version_texts::kServerVersionsRequest, Reply(kServerColumns, kServerRows)));
    ASSERT_TRUE(server.server->ReplyTo(version_texts::kClientVersionsRequest, Reply(kClientColumns, kClientRows)));
    EXPECT_TRUE(running.get());
}

TEST(LanguageNameTest, KnownIdsAndTheRest) {
    const std::vector<std::pair<int, std::string>> cases{
        {0, "None"},     {9, "English"},  {1033, "English"}, {17, "Japanese"}, {1041, "Japanese"},
        {-1, "Unknown"}, {1, "Unknown"},  {1031, "Unknown"}, {1042, "Unknown"}};
    for (const auto& [id, name] : cases) EXPECT_EQ(LanguageName(id), name) << id;
}

// The replies as the two protocols read them, without a network.
struct VersionListsHeard : PalvorenHubObserver {
    std::vector<ServerVersionEntry> servers;
    std::vector<ClientVersionEntry> clients;
    int calls = 0;
    void OnServerVersionList(int, std::shared_ptr<const ServerVersionList> list) override {
        servers = *list;
        ++calls;
    }
    void OnClientVersionList(int, std::shared_ptr<const ClientVersionList> list) override {
        clients = *list;
        ++calls;
    }
};

std::string Describe(const ServerVersionEntry& e) {
    return e.m_marketName + "|" + e.m_gatewayName + "|" + e.m_productName + "|" + e.m_version + "|" + e.m_lastSeen +
           "|" + std::to_string(e.m_languageId);
}
std::string Describe(const ClientVersionEntry& e) {
    return e.m_productName + "|" + e.m_version + "|" + e.m_lastSeen + "|" + std::to_string(e.m_languageId);
}

TEST(VersionReplyTest, EveryReplyReachesTheObserverWithWhatCouldBeRead) {
    struct Case {
        const char* name;
        DataTableMsg reply;
        std::vector<std::string> servers;
        uint32_t logId;  // 0: none expected
        const char* logText;
    };
    Columns noGateway = kServerColumns;
    noGateway.erase(noGateway.begin() + 1);
    Rows noGatewayRows = kServerRows;
    for (auto& row : noGatewayRows) row.erase(row.begin() + 1);
    const std::vector<Case> cases{
        {"two rows", Reply(kServerColumns, kServerRows),
         {"Eurex|EUREX-GW1|Quenmark Gateway|7.4.2.1|2026-11-30 08:15:00|1041",
          "CME|CME-GW3|Quenmark Gateway|7.3.9.0|2026-11-29 17:02:41|1033"},
         0, ""},
        {"no rows", Reply(kServerColumns, {}), {}, 10136937, "Incoming GetRecentServerVersionsMessage had no rows"},
        {"a missing column stops the filling", Reply(noGateway, noGatewayRows),
         {"Eurex|||||-1", "|||||-1"}, 10136938,
         "Incoming GetRecentServerVersionsMessage encountered the error "},
    };
    for (const Case& c : cases) {
        LogCapture::App().Clear();
        GetRecentServerVersionsMessage protocol;
        VersionListsHeard heard;
        EXPECT_TRUE(protocol.ProcessReply(nullptr, c.reply, 5, nullptr, &heard)) << c.name;
        EXPECT_EQ(heard.calls, 1) << c.name;
        std::vector<std::string> seen;
        for (const auto& e : heard.servers) seen.push_back(Describe(e));
        EXPECT_EQ(seen, c.servers) << c.name;
        if (c.logId != 0) {
            EXPECT_TRUE(LogCapture::App().WaitFor(c.logId, c.logText)) << c.name;
        }
    }

    GetRecentClientVersionsMessage clients;
    VersionListsHeard heard;
    EXPECT_TRUE(clients.ProcessReply(nullptr, Reply(kClientColumns, kClientRows), 6, nullptr, &heard));
    ASSERT_EQ(heard.clients.size(), 1u);
    EXPECT_EQ(Describe(heard.clients[0]), "Quenmark Trader|7.4.1.7|2026-11-30 07:59:12|-1");
    Columns withLanguage = kClientColumns;
    withLanguage.emplace_back("ipv_lang_id", DataTableDataType::Int);
    EXPECT_TRUE(clients.ProcessReply(nullptr, Reply(withLanguage, {{"Quenmark Risk", "7.4.0.1", "2026-11-01", "17"}}),
                                     7, nullptr, &heard));
    ASSERT_EQ(heard.clients.size(), 1u);
    EXPECT_EQ(Describe(heard.clients[0]), "Quenmark Risk|7.4.0.1|2026-11-01|17");
}

// An observer that is not a version observer hears nothing, and the failed cast is logged.
TEST(VersionReplyTest, AnObserverOfAnotherKindIsLogged) {
    LogCapture::App().Clear();
    HubObserver plain;
    GetRecentClientVersionsMessage clients;
    EXPECT_TRUE(clients.ProcessReply(nullptr, Reply(kClientColumns, kClientRows), 1, nullptr, &plain));
    EXPECT_TRUE(LogCapture::App().WaitFor(10136943, "Could not complete the cast of the Palvoren observer with error"));
}

}  // namespace
