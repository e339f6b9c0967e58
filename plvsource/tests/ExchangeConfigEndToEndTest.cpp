// The configuration-file exchange end to end: a listening server process of revision 10, the
// GUI and the clients in the test process, and a Palv server at 10.0.0.7 played by the test
// process (its status on the status subject, its file-transfer engine on an inbox of that host).
// Then two server processes on two hosts (network namespaces of this machine), one fetching the
// other's file.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "core/BlindCarrier.h"
#include "core/Header.h"
#include "core/StatusPKT.h"
#include "core/TransactionCodes.h"
#include "messaging/testing/TwoHosts.h"
#include "plvsource/tests/MainRoadFixture.h"
#include "tables/tests/FtpTestSupport.h"

using namespace palvoren_testing;

namespace {

constexpr const char* kToGui = "_LOCAL.DODOD.Palvoren2GUI";
constexpr const char* kXeur = "        <entry auxstr=\"XEUR\" value=\"5\"/>\n";

// A status reply of the exchange with the server packets, announcing the configuration revision,
// with the reply address given.
void SendStatus(int32_t exchange, const std::vector<qz_core_ns::StatusPKT>& servers, int32_t revision,
                const qz_stream_ns::DOVmSubject& reply) {
    qz_core_ns::SAR_StatusPKT packets(static_cast<uint32_t>(servers.size()));
    for (uint32_t i = 0; i < servers.size(); ++i) packets[i] = servers[i];
    qz_core_ns::Reply status(&packets);
    status.header.trnCode() = qz_core_ns::QZ_SRV_STAT_REPLY;
    status.header.exchange() = exchange;
    status.header.nElements() = static_cast<int32_t>(servers.size());
    status.header.trnNumber() = revision;
    qz_stream_ns::DOVmSender(qz_stream_ns::DOVmSubject("DODOD.SrvSts." + std::to_string(exchange), 0))
        .SendWithReply(status, reply);
}

class ConfigExchange : public MainRoad {
protected:
    ConfigExchange() : MainRoad(SiteConfig{kXeur, 10}) {}

    std::string MainFile() const { return site.ConfigDir() + "/aconfig.xml"; }
    // The file the Palv server hands out: the site's file at another revision.
    std::string PalvFile(int revision) const {
        return ConfigFile(site.Env().Dir() + "/logs", site.ConfigDir(), SiteConfig{kXeur, revision});
    }
    // The Palv server at 10.0.0.7 announces the revision; requests go to the engine's subject.
    void Announce(ftp_test::EngineHost& engine, int32_t revision) {
        SendStatus(5, {ServerPacket(5, 7, "10.0.0.7")}, revision, qz_stream_ns::DOVmSubject(engine.Requests(), 0));
    }
    // The engine answers every QZ_LOAD_EXCHCFG with the file, as a Palv server does (with an
    // empty path it only notes the request).
    void ServeFile(ftp_test::EngineHost& engine, const std::string& path) {
        engine.OnRequestHeard([path, this](qz_core_ns::CQZFTP_Ex& e, const qz_stream_ns::DOVmSubject& replyTo,
                                           const qz_core_ns::Header& request) {
            if (request.trnCode() != qz_core_ns::QZ_LOAD_EXCHCFG) return;
            ++requests;
            requester = static_cast<uint32_t>(request.requestId());
            {
                std::lock_guard<std::mutex> guard(lock);
                requestReply = replyTo.GetText();
            }
            if (path.empty()) return;
            qz_core_ns::Reply answer;
            answer.header.trnCode() = qz_core_ns::QZ_UPDATE_EXCHCFG;
            answer.header.nElements() = request.requestId();
            e.Request(qz_core_ns::kTransferSend, replyTo, answer, path.c_str(), &ftp_test::EventRecord::Callback, 0,
                      qz_core_ns::kTransferBinary);
        });
    }
    std::atomic<int> requests{0};
    std::atomic<uint32_t> requester{0};
    std::string RequestReply() {
        std::lock_guard<std::mutex> guard(lock);
        return requestReply;
    }
    std::mutex lock;
    std::string requestReply;
};

// The site's Palv server at 10.0.0.7 announces revision 12: the server asks it for its file. The
// file offered from this host's engine (the test runs on one host) answers a request of another
// address and is refused, the offering engine told at once; nothing is written, nothing announced.
TEST_F(ConfigExchange, ANewerRevisionIsAskedForAndAFileFromAnotherAddressRefused) {
    SitePeer gui(site.DaemonPort(), {kToGui});
    SitePeer client(site.DaemonPort(), {kToClients});
    SitePeer palv(site.DaemonPort(), {});
    ftp_test::EngineHost engine(site.DaemonPort(), 10000);
    ASSERT_TRUE(gui.Up() && client.Up() && palv.Up() && engine.Up());
    const std::string old = Slurp(MainFile());
    const std::string served = site.Env().Dir() + "/served.xml";
    std::ofstream(served) << PalvFile(12);
    ServeFile(engine, served);
    const size_t before = ftp_test::EventRecord::Get().Events().size();

    Announce(engine, 12);
    ASSERT_TRUE(LogsHave("Requesting AConfig file 12 from Palvserver 10.0.0.7 ( replacing 10 ).", 8000)) << Logs();
    ASSERT_TRUE(WaitUntil([&] { return requests.load() == 1; }, 4000));
    EXPECT_EQ(requester.load(), OwnHostAddress());
    EXPECT_EQ(RequestReply().rfind("_INBOX.", 0), 0u) << RequestReply();
    ASSERT_TRUE(LogsHave(": it was asked of 10.0.0.7")) << Logs();
    ASSERT_TRUE(WaitUntil(
        [&] {
            const std::vector<ftp_test::Event> all = ftp_test::EventRecord::Get().Events();
            return all.size() > before && all.back().code == qz_core_ns::QZ_FTP_FAILED;
        },
        4000))
        << Logs();
    EXPECT_EQ(ftp_test::EventRecord::Get().Events().back().trnNumber, qz_core_ns::kFtpRefused);
    EXPECT_TRUE(WaitUntil([&] { return engine.Engine().IsIdle(); }, 2000));
    WaitUntil([] { return false; }, kQuietMs);
    EXPECT_EQ(Slurp(MainFile()), old);
    EXPECT_FALSE(std::filesystem::exists(MainFile() + "_tmp"));
    EXPECT_FALSE(std::filesystem::exists(MainFile() + ".bak"));
    EXPECT_TRUE(gui.Heard(kToGui, qz_core_ns::QZ_EXCHCFG_UPDATED).empty());
    EXPECT_TRUE(client.Heard(kToClients, qz_core_ns::QZ_EXCHCFG_UPDATED).empty());

    // A second announcement at once asks nothing: the server checks again after 30 s.
    Announce(engine, 12);
    WaitUntil([] { return false; }, kQuietMs);
    EXPECT_EQ(requests.load(), 1);
}

// The server hands its main file, through the pending-request queue, to a live Palv server that
// asks on its inbox; a request from an address it does not know is refused.
TEST_F(ConfigExchange, TheMainFileGoesToALiveServerThatAsksAndNotToAStranger) {
    SitePeer palv(site.DaemonPort(), {});
    ftp_test::EngineHost engine(site.DaemonPort(), 10000);
    ASSERT_TRUE(palv.Up() && engine.Up());
    ServeFile(engine, std::string());
    // The request the server sends on the announcement names its inbox.
    Announce(engine, 12);
    ASSERT_TRUE(WaitUntil([&] { return requests.load() == 1; }, 8000)) << Logs();
    const std::string inbox = RequestReply();

    const std::string received = site.Env().Dir() + "/received.xml";
    engine.OnRequestHeard([received](qz_core_ns::CQZFTP_Ex& e, const qz_stream_ns::DOVmSubject& replyTo,
                                     const qz_core_ns::Header& offer) {
        if (offer.trnCode() != qz_core_ns::QZ_UPDATE_EXCHCFG) return;
        e.Accept(qz_core_ns::kTransferReceive, replyTo, offer, received.c_str(), &ftp_test::EventRecord::Callback, 0,
                 qz_core_ns::kTransferBinary);
    });
    // Two requests of the live server: the second waits in the queue until the first file is through.
    for (const char* from : {"10.9.9.9", "10.0.0.7", "10.0.0.7"}) {
        qz_core_ns::Header request;
        request.trnCode() = qz_core_ns::QZ_LOAD_EXCHCFG;
        request.requestId() = static_cast<int32_t>(Address(from));
        palv.SendWithReply(inbox, request, qz_stream_ns::DOVmSubject(engine.Requests(), 0));
    }
    EXPECT_TRUE(LogsHave("Refusing request for AConfig file from 10.9.9.9: neither this host nor a live server"))
        << Logs();
    ASSERT_TRUE(LogsHave("Handling request for AConfig file ( Revision 10 ) from 10.0.0.7")) << Logs();
    ASSERT_TRUE(ftp_test::EventRecord::Get().WaitFor(qz_core_ns::QZ_FTP_END, 10000)) << Logs();
    EXPECT_EQ(Slurp(received), Slurp(MainFile()));
    const std::string handled = "Handling request for AConfig file ( Revision 10 ) from 10.0.0.7";
    ASSERT_TRUE(WaitUntil([&] { return site.CountOf(Logs(), handled) == 2; }, 10000)) << Logs();
    EXPECT_TRUE(WaitUntil(
        [] {
            int ends = 0;
            for (const ftp_test::Event& e : ftp_test::EventRecord::Get().Events())
                ends += e.code == qz_core_ns::QZ_FTP_END;
            return ends == 2;
        },
        10000));
    EXPECT_EQ(Logs().find("FTP is already in progress"), std::string::npos) << Logs();
}

// The GUI heard again after a silence of more than 30 s (or for the first time) is told that
// the configuration may have changed; a status header right after does not tell it again.
TEST_F(ConfigExchange, TheGuiHeardAfterASilenceIsToldOnce) {
    SitePeer gui(site.DaemonPort(), {kToGui});
    ASSERT_TRUE(gui.Up());
    qz_core_ns::Header status;
    status.trnCode() = qz_core_ns::QZ_CLT_STAT_REPLY;
    gui.Send("_LOCAL.DODOD.CltSts", status);
    ASSERT_EQ(gui.Wait(kToGui, qz_core_ns::QZ_EXCHCFG_UPDATED, 1).size(), 1u) << Logs();
    gui.Send("_LOCAL.DODOD.CltSts", status);
    WaitUntil([] { return false; }, kQuietMs);
    EXPECT_EQ(gui.Heard(kToGui, qz_core_ns::QZ_EXCHCFG_UPDATED).size(), 1u);
}

// ---- two hosts ----
//
// Server A (revision 10, exchange XEUR) runs at 10.78.0.1, server B (revision 12, exchange XCME)
// at 10.78.0.2, each with its own daemon, the daemons joined by multicast. The test process of
// each host plays that host's peers: A's the GUI, the clients and B's status announcement (B
// itself announces nothing); B's a status that shows A as a live server (a risk server, not a
// Palv server: A would take itself for its site's Palv server, for it hears that status too).
// Each server's inbox is learnt from the Diffie-Hellman request it sends to the reply address of
// a status that names a Palv server.

constexpr const char* kNet = "10.78.0";
constexpr const char* kHostA = "10.78.0.1";
constexpr const char* kHostB = "10.78.0.2";
constexpr const char* kNoHost = "10.78.0.9";  // a Palv server that nobody runs
constexpr int32_t kRiskServerService = 1;
constexpr const char* kXcme = "        <entry auxstr=\"XCME\" value=\"6\"/>\n";

std::string Role() { return qzm_testing::EnvText("CE_ROLE"); }
std::string HostsDir() { return qzm_testing::EnvText("CE_DIR"); }

SiteConfig HostSite(const std::string& role) {
    if (role.empty()) return SiteConfig{kXeur, 10};
    const bool a = role == "A";
    return SiteConfig{a ? kXeur : kXcme, a ? 10 : 12, 0,
                      {std::string("--multicast-interface=") + (a ? kHostA : kHostB), "--multicast-group=239.78.0.1"}};
}

// The start of the address inboxes of the host.
std::string InboxesOf(const char* host) {
    char text[32];
    std::snprintf(text, sizeof text, "_INBOX.%X.", ntohl(Address(host)));
    return text;
}

class ConfigExchangeHost : public MainRoad {
protected:
    ConfigExchangeHost() : MainRoad(HostSite(Role())) {}
    void SetUp() override {
        if (Role().empty()) GTEST_SKIP() << "a host of the two-host configuration exchange";
        MainRoad::SetUp();
    }
    // The status with the peer's inbox as reply address, until the server of this host asks for
    // Diffie-Hellman parameters there with its own inbox as reply address, which this returns.
    std::string ServerInbox(SitePeer& peer, int32_t exchange, const std::vector<qz_core_ns::StatusPKT>& servers,
                            const char* host) {
        std::string inbox;
        WaitUntil(
            [&] {
                SendStatus(exchange, servers, 0, peer.Inbox());
                return WaitUntil(
                    [&] {
                        for (const HeardMessage& m : peer.Heard(peer.InboxText(), qz_core_ns::QZ_DH_REQUEST))
                            if (m.replySubject.rfind(InboxesOf(host), 0) == 0) inbox = m.replySubject;
                        return !inbox.empty();
                    },
                    500);
            },
            10000);
        return inbox;
    }
    static std::string WaitForFile(const std::string& path, int timeoutMs) {
        WaitUntil([&] { return std::filesystem::exists(path); }, timeoutMs);
        return Slurp(path);
    }
};

TEST_F(ConfigExchangeHost, Role) {
    const std::string dir = HostsDir();
    const std::string mainFile = site.ConfigDir() + "/aconfig.xml";
    if (Role() == "B") {
        SitePeer peer(site.DaemonPort(), {});
        ASSERT_TRUE(peer.Up());
        const std::vector<qz_core_ns::StatusPKT> servers{ServerPacket(6, 7, kNoHost),
                                                         ServerPacket(6, kRiskServerService, kHostA)};
        const std::string inbox = ServerInbox(peer, 6, servers, kHostB);
        ASSERT_FALSE(inbox.empty()) << Logs();
        qzm_testing::WriteWhole(dir + "/B.file", Slurp(mainFile));
        qzm_testing::WriteWhole(dir + "/B.inbox", inbox);
        // A stays live at B until A is through.
        WaitUntil(
            [&] {
                SendStatus(6, servers, 0, peer.Inbox());
                return WaitUntil([&] { return std::filesystem::exists(dir + "/A.done"); }, 2000);
            },
            90000);
        EXPECT_TRUE(LogsHave("Handling request for AConfig file ( Revision 12 ) from 10.78.0.1")) << Logs();
        EXPECT_TRUE(LogsHave("successfully completed")) << Logs();
        return;
    }
    SitePeer gui(site.DaemonPort(), {kToGui});
    SitePeer client(site.DaemonPort(), {kToClients});
    SitePeer palv(site.DaemonPort(), {});
    ASSERT_TRUE(gui.Up() && client.Up() && palv.Up());
    const std::vector<qz_core_ns::StatusPKT> statusOfB{ServerPacket(5, 7, kHostB)};
    const std::string ownInbox = ServerInbox(palv, 5, statusOfB, kHostA);
    ASSERT_FALSE(ownInbox.empty()) << Logs();
    const std::string old = Slurp(mainFile);
    const std::string inboxB = WaitForFile(dir + "/B.inbox", 30000);
    const std::string fileB = Slurp(dir + "/B.file");
    ASSERT_FALSE(inboxB.empty());
    ASSERT_NE(fileB, old);

    // B announces revision 12, its inbox as reply address; twice, the second at once.
    const qz_stream_ns::DOVmSubject replyB(inboxB, 0);
    SendStatus(5, statusOfB, 12, replyB);
    SendStatus(5, statusOfB, 12, replyB);
    EXPECT_TRUE(LogsHave("Requesting AConfig file 12 from Palvserver 10.78.0.2 ( replacing 10 ).", 8000)) << Logs();
    EXPECT_EQ(gui.Wait(kToGui, qz_core_ns::QZ_EXCHCFG_UPDATED, 1, 20000).size(), 1u) << Logs();
    EXPECT_EQ(client.Wait(kToClients, qz_core_ns::QZ_EXCHCFG_UPDATED, 1, 4000).size(), 1u);
    // A holds B's file, the old one as its backup, and reads revision 12 from it.
    EXPECT_EQ(Slurp(mainFile), fileB);
    EXPECT_EQ(Slurp(mainFile + ".bak"), old);
    EXPECT_FALSE(std::filesystem::exists(mainFile + "_tmp"));
    qz_core_ns::Header request;
    request.trnCode() = qz_core_ns::QZ_LOAD_EXCHCFG;
    request.requestId() = static_cast<int32_t>(Address(kHostA));
    palv.SendWithReply(ownInbox, request, palv.Inbox());
    EXPECT_TRUE(LogsHave("Handling request for AConfig file ( Revision 12 ) from 10.78.0.1", 8000)) << Logs();
    // The second announcement asked nothing more.
    EXPECT_EQ(site.CountOf(Logs(), "Requesting AConfig file"), 1) << Logs();
    EXPECT_EQ(site.CountOf(Logs(), "Updated AConfig file failed"), 0) << Logs();
    qzm_testing::WriteWhole(dir + "/A.done", "done");
}

TEST(ConfigExchangeTwoHosts, AServerFetchesANewerFileFromAnotherHostReloadsItAndTellsItsApplications) {
    qz_platform_testing::TestEnvironment env;
    const qzm_testing::TwoHostsResult hosts =
        qzm_testing::RunTwoHosts(env.Dir(), kNet, "ConfigExchangeHost.Role", "CE_ROLE", "CE_DIR", 150000);
    if (hosts.skipped) GTEST_SKIP() << hosts.output;
    ASSERT_TRUE(hosts.ended) << "the hosts did not end in time\n" << hosts.output;
    EXPECT_TRUE(hosts.passed) << hosts.output;
}

}  // namespace
