// The hub's observer table, cookies, sequence numbers and server choice, on a hub driven by
// hand (no session: requests it queues are never sent).
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/DHCipher.h"
#include "usersetup/hub/CommonProtocols.h"
#include "usersetup/hub/Hub.h"
#include "usersetup/tests/UsersetupTestSupport.h"

using namespace qz_usersetup;
using usersetup_test::LogCapture;

namespace {

class ManualHub : public Hub {
public:
    ManualHub() { RegisterCommonMessageProtocols(); }
    using Hub::ConnectToServer;
    using Hub::SetState;
};

struct Counting : HubObserver {
    int logins = 0, serverUp = 0, serverDown = 0, servers = 0, keys = 0, timeouts = 0;
    bool resend = false;
    void OnLogin(int, const std::string&, std::shared_ptr<const LoginInfo>) override { ++logins; }
    void OnServerUp(ServerInfoData&) override { ++serverUp; }
    void OnServerDown(ServerInfoData&) override { ++serverDown; }
    void OnServerInfo(int, const std::string&, std::shared_ptr<const ServerInfoData>) override { ++servers; }
    void OnPublicKey(int, const std::string&, std::shared_ptr<const PublicKeyInfo>) override { ++keys; }
    bool OnTimeout(int, const std::string&, int, int) override {
        ++timeouts;
        return resend;
    }
};

std::shared_ptr<const LoginInfo> Login() { return std::make_shared<LoginInfo>(); }

std::shared_ptr<ServerInfoData> Server(const std::string& ip, const std::string& role) {
    auto s = std::make_shared<ServerInfoData>();
    s->m_ipAddress = ip;
    s->m_masterOrSlave = role;
    s->m_version = "7.4.1.0";
    s->m_inbox = "INBOX." + ip;
    return s;
}

TEST(HubObservers, CookiesAndTheHubItself) {
    ManualHub hub;
    EXPECT_EQ(hub.GetCookie(), 1);
    EXPECT_EQ(hub.GetCookie(), 2);
    EXPECT_TRUE(hub.ObserverExists(hub, "anyone", 9));
}

TEST(HubObservers, WhoHearsWhat) {
    ManualHub hub;
    Counting all, forA, twice;
    hub.AddObserver(all, 0);
    hub.AddObserver(all, "A", 1);  // already hears everything
    EXPECT_EQ(hub.RemoveObserver(all), 1u);
    hub.AddObserver(all, 0);
    hub.AddObserver(forA, "A", 1);
    hub.AddObserver(twice, 1);
    hub.AddObserver(twice, "A", 1);  // already hears type 1 for everyone
    hub.OnLogin(1, "A", Login());
    hub.OnLogin(2, "B", Login());
    EXPECT_EQ(all.logins, 2);
    EXPECT_EQ(forA.logins, 1);
    EXPECT_EQ(twice.logins, 2);
    // Time-outs of A (type 0 notifications) reach the observer of A.
    hub.SetState(WaitingForPublicKey);
    hub.OnTimeout(1, "A", 5, kLoginType);
    hub.OnTimeout(1, "B", 6, kLoginType);
    EXPECT_EQ(forA.timeouts, 1);
    EXPECT_EQ(all.timeouts, 2);
    // Leaving Connected tells every observer, whatever it registered for.
    hub.SetState(Connected);
    hub.SwitchState(WaitingForServerInfo);
    EXPECT_EQ(all.serverDown, 1);
    EXPECT_EQ(forA.serverDown, 1);
    EXPECT_EQ(twice.serverDown, 1);
}

TEST(HubObservers, LateObserverLearnsTheServerIsUpOnce) {
    ManualHub hub;
    hub.SetState(WaitingForServerInfo);
    ASSERT_TRUE(hub.ConnectToServer(*Server("10.0.0.1", "slave")));
    hub.SetState(Connected);
    Counting late;
    hub.AddObserver(late, "A", 1);
    EXPECT_EQ(late.serverUp, 1);
    hub.AddObserver(late, "A", 1);
    hub.AddObserver(late, "A", 7);
    EXPECT_EQ(late.serverUp, 1);
    Counting three;
    hub.AddObserver(three, "A", std::set<int>{1, 2});
    hub.AddObserver(three, "B", 3);
    EXPECT_EQ(hub.RemoveObserver(three), 3u);
    EXPECT_EQ(hub.RemoveObserver(three), 0u);
}

TEST(HubObservers, NothingAfterShutdown) {
    ManualHub hub;
    Counting all;
    hub.AddObserver(all, 0);
    hub.SetState(ShutDown);
    hub.OnLogin(1, "A", Login());
    EXPECT_EQ(all.logins, 0);
    // A time-out or a key after Shutdown changes no state.
    EXPECT_FALSE(hub.OnTimeout(1, "A", 3, kLoginType));
    hub.OnPublicKey(1, "", std::make_shared<PublicKeyInfo>());
    EXPECT_EQ(hub.GetState(), ShutDown);
}

TEST(HubStates, SequenceNumbers) {
    ManualHub hub;
    EXPECT_TRUE(hub.CheckSequenceNumber(7));
    EXPECT_TRUE(hub.CheckSequenceNumber(8));
    EXPECT_TRUE(hub.CheckSequenceNumber(7));
    EXPECT_FALSE(hub.CheckSequenceNumber(9));
    EXPECT_TRUE(hub.CheckSequenceNumber(6));
}

TEST(HubStates, ServerChoice) {
    ManualHub hub;
    ServerInfoData out;
    EXPECT_FALSE(hub.GetConnectedServerinfo(out));
    hub.SetState(WaitingForServerInfo);
    EXPECT_FALSE(hub.GetConnectedServerinfo(out));
    Counting seen;
    hub.AddObserver(seen, kServerInfoType);
    LogCapture::App().Clear();
    hub.OnServerInfo(1, "", Server("10.0.0.1", "slave"));
    EXPECT_EQ(hub.GetState(), WaitingForPublicKey);
    hub.OnServerInfo(0, "", Server("10.0.0.2", "slave"));
    EXPECT_TRUE(LogCapture::App().Has(10004767, "Hub::ConnectToServer: Ignoring server due to incorrect current state."));
    EXPECT_EQ(seen.servers, 2);
    ASSERT_TRUE(hub.GetConnectedServerinfo(out));
    EXPECT_EQ(out.m_ipAddress, "10.0.0.1");
    // A public key: Connected and keyed.
    qz_core_ns::HubDHContext server;
    ASSERT_TRUE(server.Create());
    auto key = std::make_shared<PublicKeyInfo>();
    key->m_publicKey = server.MakePublicKey();
    hub.OnPublicKey(2, "", key);
    EXPECT_EQ(hub.GetState(), Connected);
    EXPECT_TRUE(hub.GetEncryptor()->HasServerKey());
    // A master while Connected arms nothing; its observers still hear it.
    hub.OnServerInfo(0, "", Server("10.0.0.3", "master"));
    EXPECT_EQ(hub.GetState(), Connected);
    EXPECT_EQ(seen.servers, 3);
    // A second key while Connected: keyed again, no state change.
    LogCapture::App().Clear();
    auto bad = std::make_shared<PublicKeyInfo>();
    bad->m_publicKey = "NOT HEX";
    hub.OnPublicKey(3, "", bad);
    EXPECT_EQ(hub.GetState(), Connected);
    EXPECT_FALSE(hub.GetEncryptor()->HasServerKey());
    EXPECT_TRUE(LogCapture::App().Texts(10004764).empty());
    // The time-out of a public-key request goes back to discovery and asks for no resend.
    EXPECT_FALSE(hub.OnTimeout(4, "", 9, kPublicKeyType));
    EXPECT_EQ(hub.GetState(), WaitingForServerInfo);
}

TEST(HubStates, KeyOnlyWhileAwaitedOrConnected) {
    ManualHub hub;
    hub.SetState(WaitingForServerInfo);
    qz_core_ns::HubDHContext server;
    ASSERT_TRUE(server.Create());
    auto key = std::make_shared<PublicKeyInfo>();
    key->m_publicKey = server.MakePublicKey();
    hub.OnPublicKey(1, "", key);
    EXPECT_EQ(hub.GetState(), WaitingForServerInfo);
    EXPECT_FALSE(hub.GetEncryptor()->HasServerKey());
}

TEST(HubStates, TimeoutWhileTheKeyIsAwaited) {
    ManualHub hub;
    Counting all;
    all.resend = true;
    hub.AddObserver(all, 0);
    hub.SetState(WaitingForPublicKey);
    // Another request's time-out leaves the state; its observers decide the resend.
    EXPECT_TRUE(hub.OnTimeout(1, "u", 2, kRevisionInfoType));
    EXPECT_EQ(hub.GetState(), WaitingForPublicKey);
    EXPECT_FALSE(hub.OnTimeout(1, "u", 3, kServerInfoType));
    EXPECT_EQ(hub.GetState(), WaitingForPublicKey);
}

}  // namespace
