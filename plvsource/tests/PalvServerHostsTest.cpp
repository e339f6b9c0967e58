// Whose Palv servers the server believes for the exchange logins of the GUI, end to end: a
// listening server process, the GUI, and Palv servers in the test process, on this host or as
// from another host, that answer the server's parameter requests with keys of their own. A Palv
// server's status and parameters are taken only from the host they name; parameters that cannot
// encipher are refused as they arrive; a login that cannot be enciphered for its server is
// answered with QZ_LOGIN_REJECT.
#include <gtest/gtest.h>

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

class PalvServerHosts : public MainRoad {
protected:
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

}  // namespace

// A peer of this host poses as the site's Palv server at 10.0.0.5: its status and its
// parameters, unasked or as the answer to a parameter request it got as a Palv server of this
// host, are refused; the GUI's logins are rejected while no Palv server of exchange 5 is known,
// and once the real one has reported from its host, they reach it, enciphered for its key. The
// poser never gets one.
TEST_F(PalvServerHosts, APeerPosingAsAPalvServerOfAnotherHostGetsNoExchangeLogin) {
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

// The Palv server of this host, naming this host: parameters of it that cannot encipher are
// refused as they arrive, each login until then rejected to the GUI (with a request to start
// the parameter exchange); with its good parameters the login reaches it, enciphered for its key.
TEST_F(PalvServerHosts, ParametersOfALocalPalvServerThatCannotEncipherAreRefusedAndItsLoginsAnswered) {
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
