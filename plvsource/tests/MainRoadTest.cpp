// The server's main road end to end: a listening server process and its peers (client
// applications and Palv servers) in the test process, through the stand-in daemon.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <memory>
#include <string>
#include <vector>

#include "core/BlindCarrier.h"
#include "core/Header.h"
#include "core/LoginReq.h"
#include "core/StatusPKT.h"
#include "core/TransactionCodes.h"
#include "coreutils/osabstraction/ProcessIdentity.h"
#include "limits/TrdLimitRecords.h"
#include "plvsource/tests/MainRoadFixture.h"
#include "stream/SAR_Array.h"
#include "tables/CurrencyTable.h"

using namespace palvoren_testing;

namespace {

void SendPing(SitePeer& peer, int32_t code, uint32_t target) {
    qz_core_ns::Header ping;
    ping.trnCode() = code;
    ping.requestId() = static_cast<int32_t>(target);
    peer.SendWithReply(kPing, ping, peer.Inbox());
}

}  // namespace

TEST_F(MainRoad, PingAllIsAnsweredWithTheServersAddress) {
    SitePeer peer(site.DaemonPort(), {});
    ASSERT_TRUE(peer.Up());
    SendPing(peer, qz_core_ns::QZ_PING_ALL, 0);
    // Each ping listener whose service the ping came on answers it.
    // Both ping listeners take the default service here, so a ping is answered twice: wait for
    // both answers before counting.
    const auto answers = peer.Wait(peer.InboxText(), 2, 2);
    ASSERT_GE(answers.size(), 1u);
    for (const HeardMessage& m : answers) {
        EXPECT_EQ(m.classCode, 7);
        EXPECT_EQ(static_cast<uint32_t>(m.requestId), OwnHostAddress());
    }
    EXPECT_TRUE(LogsHave("Received a QZ_PING_ALL request"));
}

TEST_F(MainRoad, PingOneIsAnsweredOnlyForThisHost) {
    SitePeer peer(site.DaemonPort(), {});
    ASSERT_TRUE(peer.Up());
    SendPing(peer, qz_core_ns::QZ_PING_ONE, Address("10.1.2.3"));
    EXPECT_TRUE(LogsHave("Received a QZ_PING_ONE request for (10.1.2.3) ignoring"));
    EXPECT_TRUE(peer.Heard(peer.InboxText(), 2).empty());
    SendPing(peer, qz_core_ns::QZ_PING_ONE, OwnHostAddress());
    // Both ping listeners take the default service here, so a ping is answered twice: wait for
    // both answers before counting.
    const auto answers = peer.Wait(peer.InboxText(), 2, 2);
    ASSERT_GE(answers.size(), 1u);
    EXPECT_EQ(static_cast<uint32_t>(answers[0].requestId), OwnHostAddress());
    const size_t answered = peer.Heard(peer.InboxText(), 2).size();
    SendPing(peer, 77, 0);
    EXPECT_TRUE(LogsHave("Received an unknown trn code code on the ping listener 77"));
    EXPECT_EQ(peer.Heard(peer.InboxText(), 2).size(), answered);
}

namespace {

size_t CountLines(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
    return n;
}

}  // namespace

// A peer that floods the ping subject with records it cannot take writes a bounded number of
// lines: per line, the first 20, then every 1000th with its count, each naming the subject
// and the sender.
TEST_F(MainRoad, BadRecordsOnThePingSubjectWriteAFewDozenLines) {
    SitePeer peer(site.DaemonPort(), {});
    ASSERT_TRUE(peer.Up());
    const std::string before = Logs();
    qz_core_ns::Header unknownCode;
    unknownCode.trnCode() = 77;
    qz_core_ns::SAR_StatusPKT packets(1);
    qz_core_ns::Reply notAHeader(&packets);
    constexpr int kBatches = 40, kPerBatch = 500;
    for (int batch = 0; batch < kBatches; ++batch) {
        for (int i = 0; i < kPerBatch; ++i) {
            if (i % 2 == 0)
                peer.SendWithReply(kPing, unknownCode, peer.Inbox());
            else
                peer.SendWithReply(kPing, notAHeader, peer.Inbox());
        }
        // The ping listeners take their messages in order: an answered ping says the batch
        // before it was read.
        SendPing(peer, qz_core_ns::QZ_PING_ALL, 0);
        ASSERT_GE(peer.Wait(peer.InboxText(), 2, 2 * static_cast<size_t>(batch + 1), 10000).size(),
                  2 * static_cast<size_t>(batch + 1));
    }
    const std::string last = "Received an unknown trn code code on the ping listener 77 (subject DODOD.QZ_Ping, sender " +
                             peer.InboxText() + ") [report 20000 of this line; every 1000th is logged]";
    EXPECT_TRUE(LogsHave(last, 10000));
    EXPECT_TRUE(LogsHave("Received an unknown class code on the ping listener Reply (subject DODOD.QZ_Ping, sender " +
                             peer.InboxText() + ") [report 20000 of this line; every 1000th is logged]",
                         10000));
    const std::string added = Logs().substr(before.size());
    const size_t unknownTrn = CountLines(added, "Received an unknown trn code code on the ping listener");
    const size_t unknownClass = CountLines(added, "Received an unknown class code on the ping listener");
    // Both ping listeners read each of the 10000 records of a kind: 20000 reports per line.
    EXPECT_EQ(unknownTrn, 20u + 20u);
    EXPECT_EQ(unknownClass, 20u + 20u);
    // Aside from the lines of the well-behaved pings and the receiver's own rate-limited lines
    // about its load, nothing else came of the flood.
    std::string others;
    size_t otherLines = 0;
    std::istringstream in(added);
    for (std::string line; std::getline(in, line);) {
        if (line.find("Received a QZ_PING_ALL request") != std::string::npos ||
            line.find("caching offload") != std::string::npos || line.find("ping listener") != std::string::npos)
            continue;
        ++otherLines;
        others += line + "\n";
    }
    EXPECT_LE(otherLines, 10u) << others;
}

TEST_F(MainRoad, ExchangeRequestIsAnsweredPerExchangeInFirstSeenOrderAndBadStatusIsDropped) {
    SitePeer palv(site.DaemonPort(), {});
    SitePeer client(site.DaemonPort(), {}, 2);
    ASSERT_TRUE(palv.Up() && client.Up());
    // Each Palv server's status comes from its own host.
    palv.ActAsHost(Address("10.0.0.12"));
    SendServerStatus(palv, 12, {ServerPacket(12, 7, "10.0.0.12")});
    ASSERT_TRUE(ServerKnows(client, 12));
    palv.ActAsHost(Address("10.0.0.5"));
    SendServerStatus(palv, 5, {ServerPacket(5, 7, "10.0.0.5"), ServerPacket(5, 5, "10.0.0.6")});
    // An element count beyond the array takes the packets held; a packet of an unknown
    // exchange is dropped.
    palv.ActAsHost(Address("10.0.0.3"));
    SendServerStatus(palv, 3, {ServerPacket(3, 7, "10.0.0.3")}, 4);
    palv.ActAsHost(Address("10.0.0.7"));
    SendServerStatus(palv, 5, {ServerPacket(32767 + 5, 7, "10.0.0.7")});
    ASSERT_TRUE(ServerKnows(client, 3));
    EXPECT_TRUE(LogsHave("Status reply of exchange 3 claims 4 packets but holds 1"));
    EXPECT_TRUE(LogsHave("Bad server status ignored Exch:32772 Srv:7."));

    qz_core_ns::Header request;
    request.trnCode() = qz_core_ns::QZ_EXCH_REQUEST;
    request.requestId() = 99;
    client.SendWithReply(kClientRequests, request, client.Inbox(0));
    const auto statuses = client.Wait(client.InboxText(0), qz_core_ns::QZ_EXCHANGE_STATUS, 3);
    ASSERT_EQ(statuses.size(), 3u);
    EXPECT_EQ(statuses[0].exchange, 12);
    EXPECT_EQ(statuses[1].exchange, 5);
    EXPECT_EQ(statuses[2].exchange, 3);
    for (const HeardMessage& m : statuses) {
        EXPECT_EQ(m.requestId, 99);
        EXPECT_EQ(m.payloadClass, 89);
        EXPECT_EQ(m.services.size(), 54u);
    }
    const auto servers = client.Wait(client.InboxText(0), qz_core_ns::QZ_APPL_SERVER_UP, 3);
    ASSERT_EQ(servers.size(), 3u);
    EXPECT_EQ(servers[0].packetServices, std::vector<int32_t>({7}));
    EXPECT_EQ(servers[1].packetServices, std::vector<int32_t>({7, 5}));
    EXPECT_EQ(servers[2].packetServices, std::vector<int32_t>({7}));
    for (const auto& m : servers) EXPECT_EQ(m.requestId, 99);
}

namespace {

// A trader-limit load request for the trader, naming the server address.
void SendTraderLimitRequest(SitePeer& client, int32_t exchange, uint32_t server) {
    qz_core_ns::SAR_char name(32);
    std::memset(&name[0], 0, 32);
    std::strcpy(&name[0], "TRADER1");
    qz_core_ns::Request request(&name);
    request.header.trnCode() = qz_core_ns::QZ_TRDLIMIT_REQUEST;
    request.header.exchange() = exchange;
    request.header.requestId() = static_cast<int32_t>(server);
    client.SendWithReply(kClientRequests, request, client.Inbox());
}

}  // namespace

TEST_F(MainRoad, TraderLimitRequestGoesToTheNamedPalvServerWithTheClientsReplyAddress) {
    SitePeer palv(site.DaemonPort(), {});
    SitePeer client(site.DaemonPort(), {}, 2);
    ASSERT_TRUE(palv.Up() && client.Up());
    SendTraderLimitRequest(client, 5, Address("10.0.0.9"));
    EXPECT_TRUE(LogsHave("Failed to load limits for TRADER1, cannot find active palvserver"));

    // Two Palv servers of the exchange, each reporting from its host; both answer at the peer.
    for (const char* host : {"10.0.0.9", "10.0.0.8"}) {
        palv.ActAsHost(Address(host));
        SendServerStatus(palv, 5, {ServerPacket(5, 7, host)});
    }
    ASSERT_TRUE(ServerKnows(client, 5));
    ASSERT_TRUE(LogsHave("IP:10.0.0.8 Pid:"));
    SendTraderLimitRequest(client, 5, Address("10.0.0.9"));
    auto relayed = palv.Wait(palv.InboxText(), qz_core_ns::QZ_TRDLIMIT_REQUEST, 1);
    ASSERT_EQ(relayed.size(), 1u);
    EXPECT_EQ(relayed[0].classCode, 11);
    EXPECT_EQ(static_cast<uint32_t>(relayed[0].requestId), OwnHostAddress());
    EXPECT_EQ(static_cast<uint32_t>(relayed[0].connectionId), Address("10.0.0.9"));
    EXPECT_EQ(relayed[0].replySubject, client.InboxText());
    EXPECT_TRUE(LogsHave("QZ_TRDLIMIT_REQUEST, Loading TRADER1 limits from Palvserver 10.0.0.9"));

    // A server without status entry: the exchange's lowest address, with a note.
    SendTraderLimitRequest(client, 5, Address("10.0.0.77"));
    relayed = palv.Wait(palv.InboxText(), qz_core_ns::QZ_TRDLIMIT_REQUEST, 2);
    ASSERT_EQ(relayed.size(), 2u);
    EXPECT_EQ(static_cast<uint32_t>(relayed[1].connectionId), Address("10.0.0.8"));
    EXPECT_TRUE(LogsHave("QZ_TRDLIMIT_REQUEST redirected to 10.0.0.8 instead of 10.0.0.77"));
}

TEST_F(MainRoad, LimitTrafficOfThePalvServersReachesTheClientsWhenMeantForThisHost) {
    SitePeer palv(site.DaemonPort(), {});
    SitePeer client(site.DaemonPort(), {kToClients});
    ASSERT_TRUE(palv.Up() && client.Up());
    const std::string fromPalv = "DODOD.PW.PV.5";
    auto updated = [&](uint32_t target) {
        qz_core_ns::Header payload;
        qz_core_ns::Reply reply(&payload);
        reply.header.trnCode() = qz_core_ns::QZ_TRDLIMIT_UPDATED;
        reply.header.requestId() = static_cast<int32_t>(target);
        palv.SendWithReply(fromPalv, reply, palv.Inbox());
    };
    updated(Address("10.9.9.9"));  // another host's
    qz_deprecated_core_ns::TraderLimit begin;
    begin.trnCode() = qz_core_ns::QZ_TRDLIMIT_BEGIN;
    palv.Send(fromPalv, begin);
    qz_core_ns::Header listPayload;
    qz_core_ns::Reply wrongClass(&listPayload);  // a list code on an envelope is not a list
    wrongClass.header.trnCode() = qz_core_ns::QZ_EXCHTRD_REPLY;
    palv.Send(fromPalv, wrongClass);
    updated(0);

    const auto all = client.Wait(kToClients, qz_core_ns::QZ_TRDLIMIT_UPDATED, 1);
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].requestId, 0);
    EXPECT_EQ(all[0].replySubject, palv.InboxText());
    const auto begins = client.Wait(kToClients, qz_core_ns::QZ_TRDLIMIT_BEGIN, 1);
    ASSERT_EQ(begins.size(), 1u);
    EXPECT_EQ(begins[0].classCode, 97);
    EXPECT_TRUE(client.Heard(kToClients, qz_core_ns::QZ_EXCHTRD_REPLY).empty());
}

TEST_F(MainRoad, LimitRepliesOfClientsGoToThePalvServersWithTheAddressesSwapped) {
    SitePeer palv(site.DaemonPort(), {kToPalvServers});
    SitePeer client(site.DaemonPort(), {}, 2);
    ASSERT_TRUE(palv.Up() && client.Up());
    palv.ActAsHost(Address("10.0.0.9"));
    SendServerStatus(palv, 5, {ServerPacket(5, 7, "10.0.0.9")});
    ASSERT_TRUE(ServerKnows(client, 5));
    qz_core_ns::Header payload;
    qz_core_ns::Reply end(&payload);
    end.header.trnCode() = qz_core_ns::QZ_TRDLIMIT_END;
    client.SendWithReply(kClientRequests, end, client.Inbox());
    qz_core_ns::Reply validation(&payload);
    validation.header.trnCode() = qz_core_ns::QZ_TRDLIMIT_VALIDATION;
    client.Send(kClientRequests, validation);
    qz_core_ns::Request all(&payload);
    all.header.trnCode() = qz_core_ns::QZ_ALL_TRADERS_REQUEST;
    client.SendWithReply(kClientRequests, all, client.Inbox());

    const auto ends = palv.Wait(kToPalvServers, qz_core_ns::QZ_TRDLIMIT_END, 1);
    ASSERT_EQ(ends.size(), 1u);
    EXPECT_EQ(static_cast<uint32_t>(ends[0].requestId), Address("10.0.0.9"));
    EXPECT_EQ(static_cast<uint32_t>(ends[0].connectionId), OwnHostAddress());
    EXPECT_EQ(ends[0].replySubject, client.InboxText());
    const auto alls = palv.Wait(kToPalvServers, qz_core_ns::QZ_ALL_TRADERS_REQUEST, 1);
    ASSERT_EQ(alls.size(), 1u);
    EXPECT_EQ(static_cast<uint32_t>(alls[0].requestId), OwnHostAddress());
    EXPECT_EQ(static_cast<uint32_t>(alls[0].connectionId), Address("10.0.0.9"));
    EXPECT_TRUE(palv.Heard(kToPalvServers, qz_core_ns::QZ_TRDLIMIT_VALIDATION).empty());
}

TEST_F(MainRoad, LoginDataRequestGoesToThePresentGuiElseGetsAnEmptyLogin) {
    SitePeer gui(site.DaemonPort(), {"_LOCAL.DODOD.Palvoren2GUI"});
    SitePeer client(site.DaemonPort(), {}, 2);
    ASSERT_TRUE(gui.Up() && client.Up());
    qz_core_ns::Header login;
    login.trnCode() = qz_core_ns::QZ_REQUEST_LOGIN;
    login.exchange() = 5;
    login.requestId() = 31;
    client.SendWithReply(kClientRequests, login, client.Inbox());
    const auto answers = client.Wait(client.InboxText(), qz_core_ns::QZ_EXCHANGE_LOGIN, 1);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].classCode, 13);
    EXPECT_EQ(answers[0].payloadClass, 21);  // an empty LoginReq
    EXPECT_EQ(answers[0].exchange, 5);
    EXPECT_EQ(answers[0].requestId, 31);

    // The GUI's bare status header makes it present: the request goes to it unchanged.
    qz_core_ns::Header guiStatus;
    guiStatus.trnCode() = qz_core_ns::QZ_CLT_STAT_REPLY;
    gui.Send("_LOCAL.DODOD.CltSts", guiStatus);
    ASSERT_TRUE(qz_platform_testing::WaitUntil(
        [&] {
            client.SendWithReply(kClientRequests, login, client.Inbox());
            return !gui.Wait("_LOCAL.DODOD.Palvoren2GUI", qz_core_ns::QZ_REQUEST_LOGIN, 1, 200).empty();
        },
        4000));
    const auto atGui = gui.Heard("_LOCAL.DODOD.Palvoren2GUI", qz_core_ns::QZ_REQUEST_LOGIN);
    EXPECT_EQ(atGui[0].classCode, 7);
    EXPECT_EQ(atGui[0].requestId, 31);
    EXPECT_TRUE(atGui[0].replySubject.empty());

    // A set-up request reaches the GUI as QZ_API_READY with the client's reply address.
    qz_core_ns::LoginReq setupLogin;
    qz_core_ns::Request setup(&setupLogin);
    setup.header.trnCode() = qz_core_ns::QZ_SETUP_REQUEST;
    client.SendWithReply(kClientRequests, setup, client.Inbox());
    const auto ready = gui.Wait("_LOCAL.DODOD.Palvoren2GUI", qz_core_ns::QZ_API_READY, 1);
    ASSERT_EQ(ready.size(), 1u);
    EXPECT_EQ(ready[0].payloadClass, 21);
    EXPECT_EQ(ready[0].replySubject, client.InboxText());
}

namespace {

// The currency table a client's request gets: its version, 0 when none came.
int32_t AskCurrencyTable(SitePeer& client) {
    const size_t before = client.Heard(client.InboxText(), 0).size();
    qz_core_ns::Header request;
    request.trnCode() = qz_core_ns::QZ_CURRTBL_REQUEST;
    client.SendWithReply(kClientRequests, request, client.Inbox());
    const std::vector<HeardMessage> heard = client.Wait(client.InboxText(), 0, before + 1);
    return heard.size() > before && heard.back().classCode == qz_core_ns::CCurrencyTable_cc ? heard.back().tableVersion
                                                                                             : 0;
}

qz_core_ns::CCurrencyTable Table(int32_t version) {
    qz_core_ns::CCurrencyTable table;
    table.m_iUpdCnt = version;
    table.m_sPrimary = "USD";
    table.m_mapRows["USD"]["EUR"] = 9100;
    return table;
}

}  // namespace

TEST_F(LocalPalvServerRoad, ACurrencyTableIsTakenOnlyFromAKnownPalvServerAndHandedToClients) {
    SitePeer client(site.DaemonPort(), {}, 2);
    SitePeer palv(site.DaemonPort(), {});
    SitePeer stranger(site.DaemonPort(), {});
    ASSERT_TRUE(client.Up() && palv.Up() && stranger.Up());
    EXPECT_EQ(AskCurrencyTable(client), 1);

    // The Palv server of exchange 5, on this host, reports a newer table: it is asked for it on
    // its own subject.
    qz_core_ns::StatusPKT packet = ServerPacket(5, 7, "10.0.0.5");
    packet.BlockData().srvAddr = OwnHostAddress();
    packet.BlockData().seq = 9;
    SendServerStatus(palv, 5, {packet});
    ASSERT_TRUE(ServerKnows(client, 5));
    const std::vector<HeardMessage> requests = palv.Wait(palv.InboxText(), qz_core_ns::QZ_CURRTBL_REQUEST, 1);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(static_cast<uint32_t>(requests[0].nElements), OwnHostAddress());
    // The reply address is the server's inbox, an address inbox that the stand-in daemon does
    // not complete yet: it is not looked at here.
    // Reported again within the hold: not asked again.
    SendServerStatus(palv, 5, {packet});
    ASSERT_TRUE(LogsHave("Requesting currency table on subject " + palv.InboxText()));

    // A table from a process that is no Palv server of the status table changes nothing.
    stranger.SendWithReply("DODOD.SrvSts.5", Table(11), stranger.Inbox());
    ASSERT_TRUE(LogsHave("Ignoring currency table broadcast from"));
    EXPECT_EQ(AskCurrencyTable(client), 1);

    palv.SendWithReply("DODOD.SrvSts.5", Table(9), palv.Inbox());
    ASSERT_TRUE(LogsHave("with version 9"));
    EXPECT_EQ(AskCurrencyTable(client), 9);
    EXPECT_TRUE(LogsHave("Sending currency table to local client with version 9"));
    EXPECT_EQ(palv.Heard(palv.InboxText(), qz_core_ns::QZ_CURRTBL_REQUEST).size(), 1u);
}
