// What the trader-limit client does with each received record, without a messaging session:
// the accept test, the transfers, the login answers, the update notices and the all-traders
// lists. The end-to-end runs through the server are in plvsource/tests.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/BlindCarrier.h"
#include "core/LoginReq.h"
#include "core/TransactionCodes.h"
#include "coreutils/osabstraction/ProcessIdentity.h"
#include "limits/TrdLimitDbClient.h"
#include "stream/SAR_Array.h"

#include "limits/tests/LimitsTestSupport.h"

using namespace qz_deprecated_core_ns;
using namespace limits_test;
namespace codes = qz_core_ns;

namespace {

const in_addr kPalv = Address("10.0.0.9");
const in_addr kStranger = Address("10.9.9.9");

TraderLimit Begin(const char* trader, in_addr from, in_addr routedTo = in_addr{}) {
    TraderLimit begin;
    begin.trnCode() = codes::QZ_TRDLIMIT_BEGIN;
    begin.SetIp(from);
    begin.SetServerIp(routedTo);
    SetFixedText(begin.stTraderInfo.BlockData().szMember, "M");
    SetFixedText(begin.stTraderInfo.BlockData().szGroup, "G");
    SetFixedText(begin.stTraderInfo.BlockData().szTrader, trader);
    begin.stTraderInfo.szBofAccount = std::string("ACC") + trader;
    return begin;
}

LCTraderLimit Named(int32_t code, const std::string& key, in_addr from) {
    LCTraderLimit named;
    named.trnCode() = code;
    named.szLimitTrader = key;
    named.SetIp(from);
    return named;
}

// A reply whose payload is a character array holding the text.
struct TextReply {
    TextReply(int32_t code, const std::string& text) : chars(256), reply(&chars) {
        std::memset(&chars[0], 0, 256);
        text.copy(&chars[0], 255);
        reply.header.trnCode() = code;
    }
    codes::SAR_char chars;
    codes::Reply reply;
};

struct Notice {
    int32_t code;
    int32_t requestId;
    std::string text;
};

class ClientTest : public ::testing::Test {
protected:
    void SetUp() override {
        DefineEnums();
        client.Settings().auditSwitch = false;  // the audit file has tests of its own
        client.AddObserver(&ClientTest::Observe, this);
    }
    static void Observe(int32_t code, int32_t requestId, int32_t unused, const void* record, void* value) {
        auto* self = static_cast<ClientTest*>(value);
        EXPECT_EQ(unused, -1);
        Notice n{code, requestId, {}};
        if (code == codes::QZ_LOGIN_ACCEPT || code == codes::QZ_LOGIN_REJECT) n.text = static_cast<const char*>(record);
        if (code == codes::QZ_TRDLIMIT_END) n.text = TraderKeyOf(*static_cast<const LCTraderInfo*>(record));
        self->notices.push_back(n);
    }
    bool Has(const std::string& key) {
        LCTraderInfo info;
        return store.GetTraderInfo(key, info) == 1;
    }
    // Loads the trader as the head of the queue from the Palv server (no session: nothing is sent).
    void Load(const char* trader) {
        const std::string key = std::string("MG") + trader;
        client.QueueLimitLoad(key, kXeur, 0, false);
        TraderLimit begin = Begin(trader, kPalv);
        client.HandleRecord(&begin);
        LCTraderLimit end = Named(codes::QZ_TRDLIMIT_END, key, kPalv);
        client.HandleRecord(&end);
    }
    TraderLimitStore store;
    TrdLimitDbClient client{store};
    std::vector<Notice> notices;
};

TEST_F(ClientTest, TheAcceptTestTakesTheCurrentLoadAllTradersLoadsAndFollowedTradersOfAnsweringServers) {
    // Outside a load and outside state 1 a broadcast for a trader in neither list is dropped.
    TraderLimit stray = Begin("T1", kPalv);
    client.HandleRecord(&stray);
    EXPECT_FALSE(Has("MGT1"));

    // The head of the queue is taken; its server has now answered a load.
    Load("T1");
    EXPECT_TRUE(Has("MGT1"));
    EXPECT_TRUE(client.QueuedLoads().empty());
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].code, codes::QZ_TRDLIMIT_END);
    EXPECT_EQ(notices[0].text, "MGT1");

    // A followed trader's unrouted broadcast: taken from that server, not from a stranger, and
    // never when it was routed to a Palv server.
    store.DeleteTrader("MGT1");
    client.AddOwnTrader("MGT1");
    TraderLimit fromStranger = Begin("T1", kStranger);
    client.HandleRecord(&fromStranger);
    EXPECT_FALSE(Has("MGT1"));
    TraderLimit routed = Begin("T1", kPalv, kPalv);
    client.HandleRecord(&routed);
    EXPECT_FALSE(Has("MGT1"));
    TraderLimit broadcast = Begin("T1", kPalv);
    client.HandleRecord(&broadcast);
    EXPECT_TRUE(Has("MGT1"));

    // State 1 takes everything.
    client.SetClientState(kClientAllTradersLoad);
    TraderLimit any = Begin("T9", kStranger, kPalv);
    client.HandleRecord(&any);
    EXPECT_TRUE(Has("MGT9"));
}

TEST_F(ClientTest, TransfersAreBoundToTheirSenderAndSweptAtTheirEnd) {
    Load("T1");
    LCExchTrader et;
    et.BlockData().iExchange = kXeur;
    SetFixedText(et.BlockData().szMember, "XM");
    LCExchTraderLimitList list;
    list.exchTraderVec.push_back(et);
    list.SetIp(kPalv);

    // A list from a server that sent no BEGIN is dropped.
    list.trnCode() = codes::QZ_EXCHTRD_REPLY;
    client.HandleRecord(&list);
    LCExchTrader out;
    EXPECT_FALSE(store.GetExchTrader("M", "G", "T1", kXeur, out));

    LCTraderLimit begin = Named(codes::QZ_EXCHTRD_BEGIN, "MGT1", kPalv);
    client.HandleRecord(&begin);
    client.HandleRecord(&list);
    EXPECT_TRUE(store.GetExchTrader("M", "G", "T1", kXeur, out));
    // The END keeps the confirmed row and ends the binding.
    LCExchTraderLimitList empty;
    empty.SetIp(kPalv);
    empty.trnCode() = codes::QZ_EXCHTRD_END;
    client.HandleRecord(&empty);
    EXPECT_TRUE(store.GetExchTrader("M", "G", "T1", kXeur, out));

    // A BEGIN followed directly by its END removes every row of the kind.
    client.HandleRecord(&begin);
    client.HandleRecord(&empty);
    EXPECT_FALSE(store.GetExchTrader("M", "G", "T1", kXeur, out));
}

TEST_F(ClientTest, DeletionsAreTakenOnlyFromAServerThatAnsweredALoad) {
    Load("T1");
    TrdLimitDel del;
    SetFixedText(del.Names().szTrader, "MGT1");
    codes::Request request(&del);
    request.header.trnCode() = codes::QZ_TRDLIMIT_DELETE;
    request.header.requestId() = 5;
    del.SetIp(kStranger);
    client.HandleRecord(&request);
    EXPECT_TRUE(Has("MGT1"));
    del.SetIp(kPalv);
    client.HandleRecord(&request);
    EXPECT_FALSE(Has("MGT1"));
    // As the server passes one on: originated by this host, routed to the answering server.
    Load("T2");
    SetFixedText(del.Names().szTrader, "MGT2");
    del.SetIp(Address("10.1.1.1"));
    del.SetServerIp(kPalv);
    client.HandleRecord(&request);
    EXPECT_FALSE(Has("MGT2"));
    ASSERT_EQ(notices.back().code, codes::QZ_TRDLIMIT_DELETE);
    EXPECT_EQ(notices.back().requestId, 5);
}

TEST_F(ClientTest, OnlyTheAwaitedLoginsAnswerCountsAndARejectionEmptiesTheIdentities) {
    client.Settings().loginMember = "M";
    client.Settings().loginGroup = "G";
    client.Settings().loginTrader = "MGR1";
    ModifierIdentity modifier;
    modifier.user = "admin";
    store.SetModifierIdentity(modifier);
    codes::LoginReq login;
    SetFixedText(login.Fields().memberId, "M");
    SetFixedText(login.Fields().groupId, "G");
    SetFixedText(login.Fields().traderId, "MGR1");
    codes::Reply answer(&login);
    answer.header.trnCode() = codes::QZ_LOGIN_ACCEPT;

    client.HandleRecord(&answer);  // not awaited: state 0
    EXPECT_TRUE(notices.empty());
    EXPECT_FALSE(client.Settings().loginAccepted);

    client.SetClientState(kClientLoginPending);
    SetFixedText(login.Fields().traderId, "MGR2");
    client.HandleRecord(&answer);  // another login
    EXPECT_TRUE(notices.empty());

    SetFixedText(login.Fields().traderId, "MGR1");
    client.HandleRecord(&answer);
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].code, codes::QZ_LOGIN_ACCEPT);
    EXPECT_EQ(notices[0].text, "MGR1");
    EXPECT_TRUE(client.Settings().loginAccepted);
    EXPECT_EQ(client.GetClientState(), kClientIdle);

    client.SetClientState(kClientLoginPending);
    answer.header.trnCode() = codes::QZ_LOGIN_REJECT;
    client.HandleRecord(&answer);
    ASSERT_EQ(notices.size(), 2u);
    EXPECT_EQ(notices[1].code, codes::QZ_LOGIN_REJECT);
    EXPECT_FALSE(client.Settings().loginAccepted);
    EXPECT_EQ(client.Settings().loginTrader, "");
    EXPECT_EQ(store.GetModifierIdentity().user, "");
}

TEST_F(ClientTest, UpdateNoticesQueueOneLoadPerNamedTraderAndSkipTheirOwnAndOverlongNames) {
    Load("T1");
    Load("T2");
    Load("T3");
    TextReply updated(codes::QZ_TRDLIMIT_UPDATED, "MGT2;MGT1;MGT2;;" + std::string(28, 'X'));
    updated.reply.header.connectionId() = static_cast<int32_t>(kPalv.s_addr);
    client.HandleRecord(&updated.reply);
    client.HandleRecord(&updated.reply);
    EXPECT_EQ(client.QueuedLoads(), (std::vector<std::string>{"MGT1", "MGT2"}));  // own-list order

    // This process's own notice is ignored.
    LCTraderLimit end1 = Named(codes::QZ_TRDLIMIT_END, "MGT1", kPalv);
    client.HandleRecord(&end1);
    LCTraderLimit end2 = Named(codes::QZ_TRDLIMIT_END, "MGT2", kPalv);
    client.HandleRecord(&end2);
    ASSERT_TRUE(client.QueuedLoads().empty());
    TextReply own(codes::QZ_TRDLIMIT_UPDATED, "MGT3");
    own.reply.header.nElements() = qz_coreutils_ns::GetCachedProcessId();
    own.reply.header.trnNumber() = static_cast<int32_t>(*qz_coreutils_ns::GetCachedLocalIPAddress(false));
    client.HandleRecord(&own.reply);
    EXPECT_TRUE(client.QueuedLoads().empty());

    // Unknown traders are followed only when both follow settings are on.
    TextReply unknown(codes::QZ_TRDLIMIT_UPDATED, "MGT8");
    client.HandleRecord(&unknown.reply);
    EXPECT_TRUE(client.QueuedLoads().empty());
    client.Settings().followFromLimits = true;
    client.Settings().followFromUpdates = true;
    client.HandleRecord(&unknown.reply);
    EXPECT_EQ(client.QueuedLoads(), (std::vector<std::string>{"MGT8"}));
    EXPECT_EQ(client.FollowedTraders(), (std::vector<std::string>{"MGT8"}));
}

TEST_F(ClientTest, AllTradersListsAddPermittedTradersAndRefuseOverlongIds) {
    client.Settings().loginAccepted = true;
    client.Settings().loginMember = "M";
    client.Settings().loginGroup = "G";
    client.Settings().loginTrader = "VIEW1";
    client.SetClientState(kClientAllTradersLoad);
    TextReply list(codes::QZ_ALL_TRADERS_REPLY,
                   "M,G,T1;M,H,T2;M,G," + std::string(12, 'T') + ";M,G;" + std::string(12, 'M') + ",G,T3");
    client.HandleRecord(&list.reply);
    EXPECT_TRUE(Has("MGT1"));
    EXPECT_FALSE(Has("MHT2"));  // another group: not for a VIEW login
    EXPECT_TRUE(Has("MG"));     // a missing part is empty
    EXPECT_EQ(store.SlotCount(), 2u);
    TraderDB* t = store.FindTrader("MGT1");
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->BlockData().iIsModified, 0);

    // The END with no session asks for nothing: the load ends at once.
    TextReply end(codes::QZ_ALL_TRADERS_END, "");
    end.reply.header.requestId() = 12;
    client.HandleRecord(&end.reply);
    EXPECT_EQ(client.GetClientState(), kClientIdle);
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].code, codes::QZ_ALL_TRADERS_END);
    EXPECT_EQ(notices[0].requestId, 12);
}

TEST(CompleteSubject, AFinalDotGetsAZero) {
    EXPECT_EQ(CompleteSubject("DODOD.PS."), "DODOD.PS.0");
    EXPECT_EQ(CompleteSubject("DODOD.PS"), "DODOD.PS");
    EXPECT_EQ(CompleteSubject(""), "");
}

}  // namespace
