// The server's product-table and currency-table roads end to end: palvoren, the stand-in
// daemon, Palv-server and client peers.
#include <gtest/gtest.h>

#include "core/TransactionCodes.h"
#include "plvsource/tests/MainRoadFixture.h"
#include "tables/CurrencyTable.h"

namespace {

using namespace palvoren_testing;

constexpr int32_t kExchange = 5;

qz_core_ns::Reply Message(int32_t code, int32_t exchange, int32_t requestId = 0) {
    qz_core_ns::Reply reply;
    reply.header.trnCode() = code;
    reply.header.exchange() = exchange;
    reply.header.requestId() = requestId;
    return reply;
}

TEST_F(MainRoad, AClientLoadOfAnExchangeWithoutTableIsQueuedAndRefused) {
    SitePeer client(site.DaemonPort(), {});
    ASSERT_TRUE(client.Up());
    qz_core_ns::Reply request = Message(qz_core_ns::QZ_PRODTBL_LOADREQ, kExchange, 31);
    request.header.nElements() = static_cast<int32_t>(OwnHostAddress());
    client.SendWithReply(kClientRequests, request, client.Inbox());
    const std::vector<HeardMessage> failed = client.Wait(client.InboxText(), qz_core_ns::QZ_PRODTBL_FAILED, 1);
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0].requestId, -2);
    EXPECT_TRUE(LogsHave("Product Table because of an invalid Product Table"));
}

TEST_F(MainRoad, AClientUpdateRequestReachesTheLowestPalvServer) {
    SitePeer palv(site.DaemonPort(), {});
    SitePeer client(site.DaemonPort(), {}, 2);
    ASSERT_TRUE(palv.Up() && client.Up());
    palv.ActAsHost(Address("10.0.0.5"));  // the Palv server reports from its host
    SendServerStatus(palv, kExchange, {ServerPacket(kExchange, 7, "10.0.0.5")});
    ASSERT_TRUE(ServerKnows(client, kExchange));
    // A broadcast's start makes the exchange's table; the table, never loaded, takes nothing.
    palv.SendWithReply("DODOD.PW.PW.5", Message(qz_core_ns::QZ_TICKTBL_BEGIN, kExchange, -1), palv.Inbox());
    ASSERT_TRUE(qz_platform_testing::WaitUntil(
        [&] {
            client.SendWithReply(kClientRequests, Message(qz_core_ns::QZ_PRODTBL_UPDREQ, kExchange, 12), client.Inbox());
            return !palv.Wait(palv.InboxText(), qz_core_ns::QZ_PRODTBL_UPDREQ, 1, 300).empty();
        },
        5000));
    const HeardMessage relayed = palv.Heard(palv.InboxText(), qz_core_ns::QZ_PRODTBL_UPDREQ).at(0);
    EXPECT_EQ(relayed.replySubject, client.InboxText());
    EXPECT_TRUE(site.AppLogHas("Updating the "));
    EXPECT_TRUE(site.AppLogHas("Product Table of Palvserver 10.0.0.5, exchange 12"));
}

qz_core_ns::CCurrencyTable Table(int32_t version) {
    qz_core_ns::CCurrencyTable table;
    table.m_iUpdCnt = version;
    table.m_sPrimary = "USD";
    table.m_mapRows["USD"]["EUR"] = 9100;
    return table;
}

TEST_F(LocalPalvServerRoad, TheInboxTakesACurrencyTableOnlyAsTheAnswerToThePendingRequest) {
    SitePeer palv(site.DaemonPort(), {});
    SitePeer client(site.DaemonPort(), {});
    ASSERT_TRUE(palv.Up() && client.Up());
    // The Palv server of this host reports a newer table: the request names the server's inbox.
    qz_core_ns::StatusPKT packet = ServerPacket(kExchange, 7, "10.0.0.5");
    packet.BlockData().srvAddr = OwnHostAddress();
    packet.BlockData().seq = 9;
    SendServerStatus(palv, kExchange, {packet});
    const std::vector<HeardMessage> requests = palv.Wait(palv.InboxText(), qz_core_ns::QZ_CURRTBL_REQUEST, 1);
    ASSERT_EQ(requests.size(), 1u);
    const std::string inbox = requests[0].replySubject;
    ASSERT_FALSE(inbox.empty());
    palv.SendWithReply(inbox, Table(9), palv.Inbox());
    ASSERT_TRUE(LogsHave("Received currency table from Palvserver with version 9"));
    // Answered once: a second table on the inbox is not taken.
    palv.SendWithReply(inbox, Table(12), palv.Inbox());
    ASSERT_TRUE(LogsHave("it answers no pending request of a live Palv server"));
    EXPECT_EQ(Logs().find("Received currency table from Palvserver with version 12"), std::string::npos);
}

}  // namespace
