// Whose login servers the server believes, end to end: a listening server process, the GUI, and
// peers in the test process (so on this host) that announce login servers and answer the
// server's parameter requests with a key of their own. A login server's status and parameters
// are taken only from the host they name, where the site's setting allows it; parameters that
// cannot encipher are refused as they arrive; every login and password change of the GUI is
// answered.
#include <gtest/gtest.h>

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
#include "users/UserManager.h"
#include "users/UserRecords.h"
#include "users/tests/LoginPeers.h"

using namespace palvoren_testing;
using qz_core_ns::CCoreUser;
using users_test::HeardRecord;
using users_test::LoginServerPeer;
using users_test::RecordingPeer;

namespace {

constexpr const char* kPassword = "Erin-Secret-58";
constexpr const char* kNewPassword = "Erin-Newer-59";
constexpr const char* kPoserAddress = "10.0.0.79";

qz_core_ns::Reply DHReply(qz_core_ns::DHParam params) {
    qz_core_ns::Reply reply;
    reply.SetPayload(&params, true);
    reply.header.trnCode() = qz_core_ns::QZ_DH_REPLY;
    reply.header.exchange() = 79;
    return reply;
}

// The site: the GUI, a peer that reports login servers' status (and a Palv server's, which
// makes the server ask it for parameters with its inbox as reply address) and answers every
// parameter request with the parameters it is given, and login servers on
// "DODOD.ZQ.CCoreUser" that accept what was enciphered for their key.
class LoginServerHosts : public MainRoad {
protected:
    explicit LoginServerHosts(const SiteConfig& config = {}) : MainRoad(config) {}
    void SetUp() override {
        MainRoad::SetUp();
        m_gui = std::make_unique<RecordingPeer>(site.DaemonPort(), std::vector<std::string>{kToGui});
        m_announcer = std::make_unique<SitePeer>(site.DaemonPort(), std::vector<std::string>{}, 2);
        ASSERT_TRUE(m_gui->Up() && m_announcer->Up());
        m_announcer->OnMessage([this](const HeardMessage& m) {
            if (m.trnCode != qz_core_ns::QZ_DH_REQUEST || m.replySubject.empty()) return;
            std::optional<qz_core_ns::DHParam> answer;
            {
                std::lock_guard<std::mutex> guard(m_answerLock);
                answer = m_answer;
                m_serverInbox = m.replySubject;
            }
            if (answer) m_announcer->Send(m.replySubject, DHReply(*answer));
        });
    }
    void TearDown() override {
        m_servers.clear();
        m_announcer.reset();
        m_gui.reset();
    }

    LoginServerPeer& AddLoginServer(const std::string& domain, const std::string& address) {
        m_servers.push_back(std::make_unique<LoginServerPeer>(site.DaemonPort(), domain, address.c_str()));
        LoginServerPeer& server = *m_servers.back();
        EXPECT_TRUE(server.Up());
        server.SetPolicy([](LoginServerPeer& s, const CCoreUser& request) {
            std::optional<CCoreUser> answer = s.Accept(request);
            std::string changed;
            if (answer && request.GetAttachment(qz_core_ns::kNewPasswordKey, changed))
                answer->SetAttachment(qz_core_ns::kPasswordChangedKey, "");
            return answer;
        });
        return server;
    }
    // What the announcer answers a parameter request with from now on.
    void AnswerWith(const qz_core_ns::DHParam& params) {
        std::lock_guard<std::mutex> guard(m_answerLock);
        m_answer = params;
    }
    // A login server's status (service 9 of exchange 79) naming the address, its reply address
    // the announcer's first inbox.
    void AnnounceLoginServer(const std::string& address, int32_t pid = 4242) {
        qz_core_ns::StatusPKT packet = ServerPacket(79, 9, address.c_str());
        packet.BlockData().pid = pid;
        SendServerStatus(*m_announcer, 79, {packet});
    }
    // The status of a Palv server of another host, as from that host: the server asks the
    // announcer (its reply address) for its parameters, with its inbox.
    std::string LearnServerInbox() {
        qzm_testing::SendFromHost(Address("10.0.0.5"), qz_stream_ns::DOVmSubject(ServerStatusSubject(5), 0),
                                  ServerStatusReply(5, {ServerPacket(5, 7, "10.0.0.5")}), &m_announcer->Inbox());
        m_announcer->Wait(m_announcer->InboxText(), qz_core_ns::QZ_DH_REQUEST, 1);
        std::lock_guard<std::mutex> guard(m_answerLock);
        return m_serverInbox;
    }
    std::vector<HeardMessage> LoginServerParameterRequests() {
        std::vector<HeardMessage> asked;
        for (const HeardMessage& m : m_announcer->Heard(m_announcer->InboxText(), qz_core_ns::QZ_DH_REQUEST))
            if (m.exchange == 79) asked.push_back(m);
        return asked;
    }
    void Login(const char* user, const char* newPassword = nullptr) {
        m_gui->Send(kGuiCommands,
                    GuiLoginRequest(newPassword == nullptr ? qz_core_ns::QZ_LOGIN_REQUEST
                                                           : qz_core_ns::QZ_LOGIN_CHANGE_PASSWORD,
                                    user, kPassword, Address("10.0.0.33"), newPassword));
    }
    std::vector<HeardRecord> WaitGui(int32_t code, size_t count = 1) { return m_gui->Wait(kToGui, code, count); }
    // The blobs of every request a login server heard that it can decipher.
    static std::vector<std::string> Deciphered(LoginServerPeer& server) {
        std::vector<std::string> texts;
        for (const HeardRecord& r : server.Requests()) {
            for (const std::string& blob : r.As<CCoreUser>().m_encryptedData) {
                std::string text;
                if (server.keys.Decipher(blob, text)) texts.push_back(text);
            }
        }
        return texts;
    }
    static void Quiet() { WaitUntil([] { return false; }, kQuietMs); }

    std::unique_ptr<RecordingPeer> m_gui;
    std::unique_ptr<SitePeer> m_announcer;
    std::vector<std::unique_ptr<LoginServerPeer>> m_servers;
    std::mutex m_answerLock;
    std::optional<qz_core_ns::DHParam> m_answer;
    std::string m_serverInbox;
};

// The site names no login servers.
class UnlistedLoginServers : public LoginServerHosts {};

// The site names this host (where its login server runs) and the poser's address.
class ListedLoginServers : public LoginServerHosts {
protected:
    ListedLoginServers()
        : LoginServerHosts(SiteConfig{{}, 0, 0, {}, {{kLoginServersSetting, OwnHostDotted() + ", " + kPoserAddress}}}) {}
};

}  // namespace

TEST_F(UnlistedLoginServers, APeerPosingAsALoginServerGetsNoPasswordAndEveryRequestIsAnswered) {
    LoginServerPeer& poser = AddLoginServer("POSER", kPoserAddress);
    AnswerWith(poser.keys.Params());
    const std::string inbox = LearnServerInbox();
    ASSERT_FALSE(inbox.empty());
    const std::string own = OwnHostDotted();

    // Another host's login server announced from this host, and one that claims this host.
    AnnounceLoginServer(kPoserAddress);
    AnnounceLoginServer(own, 4243);
    EXPECT_TRUE(LogsHave("Status of login server " + std::string(kPoserAddress) +
                         " (service 9, exchange 79) refused: it names " + kPoserAddress + " but came from " + own));
    EXPECT_TRUE(LogsHave("Status of login server " + own +
                         " (service 9, exchange 79) refused: this host is taken only where AConfig.Core.LoginServers "
                         "names it"));
    // Its parameters, unasked, on the Palv servers' subject and on the server's inbox.
    m_announcer->Send("DODOD.PW.PV.79", DHReply(poser.keys.Params()));
    m_announcer->Send(inbox, DHReply(poser.keys.Params()));
    EXPECT_TRUE(LogsHave(std::string("QZ_DH_REPLY of login server ") + kPoserAddress + " refused: it names " +
                             kPoserAddress + " but came from " + own,
                         4000));
    EXPECT_TRUE(WaitUntil(
        [&] { return PalvorenSite::CountOf(Logs(), std::string("QZ_DH_REPLY of login server ") + kPoserAddress) >= 2; },
        4000));

    // The GUI's login and password change: each answered as failed, neither enciphered for the
    // poser's key.
    Login("erin");
    const auto rejects = WaitGui(qz_core_ns::QZ_LOGIN_REJECT);
    ASSERT_EQ(rejects.size(), 1u);
    EXPECT_EQ(rejects[0].Attachment(qz_core_ns::kNotRecognizedKey), qz_core_ns::kNotRecognizedText);
    Login("frank", kNewPassword);
    const auto failed = WaitGui(qz_core_ns::QZ_LOGIN_PASSWORD_CHANGE_FAILED);
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0].Attachment(qz_core_ns::kPasswordChangeFailedKey), qz_core_ns::kNotRecognizedText);
    Quiet();
    EXPECT_TRUE(Deciphered(poser).empty());
    EXPECT_TRUE(poser.Requests().empty());
    EXPECT_TRUE(LoginServerParameterRequests().empty());
    EXPECT_EQ(Logs().find("DH vector size incremented"), std::string::npos);
    EXPECT_EQ(m_gui->Heard(kToGui).size(), 2u);
    for (const char* secret : {kPassword, kNewPassword}) EXPECT_EQ(Logs().find(secret), std::string::npos) << secret;
}

TEST_F(ListedLoginServers, TheSitesOwnLoginServerIsTakenAndThePoserStillRefused) {
    LoginServerPeer& poser = AddLoginServer("POSER", kPoserAddress);
    const std::string own = OwnHostDotted();
    LoginServerPeer& local = AddLoginServer("SITE", own);
    const std::string inbox = LearnServerInbox();
    ASSERT_FALSE(inbox.empty());

    // The poser's address is listed, but its status and parameters come from this host.
    AnnounceLoginServer(kPoserAddress);
    m_announcer->Send(inbox, DHReply(poser.keys.Params()));
    EXPECT_TRUE(LogsHave("Status of login server " + std::string(kPoserAddress) +
                         " (service 9, exchange 79) refused: it names " + kPoserAddress + " but came from " + own));
    EXPECT_TRUE(LogsHave(std::string("QZ_DH_REPLY of login server ") + kPoserAddress + " refused"));

    // The login server of this host: asked for its parameters, which are taken.
    AnswerWith(local.keys.Params());
    AnnounceLoginServer(own);
    ASSERT_EQ(m_announcer->Wait(m_announcer->InboxText(), qz_core_ns::QZ_DH_REQUEST, 2).size(), 2u);
    ASSERT_TRUE(LogsHave("DH vector size incremented to 1, by login server " + own + ", domain SITE"));

    Login("erin");
    ASSERT_EQ(WaitGui(qz_core_ns::QZ_LOGIN_ACCEPT).size(), 1u);
    Login("frank", kNewPassword);
    ASSERT_EQ(WaitGui(qz_core_ns::QZ_LOGIN_PASSWORD_CHANGE_OK).size(), 1u);
    EXPECT_EQ(Deciphered(local), (std::vector<std::string>{kPassword, kPassword, kNewPassword}));
    // The poser hears the requests (they are published to every login server) but can read none.
    EXPECT_TRUE(Deciphered(poser).empty());
    EXPECT_EQ(PalvorenSite::CountOf(Logs(), "DH vector size incremented"), 1);
}

TEST_F(ListedLoginServers, ParametersThatCannotEncipherAreRefusedAsTheyArriveAndEveryLoginIsAnswered) {
    const std::string own = OwnHostDotted();
    LoginServerPeer& local = AddLoginServer("SITE", own);
    const qz_core_ns::DHParam good = local.keys.Params();
    const std::string inbox = LearnServerInbox();
    ASSERT_FALSE(inbox.empty());
    AnnounceLoginServer(own);
    ASSERT_TRUE(WaitUntil([&] { return !LoginServerParameterRequests().empty(); }, 4000));

    size_t answered = 0;
    for (const UnusableDHParams& c : UnusableDHParamCases(good)) {
        qz_core_ns::DHParam broken = good;
        broken.domainName = c.name;
        c.spoil(broken);
        m_announcer->Send(inbox, DHReply(broken));
        EXPECT_TRUE(LogsHave(UnusableDHParamsLine(c, "login server " + own, own))) << c.name;
        // The user's login is answered at once: no login server can be enciphered for.
        Login((std::string("user") + c.name).c_str());
        ++answered;
        EXPECT_EQ(WaitGui(qz_core_ns::QZ_LOGIN_REJECT, answered).size(), answered) << c.name;
    }
    Quiet();
    EXPECT_TRUE(local.Requests().empty());
    EXPECT_EQ(Logs().find("DH vector size incremented"), std::string::npos);
    EXPECT_EQ(Logs().find("aborted due to DH encrypt failure"), std::string::npos);

    // The server is up, and the login server's good parameters are taken and used.
    m_announcer->Send(inbox, DHReply(good));
    ASSERT_TRUE(LogsHave("DH vector size incremented to 1, by login server " + own + ", domain SITE"));
    Login("erin");
    ASSERT_EQ(WaitGui(qz_core_ns::QZ_LOGIN_ACCEPT).size(), 1u);
    EXPECT_EQ(Deciphered(local), std::vector<std::string>{kPassword});
}
