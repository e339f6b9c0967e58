// The exchange status table: servers and local clients per exchange, their expiry, the
// announcements and the look-ups, with a settable clock and process-alive test.
#include <gtest/gtest.h>

#include <map>

#include "core/CatalogueReplies.h"
#include "core/TransactionCodes.h"
#include "plvsource/status/ExchangeStatusTable.h"
#include "plvsource/tests/StatusTestSupport.h"

using namespace palvoren_status;
using namespace status_test;
using qz_core_ns::StatusPKT;

namespace {

class ExchangeStatusTableTest : public ::testing::Test {
protected:
    void SetUp() override {
        UseTestProcessEnvironment();
        config_test::Log().Clear();
    }
    ExchangeStatusTable::Environment Env() {
        ExchangeStatusTable::Environment e;
        e.now = [this] { return now; };
        e.isProcessAlive = [this](int32_t pid) { return ended.count(pid) != 0 ? 1 : 0; };
        e.releaseLoginServer = [this](const StatusPKT& p) { events.push_back("release " + std::to_string(p.BlockData().pid)); };
        return e;
    }
    std::shared_ptr<FakeSender> Publisher() {
        auto sender = std::make_shared<FakeSender>();
        sender->onSend = [this](const Sent& s) { events.push_back("announce " + std::to_string(s.trnCode)); };
        return sender;
    }
    int Servers(const std::vector<StatusPKT>& packets, int32_t exchange, const std::string& name = "SRV") {
        StatusReply r(exchange, packets);
        return table.HandleServerStatus(r.reply, name, 0);
    }
    int Clients(const std::vector<StatusPKT>& packets, int32_t exchange) {
        StatusReply r(exchange, packets);
        return table.HandleClientStatus(0, r.reply);
    }
    std::vector<int32_t> Exchanges() {
        std::vector<int32_t> ids;
        int32_t cursor = 0;
        for (int32_t id = table.GetFirstExchange(cursor); id != -1; id = table.GetNextExchange(cursor)) ids.push_back(id);
        return ids;
    }

    int32_t now = 1000000;
    std::set<int32_t> ended;
    std::vector<std::string> events;
    ExchangeStatusTable table{Env()};
};

TEST_F(ExchangeStatusTableTest, BadServerPacketIsLoggedAndTheOthersTaken) {
    EXPECT_EQ(Servers({ServerPacket(3, 7, 100, "10.0.0.1"), ServerPacket(3, 24, 101, "10.0.0.2")}, 3), 1);
    EXPECT_EQ(table.CountServers(3), 1);
    const std::string log = config_test::Log().Take();
    EXPECT_EQ(Count(log, "INFO | 10000924 | Bad server status ignored Exch:3 Srv:24.\n"), 1) << log;
}

TEST_F(ExchangeStatusTableTest, SameServerTwiceIsOneEntryOneMessageOneAnnouncement) {
    auto publisher = Publisher();
    ASSERT_EQ(table.SetStatusPublisher(publisher, "_LOCAL.DODOD.Palvoren2Client"), 1);
    Servers({ServerPacket(3, 7, 100, "10.0.0.1")}, 3, "first");
    now += 5;
    Servers({ServerPacket(3, 7, 100, "10.0.0.1")}, 3, "second");
    EXPECT_EQ(table.CountServers(3), 1);
    std::string name;
    EXPECT_EQ(table.FindServerName(3, 7, Address("10.0.0.1"), name), 1);
    EXPECT_EQ(name, "second");
    ASSERT_EQ(publisher->sent.size(), 1u);
    EXPECT_EQ(publisher->sent[0].trnCode, qz_core_ns::QZ_APPL_SERVER_UP);
    EXPECT_EQ(publisher->sent[0].subject, "_LOCAL.DODOD.Palvoren2Client");
    EXPECT_EQ(publisher->sent[0].nElements, 1);
    const std::string log = config_test::Log().Take();
    EXPECT_EQ(Count(log, "| 10000927 | "), 1) << log;
    EXPECT_EQ(Count(log, " is up. Exch:Exch_3 IP:10.0.0.1 Pid:100 [1]\n"), 1) << log;
    // The refresh counts for the expiry: 30 seconds after the second packet it is still there.
    now += 30;
    table.ExpireServerEntries(3, 0);
    EXPECT_EQ(table.CountServers(3), 1);
}

TEST_F(ExchangeStatusTableTest, ServerExpiresAfterThirtySecondsOfSilence) {
    for (bool withPublisher : {false, true}) {
        SCOPED_TRACE(withPublisher);
        ExchangeStatusTable t(Env());
        auto publisher = Publisher();
        if (withPublisher) t.SetStatusPublisher(publisher, "_LOCAL.DODOD.Palvoren2Client");
        StatusReply r(3, {ServerPacket(3, 7, 100, "10.0.0.1"), ServerPacket(3, 2, 101, "10.0.0.2")});
        t.HandleServerStatus(r.reply, "S", 0);
        config_test::Log().Clear();
        publisher->sent.clear();
        now += 30;
        EXPECT_EQ(t.ExpireServerEntries(3, 0), 1);
        EXPECT_EQ(t.CountServers(3), 2);
        now += 1;
        t.ExpireServerEntries(3, 0);
        EXPECT_EQ(t.CountServers(3), 0);
        const std::string log = config_test::Log().Take();
        EXPECT_EQ(Count(log, "| 10000928 | Server "), 2) << log;
        EXPECT_EQ(Count(log, " is down. Exch:Exch_3 IP:10.0.0.1 Pid:100 [1]\n"), 1) << log;
        EXPECT_EQ(Count(log, " is down. Exch:Exch_3 IP:10.0.0.2 Pid:101 [0]\n"), 1) << log;
        EXPECT_EQ(publisher->sent.size(), withPublisher ? 2u : 0u);
        if (withPublisher) {
            EXPECT_EQ(publisher->sent[0].trnCode, qz_core_ns::QZ_APPL_SERVER_DOWN);
        }
        now -= 31;
    }
    EXPECT_EQ(table.ExpireServerEntries(12, 0), 1);
    EXPECT_EQ(table.ExpireServerEntries(4000, 0), 0);
}

TEST_F(ExchangeStatusTableTest, LoginServerIsReleasedBeforeItIsAnnounced) {
    table.SetStatusPublisher(Publisher(), "_LOCAL.DODOD.Palvoren2Client");
    Servers({ServerPacket(5, 9, 42, "10.0.0.9")}, 5);
    events.clear();
    now += 31;
    table.ExpireServerEntries(5, 0);
    EXPECT_EQ(events, (std::vector<std::string>{"release 42", "announce 206"}));
}

TEST_F(ExchangeStatusTableTest, FailedAnnouncementIsLoggedAndTheChangeStands) {
    auto publisher = Publisher();
    publisher->fail = true;
    table.SetStatusPublisher(publisher, "_LOCAL.DODOD.Palvoren2Client");
    Servers({ServerPacket(3, 7, 100, "10.0.0.1")}, 3);
    EXPECT_EQ(table.CountServers(3), 1);
    EXPECT_EQ(Count(config_test::Log().Take(), "ERROR | 10000839 | send failed\n"), 1);
}

TEST_F(ExchangeStatusTableTest, BadClientPacketsAreStoredNowhere) {
    Clients({ClientPacket(3, 54, 1, 200), ClientPacket(3, 2, -1, 201), ClientPacket(4000, 2, 1, 202),
             ClientPacket(3, 53, 0, 203)},
            3);
    const std::string log = config_test::Log().Take();
    EXPECT_EQ(Count(log, "INFO | 10000923 | Bad client status ignored Exch:3 App:54 Api:1.\n"), 1) << log;
    EXPECT_EQ(Count(log, "INFO | 10000923 | Bad client status ignored Exch:3 App:2 Api:-1.\n"), 1) << log;
    EXPECT_EQ(Count(log, "INFO | 10000923 | Bad client status ignored Exch:4000 App:2 Api:1.\n"), 1) << log;
    EXPECT_EQ(Count(log, "| 10000925 | "), 1) << log;
    FakeSender session;
    qz_core_ns::Header header;
    table.BroadcastClientStatus(header, session, "DODOD.CltSts.", "", 1);
    ASSERT_EQ(session.sent.size(), 1u);
    EXPECT_EQ(session.sent[0].nElements, 1);
    EXPECT_EQ(session.sent[0].packets[0].BlockData().pid, 203);
}

TEST_F(ExchangeStatusTableTest, ClientOfAnEndedProcessGoesAtTheNextExpiry) {
    Clients({ClientPacket(3, 2, 1, 300), ClientPacket(3, 2, 1, 301)}, 3);
    ended.insert(300);
    now += 1;
    config_test::Log().Clear();
    EXPECT_EQ(table.ExpireClientEntries(), 1);
    const std::string log = config_test::Log().Take();
    EXPECT_EQ(Count(log, "| 10000926 | Client "), 1) << log;
    EXPECT_EQ(Count(log, " is down. Exch:Exch_3 Api:1 Pid:300 ConnId:1 [2]\n"), 1) << log;
    FakeSender session;
    table.BroadcastClientStatus(qz_core_ns::Header(), session, "DODOD.CltSts.", "", 1);
    ASSERT_EQ(session.sent.size(), 1u);
    EXPECT_EQ(session.sent[0].nElements, 1);
    EXPECT_EQ(session.sent[0].packets[0].BlockData().pid, 301);
}

TEST_F(ExchangeStatusTableTest, BroadcastTakesClientsFresherThanTenSeconds) {
    Clients({ClientPacket(3, 2, 1, 400)}, 3);
    now += 1;
    Clients({ClientPacket(3, 2, 1, 401)}, 3);
    now += 9;  // 400 is 10 seconds old, 401 is 9
    qz_core_ns::Header header;
    header.trnCode() = qz_core_ns::QZ_CLT_STAT_REPLY;
    header.requestId() = 17;
    FakeSender session;
    EXPECT_EQ(table.BroadcastCollectedStatus(session, "DODOD.CltSts.", "_INBOX.me", header, 1), 1);
    ASSERT_EQ(session.sent.size(), 1u);
    const Sent& s = session.sent[0];
    EXPECT_EQ(s.subject, "DODOD.CltSts.3");
    EXPECT_EQ(s.replyAddress, "_INBOX.me");
    EXPECT_EQ(s.trnCode, qz_core_ns::QZ_CLT_STAT_REPLY);
    EXPECT_EQ(s.requestId, 17);
    EXPECT_EQ(s.exchange, 3);
    EXPECT_EQ(s.nElements, 1);
    ASSERT_EQ(s.packets.size(), 2u);  // the unfilled element travels as a default packet
    EXPECT_EQ(s.packets[0].BlockData().pid, 401);
    table.ExpireClientEntries();
    session.sent.clear();
    table.BroadcastClientStatus(header, session, "DODOD.CltSts", "", 1);
    ASSERT_EQ(session.sent.size(), 1u);
    EXPECT_EQ(session.sent[0].packets.size(), 1u);
    EXPECT_EQ(session.sent[0].subject, "DODOD.CltSts");  // no final full stop: unchanged
}

// With a regeneration allowance, a stale client whose process runs is sent again that many
// times by broadcasts in mode 1, each logged with what is left; broadcasts in other modes send
// it without using the allowance up. Once used up it is left out and removed.
TEST_F(ExchangeStatusTableTest, StalePacketsAreRegeneratedWhileTheAllowanceLasts) {
    int32_t allowance = 2;
    ExchangeStatusTable::Environment e = Env();
    e.regenerationAllowance = [&] { return allowance; };
    ExchangeStatusTable regenerating(e);
    StatusReply r(3, {ClientPacket(3, 2, 1, 500, 4)});
    regenerating.HandleClientStatus(0, r.reply);
    now += kClientFreshSeconds;
    config_test::Log().Clear();
    const struct {
        int mode;
        int32_t filled;
        int warnings;  // of 10000931
    } broadcasts[] = {{1, 1, 1}, {0, 1, 0}, {1, 1, 1}, {0, 0, 0}, {1, 0, 0}};
    std::vector<std::string> left;
    for (const auto& b : broadcasts) {
        FakeSender session;
        regenerating.BroadcastClientStatus(qz_core_ns::Header(), session, "DODOD.CltSts.", "", b.mode);
        ASSERT_EQ(session.sent.size(), 1u);
        EXPECT_EQ(session.sent[0].nElements, b.filled) << "mode " << b.mode;
        if (b.filled == 1) {
            EXPECT_EQ(session.sent[0].packets[0].BlockData().pid, 500);
        }
        const std::string log = config_test::Log().Take();
        EXPECT_EQ(Count(log, "| 10000931 |"), b.warnings) << log;
        if (b.warnings == 1) left.push_back(log);
    }
    ASSERT_EQ(left.size(), 2u);
    EXPECT_NE(left[0].find("WARNING | 10000931 | "), std::string::npos);
    EXPECT_NE(left[0].find(" status generated. Exch:Exch_3 Api:1 Pid:500 ConnId:4 [1]\n"), std::string::npos) << left[0];
    EXPECT_NE(left[1].find(" status generated. Exch:Exch_3 Api:1 Pid:500 ConnId:4 [0]\n"), std::string::npos) << left[1];
    regenerating.ExpireClientEntries();
    EXPECT_EQ(Count(config_test::Log().Take(), " is down. Exch:Exch_3 Api:1 Pid:500 ConnId:4 [1]\n"), 1);
    // A fresh packet gives the allowance afresh; a negative allowance counts as none.
    allowance = -5;
    regenerating.HandleClientStatus(0, r.reply);
    now += kClientFreshSeconds;
    FakeSender session;
    regenerating.BroadcastClientStatus(qz_core_ns::Header(), session, "DODOD.CltSts.", "", 1);
    ASSERT_EQ(session.sent.size(), 1u);
    EXPECT_EQ(session.sent[0].nElements, 0);
}

TEST(ExchangeStatusTableSettings, TheAllowanceIsASetting) {
    TestSettings settings;
    ExchangeStatusTable::Environment e = ExchangeStatusTable::DefaultEnvironment();
    ASSERT_TRUE(e.regenerationAllowance);
    EXPECT_EQ(e.regenerationAllowance(), 0);
    settings.Set(kRegenerationAllowanceKey, "3");
    EXPECT_EQ(e.regenerationAllowance(), 3);
}

TEST_F(ExchangeStatusTableTest, AvailabilityFollowsTheActiveServers) {
    Servers({ServerPacket(5, 7, 1, "10.0.0.1"), ServerPacket(5, 5, 2, "10.0.0.2")}, 5);
    config_test::Log().Clear();
    EXPECT_EQ(table.UpdateAvailability(5), 1);
    qz_core_ns::ExchangeStatus status;
    qz_core_ns::Reply reply(&status);
    ASSERT_EQ(table.FillExchangeStatus(5, reply), 1);
    ASSERT_EQ(status.bService.size(), 54u);
    EXPECT_EQ(status.bService[0], 1);
    EXPECT_EQ(status.bService[4], 1);
    EXPECT_EQ(status.bService[1], 0);
    EXPECT_EQ(status.bService[3], 0);  // needs service 0, which no server has
    std::string log = config_test::Log().Take();
    EXPECT_EQ(Count(log, "| 10000929 | Exch_5 is available for "), 1) << log;
    EXPECT_TRUE(table.TakeAvailabilityChanges(5));
    EXPECT_FALSE(table.TakeAvailabilityChanges(5));
    // Both servers inactive now.
    Servers({ServerPacket(5, 7, 1, "10.0.0.1", 2), ServerPacket(5, 5, 2, "10.0.0.2", 2)}, 5);
    config_test::Log().Clear();
    table.UpdateAvailability(5);
    table.FillExchangeStatus(5, reply);
    EXPECT_EQ(status.bService[0], 0);
    EXPECT_EQ(status.bService[4], 0);
    log = config_test::Log().Take();
    EXPECT_EQ(Count(log, "| 10000930 | Exch_5 is not available for "), 1) << log;
    EXPECT_EQ(Count(log, "| 10000929 |"), 0) << log;
    EXPECT_TRUE(table.TakeAvailabilityChanges(5));
    EXPECT_EQ(table.UpdateAvailability(4000), 0);
    EXPECT_FALSE(table.TakeAvailabilityChanges(4000));
}

TEST_F(ExchangeStatusTableTest, PublisherNeedsAReceiverAndASubject) {
    auto publisher = Publisher();
    EXPECT_EQ(table.SetStatusPublisher(publisher, ""), 0);
    EXPECT_EQ(table.SetStatusPublisher(std::make_shared<FakeSender>(false), "_LOCAL.DODOD.Palvoren2Client"), 0);
    Servers({ServerPacket(3, 7, 100, "10.0.0.1")}, 3);
    EXPECT_TRUE(publisher->sent.empty());
    EXPECT_EQ(table.SetStatusPublisher(publisher, "_LOCAL.DODOD.Palvoren2Client"), 1);
    Servers({ServerPacket(3, 7, 101, "10.0.0.1")}, 3);
    EXPECT_EQ(publisher->sent.size(), 1u);
}

TEST_F(ExchangeStatusTableTest, IterationInOrderOfArrival) {
    int32_t cursor = 5;
    EXPECT_EQ(table.GetFirstExchange(cursor), -1);
    Servers({ServerPacket(7, 7, 1, "10.0.0.1")}, 7);
    Servers({ServerPacket(3, 7, 1, "10.0.0.1")}, 3);
    EXPECT_EQ(Exchanges(), (std::vector<int32_t>{7, 3}));
    cursor = -1;
    EXPECT_EQ(table.GetNextExchange(cursor), -1);
    table.ClearExchangeStatusTable();
    EXPECT_TRUE(Exchanges().empty());
}

TEST_F(ExchangeStatusTableTest, LowestServerByItsLastOctet) {
    Servers({ServerPacket(3, 7, 1, "10.0.0.7"), ServerPacket(3, 2, 2, "10.0.1.5")}, 3, "S");
    uint32_t address = 0;
    std::string name;
    EXPECT_EQ(table.FindLowestServer(3, address, name), 1);
    EXPECT_EQ(address, Address("10.0.1.5"));
    // Exchange 0: the first record that has servers, even when a later one has a lower address.
    Servers({ServerPacket(5, 7, 3, "1.0.0.1")}, 5, "LOW");
    table.FindExchangeStatus(12);  // an empty record first in line would be passed over
    EXPECT_EQ(table.FindLowestServer(0, address, name), 1);
    EXPECT_EQ(address, Address("10.0.1.5"));
    EXPECT_EQ(table.FindLowestServer(7, address, name), 0);
    EXPECT_EQ(table.FindLowestServer(4000, address, name), 0);
}

TEST_F(ExchangeStatusTableTest, ServerNameLookUps) {
    Servers({ServerPacket(3, 2, 1, "10.0.0.1")}, 3, "three");
    Servers({ServerPacket(5, 7, 2, "10.0.0.2")}, 5, "five");
    std::string name = "stale";
    EXPECT_EQ(table.FindServerName(0, 7, Address("10.0.0.2"), name), 1);
    EXPECT_EQ(name, "five");
    EXPECT_EQ(table.FindServerName(3, 7, Address("10.0.0.2"), name), 0);
    EXPECT_EQ(name, "");
    EXPECT_EQ(table.FirstServerAddress(3), Address("10.0.0.1"));
    EXPECT_EQ(table.FirstServerAddress(12), 0u);
    // A known exchange without a record: the name look-up appends one, the count does not.
    EXPECT_EQ(table.CountServers(12), 0);
    EXPECT_EQ(Exchanges(), (std::vector<int32_t>{3, 5}));
    EXPECT_EQ(table.FindServerName(12, 7, Address("10.0.0.2"), name), 0);
    EXPECT_EQ(Exchanges(), (std::vector<int32_t>{3, 5, 12}));
    EXPECT_EQ(table.GetExchangeLoginFlag(12), 0);
    qz_core_ns::LoginReq login;
    EXPECT_TRUE(table.GetExchangeLoginRequest(12, login));
    EXPECT_FALSE(table.GetExchangeLoginRequest(7, login));
}

TEST_F(ExchangeStatusTableTest, LiveServerByExchangeAddressAndService) {
    Servers({ServerPacket(79, 9, 1, "10.0.0.9"), ServerPacket(79, 7, 2, "10.0.0.7")}, 79);
    Servers({ServerPacket(5, 7, 3, "10.0.0.5")}, 5);
    const std::vector<int32_t> loginServers{9, 20};
    EXPECT_TRUE(table.HasLiveServer(79, Address("10.0.0.9"), loginServers));
    EXPECT_FALSE(table.HasLiveServer(79, Address("10.0.0.7"), loginServers));
    EXPECT_TRUE(table.HasLiveServer(79, Address("10.0.0.7"), {}));
    EXPECT_FALSE(table.HasLiveServer(5, Address("10.0.0.9"), {}));  // another exchange's server
    EXPECT_FALSE(table.HasLiveServer(0, Address("10.0.0.5"), {}));  // 0 is no wildcard here
    EXPECT_FALSE(table.HasLiveServer(12, Address("10.0.0.5"), {}));
    now += kServerStaleSeconds;
    EXPECT_TRUE(table.HasLiveServer(5, Address("10.0.0.5"), {}));
    now += 1;  // silent for more than 30 s, though not yet expired
    EXPECT_FALSE(table.HasLiveServer(5, Address("10.0.0.5"), {}));
}

TEST_F(ExchangeStatusTableTest, ServerStatusReplyPerRecord) {
    Servers({ServerPacket(3, 7, 1, "10.0.0.1"), ServerPacket(3, 2, 2, "10.0.0.2")}, 3);
    table.FindExchangeStatus(12);
    Servers({ServerPacket(5, 7, 3, "10.0.0.3")}, 5);
    FakeSender session;
    EXPECT_EQ(table.ReplyServerStatus(session, qz_core_ns::QZ_APPL_SERVER_UP, 99, "_INBOX.client"), 1);
    ASSERT_EQ(session.sent.size(), 3u);
    const int32_t counts[] = {2, 0, 1};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(session.sent[i].subject, "_INBOX.client");
        EXPECT_EQ(session.sent[i].trnCode, qz_core_ns::QZ_APPL_SERVER_UP);
        EXPECT_EQ(session.sent[i].requestId, 99);
        EXPECT_EQ(session.sent[i].exchange, 0);
        EXPECT_EQ(session.sent[i].nElements, counts[i]);
    }
    session.fail = true;
    EXPECT_EQ(table.ReplyServerStatus(session, qz_core_ns::QZ_APPL_SERVER_UP, 99, "_INBOX.client"), 0);
}

// Bad input from peers: logged and dropped, nothing read past an array.
TEST_F(ExchangeStatusTableTest, ElementCountAboveTheArrayTakesTheArray) {
    StatusReply servers(3, {ServerPacket(3, 7, 1, "10.0.0.1"), ServerPacket(3, 2, 2, "10.0.0.2")}, 500);
    EXPECT_EQ(table.HandleServerStatus(servers.reply, "S", 0), 1);
    EXPECT_EQ(table.CountServers(3), 2);
    StatusReply clients(3, {ClientPacket(3, 2, 1, 10)}, 7);
    EXPECT_EQ(table.HandleClientStatus(0, clients.reply), 1);
    const std::string log = config_test::Log().Take();
    EXPECT_EQ(Count(log, "WARNING | 10000933 | Status reply of exchange 3 claims 500 packets but holds 2"), 1) << log;
    EXPECT_EQ(Count(log, "claims 7 packets but holds 1"), 1) << log;
    StatusReply negative(3, {ServerPacket(3, 7, 9, "10.0.0.9")}, -4);
    negative.reply.header.nElements() = -4;
    table.HandleServerStatus(negative.reply, "S", 0);
    EXPECT_EQ(table.CountServers(3), 2);
}

TEST_F(ExchangeStatusTableTest, UnknownExchangeIsLoggedAndDropped) {
    StatusReply servers(4000, {ServerPacket(4000, 7, 1, "10.0.0.1")});
    EXPECT_EQ(table.HandleServerStatus(servers.reply, "S", 0), 0);
    StatusReply clients(-3, {ClientPacket(-3, 2, 1, 10)});
    EXPECT_EQ(table.HandleClientStatus(0, clients.reply), 1);
    EXPECT_TRUE(Exchanges().empty());
    const std::string log = config_test::Log().Take();
    EXPECT_EQ(Count(log, "INFO | 10000924 | Bad server status ignored Exch:4000 Srv:-1.\n"), 1) << log;
    EXPECT_EQ(Count(log, "INFO | 10000923 | Bad client status ignored Exch:-3 App:-1 Api:-1.\n"), 1) << log;
}

TEST_F(ExchangeStatusTableTest, ReplyWithoutStatusPacketsIsDropped) {
    qz_core_ns::ExchangeStatus other;
    qz_core_ns::Reply reply(&other);
    reply.header.exchange() = 3;
    reply.header.nElements() = 3;
    EXPECT_EQ(table.HandleServerStatus(reply, "S", 0), 1);
    qz_core_ns::Reply empty;
    empty.header.exchange() = 3;
    empty.header.nElements() = 1;
    EXPECT_EQ(table.HandleClientStatus(0, empty), 1);
    EXPECT_EQ(table.CountServers(3), 0);
    EXPECT_EQ(Count(config_test::Log().Take(), "WARNING | 10000933 | Status reply without status packets dropped."), 2);
}

}  // namespace
