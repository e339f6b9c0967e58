// The universal login end to end through the stand-in daemon: the server's user manager on an
// event loop of its own in this process (with its clock and the retry timer's period given),
// login servers, the administration GUI and the clients as peers with sessions of their own.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "config/SiteHosts.h"
#include "config/tests/ConfigTestSupport.h"
#include "core/BlindCarrier.h"
#include "core/LoginReq.h"
#include "core/TransactionCodes.h"
#include "messaging/api/DOVmCallback.h"
#include "messaging/api/DOVmSender.h"
#include "messaging/client/DOVmFiniHelper.h"
#include "messaging/client/QZMInit.h"
#include "coreutils/osabstraction/ProcessIdentity.h"
#include "messaging/testing/DaemonProcess.h"
#include "messaging/testing/HostStampedSender.h"
#include "users/UMListeners.h"
#include "users/UserManager.h"
#include "users/UserRecords.h"
#include "users/tests/LoginPeers.h"

using namespace qz_core_ns;
using users_test::HeardRecord;
using users_test::LoginServerPeer;
using users_test::RecordingPeer;

namespace {

constexpr uint32_t kStart = 1700000000;

std::string OwnHost() { return qz_coreutils_ns::AddressText(ThisHostAddress()); }
constexpr int kQuietMs = 700;  // how long a peer waits to be sure nothing more comes

// Runs functions on the event loop of the manager's session: each is announced by a header on
// a subject of this process whose requestId is the function's number.
class LoopCommands : public qz_stream_ns::NonSelfDeletingDOVmCallback {
public:
    LoopCommands(qz_stream_ns::DOVmSession& session)
        : m_subject("UMTEST." + std::to_string(::getpid()) + ".Run"), m_session(session) {
        session.CreateListener(m_subject.c_str(), this);
    }
    void HandleData(qz_stream_ns::DOVmSession&, const qz_stream_ns::DOVmSubject&, qz_stream_ns::DOVmSender*,
                    qz_stream_ns::Streamable* object, const qz_stream_ns::DOVmListenerHandle&) override {
        auto* header = dynamic_cast<qz_core_ns::Header*>(object);
        if (header == nullptr) return;
        std::function<void()> f;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            auto it = m_pending.find(header->requestId());
            if (it == m_pending.end()) return;
            f = std::move(it->second);
            m_pending.erase(it);
        }
        f();
        std::lock_guard<std::mutex> guard(m_lock);
        m_done.push_back(header->requestId());
    }
    // Runs f on the loop and waits until it has run.
    bool Run(std::function<void()> f) {
        int32_t id = 0;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            id = ++m_next;
            m_pending[id] = std::move(f);
        }
        return qz_platform_testing::WaitUntil(
            [&] {
                qz_core_ns::Header h;
                h.requestId() = id;
                m_session.CreateSender(m_subject.c_str(), 0).Send(h);
                return qz_platform_testing::WaitUntil(
                    [&] {
                        std::lock_guard<std::mutex> guard(m_lock);
                        return std::find(m_done.begin(), m_done.end(), id) != m_done.end();
                    },
                    200);
            },
            5000);
    }

private:
    std::string m_subject;
    qz_stream_ns::DOVmSession& m_session;
    std::mutex m_lock;
    int32_t m_next = 0;
    std::map<int32_t, std::function<void()>> m_pending;
    std::vector<int32_t> m_done;
};

class UniversalLogin : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("QZM_DAEMON_SVC_NAME", "no_such_daemon", 1);
        m_daemon = std::make_unique<qzmd_testing::Daemon>(m_env, qzmd_testing::FreePort());
        ASSERT_TRUE(m_daemon->Up());
        qz_core_ns::RegisterCoreRecordClasses();
        QZMInitSettings settings;
        settings.usRequestPort = m_daemon->Port();
        ASSERT_TRUE(m_facade.Init(&settings));
        m_facadeUp = true;
        config_test::Log().Clear();
    }
    void TearDown() override {
        if (m_manager != nullptr) m_commands->Run([&] { m_manager->Stop(); });
        if (m_session) m_session->Stop();
        if (m_loop.joinable()) m_loop.join();
        if (m_commands) m_commands->Close();
        m_commands.reset();
        m_servers.clear();
        m_gui.reset();
        m_clients.reset();
        m_session.reset();
        if (m_facadeUp) m_facade.Release();
    }

    // The manager with n login servers (their parameters stored in the order of the servers).
    void StartManager(size_t servers, UniversalLoginSettings settings = {}) {
        settings.clock = [this] { return m_now.load(); };
        if (settings.retryPeriodMs == 2000) settings.retryPeriodMs = 300;
        settings.millisecondsPerSecond = 25;
        m_session = std::make_unique<qz_stream_ns::DOVmSession>("umtest", "0", "", 0);
        m_manager = new CUserManagerPlv(settings);
        ASSERT_EQ(GetUserManager(m_manager), m_manager);
        m_manager->Start(m_session.get(), 0, 0, m_session.get());
        m_commands = std::make_unique<LoopCommands>(*m_session);
        m_loop = std::thread([this] { m_session->ProcessEvents(); });
        m_gui = std::make_unique<RecordingPeer>(m_daemon->Port(), std::vector<std::string>{kToGuiSubject});
        m_clients = std::make_unique<RecordingPeer>(m_daemon->Port(), std::vector<std::string>{kToClientsSubject});
        ASSERT_TRUE(m_gui->Up() && m_clients->Up());
        for (size_t i = 0; i < servers; ++i) {
            // On this host, as the daemon tells where their answers come from.
            const std::string address = OwnHost();
            m_servers.push_back(
                std::make_unique<LoginServerPeer>(m_daemon->Port(), "DOMAIN" + std::to_string(i + 1), address.c_str()));
            ASSERT_TRUE(m_servers.back()->Up());
            m_manager->StoreDHParams(m_servers.back()->keys.Params());
        }
        ASSERT_TRUE(m_commands->Run([] {}));
    }

    void Login(const std::string& user, const std::string& password, const char* newPassword = nullptr) {
        ASSERT_TRUE(m_commands->Run(
            [&] { m_manager->RequestLogin(user.c_str(), password.c_str(), newPassword, 0, "GuiVRMF=1"); }));
    }
    void Answer(LoginServerPeer::Policy policy) {
        for (auto& s : m_servers) s->SetPolicy(policy);
    }
    // A login of the one user and a password change of the other, each answered to the GUI as
    // failed with the not-recognized text (the first answers of these codes).
    void ExpectLoginAndChangeAnsweredAsFailed(const char* loginUser, const char* changeUser) {
        Login(loginUser, "pw");
        const std::vector<HeardRecord> rejected = WaitGui(QZ_LOGIN_REJECT);
        ASSERT_EQ(rejected.size(), 1u);
        EXPECT_EQ(rejected[0].Attachment(kNotRecognizedKey), kNotRecognizedText);
        Login(changeUser, "pw", "new-pw");
        const std::vector<HeardRecord> changeFailed = WaitGui(QZ_LOGIN_PASSWORD_CHANGE_FAILED);
        ASSERT_EQ(changeFailed.size(), 1u);
        EXPECT_EQ(changeFailed[0].Attachment(kPasswordChangeFailedKey), kNotRecognizedText);
    }
    std::vector<HeardRecord> Gui(int32_t code) { return m_gui->Heard(kToGuiSubject, code); }
    std::vector<HeardRecord> WaitGui(int32_t code, size_t count = 1) { return m_gui->Wait(kToGuiSubject, code, count); }
    std::vector<HeardRecord> ClientRecords() { return m_clients->Heard(kToClientsSubject); }
    std::string Logs() {
        m_logs += config_test::Log().Take();
        return m_logs;
    }
    bool LogsHave(const std::string& text, int count = 1, int timeoutMs = 5000) {
        return qz_platform_testing::WaitUntil([&] { return config_test::CountOf(Logs(), text) >= count; }, timeoutMs);
    }
    static void Quiet() { std::this_thread::sleep_for(std::chrono::milliseconds(kQuietMs)); }

    qz_platform_testing::TestEnvironment m_env;
    std::unique_ptr<qzmd_testing::Daemon> m_daemon;
    qz_stream_ns::detail::DOVmFiniHelper m_facade;
    bool m_facadeUp = false;
    std::unique_ptr<qz_stream_ns::DOVmSession> m_session;
    CUserManagerPlv* m_manager = nullptr;
    std::unique_ptr<LoopCommands> m_commands;
    std::thread m_loop;
    std::unique_ptr<RecordingPeer> m_gui;
    std::unique_ptr<RecordingPeer> m_clients;
    std::vector<std::unique_ptr<LoginServerPeer>> m_servers;
    std::atomic<uint32_t> m_now{kStart};
    std::string m_logs;
};

// The server whose key the request's password is enciphered with.
int KeyedFor(const std::vector<std::unique_ptr<LoginServerPeer>>& servers, const CCoreUser& request) {
    if (request.m_encryptedData.size() != 1) return -1;
    int found = -1;
    for (size_t i = 0; i < servers.size(); ++i) {
        if (!servers[i]->keys.IsFor(request.m_encryptedData[0])) continue;
        if (found != -1) return -2;
        found = static_cast<int>(i);
    }
    return found;
}

}  // namespace

TEST_F(UniversalLogin, AnAcceptedLoginGoesToTheGuiPerExchangeAndToTheClientsWithoutPasswords) {
    StartManager(1);
    Answer([](LoginServerPeer& s, const CCoreUser& request) {
        std::optional<CCoreUser> answer = s.Accept(request);
        if (!answer) return answer;
        s.AddLogin(*answer, 5, "TRADER5", "exch-pw-5", true);
        s.AddLogin(*answer, 12, "TRADER12-IS-TOO-LONG", "exch-pw-12", false);
        answer->SetAttachment(kLoginAcceptedTextKey, "welcome");
        answer->SetAttachment(kLoginAcceptedTextKey2, "second choice");
        answer->SetAttachment(kLoginNoticeKey, "notice");
        return answer;
    });
    Login("bob", "bob-secret");
    const auto accepts = WaitGui(QZ_LOGIN_ACCEPT);
    ASSERT_EQ(accepts.size(), 1u);
    EXPECT_EQ(accepts[0].exchange, 79);
    EXPECT_EQ(accepts[0].Attachment(kLoginAcceptedTextKey), "welcome");
    EXPECT_EQ(accepts[0].Attachment(kLoginAcceptedTextKey2), "");
    EXPECT_EQ(accepts[0].Attachment(kLoginNoticeKey), "notice");

    // The request: the inbox as reply address, the password enciphered, the attachments' fields.
    const auto requests = m_servers[0]->Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].replySubject.rfind("_INBOX.", 0), 0u) << requests[0].replySubject;
    const CCoreUser request = requests[0].As<CCoreUser>();
    EXPECT_EQ(request.m_sName, "bob");
    EXPECT_TRUE(request.m_sPassword.empty());
    EXPECT_EQ(request.Fields().requestTime, kStart);
    EXPECT_EQ(request.m_sVersions, "GuiVRMF=1");
    EXPECT_EQ(KeyedFor(m_servers, request), 0);

    // One QZ_EXCHANGE_LOGIN per exchange login, in key order, before the accept.
    const auto logins = Gui(QZ_EXCHANGE_LOGIN);
    ASSERT_EQ(logins.size(), 2u);
    const auto all = m_gui->Heard(kToGuiSubject);
    EXPECT_EQ(all.back().trnCode, QZ_LOGIN_ACCEPT);
    const Reply first = logins[0].As<Reply>();
    const auto* five = dynamic_cast<const LoginReq*>(first.Payload());
    ASSERT_NE(five, nullptr);
    EXPECT_EQ(logins[0].exchange, 5);
    EXPECT_EQ(std::string(five->Fields().traderId), "TRADER5");
    EXPECT_EQ(std::string(five->Fields().passwd), "exch-pw-5");
    EXPECT_EQ(std::string(five->Fields().memberId), "MEM");
    EXPECT_EQ(std::string(five->Fields().clearingFirm), "CLR");
    EXPECT_EQ(five->Fields().srvAddress, 0x0500000Au);
    EXPECT_EQ(five->Fields().timeStamp, 1);
    const Reply second = logins[1].As<Reply>();
    const auto* twelve = dynamic_cast<const LoginReq*>(second.Payload());
    ASSERT_NE(twelve, nullptr);
    EXPECT_EQ(logins[1].exchange, 12);
    EXPECT_EQ(std::string(twelve->Fields().traderId, sizeof twelve->Fields().traderId), "TRADER12-IS-");  // cut to 12
    EXPECT_EQ(twelve->Fields().timeStamp, 0);

    // The clients get the user record, every password emptied.
    ASSERT_TRUE(qz_platform_testing::WaitUntil([&] { return !ClientRecords().empty(); }, 4000));
    const CCoreUser toClients = ClientRecords()[0].As<CCoreUser>();
    EXPECT_EQ(toClients.m_sName, "bob");
    EXPECT_TRUE(toClients.m_sPassword.empty());
    ASSERT_EQ(toClients.m_mapLogins.size(), 2u);
    for (const auto& [id, l] : toClients.m_mapLogins) EXPECT_TRUE(l.m_sPassword.empty()) << id;
    EXPECT_TRUE(LogsHave("INFO | 10001299 | Universal login for user bob successful"));
    EXPECT_TRUE(LogsHave("INFO | 10001289 | Retry timer deleted for user bob after processing 1 responses from 1 login servers"));
    for (const char* secret : {"bob-secret", "exch-pw"}) EXPECT_EQ(Logs().find(secret), std::string::npos) << secret;
}

TEST_F(UniversalLogin, UpdatesOfAUserWhoLoggedInReachTheClientsWithoutPasswords) {
    StartManager(1);
    Answer([](LoginServerPeer& s, const CCoreUser& request) { return s.Accept(request); });
    Login("bob", "bob-secret");
    ASSERT_EQ(WaitGui(QZ_LOGIN_ACCEPT).size(), 1u);
    m_now += 61;  // a new window of attempts
    Login("bob", "bob-secret");
    ASSERT_EQ(WaitGui(QZ_LOGIN_ACCEPT, 2).size(), 2u);
    // Two logins of the same user: one subscription.
    std::vector<std::string> subjects;
    ASSERT_TRUE(m_commands->Run([&] { subjects = ProcessUserManagerListeners().broadcaster->Subjects(); }));
    EXPECT_EQ(subjects, std::vector<std::string>{"DODOD.User.bob"});
    EXPECT_EQ(config_test::CountOf(Logs(), "INFO | 10001291 | Start listening for updates for user bob"), 1);

    // Each login's record goes to the clients before its accept goes to the GUI, but the two
    // peers hear them on links of their own: the second login's record may still be on its way.
    const size_t before = m_clients->Wait(kToClientsSubject, 0, 2).size();
    ASSERT_EQ(before, 2u);
    RecordingPeer setup(m_daemon->Port(), {});
    CCoreUser update;
    update.m_sName = "bob";
    update.m_sPassword = "leaked";
    update.m_mapLogins[5].m_sPassword = "leaked too";
    update.m_encryptedData = {"cipher"};
    update.SetAttachment(kLoginNoticeKey, "kept");
    update.SetAttachment(kNewPasswordKey, "leaked new");
    setup.Send("DODOD.User.bob", update);
    ASSERT_TRUE(qz_platform_testing::WaitUntil([&] { return ClientRecords().size() > before; }, 4000));
    const CCoreUser passed = ClientRecords().back().As<CCoreUser>();
    EXPECT_TRUE(passed.m_sPassword.empty());
    EXPECT_TRUE(passed.m_mapLogins.at(5).m_sPassword.empty());
    EXPECT_EQ(passed.m_encryptedData, update.m_encryptedData);
    std::string notice;
    EXPECT_TRUE(passed.GetAttachment(kLoginNoticeKey, notice));
    std::string newPassword = "not emptied";
    EXPECT_TRUE(passed.GetAttachment(kNewPasswordKey, newPassword));
    EXPECT_TRUE(newPassword.empty());
    EXPECT_TRUE(LogsHave("INFO | 10001292 | Broadcasting update for user bob to all clients"));
    // Records of other classes and nameless users are not passed on.
    CCoreUser nameless;
    setup.Send("DODOD.User.bob", nameless);
    Quiet();
    EXPECT_EQ(ClientRecords().size(), before + 1);
}

TEST_F(UniversalLogin, EachAnswerDecidesAsItsRulesSay) {
    struct Case {
        const char* user;
        const char* newPassword;
        bool loginOk;
        int16_t key;
        int32_t guiCode;
        int16_t guiKey;
        bool toClients;
        const char* log;
    };
    const Case cases[] = {
        {"u158", "new-pw", true, kPasswordChangedKey, QZ_LOGIN_PASSWORD_CHANGE_OK, 0, false,
         "INFO | 10001301 | Change password request for user u158 successful"},
        {"u159", "new-pw", false, kPasswordChangeFailedKey, QZ_LOGIN_PASSWORD_CHANGE_FAILED, 159, false,
         "INFO | 10001302 | Change password request for user u159 failed"},
        {"u161", nullptr, false, kPasswordExpiredKey, QZ_LOGIN_REJECT, 161, false,
         "INFO | 10001303 | Universal login for user u161 failed, password expired"},
        {"u166", nullptr, false, kInactiveTooLongKey, QZ_LOGIN_REJECT, 166, true,
         "INFO | 10001300 | Universal login for user u166 failed, exceeded inactive period"},
        {"u167", nullptr, false, kTooManyFailuresKey, QZ_LOGIN_REJECT, 167, true,
         "INFO | 10001300 | Universal login for user u167 failed, too many successive failed attempts"},
    };
    StartManager(1);
    Answer([&](LoginServerPeer& s, const CCoreUser& request) -> std::optional<CCoreUser> {
        for (const Case& c : cases) {
            if (request.m_sName != c.user) continue;
            std::optional<CCoreUser> answer = s.Accept(request, c.loginOk);
            if (answer) answer->SetAttachment(c.key, std::string("text of ") + c.user);
            return answer;
        }
        return std::nullopt;
    });
    size_t clientRecords = 0;
    for (const Case& c : cases) {
        const size_t before = m_gui->Heard(kToGuiSubject).size();
        Login(c.user, "pw", c.newPassword);
        ASSERT_TRUE(qz_platform_testing::WaitUntil([&] { return m_gui->Heard(kToGuiSubject).size() > before; }, 4000))
            << c.user;
        const HeardRecord answer = m_gui->Heard(kToGuiSubject).back();
        EXPECT_EQ(answer.trnCode, c.guiCode) << c.user;
        EXPECT_EQ(answer.exchange, 79) << c.user;
        if (c.guiKey != 0) {
            EXPECT_EQ(answer.Attachment(c.guiKey), std::string("text of ") + c.user) << c.user;
        }
        EXPECT_TRUE(LogsHave(c.log)) << c.user;
        if (c.toClients) ++clientRecords;
    }
    Quiet();
    EXPECT_EQ(ClientRecords().size(), clientRecords);
    for (const HeardRecord& r : ClientRecords()) EXPECT_TRUE(r.As<CCoreUser>().m_sPassword.empty());
    // A password change's request carries attachment 157 and both passwords enciphered.
    for (const HeardRecord& r : m_servers[0]->Requests()) {
        const CCoreUser request = r.As<CCoreUser>();
        std::string newPassword = "x";
        const bool change = request.GetAttachment(kNewPasswordKey, newPassword);
        EXPECT_EQ(change, request.m_sName == "u158" || request.m_sName == "u159") << request.m_sName;
        EXPECT_EQ(request.m_encryptedData.size(), change ? 2u : 1u) << request.m_sName;
        if (change) {
            EXPECT_TRUE(newPassword.empty());
        }
    }
    EXPECT_TRUE(LogsHave("INFO | 10001288 | Change password request for user u158 started"));
    EXPECT_TRUE(LogsHave("INFO | 10001287 | Universal login request for user u161 started"));
}

TEST_F(UniversalLogin, OneServerOpenAnswerEndsTheLoginAsNotRecognized) {
    StartManager(1);
    // Accepted under the login server's key, but not deciphered: open.
    Answer([](LoginServerPeer& s, const CCoreUser& request) {
        std::optional<CCoreUser> answer = s.Accept(request);
        if (answer) answer->m_encryptedData[0] = users_test::LoginServerKeys::Spoiled(answer->m_encryptedData[0]);
        return answer;
    });
    Login("bob", "pw");
    const auto rejects = WaitGui(QZ_LOGIN_REJECT);
    ASSERT_EQ(rejects.size(), 1u);
    EXPECT_EQ(rejects[0].Attachment(kNotRecognizedKey), "Username / Password not recognized,\nplease try again.");
    ASSERT_TRUE(qz_platform_testing::WaitUntil([&] { return ClientRecords().size() == 1; }, 4000));
    Quiet();
    EXPECT_TRUE(Gui(QZ_LOGIN_ACCEPT).empty());
    EXPECT_LE(m_servers[0]->Requests().size(), 2u);
}

TEST_F(UniversalLogin, ThreeServersOnlyOpenAnswersWalkTheKeysAndTheNinthFails) {
    StartManager(3);
    Answer([](LoginServerPeer& s, const CCoreUser& request) { return std::optional<CCoreUser>(s.Open(request)); });
    Login("bob", "pw");
    const auto rejects = WaitGui(QZ_LOGIN_REJECT);
    ASSERT_EQ(rejects.size(), 1u);
    EXPECT_FALSE(rejects[0].Attachment(kNotRecognizedKey).empty());
    Quiet();
    // Three requests, each heard by every server, enciphered for servers 1, 2, 3 in turn.
    for (auto& s : m_servers) {
        const auto requests = s->Requests();
        ASSERT_EQ(requests.size(), 3u);
        for (size_t i = 0; i < requests.size(); ++i) EXPECT_EQ(KeyedFor(m_servers, requests[i].As<CCoreUser>()), int(i));
    }
    EXPECT_EQ(Gui(QZ_LOGIN_REJECT).size(), 1u);
    EXPECT_TRUE(LogsHave("processing 9 responses from 3 login servers"));
    // The round-robin position is shared by the logins: past the last server it starts over.
    m_servers[0]->SetPolicy(nullptr);
    m_servers[1]->SetPolicy(nullptr);
    m_servers[2]->SetPolicy(nullptr);
    Login("carol", "pw");
    ASSERT_TRUE(qz_platform_testing::WaitUntil([&] { return m_servers[0]->Requests().size() == 4; }, 4000));
    EXPECT_EQ(KeyedFor(m_servers, m_servers[0]->Requests().back().As<CCoreUser>()), 0);
}

TEST_F(UniversalLogin, WithoutAnswersRequestsStopAtThreePerServerAndALateAnswerStillDecides) {
    StartManager(1);
    Login("bob", "pw");
    ASSERT_TRUE(LogsHave("INFO | 10001311 | Either limit of 3 requests, or total time, has been exceeded, waiting 20 more "
                         "seconds for any slow responses"));
    Quiet();
    EXPECT_EQ(m_servers[0]->Requests().size(), 3u);
    EXPECT_TRUE(LogsHave("INFO | 10001310 | Received 0 responses from 1 login servers for user bob. Retrying", 2));
    EXPECT_TRUE(m_gui->Heard(kToGuiSubject).empty());
    // The login server answers the last request now: that still decides.
    auto& server = *m_servers[0];
    const CCoreUser last = server.Requests().back().As<CCoreUser>();
    std::optional<CCoreUser> answer = server.Accept(last);
    ASSERT_TRUE(answer);
    RecordingPeer late(m_daemon->Port(), {});
    late.Send(server.Requests().back().replySubject, *answer);
    EXPECT_EQ(WaitGui(QZ_LOGIN_ACCEPT).size(), 1u);
}

// A login (and a password change) that no login server decides within 20 s ends, and the GUI
// is told that it failed instead of being left without an answer.
TEST_F(UniversalLogin, AfterTwentySecondsTheLoginEndsAndTheGuiIsToldItFailed) {
    UniversalLoginSettings settings;
    settings.retryPeriodMs = 1500;
    StartManager(3, settings);
    Login("bob", "pw");
    ASSERT_TRUE(qz_platform_testing::WaitUntil([&] { return m_servers[0]->Requests().size() == 1; }, 4000));
    // 18 s after the start no further request goes out; the wait runs until 20 s.
    m_now += 18;
    ASSERT_TRUE(LogsHave("waiting 2 more seconds for any slow responses"));
    Quiet();
    EXPECT_EQ(m_servers[0]->Requests().size(), 1u);
    EXPECT_TRUE(m_gui->Heard(kToGuiSubject).empty());
    m_now += 2;
    EXPECT_TRUE(LogsHave("INFO | 10001289 | Retry timer deleted for user bob after processing 0 responses from 3 login servers"));
    const std::vector<HeardRecord> rejected = WaitGui(QZ_LOGIN_REJECT);
    ASSERT_EQ(rejected.size(), 1u);
    EXPECT_EQ(rejected[0].Attachment(kNotRecognizedKey), kNoAnswerText);
    EXPECT_TRUE(LogsHave("Universal login for user bob failed: no login server answered decisively in time"));
    bool inProgress = true;
    ASSERT_TRUE(m_commands->Run([&] { inProgress = m_manager->HasLoginInProgress(); }));
    EXPECT_FALSE(inProgress);
    Quiet();
    EXPECT_EQ(m_gui->Heard(kToGuiSubject).size(), 1u);
    EXPECT_EQ(m_servers[0]->Requests().size(), 1u);

    Login("carol", "pw", "new-pw");
    ASSERT_TRUE(qz_platform_testing::WaitUntil([&] { return m_servers[0]->Requests().size() == 2; }, 4000));
    m_now += 18;
    ASSERT_TRUE(LogsHave("waiting 2 more seconds for any slow responses", 2));
    m_now += 2;
    const std::vector<HeardRecord> changeFailed = WaitGui(QZ_LOGIN_PASSWORD_CHANGE_FAILED);
    ASSERT_EQ(changeFailed.size(), 1u);
    EXPECT_EQ(changeFailed[0].Attachment(kPasswordChangeFailedKey), kNoAnswerText);
    EXPECT_TRUE(LogsHave("Change password request for user carol failed: no login server answered decisively in time"));
}

TEST_F(UniversalLogin, TwoUsersAtOnceEachAnswerDecidesOnlyItsOwnLogin) {
    UniversalLoginSettings settings;
    settings.retryPeriodMs = 1000;
    StartManager(1, settings);
    std::atomic<bool> bobAnswered{false};
    m_servers[0]->SetPolicy([&](LoginServerPeer& s, const CCoreUser& request) -> std::optional<CCoreUser> {
        if (request.m_sName == "bob") {
            CCoreUser refused = s.Open(request);
            refused.SetAttachment(kInactiveTooLongKey, "inactive");
            bobAnswered = true;
            return refused;
        }
        // Alice's requests are answered once bob's login is decided.
        if (!bobAnswered) return std::nullopt;
        return s.Accept(request);
    });
    Login("alice", "alice-pw");
    ASSERT_TRUE(qz_platform_testing::WaitUntil([&] { return m_servers[0]->Requests().size() == 1; }, 4000));
    Login("bob", "bob-pw");
    const auto rejects = WaitGui(QZ_LOGIN_REJECT);
    ASSERT_EQ(rejects.size(), 1u);
    EXPECT_EQ(rejects[0].Attachment(kInactiveTooLongKey), "inactive");
    // Alice's login goes on and her own answer decides it.
    ASSERT_EQ(WaitGui(QZ_LOGIN_ACCEPT).size(), 1u);
    EXPECT_TRUE(LogsHave("INFO | 10001299 | Universal login for user alice successful"));
    EXPECT_TRUE(LogsHave("INFO | 10001300 | Universal login for user bob failed, exceeded inactive period"));
    const auto all = m_gui->Heard(kToGuiSubject);
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].trnCode, QZ_LOGIN_REJECT);
    EXPECT_EQ(all[1].trnCode, QZ_LOGIN_ACCEPT);
    ASSERT_TRUE(qz_platform_testing::WaitUntil([&] { return ClientRecords().size() == 2; }, 4000));
    EXPECT_EQ(ClientRecords()[0].As<CCoreUser>().m_sName, "bob");
    EXPECT_EQ(ClientRecords()[1].As<CCoreUser>().m_sName, "alice");
    // An answer with a user's name but another request time decides nothing.
    m_servers[0]->SetPolicy(nullptr);
    Login("carol", "carol-pw");
    ASSERT_TRUE(qz_platform_testing::WaitUntil([&] { return m_servers[0]->Requests().back().As<CCoreUser>().m_sName == "carol"; }, 4000));
    const HeardRecord carol = m_servers[0]->Requests().back();
    CCoreUser wrongTime = m_servers[0]->Open(carol.As<CCoreUser>());
    wrongTime.Fields().requestTime += 1;
    wrongTime.SetAttachment(kTooManyFailuresKey, "stray");
    RecordingPeer stray(m_daemon->Port(), {});
    stray.Send(carol.replySubject, wrongTime);
    EXPECT_TRUE(LogsHave("Response for user carol answers no login in progress, dropped"));
    Quiet();
    EXPECT_EQ(Gui(QZ_LOGIN_REJECT).size(), 1u);
}

TEST_F(UniversalLogin, AttemptsAndLoginsInProgressAreBounded) {
    UniversalLoginSettings settings;
    settings.maxLogins = 2;
    StartManager(1, settings);
    // Five attempts of a name in the minute; the sixth is refused, and logged once.
    for (int i = 0; i < 5; ++i) Login("bob", "pw");
    EXPECT_TRUE(Gui(QZ_LOGIN_REJECT).empty());
    Login("bob", "pw");
    Login("bob", "pw");
    const auto refused = WaitGui(QZ_LOGIN_REJECT, 2);
    ASSERT_EQ(refused.size(), 2u);
    EXPECT_EQ(refused[0].Attachment(kNotRecognizedKey), "Too many login attempts,\nplease wait a minute and try again.");
    EXPECT_EQ(config_test::CountOf(Logs(), "Universal login for user bob refused: more than 5 attempts within 60 s"), 1);
    // A later attempt of the same user replaced the one in progress: bob has one login.
    EXPECT_TRUE(LogsHave("Universal login for user bob replaces the one still in progress", 4));
    // A third user while two logins run is refused.
    Login("carol", "pw");
    Login("dave", "pw");
    const auto full = WaitGui(QZ_LOGIN_REJECT, 3);
    ASSERT_EQ(full.size(), 3u);
    EXPECT_EQ(full[2].Attachment(kNotRecognizedKey), "Too many logins in progress,\nplease try again.");
    // A minute later bob may try again.
    m_now += 60;
    m_servers[0]->SetPolicy([](LoginServerPeer& s, const CCoreUser& request) { return s.Accept(request); });
    Login("bob", "pw");
    EXPECT_EQ(WaitGui(QZ_LOGIN_ACCEPT).size(), 1u);
}

TEST_F(UniversalLogin, WithoutParametersNothingIsSentAndAnOpenAnswerDividesByNothing) {
    UniversalLoginSettings settings;
    settings.retryPeriodMs = 1000;
    StartManager(1, settings);
    Login("bob", "pw");
    ASSERT_TRUE(qz_platform_testing::WaitUntil([&] { return m_servers[0]->Requests().size() == 1; }, 4000));
    // The login server goes away: its parameters with it.
    ASSERT_TRUE(m_commands->Run([&] {
        StatusPKT gone;
        gone.BlockData().srvAddr = m_servers[0]->keys.Address();
        m_manager->ReleaseLoginServer(gone);
    }));
    EXPECT_TRUE(LogsHave("INFO | 10001308 | ReleaseLoginServer: Deleting domain: DOMAIN1  for LoginServer: " + OwnHost() + ", DH "
                         "vector size decremented to 0"));
    // Its late open answer counts against no number of servers; the next tick sends nothing
    // (3 times 0 requests) and waits for the rest of the 20 s.
    RecordingPeer stray(m_daemon->Port(), {});
    stray.Send(m_servers[0]->Requests()[0].replySubject, m_servers[0]->Open(m_servers[0]->Requests()[0].As<CCoreUser>()));
    EXPECT_TRUE(LogsHave("INFO | 10001293 | Received login server response for user bob, LoginOK 0"));
    EXPECT_TRUE(LogsHave("waiting 20 more seconds for any slow responses"));
    // A new login finds no parameters: aborted, and the GUI told once that it failed, as for a
    // user no login server recognises; a password change likewise.
    ExpectLoginAndChangeAnsweredAsFailed("carol", "dave");
    EXPECT_TRUE(LogsHave("ERROR | 10001297 | Request to login server for user carol aborted due to DH parameter availability"));
    Quiet();
    EXPECT_EQ(m_gui->Heard(kToGuiSubject).size(), 2u);
    EXPECT_EQ(config_test::CountOf(Logs(), "aborted due to DH parameter availability"), 2);
    EXPECT_EQ(m_servers[0]->Requests().size(), 1u);
}

// Parameters that reached the manager although no password can be enciphered with them (a group
// text that is no group): each request goes with the next login server's key that can encipher
// it; with none that can, the login and the password change are answered as failed.
TEST_F(UniversalLogin, ParametersThatCannotEncipherAreSkippedAndWithoutUsableOnesTheGuiIsAnswered) {
    StartManager(1);
    Answer([](LoginServerPeer& s, const CCoreUser& request) { return s.Accept(request); });
    DHParam broken = m_servers[0]->keys.Params();
    broken.domainName = "BROKEN";
    std::memcpy(broken.BlockData().szPGParams, "NOT A GROUP", 11);
    broken.BlockData().iPGParamsLen = 11;
    ASSERT_TRUE(m_commands->Run([&] { m_manager->StoreDHParams(broken); }));
    for (const char* user : {"bob", "carol"}) {
        Login(user, "pw");
        EXPECT_TRUE(LogsHave(std::string("Sent request to login server for user ") + user + ", using DH for login server "
                             + OwnHost() + ", domain DOMAIN1"));
    }
    EXPECT_EQ(WaitGui(QZ_LOGIN_ACCEPT, 2).size(), 2u);
    EXPECT_TRUE(LogsHave("DHencrypt failed for user", 1));

    // Only the broken parameters left: answered at once, nothing sent.
    ASSERT_TRUE(m_commands->Run([&] {
        StatusPKT gone;
        gone.BlockData().srvAddr = m_servers[0]->keys.Address();
        m_manager->ReleaseLoginServer(gone);
        m_manager->StoreDHParams(broken);
    }));
    ASSERT_EQ(m_manager->LoginServerCount(), 1);
    const size_t sent = m_servers[0]->Requests().size();
    ExpectLoginAndChangeAnsweredAsFailed("dave", "erin");
    EXPECT_TRUE(LogsHave("ERROR | 10001295 | Request to login server for user dave aborted due to DH encrypt failure"));
    EXPECT_TRUE(LogsHave("ERROR | 10001295 | Request to login server for user erin aborted due to DH encrypt failure"));
    Quiet();
    EXPECT_EQ(m_servers[0]->Requests().size(), sent);
    EXPECT_FALSE(m_manager->HasLoginInProgress());
}

// Answers that anyone on the bus can send: from a host that runs no login server the request went
// to (the daemon's stamp says so), or from this host under a key other than the login server's.
// None decides or counts; the login waits for its own server's answer, which still decides it.
TEST_F(UniversalLogin, AnswersFromAnotherHostOrUnderAnotherKeyDecideNothing) {
    UniversalLoginSettings settings;
    settings.retryPeriodMs = 20000;  // one request while the forgeries arrive
    StartManager(1, settings);
    Login("bob", "pw");
    ASSERT_TRUE(qz_platform_testing::WaitUntil([&] { return m_servers[0]->Requests().size() == 1; }, 4000));
    const HeardRecord heard = m_servers[0]->Requests()[0];
    const CCoreUser request = heard.As<CCoreUser>();
    const qz_stream_ns::DOVmSubject inbox(heard.replySubject, 0);
    LoginServerPeer peer(m_daemon->Port(), "PEER", "10.0.9.9");
    auto forged = [&](bool loginOk, int16_t key) {
        CCoreUser answer = loginOk ? peer.Forged(request, "pw") : peer.Open(request);
        if (key != 0) answer.SetAttachment(key, "forged");
        return answer;
    };
    const uint32_t elsewhere = inet_addr("10.0.9.9");
    struct Case {
        const char* name;
        bool fromHere;
        bool loginOk;
        int16_t key;
        const char* why;
    };
    const Case cases[] = {
        {"success from another host", false, true, kLoginAcceptedTextKey,
         "it would decide the login, but no login server its requests went to runs on that host"},
        {"refusal from another host", false, false, kTooManyFailuresKey,
         "it would decide the login, but no login server its requests went to runs on that host"},
        {"open answer from another host", false, false, 0, "no login server runs on that host"},
        {"success under another key", true, true, 0,
         "its enciphered items were not made with the key of the login server the request went to"},
    };
    RecordingPeer here(m_daemon->Port(), {});
    for (const Case& c : cases) {
        const CCoreUser answer = forged(c.loginOk, c.key);
        if (c.fromHere) {
            here.Send(heard.replySubject, answer);
        } else {
            qzm_testing::SendFromHost(elsewhere, inbox, answer);
        }
        EXPECT_TRUE(LogsHave(std::string("Response for user bob, LoginOK ") + (c.loginOk ? "1" : "0") + ", from " +
                             (c.fromHere ? OwnHost() : std::string("10.0.9.9")) + " dropped: " + c.why))
            << c.name;
    }
    Quiet();
    EXPECT_TRUE(m_gui->Heard(kToGuiSubject).empty());
    EXPECT_EQ(Logs().find("10001293"), std::string::npos);
    // The login server's own answer decides.
    ASSERT_EQ(m_servers[0]->Requests().size(), 1u);
    std::optional<CCoreUser> real = m_servers[0]->Accept(request);
    ASSERT_TRUE(real);
    here.Send(heard.replySubject, *real);
    ASSERT_EQ(WaitGui(QZ_LOGIN_ACCEPT).size(), 1u);
    EXPECT_TRUE(LogsHave("Retry timer deleted for user bob after processing 1 responses from 1 login servers"));
}
