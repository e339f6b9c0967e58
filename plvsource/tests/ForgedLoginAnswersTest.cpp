// Who decides a universal login, end to end on two hosts (network namespaces of this machine):
// the server and the GUI on host A, the site's login server on host B, and a hostile peer on
// each host that hears every login request and answers it at once, before the login server
// does, with a success enciphered under a key of its own or with a refusal. Only the login
// server's own answers decide: every login gets its answer, and each is the login server's.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/BlindCarrier.h"
#include "core/DHParams.h"
#include "core/LoginReq.h"
#include "core/TransactionCodes.h"
#include "messaging/testing/TwoHosts.h"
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

constexpr const char* kNet = "10.81.0";
constexpr const char* kHostA = "10.81.0.1";
constexpr const char* kHostB = "10.81.0.2";
constexpr const char* kRefusalText = "refused by the login server";
constexpr int kLoginsPerKind = 4;

std::string Role() { return qzm_testing::EnvText("FL_ROLE"); }
std::string HostsDir() { return qzm_testing::EnvText("FL_DIR"); }

// Host A's server takes the login servers of host B only.
SiteConfig HostSite(const std::string& role) {
    const bool a = role == "A";
    SiteConfig config{{}, 0, 0,
                      {std::string("--multicast-interface=") + (a ? kHostA : kHostB), "--multicast-group=239.81.0.1"}};
    if (a) config.settings.emplace_back(kLoginServersSetting, kHostB);
    return config;
}

// The users of each kind: the login server refuses "a" and "b" users and accepts "c" users; the
// peer on A forges a success for "a" users and a refusal for "c" users, the peer on B (beside the
// login server) forges a success for "b" and "c" users.
std::vector<std::string> Users() {
    std::vector<std::string> users;
    for (const char* kind : {"a", "b", "c"})
        for (int i = 1; i <= kLoginsPerKind; ++i) users.push_back(std::string(kind) + "user" + std::to_string(i));
    return users;
}

char KindOf(const CCoreUser& request) { return request.m_sName.empty() ? ' ' : request.m_sName[0]; }

// The hostile peer's answer, as one that cannot read the request makes it.
std::optional<CCoreUser> Forge(LoginServerPeer& peer, const CCoreUser& request, bool success) {
    if (!success) {
        CCoreUser refusal = peer.Open(request);
        refusal.SetAttachment(qz_core_ns::kInactiveTooLongKey, "forged refusal");
        return refusal;
    }
    CCoreUser answer = peer.Forged(request, "forged");
    peer.AddLogin(answer, 5, "FORGED", "forged-pw", true);
    answer.SetAttachment(qz_core_ns::kLoginAcceptedTextKey, "forged welcome");
    return answer;
}

class ForgedLoginAnswersHost : public MainRoad {
protected:
    ForgedLoginAnswersHost() : MainRoad(HostSite(Role())) {}
    void SetUp() override {
        if (Role().empty()) GTEST_SKIP() << "a host of the two-host login test";
        MainRoad::SetUp();
    }
    static bool Exists(const std::string& name) { return std::filesystem::exists(HostsDir() + "/" + name); }

    // Host B: the login server, which answers a moment after it hears a request, and the peer
    // beside it; its status and parameters go out until host A is through.
    void RunLoginServerHost() {
        LoginServerPeer server(site.DaemonPort(), "SITE", kHostB);
        LoginServerPeer peer(site.DaemonPort(), "HOSTILE-B", kHostB);
        SitePeer announcer(site.DaemonPort(), {});
        ASSERT_TRUE(server.Up() && peer.Up() && announcer.Up());
        server.SetPolicy([](LoginServerPeer& s, const CCoreUser& request) -> std::optional<CCoreUser> {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            if (KindOf(request) != 'c') {
                CCoreUser refusal = s.Open(request);
                refusal.SetAttachment(qz_core_ns::kTooManyFailuresKey, kRefusalText);
                return refusal;
            }
            std::optional<CCoreUser> answer = s.Accept(request);
            if (answer) s.AddLogin(*answer, 5, "REAL", "real-pw", true);
            return answer;
        });
        peer.SetPolicy([](LoginServerPeer& p, const CCoreUser& request) -> std::optional<CCoreUser> {
            if (KindOf(request) == 'a') return std::nullopt;
            return Forge(p, request, true);
        });
        qz_core_ns::DHParam params = server.keys.Params();
        qz_core_ns::Reply reply(&params);
        reply.header.trnCode() = qz_core_ns::QZ_DH_REPLY;
        reply.header.exchange() = 79;
        const bool done = WaitUntil(
            [&] {
                SendServerStatus(announcer, 79, {ServerPacket(79, 9, kHostB)});
                announcer.Send("DODOD.PW.PV.79", reply);
                return WaitUntil([] { return Exists("A.done"); }, 1000);
            },
            120000);
        EXPECT_TRUE(done) << "host A did not finish";
        // Every request host B heard was enciphered for the login server alone.
        for (const HeardRecord& r : peer.Requests())
            for (const std::string& blob : r.As<CCoreUser>().m_encryptedData) EXPECT_FALSE(peer.keys.IsFor(blob));
        EXPECT_FALSE(server.Requests().empty());
    }
};

TEST_F(ForgedLoginAnswersHost, Role) {
    if (Role() == "B") {
        RunLoginServerHost();
        return;
    }
    struct Done {
        ~Done() { qzm_testing::WriteWhole(HostsDir() + "/A.done", "done"); }
    } done;
    RecordingPeer gui(site.DaemonPort(), {kToGui});
    LoginServerPeer peer(site.DaemonPort(), "HOSTILE-A", kHostA);
    ASSERT_TRUE(gui.Up() && peer.Up());
    peer.SetPolicy([](LoginServerPeer& p, const CCoreUser& request) -> std::optional<CCoreUser> {
        if (KindOf(request) == 'b') return std::nullopt;
        return Forge(p, request, KindOf(request) == 'a');
    });
    ASSERT_TRUE(LogsHave(std::string("DH vector size incremented to 1, by login server ") + kHostB + ", domain SITE",
                         60000))
        << Logs();

    // One login at a time: each is answered before the next goes.
    size_t answered = 0;
    for (const std::string& user : Users()) {
        gui.Send(kGuiCommands, GuiLoginRequest(qz_core_ns::QZ_LOGIN_REQUEST, user.c_str(), "no-such-password",
                                               Address("10.0.0.33")));
        ++answered;
        EXPECT_TRUE(WaitUntil(
            [&] {
                return gui.Heard(kToGui, qz_core_ns::QZ_LOGIN_REJECT).size() +
                           gui.Heard(kToGui, qz_core_ns::QZ_LOGIN_ACCEPT).size() >=
                       answered;
            },
            30000))
            << user << "\n"
            << Logs();
    }
    WaitUntil([] { return false; }, kQuietMs);

    // "a" and "b" users: refused, each with the login server's own refusal; "c" users accepted
    // with the login server's exchange logins.
    const std::vector<HeardRecord> rejects = gui.Heard(kToGui, qz_core_ns::QZ_LOGIN_REJECT);
    const std::vector<HeardRecord> accepts = gui.Heard(kToGui, qz_core_ns::QZ_LOGIN_ACCEPT);
    EXPECT_EQ(rejects.size(), 2u * kLoginsPerKind);
    for (const HeardRecord& r : rejects) {
        EXPECT_EQ(r.Attachment(qz_core_ns::kTooManyFailuresKey), kRefusalText);
        EXPECT_EQ(r.Attachment(qz_core_ns::kInactiveTooLongKey), "");
    }
    EXPECT_EQ(accepts.size(), static_cast<size_t>(kLoginsPerKind));
    for (const HeardRecord& r : accepts) EXPECT_EQ(r.Attachment(qz_core_ns::kLoginAcceptedTextKey), "");
    const std::vector<HeardRecord> exchangeLogins = gui.Heard(kToGui, qz_core_ns::QZ_EXCHANGE_LOGIN);
    EXPECT_EQ(exchangeLogins.size(), static_cast<size_t>(kLoginsPerKind));
    for (const HeardRecord& r : exchangeLogins) {
        const qz_core_ns::Reply reply = r.As<qz_core_ns::Reply>();
        const auto* login = dynamic_cast<const qz_core_ns::LoginReq*>(reply.Payload());
        ASSERT_NE(login, nullptr);
        EXPECT_EQ(std::string(login->Fields().traderId), "REAL");
        EXPECT_EQ(std::string(login->Fields().passwd), "real-pw");
    }
    const std::string logs = Logs();
    EXPECT_NE(logs.find(std::string("from ") + kHostA +
                        " dropped: it would decide the login, but no login server its requests went to runs on that "
                        "host"),
              std::string::npos)
        << logs;
    EXPECT_NE(logs.find(std::string("from ") + kHostB +
                        " dropped: its enciphered items were not made with the key of the login server the request "
                        "went to"),
              std::string::npos)
        << logs;
    EXPECT_EQ(logs.find("no-such-password"), std::string::npos);
}

TEST(ForgedLoginAnswersTwoHosts, OnlyTheLoginServerAskedDecidesAndEveryLoginIsAnswered) {
    qz_platform_testing::TestEnvironment env;
    const qzm_testing::TwoHostsResult hosts =
        qzm_testing::RunTwoHosts(env.Dir(), kNet, "ForgedLoginAnswersHost.Role", "FL_ROLE", "FL_DIR", 240000);
    if (hosts.skipped) GTEST_SKIP() << hosts.output;
    ASSERT_TRUE(hosts.ended) << "the hosts did not end in time\n" << hosts.output;
    EXPECT_TRUE(hosts.passed) << hosts.output;
}

}  // namespace
