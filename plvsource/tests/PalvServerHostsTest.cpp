// Whose Palv servers the server believes for the exchange logins of the GUI, and whose status
// of the other servers, end to end: a listening server process, the GUI, the clients, and Palv
// servers in the test process, on this host or as from another host, that answer the server's
// parameter requests with keys of their own. A Palv server's status and parameters are taken
// only from the host they name, one of this host only where the site lists it; parameters that
// cannot encipher are refused as they arrive; a login that cannot be enciphered for its server
// is answered with QZ_LOGIN_REJECT. Another server's status is taken from its host or as a
// believed Palv server of its exchange reports it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/BlindCarrier.h"
#include "core/DHParams.h"
#include "core/TransactionCodes.h"
#include "plvsource/tests/MainRoadFixture.h"
#include "plvsource/tests/UnusableDHParams.h"
#include "users/tests/LoginServerKeys.h"

using namespace palvoren_testing;

namespace {

constexpr const char* kFromPalvServers = "DODOD.PW.PV.5";
constexpr int32_t kExchange = 5;
constexpr const char* kRemote = "10.0.0.5";  // the host of the site's Palv server of exchange 5
constexpr const char* kPassword = "Tara-Secret-58";

qz_core_ns::Reply ParamsReply(qz_core_ns::DHParam params) {
    qz_core_ns::Reply reply;
    reply.SetPayload(&params, true);
    reply.header.trnCode() = qz_core_ns::QZ_DH_REPLY;
    reply.header.exchange() = params.BlockData().iExchange;
    return reply;
}

// A Palv server of exchange 5 at the address, played by the test process from the host given (0:
// this one): it announces its status with its inbox as reply address, answers each parameter
// request heard there with the parameters it is given (its own at first), notes the server inbox
// the request names, and deciphers what was enciphered for its key.
class PalvServerPeer {
public:
    PalvServerPeer(uint16_t daemonPort, const std::string& domain, const std::string& address, uint32_t host)
        : peer(daemonPort, {}), keys(domain, address.c_str()), m_address(address) {
        peer.ActAsHost(host);
        AnswerWith(OwnParams());
        peer.OnMessage([this](const HeardMessage& m) {
            if (m.trnCode != qz_core_ns::QZ_DH_REQUEST || m.replySubject.empty()) return;
            std::optional<qz_core_ns::DHParam> answer;
            {
                std::lock_guard<std::mutex> guard(m_lock);
                answer = m_answer;
                m_serverInbox = m.replySubject;
            }
            if (answer) peer.Send(m.replySubject, ParamsReply(*answer));
        });
    }

    qz_core_ns::DHParam OwnParams() const {
        qz_core_ns::DHParam params = keys.Params();
        params.BlockData().iExchange = kExchange;
        return params;
    }
    // What parameter requests are answered with from now on; none: not answered.
    void AnswerWith(std::optional<qz_core_ns::DHParam> params) {
        std::lock_guard<std::mutex> guard(m_lock);
        m_answer = std::move(params);
    }
    // Its status: a Palv server of exchange 5 at its address, or of the exchange at the address given.
    void Announce() { Announce(kExchange, m_address); }
    void Announce(int32_t exchange, const std::string& address) {
        SendServerStatus(peer, exchange, {ServerPacket(exchange, 7, address.c_str())});
    }
    std::vector<HeardMessage> ParameterRequests() { return peer.Heard(peer.InboxText(), qz_core_ns::QZ_DH_REQUEST); }
    std::string ServerInbox() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_serverInbox;
    }
    std::vector<HeardMessage> Logins() { return peer.Heard(peer.InboxText(), qz_core_ns::QZ_LOGIN_REQUEST); }
    // The texts of every login heard that was enciphered for its key.
    std::vector<std::string> Deciphered() {
        std::vector<std::string> texts;
        for (const HeardMessage& m : Logins()) {
            for (const std::string& blob : m.encrypted) {
                std::string text;
                if (keys.Decipher(blob, text)) texts.push_back(text);
            }
        }
        return texts;
    }

    SitePeer peer;
    users_test::LoginServerKeys keys;

private:
    std::string m_address;
    std::mutex m_lock;
    std::optional<qz_core_ns::DHParam> m_answer;
    std::string m_serverInbox;
};

// The site lists no Palv servers.
class PalvServerHosts : public MainRoad {
protected:
    explicit PalvServerHosts(const SiteConfig& config = {}) : MainRoad(config) {}
    void SetUp() override {
        MainRoad::SetUp();
        m_gui = std::make_unique<SitePeer>(site.DaemonPort(), std::vector<std::string>{kToGui});
        ASSERT_TRUE(m_gui->Up());
    }
    void TearDown() override { m_gui.reset(); }

    std::unique_ptr<PalvServerPeer> AddPalvServer(const std::string& domain, const std::string& address, uint32_t host) {
        auto server = std::make_unique<PalvServerPeer>(site.DaemonPort(), domain, address, host);
        EXPECT_TRUE(server->peer.Up());
        return server;
    }
    // The GUI's login of a trader to exchange 5, naming the risk server (0: any).
    void Login(uint32_t server, const char* trader = "TARA") {
        m_gui->SendWithReply(kGuiCommands, ExchangeLoginRequest(kExchange, server, trader, kPassword), m_gui->Inbox());
    }
    std::vector<HeardMessage> WaitRejects(size_t count) { return m_gui->Wait(kToGui, qz_core_ns::QZ_LOGIN_REJECT, count); }
    static void Quiet() { WaitUntil([] { return false; }, kQuietMs); }
    static std::string Padded(const char* password) { return password + std::string(32 - std::strlen(password), '\0'); }

    std::unique_ptr<SitePeer> m_gui;
};

// The site lists its Palv servers: the one of this host (where the server runs) and 10.0.0.5.
class ListedPalvServerHosts : public PalvServerHosts {
protected:
    ListedPalvServerHosts() : PalvServerHosts(Listed()) {}
    static SiteConfig Listed() {
        SiteConfig config;
        config.settings.emplace_back(kPalvServersSetting, OwnHostDotted() + " " + kRemote);
        return config;
    }
};

const std::string kNotListed = "this host is taken only where AConfig.Core.PalvServers names it";

}  // namespace

// A peer of this host poses as the site's Palv server at 10.0.0.5: its status and its
// parameters, unasked or as the answer to a parameter request it got as a Palv server of this
// host, are refused; the GUI's logins are rejected while no Palv server of exchange 5 is known,
// and once the real one has reported from its host, they reach it, enciphered for its key. The
// poser never gets one.
TEST_F(ListedPalvServerHosts, APeerPosingAsAPalvServerOfAnotherHostGetsNoExchangeLogin) {
    const std::string own = OwnHostDotted();
    std::unique_ptr<PalvServerPeer> poser = AddPalvServer("POSER", kRemote, 0);
    const std::string refusedStatus = std::string("Status of Palv server ") + kRemote +
                                      " (service 7, exchange 5) refused: it names " + kRemote + " but came from " + own;
    const std::string refusedParams = std::string("QZ_DH_REPLY of Palv server ") + kRemote +
                                      " (exchange 5) refused: it names " + kRemote + " but came from " + own;

    poser->Announce();
    EXPECT_TRUE(LogsHave(refusedStatus));
    poser->peer.Send(kFromPalvServers, ParamsReply(poser->OwnParams()));
    EXPECT_TRUE(LogsHave(refusedParams));
    // No Palv server of exchange 5: each login is rejected to the GUI.
    Login(Address(kRemote));
    Login(0);
    const std::vector<HeardMessage> rejects = WaitRejects(2);
    ASSERT_EQ(rejects.size(), 2u);
    for (const HeardMessage& r : rejects) {
        EXPECT_EQ(r.requestId, 77);
        EXPECT_EQ(r.passwd, std::string(32, '\0'));
    }
    EXPECT_TRUE(poser->ParameterRequests().empty());

    // Announced as a Palv server of this host (of another exchange), it is asked for parameters
    // and answers with its key in the name of 10.0.0.5, on the server's inbox.
    poser->Announce(6, own);
    ASSERT_EQ(poser->peer.Wait(poser->peer.InboxText(), qz_core_ns::QZ_DH_REQUEST, 1).size(), 1u);
    ASSERT_TRUE(WaitUntil([&] { return PalvorenSite::CountOf(Logs(), refusedParams) >= 2; }, 4000)) << Logs();

    // The site's Palv server reports from its host: asked for its parameters, which are taken.
    std::unique_ptr<PalvServerPeer> real = AddPalvServer("REAL", kRemote, Address(kRemote));
    real->Announce();
    ASSERT_EQ(real->peer.Wait(real->peer.InboxText(), qz_core_ns::QZ_DH_REQUEST, 1).size(), 1u);
    ASSERT_TRUE(LogsHave(std::string("Received Diffie Hellman params from Palvserver ") + kRemote + ", exchange "))
        << Logs();
    EXPECT_TRUE(LogsHave(", domain REAL, PGParams "));
    const std::string inbox = real->ServerInbox();
    ASSERT_EQ(inbox.rfind("_INBOX.", 0), 0u) << inbox;

    // The poser, which has learnt the server's inbox as any peer can, tries again: its status,
    // its parameters unasked on the Palv servers' subject and on the inbox.
    poser->Announce();
    poser->peer.Send(kFromPalvServers, ParamsReply(poser->OwnParams()));
    poser->peer.Send(inbox, ParamsReply(poser->OwnParams()));
    ASSERT_TRUE(WaitUntil([&] { return PalvorenSite::CountOf(Logs(), refusedParams) >= 4; }, 4000)) << Logs();
    ASSERT_TRUE(WaitUntil([&] { return PalvorenSite::CountOf(Logs(), refusedStatus) >= 2; }, 4000)) << Logs();

    // The GUI's logins, naming 10.0.0.5 or no server, reach the real one, enciphered for its key.
    Login(Address(kRemote), "TARA2");
    Login(0, "TARA3");
    const std::vector<HeardMessage> logins = real->peer.Wait(real->peer.InboxText(), qz_core_ns::QZ_LOGIN_REQUEST, 2);
    ASSERT_EQ(logins.size(), 2u);
    for (const HeardMessage& m : logins) {
        EXPECT_EQ(m.passwd, std::string(32, '\0'));
        EXPECT_EQ(m.replySubject, inbox);
    }
    EXPECT_EQ(real->Deciphered(), (std::vector<std::string>{Padded(kPassword), Padded(kPassword)}));
    Quiet();
    EXPECT_TRUE(poser->Logins().empty());
    EXPECT_TRUE(poser->Deciphered().empty());
    EXPECT_EQ(m_gui->Heard(kToGui, qz_core_ns::QZ_LOGIN_REJECT).size(), 2u);
    EXPECT_EQ(Logs().find("domain POSER"), std::string::npos);
    EXPECT_EQ(Logs().find(kPassword), std::string::npos);
}

// The Palv server of this host, naming this host, which the site lists: parameters of it that
// cannot encipher are refused as they arrive, each login until then rejected to the GUI (with a
// request to start the parameter exchange); with its good parameters the login reaches it,
// enciphered for its key.
TEST_F(ListedPalvServerHosts, ParametersOfALocalPalvServerThatCannotEncipherAreRefusedAndItsLoginsAnswered) {
    const std::string own = OwnHostDotted();
    std::unique_ptr<PalvServerPeer> local = AddPalvServer("SITE", own, 0);
    local->AnswerWith(std::nullopt);
    local->Announce();
    ASSERT_EQ(local->peer.Wait(local->peer.InboxText(), qz_core_ns::QZ_DH_REQUEST, 1).size(), 1u);
    const std::string inbox = local->ServerInbox();
    ASSERT_FALSE(inbox.empty());

    const qz_core_ns::DHParam good = local->OwnParams();
    size_t answered = 0;
    for (const UnusableDHParams& c : UnusableDHParamCases(good)) {
        local->Announce();  // it stays live
        qz_core_ns::DHParam broken = good;
        broken.domainName = c.name;
        c.spoil(broken);
        local->peer.Send(inbox, ParamsReply(broken));
        EXPECT_TRUE(LogsHave(UnusableDHParamsLine(c, "Palv server " + own + " (exchange 5)", own))) << c.name;
        Login(0, c.name);
        ++answered;
        EXPECT_EQ(WaitRejects(answered).size(), answered) << c.name;
        EXPECT_EQ(local->peer.Wait(local->peer.InboxText(), qz_core_ns::QZ_DH_INIT, answered).size(), answered) << c.name;
    }
    Quiet();
    EXPECT_TRUE(local->Logins().empty());
    EXPECT_EQ(Logs().find("Received Diffie Hellman params from Palvserver"), std::string::npos);

    local->peer.Send(inbox, ParamsReply(good));
    ASSERT_TRUE(LogsHave("Received Diffie Hellman params from Palvserver " + own + ", exchange "));
    EXPECT_TRUE(LogsHave(", domain SITE, PGParams "));
    Login(0);
    ASSERT_EQ(local->peer.Wait(local->peer.InboxText(), qz_core_ns::QZ_LOGIN_REQUEST, 1).size(), 1u);
    EXPECT_EQ(local->Deciphered(), std::vector<std::string>{Padded(kPassword)});
    EXPECT_EQ(m_gui->Heard(kToGui, qz_core_ns::QZ_LOGIN_REJECT).size(), answered);
}

// Where the site does not list this host, a peer of this host that announces a Palv server of
// this host's address is none: it is never asked for parameters, the ones it sends unasked are
// refused, no exchange login is sent to it, and each login of the GUI (naming this host or no
// server) is rejected. A peer that reports another server is no Palv server either.
TEST_F(PalvServerHosts, APalvServerOfThisHostIsNotTakenWhereTheSiteDoesNotListThisHost) {
    const std::string own = OwnHostDotted();
    std::unique_ptr<PalvServerPeer> local = AddPalvServer("LOCAL", own, 0);
    local->Announce();
    EXPECT_TRUE(LogsHave("Status of Palv server " + own + " (service 7, exchange 5) refused: " + kNotListed)) << Logs();
    local->peer.Send(kFromPalvServers, ParamsReply(local->OwnParams()));
    EXPECT_TRUE(LogsHave("QZ_DH_REPLY of Palv server " + own + " (exchange 5) refused: " + kNotListed)) << Logs();
    Login(OwnHostAddress(), "TARA1");
    local->Announce();
    Login(0, "TARA2");
    EXPECT_EQ(WaitRejects(2).size(), 2u);
    Quiet();
    EXPECT_TRUE(local->ParameterRequests().empty());
    EXPECT_TRUE(local->peer.Heard(local->peer.InboxText(), qz_core_ns::QZ_DH_INIT).empty());
    EXPECT_TRUE(local->Logins().empty());
    EXPECT_TRUE(local->Deciphered().empty());
    EXPECT_EQ(Logs().find("PALV SERVER is up."), std::string::npos);
    EXPECT_EQ(Logs().find("Received Diffie Hellman params from Palvserver"), std::string::npos);

    // A peer as from another host that reports a price server there (which it may) is no Palv
    // server either: its parameters are refused, and the login that goes to it as the exchange's
    // lowest server is rejected, not enciphered for its key.
    std::unique_ptr<PalvServerPeer> price = AddPalvServer("PRICE", "10.0.0.7", Address("10.0.0.7"));
    SendServerStatus(price->peer, kExchange, {ServerPacket(kExchange, 1, "10.0.0.7")});
    ASSERT_TRUE(LogsHave("PRICE SERVER is up. Exch:Exch_5 IP:10.0.0.7")) << Logs();
    price->peer.Send(kFromPalvServers, ParamsReply(price->OwnParams()));
    EXPECT_TRUE(LogsHave("QZ_DH_REPLY for exchange 5 from 10.0.0.7, which is no live server of it, dropped"))
        << Logs();
    Login(0, "TARA3");
    EXPECT_EQ(WaitRejects(3).size(), 3u);
    Quiet();
    EXPECT_TRUE(price->Logins().empty());
    EXPECT_TRUE(price->Deciphered().empty());
    EXPECT_EQ(Logs().find("Received Diffie Hellman broadcast from Palvserver"), std::string::npos);
}

namespace {

// The services whose servers' status a peer makes up for an exchange (all but the Palv server's
// and the login servers').
const std::vector<int32_t> kOtherServices{1, 2, 3, 4, 5, 6, 8, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 21, 22};

std::vector<qz_core_ns::StatusPKT> Servers(int32_t exchange, const std::vector<int32_t>& services, const char* address) {
    std::vector<qz_core_ns::StatusPKT> packets;
    for (int32_t service : services) packets.push_back(ServerPacket(exchange, service, address));
    return packets;
}

}  // namespace

// A peer of this host makes up the servers of exchange 5 at 10.0.0.5, and as from 10.0.0.7 (a
// host without a Palv server) those of exchange 6 at 10.0.0.66: each packet is refused, no
// server of exchange 5 is up or announced to the clients, and exchange 5 is told available to
// none. The Palv server of exchange 6 at 10.0.0.6, reporting from its host, reports the servers
// of its exchange at 10.0.0.66 in its reply and, later, one at 10.0.0.67 in a reply of its own:
// they are up, announced, and make exchange 6 available. It cannot report a login server.
TEST_F(PalvServerHosts, MadeUpStatusOfOtherServersMakesNoExchangeLiveAndABelievedPalvServersReportDoes) {
    const std::string own = OwnHostDotted();
    SitePeer client(site.DaemonPort(), {kToClients});
    SitePeer poser(site.DaemonPort(), {});
    SitePeer palv(site.DaemonPort(), {});
    ASSERT_TRUE(client.Up() && poser.Up() && palv.Up());

    SendServerStatus(poser, 5, Servers(5, kOtherServices, kRemote));
    for (int32_t service : kOtherServices)
        EXPECT_TRUE(LogsHave(std::string("Status of server ") + kRemote + " (service " + std::to_string(service) +
                             ", exchange 5) refused: it names " + kRemote + " but came from " + own +
                             ", no believed Palv server of exchange 5"))
            << service << Logs();
    poser.ActAsHost(Address("10.0.0.7"));
    SendServerStatus(poser, 6, Servers(6, {1, 13}, "10.0.0.66"));
    // (The 20th refusal of the kind; the throttle lets the next ones go unlogged.)
    EXPECT_TRUE(LogsHave("Status of server 10.0.0.66 (service 1, exchange 6) refused: it names 10.0.0.66 but came "
                         "from 10.0.0.7, no believed Palv server of exchange 6"))
        << Logs();

    palv.ActAsHost(Address("10.0.0.6"));
    std::vector<qz_core_ns::StatusPKT> report{ServerPacket(6, 7, "10.0.0.6")};
    for (const qz_core_ns::StatusPKT& p : Servers(6, {1, 13}, "10.0.0.66")) report.push_back(p);
    SendServerStatus(palv, 6, report);
    EXPECT_TRUE(LogsHave("RISK SERVER is up. Exch:Exch_6 IP:10.0.0.66 Pid:4242")) << Logs();
    SendServerStatus(palv, 6, Servers(6, {8}, "10.0.0.67"));
    EXPECT_TRUE(LogsHave("POSITION SERVER is up. Exch:Exch_6 IP:10.0.0.67 Pid:4242")) << Logs();
    SendServerStatus(palv, 79, {ServerPacket(79, 7, "10.0.0.6"), ServerPacket(79, 9, "10.0.0.79")});
    EXPECT_TRUE(LogsHave("Status of login server 10.0.0.79 (service 9, exchange 79) refused: it names 10.0.0.79 but "
                         "came from 10.0.0.6"))
        << Logs();

    // The watch-dog's tick tells the clients that exchange 6 is available for the price clients.
    auto available = [&](int32_t exchange) {
        for (const HeardMessage& m : client.Heard(kToClients, qz_core_ns::QZ_EXCHANGE_STATUS))
            if (m.exchange == exchange && m.services.size() > 1 && m.services[1] == 1) return true;
        return false;
    };
    ASSERT_TRUE(WaitUntil([&] { return available(6); }, 20000)) << Logs();
    EXPECT_FALSE(available(5));
    for (const HeardMessage& m : client.Heard(kToClients, qz_core_ns::QZ_EXCHANGE_STATUS))
        EXPECT_TRUE(m.exchange != 5 || std::count(m.services.begin(), m.services.end(), 1) == 0);
    std::vector<std::vector<int32_t>> announced;
    for (const HeardMessage& m : client.Heard(kToClients, qz_core_ns::QZ_APPL_SERVER_UP))
        announced.push_back(m.packetServices);
    EXPECT_EQ(announced, (std::vector<std::vector<int32_t>>{{7}, {1}, {13}, {8}, {7}}));
    const std::string logs = Logs();
    EXPECT_EQ(logs.find("Exch:Exch_5"), std::string::npos) << logs;
    EXPECT_EQ(logs.find("Exch_5 is available for"), std::string::npos) << logs;
    EXPECT_EQ(logs.find("IP:10.0.0.79"), std::string::npos) << logs;
}
