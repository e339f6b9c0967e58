// A hub against a fake user-setup server of the same process on a second session: discovery,
// key agreement, a login whose password the server deciphers with the agreed key.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "core/DHCipher.h"
#include "usersetup/DataTableHandler.h"
#include "usersetup/hub/CommonProtocols.h"
#include "usersetup/hub/Hub.h"
#include "usersetup/tests/UsersetupTestSupport.h"

using namespace qz_usersetup;
using qz_datatable_ns::DataTable;
using qz_datatable_ns::DataTableDataType;
using qz_datatable_ns::DataTableMsg;
using qz_stream_ns::FastDataHandler;
using usersetup_test::FastSessionTest;
using usersetup_test::LogCapture;
using usersetup_test::WaitUntil;

namespace {

// Answers the public-key and login requests it gets on its inbox.
class FakeServer : public qz_datatable_ns::DataTableCallback {
public:
    explicit FakeServer(qz_stream_ns::FastSessionThreadBase& session) {
        EXPECT_TRUE(m_dh.Create());
        m_publicKey = m_dh.MakePublicKey();
        EXPECT_TRUE(m_handler.Initialize(session, this, FastDataHandler::OnDataType::NonQueueable));
    }
    void Stop() {
        m_handler.Shutdown(this);
        EXPECT_TRUE(WaitForShutdownComplete(10000));
    }
    // Offers itself on the notification subject, as a further server's answer to a broadcast.
    void Announce(const std::string& role, int timeoutMs = 0) {
        DataTableMsg m;
        m.m_messageName = hub_texts::kServerInfoRequest;
        DataTable& t = m.GetOrAddTable("default");
        for (const char* c : {"version", "ip_address", "master_or_slave", "db", "exe_path", "use_qzus_risk"})
            t.DefineColumn(c, DataTableDataType::String);
        t.DefineColumn("multibroker_mode", DataTableDataType::Bool);
        if (timeoutMs != 0) t.DefineColumn("timeout", DataTableDataType::Int);
        t.AddRow();
        if (timeoutMs != 0) t.SetInt("timeout", timeoutMs);
        t.SetString("version", "7.4.1.0");
        t.SetString("ip_address", "10.9.9.9");
        t.SetString("master_or_slave", role);
        t.SetBool("multibroker_mode", false);
        Send(qz_datatable_ns::kNotificationSubject, m, true);
    }
    void OnDataTableMsg(DataTableMsg& request) override {
        if (request.m_messageName == hub_texts::kFetchPublicKey) {
            {
                std::lock_guard<std::mutex> guard(m_lock);
                m_keyRequests.emplace_back(request.m_inboxOfSender, request.m_sendersMessageId);
                if (!m_answerKeys) return;
            }
            SendKey(request.m_inboxOfSender, request.m_sendersMessageId);
        } else if (request.m_messageName.rfind(hub_texts::kLoginRequest, 0) == 0) {
            if (!m_answerLogins) return;
            DataTable* in = request.FindTable("default");
            bool good = false;
            if (in != nullptr && m_dh.SetPeerPublicKey(in->GetString(0, "public_key")))
                good = m_dh.Encrypt(m_password) == in->GetString(0, "user_password");
            {
                std::lock_guard<std::mutex> guard(m_lock);
                m_logins.push_back(request.m_messageName + (good ? " good" : " bad"));
            }
            DataTableMsg reply;
            reply.m_messageName = request.m_messageName;
            reply.m_originalMessageId = request.m_sendersMessageId;
            reply.m_userData = request.m_userData;
            reply.m_resultCode = good ? 1 : 0;
            DataTable& t = reply.GetOrAddTable("default");
            t.DefineColumn("user_id", DataTableDataType::Int);
            t.DefineColumn("user_user_setup_user_type", DataTableDataType::Int);
            t.AddRow();
            t.SetInt("user_id", 42);
            t.SetInt("user_user_setup_user_type", 3);
            Send(request.m_inboxOfSender, reply, false);
        }
    }
    // A public-key reply to the request of that id.
    void SendKey(const std::string& inbox, uint32_t id) {
        DataTableMsg reply;
        reply.m_messageName = hub_texts::kFetchPublicKey;
        reply.m_originalMessageId = id;
        DataTable& t = reply.GetOrAddTable("default");
        t.DefineColumn("public_key", DataTableDataType::String);
        t.AddRow();
        t.SetString("public_key", m_publicKey);
        Send(inbox, reply, false);
    }
    std::vector<std::pair<std::string, uint32_t>> KeyRequests() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_keyRequests;
    }
    std::vector<std::string> Logins() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_logins;
    }
    std::string m_password = "secret";
    bool m_answerKeys = true;
    std::atomic<bool> m_answerLogins{true};

private:
    void Send(const std::string& subject, DataTableMsg& m, bool withDates) {
        if (withDates) {
            DataTable& t = m.m_tables["default"];
            DataTable dated;
            std::string text;
            for (size_t i = 0; i < t.ColumnNames().size(); ++i) text += t.ColumnNames()[i] + "\x03";
            text += "running_since_datetime\x03time_now\x01";
            for (auto type : t.ColumnTypes()) text += std::to_string(static_cast<int>(type)) + "\x03";
            text += "3\x03" "3\x01";
            for (const std::string& cell : t.Rows()[0]) text += cell + "\x03";
            text += "2026-01-01\x03" "2026-01-02\x04";
            dated.ReadText(text.data(), text.size());
            t = dated;
        }
        m_handler.Send(subject, m);
    }
    qz_core_ns::HubDHContext m_dh;
    std::string m_publicKey;
    qz_datatable_ns::DataTableHandler m_handler;
    std::mutex m_lock;
    std::vector<std::string> m_logins;
    std::vector<std::pair<std::string, uint32_t>> m_keyRequests;
};

struct LoginObserver : HubObserver {
    std::mutex lock;
    std::vector<LoginInfo> logins;
    std::atomic<int> up{0};
    void OnLogin(int, const std::string&, std::shared_ptr<const LoginInfo> info) override {
        std::lock_guard<std::mutex> guard(lock);
        logins.push_back(*info);
    }
    void OnServerUp(ServerInfoData&) override { ++up; }
    size_t Count() {
        std::lock_guard<std::mutex> guard(lock);
        return logins.size();
    }
};

using HubEndToEndTest = FastSessionTest;

TEST_F(HubEndToEndTest, DiscoveryKeyAndLogin) {
    qz_stream_ns::FastSessionThreadBase serverSession("", "0");
    ASSERT_TRUE(serverSession.StartSessionThread("FakeServer"));
    FakeServer server(serverSession);
    auto hub = std::make_unique<Hub>();
    HubOwnerCallback owner;
    LoginObserver observer;
    hub->AddObserver(observer, 0);
    ASSERT_TRUE(hub->Initialize("app", "1.0", Session(), &owner, FastDataHandler::OnDataType::NonQueueable, true, "H",
                                40, 20));
    // A login asked for before the server is keyed waits in the queue.
    hub->RequestLogin(hub->GetCookie(), "alice", "secret", "app", "1.0", "", &observer, false, true);
    server.Announce("slave");
    ASSERT_TRUE(WaitUntil([&] { return hub->GetState() == Connected; }, 10000));
    EXPECT_TRUE(hub->GetEncryptor()->HasServerKey());
    EXPECT_EQ(observer.up.load(), 1);
    EXPECT_TRUE(LogCapture::App().WaitFor(10004761, "Hub::OnServerUp: ServerInfo(10.9.9.9|7.4.1.0|slave|"));
    ASSERT_TRUE(WaitUntil([&] { return observer.Count() == 1; }, 10000));
    hub->RequestLogin(hub->GetCookie(), "alice", "secret", "app", "1.0", "", &observer, false, false);
    ASSERT_TRUE(WaitUntil([&] { return observer.Count() == 2; }, 10000));
    EXPECT_EQ(server.Logins(), (std::vector<std::string>{"login_request2 good", "login_request2_sim good"}));
    {
        std::lock_guard<std::mutex> guard(observer.lock);
        EXPECT_EQ(LoginDescription(observer.logins[0]), "LoginInfo(alice||1|42|3|)");
    }
    hub->Shutdown(&owner);
    ASSERT_TRUE(owner.WaitForShutdownComplete(10000));
    hub.reset();
    server.Stop();
    serverSession.Shutdown();
}

// A stranger answering the key request with its id changes nothing; the chosen server's own
// answer does.
TEST_F(HubEndToEndTest, AKeyFromAServerNotChosenIsIgnored) {
    qz_stream_ns::FastSessionThreadBase chosenSession("", "0"), strangerSession("", "0");
    ASSERT_TRUE(chosenSession.StartSessionThread("Chosen"));
    ASSERT_TRUE(strangerSession.StartSessionThread("Stranger"));
    FakeServer chosen(chosenSession), stranger(strangerSession);
    chosen.m_answerKeys = false;
    auto hub = std::make_unique<Hub>();
    HubOwnerCallback owner;
    ASSERT_TRUE(hub->Initialize("app", "1.0", Session(), &owner, FastDataHandler::OnDataType::NonQueueable, true, "H",
                                40, 20));
    chosen.Announce("slave");
    ASSERT_TRUE(WaitUntil([&] { return chosen.KeyRequests().size() == 1; }, 10000));
    const auto [inbox, id] = chosen.KeyRequests()[0];
    stranger.SendKey(inbox, id);
    EXPECT_TRUE(LogCapture::App().WaitFor(10004763, "Hub::OnDataTableMsg unexpected message: fetch_public_key"));
    EXPECT_EQ(hub->GetState(), WaitingForPublicKey);
    EXPECT_FALSE(hub->GetEncryptor()->HasServerKey());
    chosen.SendKey(inbox, id);
    ASSERT_TRUE(WaitUntil([&] { return hub->GetState() == Connected; }, 10000));
    EXPECT_TRUE(hub->GetEncryptor()->HasServerKey());
    hub->Shutdown(&owner);
    ASSERT_TRUE(owner.WaitForShutdownComplete(10000));
    hub.reset();
    chosen.Stop();
    stranger.Stop();
    chosenSession.Shutdown();
    strangerSession.Shutdown();
}

// The chosen server goes silent: its "timeout" setting ends the login's wait, the hub reports
// the server down, looks again and takes the next server that answers.
TEST_F(HubEndToEndTest, ASilentServerIsLeftForTheNextOne) {
    qz_stream_ns::FastSessionThreadBase firstSession("", "0"), secondSession("", "0");
    ASSERT_TRUE(firstSession.StartSessionThread("First"));
    ASSERT_TRUE(secondSession.StartSessionThread("Second"));
    FakeServer first(firstSession), second(secondSession);
    first.m_answerLogins = false;
    auto hub = std::make_unique<Hub>();
    HubOwnerCallback owner;
    struct Downs : HubObserver {
        std::atomic<int> down{0};
        void OnServerDown(ServerInfoData&) override { ++down; }
    } downs;
    hub->AddObserver(downs, 0);
    ASSERT_TRUE(hub->Initialize("app", "1.0", Session(), &owner, FastDataHandler::OnDataType::NonQueueable, true, "H",
                                40, 20));
    first.Announce("slave", 300);
    ASSERT_TRUE(WaitUntil([&] { return hub->GetState() == Connected; }, 10000));
    hub->RequestLogin(hub->GetCookie(), "alice", "secret", "app", "1.0", "", nullptr, false, true);
    ASSERT_TRUE(WaitUntil([&] { return downs.down.load() == 1; }, 10000));
    EXPECT_TRUE(LogCapture::App().WaitFor(10004756, "Hub::OnTimeout msgID:"));
    EXPECT_EQ(hub->GetState(), WaitingForServerInfo);
    second.Announce("slave");
    ASSERT_TRUE(WaitUntil([&] { return hub->GetState() == Connected; }, 10000));
    // The login is sent again, to the second server, which answers it.
    ASSERT_TRUE(WaitUntil([&] { return second.Logins().size() == 1; }, 10000));
    hub->Shutdown(&owner);
    ASSERT_TRUE(owner.WaitForShutdownComplete(10000));
    hub.reset();
    first.Stop();
    second.Stop();
    firstSession.Shutdown();
    secondSession.Shutdown();
}

}  // namespace
