// The universal login end to end: a listening server process, the administration GUI, the
// local clients and login servers in the test process. The login servers report their status
// and publish their parameters as they do on a site; the GUI's login and password change reach
// them through the user manager, and their answers come back on its inbox.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/BlindCarrier.h"
#include "core/Header.h"
#include "core/LoginReq.h"
#include "core/TransactionCodes.h"
#include "coreutils/Version.h"
#include "plvsource/tests/MainRoadFixture.h"
#include "users/UserManager.h"
#include "users/UserRecords.h"
#include "users/tests/LoginPeers.h"

using namespace palvoren_testing;
using qz_core_ns::CCoreUser;
using users_test::HeardRecord;
using users_test::LoginServerPeer;
using users_test::RecordingPeer;

namespace {

constexpr const char* kPassword = "Bob-Secret-77";

class UniversalLogins : public MainRoad {
protected:
    UniversalLogins() : MainRoad(LocalLoginServerSite()) {}
    void SetUp() override {
        MainRoad::SetUp();
        m_gui = std::make_unique<RecordingPeer>(site.DaemonPort(), std::vector<std::string>{kToGui});
        m_clients = std::make_unique<RecordingPeer>(site.DaemonPort(), std::vector<std::string>{kToClients});
        m_palv = std::make_unique<SitePeer>(site.DaemonPort(), std::vector<std::string>{}, 2);
        ASSERT_TRUE(m_gui->Up() && m_clients->Up() && m_palv->Up());
    }
    void TearDown() override {
        m_servers.clear();
        m_gui.reset();
        m_clients.reset();
        m_palv.reset();
    }

    // n login servers on this host (the site names it): live in the status table, their
    // parameters stored in their order.
    void StartLoginServers(size_t n) {
        std::vector<qz_core_ns::StatusPKT> packets;
        const std::string address = OwnHostDotted();
        for (size_t i = 0; i < n; ++i) {
            m_servers.push_back(
                std::make_unique<LoginServerPeer>(site.DaemonPort(), "DOMAIN" + std::to_string(i + 1), address.c_str()));
            ASSERT_TRUE(m_servers.back()->Up());
            packets.push_back(ServerPacket(79, 9, address.c_str()));
            packets.back().BlockData().pid = 4242 + static_cast<int32_t>(i);
        }
        SendServerStatus(*m_palv, 79, packets);
        ASSERT_TRUE(ServerKnows(*m_palv, 79));
        for (size_t i = 0; i < n; ++i) {
            qz_core_ns::DHParam params = m_servers[i]->keys.Params();
            qz_core_ns::Reply reply(&params);
            reply.header.trnCode() = qz_core_ns::QZ_DH_REPLY;
            reply.header.exchange() = 79;
            m_palv->Send("DODOD.PW.PV.79", reply);
            ASSERT_TRUE(LogsHave("DH vector size incremented to " + std::to_string(i + 1) + ", by login server " +
                                 address + ", domain DOMAIN" + std::to_string(i + 1)));
        }
    }
    void Answer(LoginServerPeer::Policy policy) {
        for (auto& s : m_servers) s->SetPolicy(policy);
    }
    std::vector<HeardRecord> WaitGui(int32_t code, size_t count = 1) { return m_gui->Wait(kToGui, code, count); }
    std::vector<HeardRecord> ClientUsers() {
        std::vector<HeardRecord> users;
        for (const HeardRecord& r : m_clients->Heard(kToClients))
            if (r.classCode == 297) users.push_back(r);
        return users;
    }

    std::unique_ptr<RecordingPeer> m_gui;
    std::unique_ptr<RecordingPeer> m_clients;
    std::unique_ptr<SitePeer> m_palv;
    std::vector<std::unique_ptr<LoginServerPeer>> m_servers;
};

}  // namespace

TEST_F(UniversalLogins, TheGuisLoginReachesTheLoginServerAndItsAcceptReachesTheGuiAndTheClients) {
    StartLoginServers(1);
    Answer([](LoginServerPeer& s, const CCoreUser& request) {
        std::optional<CCoreUser> answer = s.Accept(request);
        if (!answer) return answer;
        s.AddLogin(*answer, 5, "TRADER5", "exch-pw-5", true);
        s.AddLogin(*answer, 12, "TRADER12", "exch-pw-12", false);
        answer->SetAttachment(qz_core_ns::kLoginAcceptedTextKey2, "welcome");
        return answer;
    });
    // Without a client address nothing is sent.
    m_gui->Send(kGuiCommands, GuiLoginRequest(qz_core_ns::QZ_LOGIN_REQUEST, "bob", kPassword, 0));
    m_gui->Send(kGuiCommands, GuiLoginRequest(qz_core_ns::QZ_LOGIN_REQUEST, "bob", kPassword, Address("10.0.0.33")));
    const auto accepts = WaitGui(qz_core_ns::QZ_LOGIN_ACCEPT);
    ASSERT_EQ(accepts.size(), 1u);
    EXPECT_EQ(accepts[0].exchange, 79);
    EXPECT_EQ(accepts[0].Attachment(qz_core_ns::kLoginAcceptedTextKey2), "welcome");

    const auto requests = m_servers[0]->Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].replySubject.rfind("_INBOX.", 0), 0u) << requests[0].replySubject;
    const CCoreUser request = requests[0].As<CCoreUser>();
    EXPECT_EQ(request.m_sName, "bob");
    EXPECT_TRUE(request.m_sPassword.empty());
    EXPECT_EQ(request.m_sVersions, "GuiVRMF=1.2.3.4,PalvorenVRMF=" + qz_coreutils_ns::Version(nullptr).GetVRMF());
    ASSERT_EQ(request.m_encryptedData.size(), 1u);
    std::string text;
    ASSERT_TRUE(m_servers[0]->keys.Decipher(request.m_encryptedData[0], text));
    EXPECT_EQ(text, kPassword);

    // The exchange logins, then the accept; the clients get the user without passwords.
    const auto all = m_gui->Heard(kToGui);
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0].trnCode, qz_core_ns::QZ_EXCHANGE_LOGIN);
    EXPECT_EQ(all[0].exchange, 5);
    EXPECT_EQ(all[1].exchange, 12);
    const qz_core_ns::Reply first = all[0].As<qz_core_ns::Reply>();
    const auto* login = dynamic_cast<const qz_core_ns::LoginReq*>(first.Payload());
    ASSERT_NE(login, nullptr);
    EXPECT_EQ(std::string(login->Fields().traderId), "TRADER5");
    EXPECT_EQ(std::string(login->Fields().passwd), "exch-pw-5");
    EXPECT_EQ(login->Fields().timeStamp, 1);
    ASSERT_TRUE(WaitUntil([&] { return ClientUsers().size() == 1; }, 4000));
    const CCoreUser toClients = ClientUsers()[0].As<CCoreUser>();
    EXPECT_EQ(toClients.m_sName, "bob");
    EXPECT_TRUE(toClients.m_sPassword.empty());
    ASSERT_EQ(toClients.m_mapLogins.size(), 2u);
    for (const auto& [id, l] : toClients.m_mapLogins) EXPECT_TRUE(l.m_sPassword.empty()) << id;

    // The GUI hands an exchange login on to the clients.
    m_gui->Send(kGuiCommands, first);
    EXPECT_EQ(m_clients->Wait(kToClients, qz_core_ns::QZ_EXCHANGE_LOGIN, 1).size(), 1u);

    // A second login of the user subscribes nothing more; an update reaches the clients stripped.
    m_gui->Send(kGuiCommands, GuiLoginRequest(qz_core_ns::QZ_LOGIN_REQUEST, "bob", kPassword, Address("10.0.0.33")));
    ASSERT_EQ(WaitGui(qz_core_ns::QZ_LOGIN_ACCEPT, 2).size(), 2u);
    EXPECT_TRUE(LogsHave("Start listening for updates for user bob"));
    EXPECT_EQ(PalvorenSite::CountOf(Logs(), "Start listening for updates for user bob"), 1);
    const size_t before = ClientUsers().size();
    CCoreUser update;
    update.m_sName = "bob";
    update.m_sPassword = "updated-secret";
    update.m_mapLogins[5].m_sPassword = "updated-exch-secret";
    m_palv->Send("DODOD.User.bob", update);
    ASSERT_TRUE(WaitUntil([&] { return ClientUsers().size() > before; }, 4000));
    const CCoreUser passed = ClientUsers().back().As<CCoreUser>();
    EXPECT_TRUE(passed.m_sPassword.empty());
    EXPECT_TRUE(passed.m_mapLogins.at(5).m_sPassword.empty());
    EXPECT_TRUE(LogsHave("Broadcasting update for user bob to all clients"));
    for (const char* secret : {kPassword, "exch-pw", "updated-secret", "updated-exch-secret"})
        EXPECT_EQ(Logs().find(secret), std::string::npos) << secret;
}

TEST_F(UniversalLogins, ThreeLoginServersOnlyOpenAnswersTheNinthIsRefusedAsNotRecognized) {
    StartLoginServers(3);
    Answer([](LoginServerPeer& s, const CCoreUser& request) { return std::optional<CCoreUser>(s.Open(request)); });
    m_gui->Send(kGuiCommands, GuiLoginRequest(qz_core_ns::QZ_LOGIN_REQUEST, "bob", kPassword, Address("10.0.0.33")));
    const auto rejects = WaitGui(qz_core_ns::QZ_LOGIN_REJECT);
    ASSERT_EQ(rejects.size(), 1u);
    EXPECT_EQ(rejects[0].Attachment(qz_core_ns::kNotRecognizedKey),
              "Username / Password not recognized,\nplease try again.");
    WaitUntil([] { return false; }, kQuietMs);
    // Every request reached every login server, enciphered for servers 1, 2 and 3 in turn.
    for (auto& server : m_servers) {
        const auto requests = server->Requests();
        ASSERT_EQ(requests.size(), 3u);
        for (size_t i = 0; i < requests.size(); ++i) {
            const CCoreUser request = requests[i].As<CCoreUser>();
            ASSERT_EQ(request.m_encryptedData.size(), 1u);
            for (size_t k = 0; k < m_servers.size(); ++k)
                EXPECT_EQ(m_servers[k]->keys.IsFor(request.m_encryptedData[0]), k == i) << i << " " << k;
        }
    }
    EXPECT_EQ(m_gui->Heard(kToGui).size(), 1u);
    ASSERT_EQ(ClientUsers().size(), 1u);
    EXPECT_TRUE(LogsHave("Retry timer deleted for user bob after processing 9 responses from 3 login servers"));
}

TEST_F(UniversalLogins, APasswordChangeCarriesBothPasswordsEncipheredAndItsOutcomeReachesTheGui) {
    StartLoginServers(1);
    Answer([](LoginServerPeer& s, const CCoreUser& request) {
        std::optional<CCoreUser> answer = s.Accept(request);
        if (answer) answer->SetAttachment(qz_core_ns::kPasswordChangedKey, "");
        return answer;
    });
    // No client address is needed for a change.
    m_gui->Send(kGuiCommands, GuiLoginRequest(qz_core_ns::QZ_LOGIN_CHANGE_PASSWORD, "bob", kPassword, 0, "New-Secret-88"));
    ASSERT_EQ(WaitGui(qz_core_ns::QZ_LOGIN_PASSWORD_CHANGE_OK).size(), 1u);
    const auto requests = m_servers[0]->Requests();
    ASSERT_EQ(requests.size(), 1u);
    const CCoreUser request = requests[0].As<CCoreUser>();
    std::string attachment = "x";
    EXPECT_TRUE(request.GetAttachment(qz_core_ns::kNewPasswordKey, attachment));
    EXPECT_TRUE(attachment.empty());
    ASSERT_EQ(request.m_encryptedData.size(), 2u);
    std::string text;
    ASSERT_TRUE(m_servers[0]->keys.Decipher(request.m_encryptedData[1], text));
    EXPECT_EQ(text, "New-Secret-88");
    EXPECT_TRUE(LogsHave("Change password request for user bob successful"));
    EXPECT_TRUE(ClientUsers().empty());
    EXPECT_EQ(Logs().find("New-Secret-88"), std::string::npos);
}

TEST_F(UniversalLogins, ProcessStatusRequestsGoToTheirExchangesRiskServersAndTheStatusListenersAreRebuilt) {
    SitePeer risk(site.DaemonPort(), {"DODOD.PV.PW.12", "DODOD.PV.PW.0"});
    ASSERT_TRUE(risk.Up());
    for (int32_t code : {qz_core_ns::QZ_PROC_STAT_REQUEST, qz_core_ns::QZ_PROC_STAT_DUMP, qz_core_ns::QZ_PROC_STAT_REPLY}) {
        qz_core_ns::Request request;
        request.header.trnCode() = code;
        request.header.exchange() = 12;
        request.header.requestId() = 31;
        m_gui->Send(kGuiCommands, request);
    }
    qz_core_ns::Request anyExchange;
    anyExchange.header.trnCode() = qz_core_ns::QZ_PROC_STAT_REQUEST;
    anyExchange.header.exchange() = -1;
    m_gui->Send(kGuiCommands, anyExchange);
    const auto forwarded = risk.Wait("DODOD.PV.PW.12", qz_core_ns::QZ_PROC_STAT_REQUEST, 1);
    ASSERT_EQ(forwarded.size(), 1u);
    EXPECT_EQ(forwarded[0].requestId, 31);
    EXPECT_TRUE(forwarded[0].replySubject.empty());
    EXPECT_EQ(risk.Wait("DODOD.PV.PW.12", qz_core_ns::QZ_PROC_STAT_DUMP, 1).size(), 1u);
    EXPECT_EQ(risk.Wait("DODOD.PV.PW.0", qz_core_ns::QZ_PROC_STAT_REQUEST, 1).size(), 1u);
    WaitUntil([] { return false; }, kQuietMs);
    EXPECT_TRUE(risk.Heard("DODOD.PV.PW.12", qz_core_ns::QZ_PROC_STAT_REPLY).empty());

    // After the rebuild the status subjects are heard again.
    qz_core_ns::Request filter;
    filter.header.trnCode() = qz_core_ns::QZ_FILTER_GW;
    m_gui->Send(kGuiCommands, filter);
    WaitUntil([] { return false; }, kQuietMs);
    SendServerStatus(*m_palv, 79, {ServerPacket(79, 9, OwnHostDotted().c_str())});
    EXPECT_TRUE(ServerKnows(*m_palv, 79));
}

// The GUI can ask for any number of logins at once. With the login server silent, 16 wait for it
// and every other is refused at once, each answered; the refusals are logged as a repeat: the
// first 20 and every 1000th.
TEST_F(UniversalLogins, TenThousandLoginsAtOnceWithASilentLoginServerWriteAFewLines) {
    StartLoginServers(1);
    constexpr int kInProgress = 16;
    constexpr int kLogins = 10000 + kInProgress;
    for (int i = 0; i < kLogins; ++i)
        m_gui->Send(kGuiCommands, GuiLoginRequest(qz_core_ns::QZ_LOGIN_REQUEST, ("flood" + std::to_string(i)).c_str(),
                                                  kPassword, Address("10.0.0.33")));
    ASSERT_TRUE(WaitUntil(
        [&] { return m_gui->Heard(kToGui, qz_core_ns::QZ_LOGIN_REJECT).size() >= static_cast<size_t>(kLogins - kInProgress); },
        240000))
        << m_gui->Heard(kToGui, qz_core_ns::QZ_LOGIN_REJECT).size();
    const std::vector<HeardRecord> refused = m_gui->Heard(kToGui, qz_core_ns::QZ_LOGIN_REJECT);
    ASSERT_EQ(refused.size(), static_cast<size_t>(kLogins - kInProgress));
    for (const HeardRecord& r : refused) ASSERT_EQ(r.Attachment(qz_core_ns::kNotRecognizedKey), qz_core_ns::kTooManyLoginsText);

    // The lines of the flood: those of the logins in progress, and those that name any other
    // user, which are the refusals' repeat lines.
    ASSERT_TRUE(LogsHave("refused: 16 logins in progress [report 10000 of this line; every 1000th is logged]", 20000));
    const std::string logs = Logs();
    const std::regex started("Universal login request for user (flood[0-9]+) started");
    const std::regex user("flood[0-9]+");
    std::set<std::string> inProgress;
    for (std::sregex_iterator it(logs.begin(), logs.end(), started), end; it != end; ++it) inProgress.insert((*it)[1]);
    EXPECT_EQ(inProgress.size(), static_cast<size_t>(kInProgress));
    int refusalLines = 0;
    int otherLines = 0;
    std::istringstream lines(logs);
    for (std::string line; std::getline(lines, line);) {
        std::smatch m;
        if (!std::regex_search(line, m, user) || inProgress.count(m[0]) != 0) continue;
        if (line.find("refused: 16 logins in progress") != std::string::npos) {
            ++refusalLines;
        } else {
            ++otherLines;
            ADD_FAILURE() << line;
        }
    }
    // 10,000 refusals: 20 lines, then the 1000th, 2000th, ... 10000th.
    EXPECT_EQ(refusalLines, 30);
    EXPECT_LE(refusalLines + otherLines, 40);
}
