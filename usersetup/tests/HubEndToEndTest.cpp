// A hub against a fake user-setup server of the same process on a second session: discovery,
// key agreement, a login whose password the server deciphers with the agreed key.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <thread>

#include "core/DHCipher.h"
#include "coreutils/Directories.h"
#include "messaging/client/DaemonMonitor.h"
#include "usersetup/DataTableHandler.h"
#include "usersetup/hub/CommonProtocols.h"
#include "usersetup/hub/Hub.h"
#include "usersetup/tests/FakeUserSetupServer.h"
#include "usersetup/tests/HubTestSupport.h"
#include "usersetup/tests/UsersetupTestSupport.h"

using namespace qz_usersetup;
using qz_datatable_ns::DataTable;
using qz_datatable_ns::DataTableDataType;
using qz_datatable_ns::DataTableMsg;
using qz_stream_ns::FastDataHandler;
using usersetup_test::CountingOwner;
using usersetup_test::FakeServer;
using usersetup_test::ServerOnSession;
using usersetup_test::FastSessionTest;
using usersetup_test::LogCapture;
using usersetup_test::WaitUntil;

namespace {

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

struct DownCounter : HubObserver {
    std::atomic<int> down{0};
    void OnServerDown(ServerInfoData&) override { ++down; }
};

template <class H>
void StopHub(std::unique_ptr<H>& hub, HubOwnerCallback& owner) {
    hub->Shutdown(&owner);
    ASSERT_TRUE(owner.WaitForShutdownComplete(10000));
    hub.reset();
}

template <class H = Hub>
std::unique_ptr<H> StartedHub(qz_stream_ns::FastSessionThreadBase& session, HubOwnerCallback& owner,
                              const std::string& name = "H") {
    auto hub = std::make_unique<H>();
    EXPECT_TRUE(hub->Initialize("app", "1.0", session, &owner, FastDataHandler::OnDataType::NonQueueable, true, name,
                                40, 20));
    return hub;
}

std::string ConnectedAddress(Hub& hub) {
    ServerInfoData server;
    return hub.GetConnectedServerinfo(server) ? server.m_ipAddress : std::string("<none>");
}

// The server-info requests the hub has sent so far.
size_t SearchesSent() {
    size_t n = 0;
    for (const std::string& text : LogCapture::App().Texts(10004754))
        n += text.find(std::string("sent message: ") + hub_texts::kServerInfoRequest + ",") != std::string::npos;
    return n;
}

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
    // Observers hear of the server just after the state changed.
    EXPECT_TRUE(LogCapture::App().WaitFor(10004761, "Hub::OnServerUp: ServerInfo(10.9.9.9|7.4.1.0|slave|"));
    ASSERT_TRUE(WaitUntil([&] { return observer.Count() == 1; }, 10000));
    EXPECT_EQ(observer.up.load(), 1);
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

// Two fake servers and a hub connected to the first, which gives the reply time-out and
// answers no login; the hub stops before the servers.
struct LoginAtASilentServer {
    ~LoginAtASilentServer() {
        if (hub) StopHub(hub, owner);
    }
    // Connects the hub to the first server and sends it a login.
    void Start(qz_stream_ns::FastSessionThreadBase& session, int timeoutMs) {
        first.m_answerLogins = false;
        hub = StartedHub(session, owner);
        hub->AddObserver(downs, 0);
        first.Announce("slave", timeoutMs);
        ASSERT_TRUE(WaitUntil([&] { return hub->GetState() == Connected; }, 10000)) << LogCapture::App().Trace();
        hub->RequestLogin(hub->GetCookie(), "alice", "secret", "app", "1.0", "", nullptr, false, true);
        ASSERT_TRUE(WaitUntil([&] { return first.CountRequests("login_request") == 1; }, 10000));
    }
    ServerOnSession firstOnSession{"First"}, secondOnSession{"Second"};
    FakeServer& first = *firstOnSession.server;
    FakeServer& second = *secondOnSession.server;
    HubOwnerCallback owner;
    DownCounter downs;
    std::unique_ptr<Hub> hub;
};

// The chosen server goes silent: its "timeout" setting ends the login's wait, the hub reports
// the server down, looks again and takes the next server that answers. The first server's
// setting is long enough for a key exchange on a busy machine; the second gives the handler's
// default.
TEST_F(HubEndToEndTest, ASilentServerIsLeftForTheNextOne) {
    LoginAtASilentServer site;
    ASSERT_NO_FATAL_FAILURE(site.Start(Session(), 2000));
    ASSERT_TRUE(WaitUntil([&] { return site.downs.down.load() == 1; }, 10000)) << LogCapture::App().Trace();
    EXPECT_TRUE(LogCapture::App().WaitFor(10004756, "user: alice, messageType: 1, state: 3"));
    EXPECT_EQ(site.hub->GetState(), WaitingForServerInfo);
    site.second.Announce("slave", 20000);
    ASSERT_TRUE(WaitUntil([&] { return site.hub->GetState() == Connected; }, 10000)) << LogCapture::App().Trace();
    // The login is sent again, to the second server, which answers it.
    ASSERT_TRUE(WaitUntil([&] { return site.second.Logins().size() == 1; }, 10000)) << LogCapture::App().Trace();
    EXPECT_EQ(site.downs.down.load(), 1);
}

// Requests that went out before the next server was taken time out after it was: the login
// sent to the server before it and the search that found it. Neither tells anything about the
// new server: it stays chosen, and the login is sent again, to it.
TEST_F(HubEndToEndTest, TimeOutsOfRequestsOlderThanTheChosenServerLeaveItChosen) {
    LoginAtASilentServer site;
    ASSERT_NO_FATAL_FAILURE(site.Start(Session(), 3000));
    // The daemon link came back, say: the hub looks for a server again and the next one answers
    // while the login at the first and the new search still wait for their replies.
    const size_t searches = SearchesSent();
    site.hub->Reconnect(false);
    EXPECT_EQ(site.downs.down.load(), 1);
    ASSERT_TRUE(WaitUntil([&] { return SearchesSent() > searches; }, 10000));
    site.second.Announce("slave", 20000, "10.9.9.8");
    ASSERT_TRUE(WaitUntil([&] { return site.hub->GetState() == Connected; }, 10000)) << LogCapture::App().Trace();
    ASSERT_TRUE(LogCapture::App().WaitFor(10004756, "user: alice, messageType: 1, state: 3", 20000))
        << LogCapture::App().Trace();
    ASSERT_TRUE(LogCapture::App().WaitFor(10004756, "user: , messageType: 2, state: 3", 20000))
        << LogCapture::App().Trace();
    ASSERT_TRUE(WaitUntil([&] { return site.second.Logins().size() == 1; }, 10000)) << LogCapture::App().Trace();
    EXPECT_EQ(site.hub->GetState(), Connected);
    EXPECT_EQ(site.downs.down.load(), 1);
    EXPECT_EQ(ConnectedAddress(*site.hub), "10.9.9.8");
}

// Only the master answers: it is taken once the second after its answer has passed.
TEST_F(HubEndToEndTest, TheMasterAloneIsTakenAfterASecond) {
    ServerOnSession master("Master");
    HubOwnerCallback owner;
    auto hub = StartedHub(Session(), owner);
    const auto start = std::chrono::steady_clock::now();
    master.server->Announce("master");
    ASSERT_TRUE(WaitUntil([&] { return hub->GetState() == Connected; }, 10000));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(950));
    EXPECT_TRUE(LogCapture::App().WaitFor(
        10004765, "Timer fired, resorting to master server. ServerInfo(10.9.9.9|7.4.1.0|master|"));
    EXPECT_TRUE(LogCapture::App().Has(10004765, "queued-state: 1, state: 1"));
    StopHub(hub, owner);
}

// A server that is not the master answering within the second is taken, and the master's
// pending choice never fires.
TEST_F(HubEndToEndTest, AMasterThenAnotherServerTakesTheOther) {
    ServerOnSession master("Master"), other("Other");
    HubOwnerCallback owner;
    auto hub = StartedHub(Session(), owner);
    master.server->Announce("master", 0, "10.0.0.1");
    other.server->Announce("slave", 0, "10.0.0.2");
    ASSERT_TRUE(WaitUntil([&] { return hub->GetState() == Connected; }, 10000));
    EXPECT_EQ(ConnectedAddress(*hub), "10.0.0.2");
    std::this_thread::sleep_for(std::chrono::milliseconds(1300));
    EXPECT_TRUE(LogCapture::App().Texts(10004765).empty());
    EXPECT_EQ(ConnectedAddress(*hub), "10.0.0.2");
    EXPECT_TRUE(master.server->KeyRequests().empty());
    EXPECT_EQ(other.server->KeyRequests().size(), 1u);
    StopHub(hub, owner);
}

// Notifications 5 then 7: the hub reports the server down, looks for a server again and, once
// connected, asks for the revision information of everything subscribed.
TEST_F(HubEndToEndTest, ANotificationGapSendsTheHubBackToDiscovery) {
    ServerOnSession server("Server");
    HubOwnerCallback owner;
    DownCounter downs;
    auto hub = std::make_unique<usersetup_test::CachingHub>();
    hub->AddObserver(downs, 0);
    hub->AddSubscription("u1", "users", AbstractMessageProtocol::ParameterListType{{}, "u1"});
    ASSERT_TRUE(hub->Initialize("app", "1.0", Session(), &owner, FastDataHandler::OnDataType::NonQueueable, true,
                                "Gap", 40, 20));
    server.server->Announce("slave");
    ASSERT_TRUE(WaitUntil([&] { return hub->GetState() == Connected; }, 10000));
    // The cache reader's own request, once connected.
    const std::string revision = std::string(hub_texts::kRevisionInfoRequest) + " users";
    ASSERT_TRUE(WaitUntil([&] { return server.server->CountRequests(revision) == 1; }, 10000))
        << ::testing::PrintToString(server.server->Requests());
    server.server->Notify(5);
    server.server->Notify(6);
    server.server->Notify(5);
    server.server->Notify(7);
    ASSERT_TRUE(WaitUntil([&] { return downs.down.load() == 1; }, 10000));
    EXPECT_EQ(hub->GetState(), WaitingForServerInfo);
    server.server->Announce("slave");
    // Asked of the new server as soon as it is chosen.
    ASSERT_TRUE(WaitUntil([&] { return server.server->CountRequests(revision) == 2; }, 10000));
    ASSERT_TRUE(WaitUntil([&] { return hub->GetState() == Connected; }, 10000));
    EXPECT_EQ(downs.down.load(), 1);
    StopHub(hub, owner);
}

// A key text the agreement cannot use: the hub holds no server key and a login never leaves it.
TEST_F(HubEndToEndTest, AnInvalidKeyLeavesNoKeyAndSendsNoLogin) {
    ServerOnSession server("Server");
    server.server->m_keyText = "NOT A KEY";
    HubOwnerCallback owner;
    auto hub = StartedHub<usersetup_test::CachingHub>(Session(), owner);
    hub->RequestLogin(hub->GetCookie(), "alice", "secret", "app", "1.0", "", nullptr, false, true);
    hub->RequestTwoFactorAuth(hub->GetCookie(), "alice", "123456", "abc", true, nullptr);
    server.server->Announce("slave");
    ASSERT_TRUE(WaitUntil([&] { return server.server->KeyRequests().size() == 1; }, 10000));
    ASSERT_TRUE(LogCapture::App().WaitFor(10004753, "NOT A KEY"));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(hub->GetEncryptor()->HasServerKey());
    EXPECT_TRUE(server.server->Logins().empty());
    for (const std::string& seen : server.server->Requests())
        EXPECT_EQ(seen.find("two_factor"), std::string::npos) << seen;
    EXPECT_TRUE(WaitUntil([&] { return hub->GetMessageHandler().QueuedCount() == 2; }, 5000));
    StopHub(hub, owner);
}

// A protocol of requests that expect no reply, built as the test says, to the subject given.
class OneWayProtocol : public AbstractMessageProtocolNonCached<null_type> {
public:
    OneWayProtocol(std::string subject, std::function<DataTableMsg*()> build)
        : m_subject(std::move(subject)), m_build(std::move(build)) {}
    const ProtocolVersion& GetProtocolVersion() override {
        static const ProtocolVersion version;
        return version;
    }
    std::string GetSubject(const Hub&) override { return m_subject; }
    bool ExpectsReply() override { return false; }
    DataTableMsg* BuildRequest(const ParameterListType&, const Hub&) override { return m_build(); }
    bool ParseReply(Hub*, const DataTableMsg&, std::shared_ptr<null_type>) override { return false; }
    void DeliverReply(int, const std::string&, std::shared_ptr<const null_type>, HubObserver*) override {}

private:
    std::string m_subject;
    std::function<DataTableMsg*()> m_build;
};

// A hub with the one-way protocol as type 20, queueing its requests.
class OneWayHub : public Hub {
public:
    void Add(const std::string& subject, std::function<DataTableMsg*()> build) {
        RegisterMessageProtocol(20, new OneWayProtocol(subject, std::move(build)));
    }
    void Queue() { EnqueueMessage(GetCookie(), 20, ParameterListType{}, nullptr, false); }
    using Hub::GetMessageHandler;
};

// A request whose building blocks the send thread when Shutdown comes: Shutdown waits for the
// thread before anything it uses goes, and the owner hears of the end once.
TEST_F(HubEndToEndTest, ShutdownWaitsForTheSendThreadInTheMiddleOfASend) {
    struct Gate {
        std::promise<void> inside;
        std::promise<void> open;
        std::shared_future<void> opened = open.get_future().share();
    };
    Gate gate;
    CountingOwner owner;
    auto hub = StartedHub<OneWayHub>(Session(), owner);
    hub->Add(hub_texts::kLoginServersSubject, [&gate] {
        gate.inside.set_value();
        gate.opened.wait();
        auto* message = new DataTableMsg;
        message->m_messageName = "blocking_request";
        return message;
    });
    hub->Queue();
    gate.inside.get_future().wait();
    auto stopping = std::async(std::launch::async, [&] { hub->Shutdown(&owner); });
    // Longer than the pause a shutdown would otherwise allow the thread.
    EXPECT_EQ(stopping.wait_for(std::chrono::milliseconds(600)), std::future_status::timeout);
    EXPECT_EQ(owner.completions.load(), 0);
    gate.open.set_value();
    stopping.get();
    ASSERT_TRUE(owner.WaitForShutdownComplete(10000));
    hub.reset();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(owner.completions.load(), 1);
}

// A daemon whose pool holds a few dozen buffers: a subscriber that never reads fills it.
class HubFullPoolTest : public FastSessionTest {
protected:
    std::vector<std::string> DaemonOptions() const override { return {"--buffers=64"}; }
};

// The send thread waits inside FastSender::Send for a buffer of a pool that a destination which
// never reads has filled, when Shutdown comes: Shutdown waits for the thread, nothing freed is
// used after it, the requests still queued go with the hub, and the owner hears of the end once.
TEST_F(HubFullPoolTest, ShutdownWhileTheSendThreadWaitsForAFullDestination) {
    const std::string subject = OwnSubject("full");
    qzmd_testing::PoolClient reader;
    ASSERT_TRUE(reader.Attach(qzm::api::detail::cDaemonMonitor::Instance()->PoolName()));
    qzmd_testing::Subscription never;
    ASSERT_EQ(reader.Subscribe(&never, subject.c_str(), Session().GetService(), true), 2);

    // Requests of one buffer each to the subject that is never read.
    CountingOwner owner;
    auto hub = StartedHub<OneWayHub>(Session(), owner);
    hub->Add(subject, [] {
        auto* message = new DataTableMsg;
        message->m_messageName = "flood_request";
        return message;
    });
    constexpr size_t kRequests = 200;  // far more than the pool has buffers
    for (size_t i = 0; i < kRequests; ++i) hub->Queue();
    // The destination holds what the pool had; the thread then waits for a buffer, request
    // after request.
    ASSERT_TRUE(WaitUntil([&] { return never.queue.Depth() >= 20; }, 10000));
    size_t held = 0;
    ASSERT_TRUE(WaitUntil(
        [&] {
            const size_t before = never.queue.Depth();
            std::this_thread::sleep_for(std::chrono::milliseconds(400));
            held = never.queue.Depth();
            return held == before;
        },
        20000));
    EXPECT_LT(held, kRequests);
    const size_t queued = hub->GetMessageHandler().QueuedCount();
    ASSERT_GT(queued, 0u);

    const auto start = std::chrono::steady_clock::now();
    hub->Shutdown(&owner);
    // At most the one wait of the send in progress.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(5000));
    ASSERT_TRUE(owner.WaitForShutdownComplete(10000));
    hub.reset();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(owner.completions.load(), 1);

    // The buffers go back to the pool.
    EXPECT_EQ(reader.Unsubscribe(&never), qz_smq_ns::kSmqOk);
    qz_smq_ns::PoolSlotHandle message;
    while (qz_smq_ns::QueueReader::Pop(reader.Pool(), never.queue.Entry(), &message)) message.Release();
}

// The first hub of the process to be connected reads its cache on "HubDataReadingThread" and
// asks for the revisions of what it read; a second hub, connected later, reads nothing. What
// a login sends never reaches the cache.
TEST_F(HubEndToEndTest, TheFirstConnectedHubReadsItsCacheOnce) {
    for (const char* name : {"E1", "E2"}) {
        usersetup_test::CachingHub offline;
        offline.GoOffline(name);
        offline.users->SetRows({{"u1", "cached"}});
        offline.AddSubscription("u1", "users", AbstractMessageProtocol::ParameterListType{{"p"}, "u1"});
        ASSERT_TRUE(offline.WriteCachedDataToDisk());
    }
    ServerOnSession server("Server");
    HubOwnerCallback owner, secondOwner;
    auto first = StartedHub<usersetup_test::CachingHub>(Session(), owner, "E1");
    server.server->Announce("slave");
    ASSERT_TRUE(WaitUntil([&] { return first->users->m_reads.load() == 1; }, 10000));
    EXPECT_EQ(first->users->Rows().at("u1"), "cached");
    const std::string revision = std::string(hub_texts::kRevisionInfoRequest) + " users";
    ASSERT_TRUE(WaitUntil([&] { return server.server->CountRequests(revision) == 1; }, 10000));
    EXPECT_EQ(first->GetSubscriptions().at("u1").at("users").m_parameterList.m_parameters,
              std::vector<std::string>{"p"});

    qz_stream_ns::FastSessionThreadBase secondSession("", "0");
    ASSERT_TRUE(secondSession.StartSessionThread("Second"));
    auto second = StartedHub<usersetup_test::CachingHub>(secondSession, secondOwner, "E2");
    server.server->Announce("slave");
    ASSERT_TRUE(WaitUntil([&] { return second->GetState() == Connected; }, 10000));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(second->users->m_reads.load(), 0);
    EXPECT_EQ(first->users->m_reads.load(), 1);

    first->RequestLogin(first->GetCookie(), "u1", "secret", "app", "1.0", "", nullptr, false, true);
    ASSERT_TRUE(WaitUntil([&] { return server.server->Logins().size() == 1; }, 10000));
    ASSERT_TRUE(first->WriteCachedDataToDisk());
    const std::string folder = std::string(qz_coreutils_ns::GetDatfileDirectory()) + "hubdata/E1/";
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        std::ifstream in(entry.path(), std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(bytes.find("secret"), std::string::npos) << entry.path();
    }
    StopHub(second, secondOwner);
    secondSession.Shutdown();
    StopHub(first, owner);
}

}  // namespace
