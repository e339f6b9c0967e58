// The risk servers' roads end to end: a listening server process, the administration GUI, the
// local clients and Palv servers in the test process (on this host, which their status names,
// or as from another host where the test says so). The exchange login with enciphered
// passwords, the Diffie-Hellman parameters of the risk servers, the server inbox and the
// re-publication of the risk servers' traffic.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "core/BlindCarrier.h"
#include "core/DHCipher.h"
#include "core/DHParamFileGroups.h"
#include "core/DHParams.h"
#include "core/Header.h"
#include "core/LoginReq.h"
#include "core/StatusPKT.h"
#include "core/TransactionCodes.h"
#include "plvsource/tests/MainRoadFixture.h"

using namespace palvoren_testing;

namespace {

constexpr const char* kFromPalvServers = "DODOD.PW.PV.5";
constexpr const char* kAmongPalvServers = "DODOD.PW.PW.5";
constexpr const char* kPassword = "s3cret";

void SendLogin(SitePeer& gui, int32_t exchange, uint32_t server = 0) {
    gui.SendWithReply(kGuiCommands, ExchangeLoginRequest(exchange, server, "TRADER1", kPassword), gui.Inbox());
}

// This process plays the risk servers' side of the key agreement: its login-data agreement over
// a built-in group, published as the parameters of the server at the address.
qz_core_ns::DHParam PalvParams(int32_t exchange, const char* address) {
    qz_coreutils_ns::QZCriticalSectionLock lock(qz_core_ns::DHModuleLock());
    qz_core_ns::DHAgreement& mine = qz_core_ns::LoginDataAgreement();
    if (mine.GetState() < qz_core_ns::DHAgreement::kKeysGenerated) {
        const std::string group = qz_core_ns::DHParamFileGroup(7);
        EXPECT_EQ(mine.SetDomainText(group.data(), static_cast<uint32_t>(group.size())), 0);
        EXPECT_EQ(mine.GenerateKeys(), 0);
    }
    qz_core_ns::DHParam params;
    auto& b = params.BlockData();
    b.iExchange = exchange;
    b.iIPAddr = Address(address);
    b.iPGParamsLen = static_cast<int32_t>(mine.DomainText().size());
    std::memcpy(b.szPGParams, mine.DomainText().data(), mine.DomainText().size());
    b.iPubKeyLen = static_cast<int32_t>(mine.PublicKey().size());
    std::memcpy(b.szPubKey, mine.PublicKey().data(), mine.PublicKey().size());
    params.domainName = "TESTDOMAIN";
    return params;
}

void SendDHReply(SitePeer& palv, const std::string& subject, qz_stream_ns::Streamable* payload, int32_t exchange) {
    qz_core_ns::Reply reply(payload);
    reply.header.trnCode() = qz_core_ns::QZ_DH_REPLY;
    reply.header.exchange() = exchange;
    palv.Send(subject, reply);
}

void SendReply(SitePeer& peer, const std::string& subject, int32_t trnCode, qz_stream_ns::Streamable* payload) {
    qz_core_ns::Reply reply(payload);
    reply.header.trnCode() = trnCode;
    peer.Send(subject, reply);
}

// A Diffie-Hellman parameter record that ends after its address: a truncated message.
class ShortDHParam : public qz_stream_ns::CoreClass {
public:
    qz_stream_ns::StreamContext& Stream(qz_stream_ns::StreamContext& ctx, int mode) override {
        CoreClass::Stream(ctx, mode);
        ctx.WriteIntCompressed("iExchange", 5);
        ctx.WriteUInt("iIPAddr", OwnHostAddress());
        return ctx;
    }
    qz_stream_ns::VerClsId GetVerClsId() const override;
};
QZ_DEFINE_VERCLSID(ShortDHParam, 105, "DHParam")

constexpr const char* kOtherHost = "10.0.0.80";

// The site's login servers and Palv servers run on this host and at 10.0.0.80.
class RiskServers : public MainRoad {
protected:
    RiskServers()
        : MainRoad(SiteConfig{{},
                              0,
                              0,
                              {},
                              {{kLoginServersSetting, OwnHostDotted() + ", " + kOtherHost},
                               {kPalvServersSetting, OwnHostDotted() + ", " + kOtherHost}}}) {}
};

}  // namespace

TEST_F(RiskServers, ExchangeLoginIsEncipheredForTheRiskServerAndItsAnswerComesBackThroughTheInbox) {
    SitePeer gui(site.DaemonPort(), {kToGui});
    SitePeer client(site.DaemonPort(), {kToClients}, 2);
    SitePeer palv(site.DaemonPort(), {});
    ASSERT_TRUE(gui.Up() && client.Up() && palv.Up());

    // No risk server known: rejected to the GUI and the clients, and the parameters created.
    SendLogin(gui, 5);
    auto rejects = gui.Wait(kToGui, qz_core_ns::QZ_LOGIN_REJECT, 1);
    ASSERT_EQ(rejects.size(), 1u);
    EXPECT_EQ(rejects[0].passwd, std::string(32, '\0'));
    EXPECT_EQ(rejects[0].requestId, 77);
    EXPECT_EQ(rejects[0].replySubject, gui.InboxText());
    ASSERT_EQ(client.Wait(kToClients, qz_core_ns::QZ_LOGIN_REJECT, 1).size(), 1u);
    EXPECT_TRUE(LogsHave("HandleExchangeLogin: Distributing DHParams before logging in!"));
    const std::string file = site.ConfigDir() + "/QZDHParam.dat";
    EXPECT_TRUE(qz_platform_testing::WaitUntil([&] { return Slurp(file).size() == 144; }, 4000));

    // The risk server of this host reports and publishes its parameters: stored, logged, not
    // re-published.
    const std::string own = OwnHostDotted();
    SendServerStatus(palv, 5, {ServerPacket(5, 7, own.c_str())});
    ASSERT_TRUE(ServerKnows(client, 5));
    qz_core_ns::DHParam params = PalvParams(5, own.c_str());
    SendDHReply(palv, kFromPalvServers, &params, 5);
    EXPECT_TRUE(LogsHave("Received Diffie Hellman broadcast from Palvserver " + own + " , exchange "));
    EXPECT_TRUE(LogsHave(", domain TESTDOMAIN , PGparams " + qz_core_ns::DHParamFileGroup(7)));

    // The second login reaches the risk server enciphered, with the server inbox to answer on.
    SendLogin(gui, 5);
    const auto logins = palv.Wait(palv.InboxText(), qz_core_ns::QZ_LOGIN_REQUEST, 1);
    ASSERT_EQ(logins.size(), 1u);
    EXPECT_EQ(logins[0].classCode, 11);
    EXPECT_EQ(logins[0].payloadClass, 21);
    EXPECT_EQ(logins[0].exchange, 5);
    EXPECT_EQ(logins[0].requestId, 77);
    EXPECT_EQ(logins[0].passwd, std::string(32, '\0'));
    ASSERT_EQ(logins[0].encrypted.size(), 1u);
    qz_core_ns::EncryptedData received;
    received.m_encryptedData = logins[0].encrypted;
    std::string password, serverKey;
    ASSERT_TRUE(received.DecryptFirst(password, serverKey));
    EXPECT_EQ(password, kPassword + std::string(32 - std::strlen(kPassword), '\0'));
    const std::string inbox = logins[0].replySubject;
    ASSERT_EQ(inbox.rfind("_INBOX.", 0), 0u) << inbox;

    // The risk server's answers on the inbox: login answers and lockouts to the GUI and the
    // clients unchanged, its parameters stored, an exchange-configuration file nobody asked for
    // refused.
    qz_core_ns::LoginReq answer;
    SendReply(palv, inbox, qz_core_ns::QZ_LOGIN_ACCEPT, &answer);
    SendReply(palv, inbox, qz_core_ns::QZ_LOGIN_REJECT, &answer);
    SendReply(palv, inbox, qz_core_ns::QZ_ACCOUNT_LOCKOUT, &answer);
    qz_core_ns::Header offer;
    SendReply(palv, inbox, qz_core_ns::QZ_UPDATE_EXCHCFG, &offer);
    SendDHReply(palv, inbox, &params, 5);
    for (SitePeer* peer : {&gui, &client}) {
        const std::string on = peer == &gui ? kToGui : kToClients;
        const auto accepts = peer->Wait(on, qz_core_ns::QZ_LOGIN_ACCEPT, 1);
        ASSERT_EQ(accepts.size(), 1u) << on;
        EXPECT_EQ(accepts[0].payloadClass, 21);
        EXPECT_EQ(peer->Wait(on, qz_core_ns::QZ_LOGIN_REJECT, 2).size(), 2u) << on;
        EXPECT_EQ(peer->Wait(on, qz_core_ns::QZ_ACCOUNT_LOCKOUT, 1).size(), 1u) << on;
    }
    EXPECT_TRUE(LogsHave("Received Diffie Hellman params from Palvserver " + own + ", exchange "));
    EXPECT_TRUE(LogsHave("Refusing AConfig file offered from : no request of it is pending"));
    EXPECT_FALSE(std::filesystem::exists(site.ConfigDir() + "/aconfig.xml_tmp"));
    EXPECT_TRUE(gui.Heard(kToGui, qz_core_ns::QZ_EMAIL_ALERT).empty());
    EXPECT_TRUE(client.Heard(kToClients, qz_core_ns::QZ_DH_REPLY).empty());
    EXPECT_EQ(Logs().find(kPassword), std::string::npos);
}

TEST_F(RiskServers, ParametersAreTakenOnlyFromALiveServerOfTheirExchange) {
    SitePeer gui(site.DaemonPort(), {kToGui});
    SitePeer client(site.DaemonPort(), {kToClients}, 2);
    SitePeer palv(site.DaemonPort(), {});
    SitePeer other(site.DaemonPort(), {});
    ASSERT_TRUE(gui.Up() && client.Up() && palv.Up() && other.Up());
    const std::string own = OwnHostDotted();
    // A login server of this host, and a Palv server under exchange 79 at 10.0.0.80, reporting
    // from its host (a host where the site has login servers).
    other.ActAsHost(Address(kOtherHost));
    SendServerStatus(palv, 79, {ServerPacket(79, 9, own.c_str())});
    SendServerStatus(other, 79, {ServerPacket(79, 7, kOtherHost)});
    ASSERT_TRUE(ServerKnows(client, 79));
    ASSERT_TRUE(LogsHave("IP:10.0.0.80 Pid:"));

    // Parameters of this host's Palv server of exchange 5, which has not reported, and of one at
    // another host, sent from this one.
    qz_core_ns::DHParam stranger = PalvParams(5, own.c_str());
    SendDHReply(palv, kFromPalvServers, &stranger, 5);
    qz_core_ns::DHParam elsewhere = PalvParams(5, "10.0.0.99");
    SendDHReply(palv, kFromPalvServers, &elsewhere, 5);
    // 10.0.0.80 is no login server, whether it sends its parameters for exchange 79 or this host
    // sends them in its name.
    qz_core_ns::DHParam notALoginServer = PalvParams(79, kOtherHost);
    SendDHReply(other, kFromPalvServers, &notALoginServer, 79);
    SendDHReply(palv, kFromPalvServers, &notALoginServer, 79);
    qz_core_ns::DHParam loginServer = PalvParams(79, own.c_str());
    SendDHReply(palv, kFromPalvServers, &loginServer, 79);

    // A login server's parameters are re-published to the clients.
    const auto republished = client.Wait(kToClients, qz_core_ns::QZ_DH_REPLY, 1);
    ASSERT_EQ(republished.size(), 1u);
    EXPECT_EQ(republished[0].dhParams, qz_core_ns::DHParamFileGroup(7));
    EXPECT_TRUE(LogsHave("Received Diffie Hellman broadcast from Palvserver " + own + " , exchange "));
    EXPECT_TRUE(LogsHave("QZ_DH_REPLY for exchange 5 from " + own + ", which is no live server of it, dropped"));
    EXPECT_TRUE(LogsHave("QZ_DH_REPLY of Palv server 10.0.0.99 (exchange 5) refused: it names 10.0.0.99 but came "
                         "from " + own));
    EXPECT_TRUE(LogsHave("QZ_DH_REPLY for exchange 79 from 10.0.0.80, which is no live server of it, dropped"));
    // Exchange 79's parameters naming another host came from this one.
    EXPECT_TRUE(LogsHave("QZ_DH_REPLY of login server 10.0.0.80 refused: it names 10.0.0.80 but came from " + own));
    EXPECT_EQ(Logs().find("from Palvserver 10.0.0.99"), std::string::npos);
    EXPECT_EQ(Logs().find("from Palvserver 10.0.0.80"), std::string::npos);
    EXPECT_EQ(PalvorenSite::CountOf(Logs(), "Received Diffie Hellman broadcast"), 1);

    // Nothing was stored for the stranger: once it reports, a login to it is not enciphered but
    // rejected, and the server asks it to start its parameter exchange.
    SendServerStatus(palv, 5, {ServerPacket(5, 7, own.c_str())});
    ASSERT_TRUE(ServerKnows(client, 5));
    SendLogin(gui, 5, OwnHostAddress());
    EXPECT_EQ(palv.Wait(palv.InboxText(), qz_core_ns::QZ_DH_INIT, 1).size(), 1u);
    EXPECT_EQ(gui.Wait(kToGui, qz_core_ns::QZ_LOGIN_REJECT, 1).size(), 1u);
    EXPECT_TRUE(palv.Heard(palv.InboxText(), qz_core_ns::QZ_LOGIN_REQUEST).empty());

    // A client's request for the login servers' parameters is logged; none are kept for the
    // address 0 it asks about.
    qz_core_ns::Header request;
    request.trnCode() = qz_core_ns::QZ_DH_REQUEST;
    client.Send(kClientRequests, request);
    EXPECT_TRUE(LogsHave("Forwarding Diffie Hellman parameters to local clients on QZ_GLOBAL_EXCH_ID"));
}

TEST_F(RiskServers, BadParameterRecordsAreLoggedAndDropped) {
    SitePeer client(site.DaemonPort(), {kToClients}, 2);
    SitePeer palv(site.DaemonPort(), {});
    ASSERT_TRUE(client.Up() && palv.Up());
    const std::string own = OwnHostDotted();
    SendServerStatus(palv, 5, {ServerPacket(5, 7, own.c_str())});
    ASSERT_TRUE(ServerKnows(client, 5));
    struct Case {
        int32_t paramLength;
        int32_t keyLength;
    };
    for (const Case c : {Case{513, 64}, Case{-1, 64}, Case{144, 129}, Case{144, -5}}) {
        qz_core_ns::DHParam bad = PalvParams(5, own.c_str());
        bad.BlockData().iPGParamsLen = c.paramLength;
        bad.BlockData().iPubKeyLen = c.keyLength;
        SendDHReply(palv, kFromPalvServers, &bad, 5);
        EXPECT_TRUE(LogsHave("QZ_DH_REPLY from " + own + " with lengths beyond their fields (params " +
                             std::to_string(c.paramLength) + ", key " + std::to_string(c.keyLength) + "), dropped"));
    }
    ShortDHParam truncated;
    SendDHReply(palv, kFromPalvServers, &truncated, 5);
    SendDHReply(palv, kFromPalvServers, nullptr, 5);
    EXPECT_TRUE(LogsHave("QZ_DH_REPLY without Diffie Hellman parameters, dropped"));
    // The server goes on: a good record is taken.
    qz_core_ns::DHParam good = PalvParams(5, own.c_str());
    SendDHReply(palv, kFromPalvServers, &good, 5);
    EXPECT_TRUE(LogsHave("Received Diffie Hellman broadcast from Palvserver " + own + " , exchange "));
    EXPECT_EQ(PalvorenSite::CountOf(Logs(), "Received Diffie Hellman broadcast"), 1);
}

TEST_F(RiskServers, TrafficOfTheRiskServersIsRepublishedAsTheTableSays) {
    SitePeer gui(site.DaemonPort(), {kToGui});
    SitePeer client(site.DaemonPort(), {kToClients});
    SitePeer palv(site.DaemonPort(), {});
    ASSERT_TRUE(gui.Up() && client.Up() && palv.Up());
    // A connection-invalid notice without status packet is dropped; one about this host is not.
    qz_core_ns::SAR_StatusPKT none(0);
    qz_core_ns::Reply empty(&none);
    empty.header.trnCode() = qz_core_ns::QZ_CONN_INVALID;
    palv.Send(kFromPalvServers, empty);
    qz_core_ns::SAR_StatusPKT ours(1);
    ours[0].BlockData().cltAddr = OwnHostAddress();
    qz_core_ns::Reply invalid(&ours);
    invalid.header.trnCode() = qz_core_ns::QZ_CONN_INVALID;
    invalid.header.nElements() = 1;
    palv.Send(kFromPalvServers, invalid);
    // The currency-table replies go to the clients whatever they hold.
    qz_core_ns::Header table;
    for (const int32_t code : {qz_core_ns::QZ_CURRTBL_REPLY, qz_core_ns::QZ_CURRTBL_BEGIN, qz_core_ns::QZ_CURRTBL_END})
        SendReply(palv, kFromPalvServers, code, &table);
    // An account lockout among the risk servers reaches the GUI as an e-mail alert only for a
    // login of this host.
    qz_core_ns::LoginReq elsewhere;
    elsewhere.Fields().cltAddress = Address("10.9.9.9");
    SendReply(palv, kAmongPalvServers, qz_core_ns::QZ_ACCOUNT_LOCKOUT, &elsewhere);
    qz_core_ns::LoginReq here;
    here.Fields().cltAddress = OwnHostAddress();
    std::strcpy(here.Fields().traderId, "LOCKED");
    SendReply(palv, kAmongPalvServers, qz_core_ns::QZ_ACCOUNT_LOCKOUT, &here);

    const auto invalids = client.Wait(kToClients, qz_core_ns::QZ_CONN_INVALID, 1);
    ASSERT_EQ(invalids.size(), 1u);
    EXPECT_EQ(invalids[0].nElements, 1);
    for (const int32_t code : {qz_core_ns::QZ_CURRTBL_REPLY, qz_core_ns::QZ_CURRTBL_BEGIN, qz_core_ns::QZ_CURRTBL_END})
        EXPECT_EQ(client.Wait(kToClients, code, 1).size(), 1u) << code;
    const auto alerts = gui.Wait(kToGui, qz_core_ns::QZ_EMAIL_ALERT, 1);
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].payloadClass, 21);
    qz_platform_testing::WaitUntil([] { return false; }, kQuietMs);
    EXPECT_EQ(gui.Heard(kToGui, qz_core_ns::QZ_EMAIL_ALERT).size(), 1u);
    EXPECT_EQ(client.Heard(kToClients, qz_core_ns::QZ_CONN_INVALID).size(), 1u);
    EXPECT_TRUE(client.Heard(kToClients, qz_core_ns::QZ_ACCOUNT_LOCKOUT).empty());
    EXPECT_TRUE(client.Heard(kToClients, qz_core_ns::QZ_EMAIL_ALERT).empty());
}

// A risk server's answer to the GUI's exchange logins counts only from the host of a risk server
// that a login went to: answers from this host (where no risk server was logged in to) or from
// another host are dropped; the risk server's own pass on.
TEST_F(RiskServers, ExchangeLoginAnswersAreTakenOnlyFromTheHostTheLoginWentTo) {
    // A Palv server of the site on another host.
    constexpr const char* kPalvHost = kOtherHost;
    SitePeer gui(site.DaemonPort(), {kToGui});
    SitePeer client(site.DaemonPort(), {kToClients}, 2);
    SitePeer palv(site.DaemonPort(), {});
    SitePeer here(site.DaemonPort(), {});
    SitePeer elsewhere(site.DaemonPort(), {});
    ASSERT_TRUE(gui.Up() && client.Up() && palv.Up() && here.Up() && elsewhere.Up());
    palv.ActAsHost(Address(kPalvHost));
    elsewhere.ActAsHost(Address("10.0.0.82"));
    SendServerStatus(palv, 5, {ServerPacket(5, 7, kPalvHost)});
    ASSERT_TRUE(ServerKnows(client, 5));
    qz_core_ns::DHParam params = PalvParams(5, kPalvHost);
    SendDHReply(palv, kFromPalvServers, &params, 5);
    ASSERT_TRUE(LogsHave(std::string("Received Diffie Hellman broadcast from Palvserver ") + kPalvHost));

    // The inbox is learnt from the login the risk server hears.
    SendLogin(gui, 5);
    const auto logins = palv.Wait(palv.InboxText(), qz_core_ns::QZ_LOGIN_REQUEST, 1);
    ASSERT_EQ(logins.size(), 1u);
    const std::string inbox = logins[0].replySubject;
    qz_core_ns::LoginReq answer;
    for (SitePeer* forger : {&here, &elsewhere})
        for (int32_t code : {qz_core_ns::QZ_LOGIN_ACCEPT, qz_core_ns::QZ_LOGIN_REJECT, qz_core_ns::QZ_ACCOUNT_LOCKOUT})
            SendReply(*forger, inbox, code, &answer);
    EXPECT_TRUE(LogsHave("Exchange login answer 300 from " + OwnHostDotted() +
                         " dropped: no exchange login went to a risk server of that host"));
    EXPECT_TRUE(LogsHave("Exchange login answer 18544 from 10.0.0.82 dropped: no exchange login went to a risk "
                         "server of that host"));
    WaitUntil([] { return false; }, kQuietMs);
    EXPECT_TRUE(gui.Heard(kToGui, qz_core_ns::QZ_LOGIN_ACCEPT).empty());
    EXPECT_TRUE(gui.Heard(kToGui, qz_core_ns::QZ_LOGIN_REJECT).empty());
    EXPECT_TRUE(gui.Heard(kToGui, qz_core_ns::QZ_ACCOUNT_LOCKOUT).empty());
    EXPECT_TRUE(client.Heard(kToClients, qz_core_ns::QZ_LOGIN_ACCEPT).empty());

    // The risk server's own answer reaches the GUI and the clients.
    SendReply(palv, inbox, qz_core_ns::QZ_LOGIN_ACCEPT, &answer);
    EXPECT_EQ(gui.Wait(kToGui, qz_core_ns::QZ_LOGIN_ACCEPT, 1).size(), 1u);
    EXPECT_EQ(client.Wait(kToClients, qz_core_ns::QZ_LOGIN_ACCEPT, 1).size(), 1u);
    WaitUntil([] { return false; }, kQuietMs);
    EXPECT_EQ(gui.Heard(kToGui, qz_core_ns::QZ_LOGIN_ACCEPT).size(), 1u);
    EXPECT_TRUE(gui.Heard(kToGui, qz_core_ns::QZ_LOGIN_REJECT).empty());
}
