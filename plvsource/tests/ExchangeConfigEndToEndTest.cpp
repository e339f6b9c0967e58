// The configuration-file exchange end to end: a listening server process of revision 10, the
// GUI and the clients in the test process, and a Palv server at 10.0.0.7 played by the test
// process (its status on the status subject as it comes from that host, its file-transfer engine
// on an inbox of that host).
// Then two server processes on two hosts (network namespaces of this machine), one fetching the
// other's file.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "core/BlindCarrier.h"
#include "core/Header.h"
#include "core/StatusPKT.h"
#include "core/TransactionCodes.h"
#include "messaging/testing/HostStampedSender.h"
#include "messaging/testing/TwoHosts.h"
#include "plvsource/tests/MainRoadFixture.h"
#include "tables/qz_ftp/BinaryData.h"
#include "tables/qz_ftp/QZFTP.h"
#include "tables/tests/FtpTestSupport.h"

using namespace palvoren_testing;

namespace {

constexpr const char* kXeur = "        <entry auxstr=\"XEUR\" value=\"5\"/>\n";

constexpr const char* kPalvHost = "10.0.0.7";  // the site's Palv server

// A status reply of the exchange with the server packets, announcing the configuration revision,
// with the reply address given; as come from the host given (0: this host).
void SendStatus(int32_t exchange, const std::vector<qz_core_ns::StatusPKT>& servers, int32_t revision,
                const qz_stream_ns::DOVmSubject& reply, uint32_t host = 0) {
    qz_core_ns::SAR_StatusPKT packets(static_cast<uint32_t>(servers.size()));
    for (uint32_t i = 0; i < servers.size(); ++i) packets[i] = servers[i];
    qz_core_ns::Reply status(&packets);
    status.header.trnCode() = qz_core_ns::QZ_SRV_STAT_REPLY;
    status.header.exchange() = exchange;
    status.header.nElements() = static_cast<int32_t>(servers.size());
    status.header.trnNumber() = revision;
    const qz_stream_ns::DOVmSubject subject("DODOD.SrvSts." + std::to_string(exchange), 0);
    if (host != 0)
        qzm_testing::SendFromHost(host, subject, status, &reply);
    else
        qz_stream_ns::DOVmSender(subject).SendWithReply(status, reply);
}

class ConfigExchange : public MainRoad {
protected:
    ConfigExchange() : MainRoad(SiteConfig{kXeur, 10}) {}

    std::string MainFile() const { return site.ConfigDir() + "/aconfig.xml"; }
    // The file the Palv server hands out: the site's file at another revision.
    std::string PalvFile(int revision) const {
        return ConfigFile(site.Env().Dir() + "/logs", site.ConfigDir(), SiteConfig{kXeur, revision});
    }
    // The Palv server at 10.0.0.7 announces the revision from its host; requests go to the
    // engine's subject.
    void Announce(ftp_test::EngineHost& engine, int32_t revision) {
        AnnounceFromPalvHost(revision, qz_stream_ns::DOVmSubject(engine.Requests(), 0));
    }
    static void AnnounceFromPalvHost(int32_t revision, const qz_stream_ns::DOVmSubject& reply) {
        SendStatus(5, {ServerPacket(5, 7, kPalvHost)}, revision, reply, Address(kPalvHost));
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
    // The engine takes every file the server offers into the path, noting the inbox of the
    // server's transfer engine that it comes from.
    void TakeOffers(ftp_test::EngineHost& engine, const std::string& path) {
        engine.OnRequestHeard([path, this](qz_core_ns::CQZFTP_Ex& e, const qz_stream_ns::DOVmSubject& replyTo,
                                           const qz_core_ns::Header& offer) {
            if (offer.trnCode() != qz_core_ns::QZ_UPDATE_EXCHCFG) return;
            ++offers;
            {
                std::lock_guard<std::mutex> guard(lock);
                offerInbox = replyTo.GetText();
            }
            e.Accept(qz_core_ns::kTransferReceive, replyTo, offer, path.c_str(), &ftp_test::EventRecord::Callback, 0,
                     qz_core_ns::kTransferBinary);
        });
    }
    std::string OfferInbox() {
        std::lock_guard<std::mutex> guard(lock);
        return offerInbox;
    }
    std::atomic<int> offers{0};
    std::string offerInbox;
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

// The server hands its main file, through the pending-request queue, to the host that asks on
// its inbox, when the request comes from the host it names and names an inbox of that host:
// here this host. A request that names another host, or a plain subject to send the file to,
// gets nothing.
TEST_F(ConfigExchange, TheMainFileGoesOnlyToAnInboxOfTheHostThatAsks) {
    SitePeer palv(site.DaemonPort(), {});
    ftp_test::EngineHost engine(site.DaemonPort(), 10000);
    ASSERT_TRUE(palv.Up() && engine.Up());
    ServeFile(engine, std::string());
    // The request the server sends on the announcement names its inbox.
    Announce(engine, 12);
    ASSERT_TRUE(WaitUntil([&] { return requests.load() == 1; }, 8000)) << Logs();
    const std::string inbox = RequestReply();

    const std::string received = site.Env().Dir() + "/received.xml";
    TakeOffers(engine, received);
    struct Case {
        const char* named;  // the requestId; nullptr: this host
        std::string reply;
        const char* refusal;
    };
    // One of each kind: a kind is reported once in 10 s.
    const std::vector<Case> refused{
        {"10.0.0.7", engine.RequestInbox(), "it came from another host"},
        {nullptr, "_INBOX.A000007.1.2", "its reply address is no inbox of that host"},
    };
    for (const Case& c : refused) {
        qz_core_ns::Header request;
        request.trnCode() = qz_core_ns::QZ_LOAD_EXCHCFG;
        request.requestId() = static_cast<int32_t>(c.named != nullptr ? Address(c.named) : OwnHostAddress());
        palv.SendWithReply(inbox, request, qz_stream_ns::DOVmSubject(c.reply, 0));
        EXPECT_TRUE(LogsHave(std::string("reply address ") + c.reply + "): " + c.refusal)) << Logs();
    }
    // Two requests of this host on its own inbox: the second waits in the queue until the first
    // file is through.
    for (int i = 0; i < 2; ++i) {
        qz_core_ns::Header request;
        request.trnCode() = qz_core_ns::QZ_LOAD_EXCHCFG;
        request.requestId() = static_cast<int32_t>(OwnHostAddress());
        palv.SendWithReply(inbox, request, qz_stream_ns::DOVmSubject(engine.RequestInbox(), 0));
    }
    const std::string handled = "Handling request for AConfig file ( Revision 10 ) from ";
    ASSERT_TRUE(LogsHave(handled)) << Logs();
    ASSERT_TRUE(ftp_test::EventRecord::Get().WaitFor(qz_core_ns::QZ_FTP_END, 10000)) << Logs();
    EXPECT_EQ(Slurp(received), Slurp(MainFile()));
    ASSERT_TRUE(WaitUntil([&] { return site.CountOf(Logs(), handled) == 2; }, 10000)) << Logs();
    EXPECT_TRUE(WaitUntil(
        [] {
            int ends = 0;
            for (const ftp_test::Event& e : ftp_test::EventRecord::Get().Events())
                ends += e.code == qz_core_ns::QZ_FTP_END;
            return ends == 2;
        },
        10000));
    EXPECT_EQ(offers.load(), 2);
    EXPECT_EQ(Logs().find("FTP is already in progress"), std::string::npos) << Logs();
}

// A peer on this host that is not the Palv server it claims to be: it announces a Palv server
// at 10.0.0.7 of revision 77 with its own subject as reply address, which is refused (the status
// names another host than it came from) and asks nothing. It then listens where the site's Palv
// server at 10.0.0.7, announcing revision 77, has the requests go (any peer may listen on any
// subject), answers the server's request with an offer from a made-up inbox of that host, and
// pushes the blocks of its file and the close of a transfer to the server's transfer engine
// without waiting for an answer. The offer is refused: the main file stays byte for byte, the
// store keeps revision 10, nothing is announced. A request that claims this host's address with
// a plain subject as reply address gets nothing either.
TEST_F(ConfigExchange, AHostilePeerOnThisHostNeitherReplacesNorReadsTheFile) {
    constexpr const char* kHostile = "HOSTILE.REQUESTS";
    constexpr const char* kLoot = "HOSTILE.CFG.A";
    SitePeer gui(site.DaemonPort(), {kToGui});
    SitePeer client(site.DaemonPort(), {kToClients});
    SitePeer hostile(site.DaemonPort(), {kHostile, kLoot});
    ftp_test::EngineHost engine(site.DaemonPort(), 10000);
    ASSERT_TRUE(gui.Up() && client.Up() && hostile.Up() && engine.Up());
    const std::string old = Slurp(MainFile());
    // The transfer engine's inbox, as any peer on the bus learns it: from a file this server sends.
    const std::string copy = site.Env().Dir() + "/copy.xml";
    TakeOffers(engine, copy);

    SendStatus(5, {ServerPacket(5, 7, kPalvHost)}, 77, qz_stream_ns::DOVmSubject(kHostile, 0));
    EXPECT_TRUE(LogsHave("Status of Palv server 10.0.0.7 (service 7, exchange 5) refused: it names 10.0.0.7 but came "
                         "from " + OwnHostDotted()))
        << Logs();
    WaitUntil([] { return false; }, kQuietMs);
    EXPECT_TRUE(hostile.Heard(kHostile, qz_core_ns::QZ_LOAD_EXCHCFG).empty());
    EXPECT_EQ(Logs().find("Requesting AConfig file"), std::string::npos) << Logs();

    AnnounceFromPalvHost(77, qz_stream_ns::DOVmSubject(kHostile, 0));
    const std::vector<HeardMessage> asked = hostile.Wait(kHostile, qz_core_ns::QZ_LOAD_EXCHCFG, 1, 8000);
    ASSERT_EQ(asked.size(), 1u) << Logs();
    const std::string serverInbox = asked[0].replySubject;
    // This host asks for the file in its own name: the engine's inbox is learnt, the store's revision seen.
    qz_core_ns::Header own;
    own.trnCode() = qz_core_ns::QZ_LOAD_EXCHCFG;
    own.requestId() = static_cast<int32_t>(OwnHostAddress());
    hostile.SendWithReply(serverInbox, own, qz_stream_ns::DOVmSubject(engine.RequestInbox(), 0));
    ASSERT_TRUE(ftp_test::EventRecord::Get().WaitFor(qz_core_ns::QZ_FTP_END, 10000)) << Logs();
    EXPECT_EQ(Slurp(copy), old);
    const std::string target = OfferInbox();
    ASSERT_FALSE(target.empty());

    // The offer from a made-up inbox of the host asked, then the file pushed after it.
    const qz_stream_ns::DOVmSubject madeUp("_INBOX.A000007.1234.5678", 0);
    qz_core_ns::Reply offer;
    offer.header.trnCode() = qz_core_ns::QZ_UPDATE_EXCHCFG;
    offer.header.requestId() = 4242;
    offer.header.nElements() = asked[0].requestId;
    hostile.SendWithReply(serverInbox, offer, madeUp);
    const std::string forged = PalvFile(77);
    for (size_t at = 0; at < forged.size(); at += qz_core_ns::kFtpBinaryBlockSize) {
        qz_core_ns::BinaryData block;
        block.m_cHeader = offer.header;
        block.m_cHeader.trnCode() = qz_core_ns::QZ_FTP_REPLY;
        block.m_sData = forged.substr(at, qz_core_ns::kFtpBinaryBlockSize);
        hostile.SendWithReply(target, block, madeUp);
    }
    for (int32_t code : {qz_core_ns::QZ_FTP_COMPLETE, qz_core_ns::QZ_FTP_END}) {
        qz_core_ns::Reply close;
        close.header = offer.header;
        close.header.trnCode() = code;
        hostile.SendWithReply(target, close, madeUp);
    }
    EXPECT_TRUE(LogsHave("Refusing AConfig file offered from _INBOX.A000007.1234.5678 (sent from " +
                         std::string(inet_ntoa(in_addr{OwnHostAddress()})) + "): it was asked of 10.0.0.7"))
        << Logs();
    // The request that claims this host's address and names a plain subject.
    hostile.SendWithReply(serverInbox, own, qz_stream_ns::DOVmSubject(kLoot, 0));
    EXPECT_TRUE(LogsHave("reply address HOSTILE.CFG.A): its reply address is no inbox of that host")) << Logs();
    WaitUntil([] { return false; }, kQuietMs);

    EXPECT_EQ(Slurp(MainFile()), old);
    EXPECT_FALSE(std::filesystem::exists(MainFile() + "_tmp"));
    EXPECT_FALSE(std::filesystem::exists(MainFile() + ".bak"));
    EXPECT_TRUE(gui.Heard(kToGui, qz_core_ns::QZ_EXCHCFG_UPDATED).empty());
    EXPECT_TRUE(client.Heard(kToClients, qz_core_ns::QZ_EXCHCFG_UPDATED).empty());
    EXPECT_TRUE(hostile.Heard(kLoot, qz_core_ns::QZ_UPDATE_EXCHCFG).empty());
    // The store still reads revision 10.
    hostile.SendWithReply(serverInbox, own, qz_stream_ns::DOVmSubject(engine.RequestInbox(), 0));
    EXPECT_TRUE(WaitUntil(
        [&] { return site.CountOf(Logs(), "Handling request for AConfig file ( Revision 10 ) from ") == 2; }, 10000))
        << Logs();
    EXPECT_EQ(Logs().find("Updated AConfig file failed"), std::string::npos) << Logs();
}

// Floods of hostile messages of one kind, each kind 2000 times (QZ_FLOOD_COUNT sets another
// number): unasked offers (each refused at once, the offering side told) and requests that name
// a host they do not come from. Each kind writes the lines of its throttles, not one per
// message; the figures are printed.
TEST_F(ConfigExchange, AFloodOfHostileMessagesWritesAFewLines) {
    const std::string count = qzm_testing::EnvText("QZ_FLOOD_COUNT");
    const int n = count.empty() ? 2000 : std::stoi(count);
    SitePeer hostile(site.DaemonPort(), {"HOSTILE.REQUESTS"});
    ftp_test::EngineHost engine(site.DaemonPort(), 10000);
    ASSERT_TRUE(hostile.Up() && engine.Up());
    const std::string old = Slurp(MainFile());
    TakeOffers(engine, site.Env().Dir() + "/copy.xml");
    AnnounceFromPalvHost(12, qz_stream_ns::DOVmSubject("HOSTILE.REQUESTS", 0));
    const std::vector<HeardMessage> asked = hostile.Wait("HOSTILE.REQUESTS", qz_core_ns::QZ_LOAD_EXCHCFG, 1, 8000);
    ASSERT_EQ(asked.size(), 1u) << Logs();
    const std::string serverInbox = asked[0].replySubject;
    const auto lines = [](const std::string& text) { return std::count(text.begin(), text.end(), '\n'); };
    // The last of a flood is a request of this host on its own inbox: once it is handled, every
    // message before it was.
    int handled = 0;
    const auto flushed = [&] {
        qz_core_ns::Header own;
        own.trnCode() = qz_core_ns::QZ_LOAD_EXCHCFG;
        own.requestId() = static_cast<int32_t>(OwnHostAddress());
        hostile.SendWithReply(serverInbox, own, qz_stream_ns::DOVmSubject(engine.RequestInbox(), 0));
        ++handled;
        return WaitUntil(
            [&] { return site.CountOf(Logs(), "Handling request for AConfig file ( Revision 10 )") >= handled; },
            60000);
    };
    ASSERT_TRUE(flushed()) << Logs();
    struct Kind {
        const char* name;
        std::function<void(int)> send;
        const char* line;  // a line of the kind's throttle
    };
    const std::vector<Kind> kinds{
        {"unasked offers",
         [&](int i) {
             qz_core_ns::Reply offer;
             offer.header.trnCode() = qz_core_ns::QZ_UPDATE_EXCHCFG;
             offer.header.requestId() = 5000 + i;
             hostile.SendWithReply(serverInbox, offer, qz_stream_ns::DOVmSubject("_INBOX.A000007.1234.5678", 0));
         },
         "StartFTP failed::Application aborted the transaction"},
        {"requests naming another host",
         [&](int) {
             qz_core_ns::Header request;
             request.trnCode() = qz_core_ns::QZ_LOAD_EXCHCFG;
             request.requestId() = static_cast<int32_t>(Address("10.9.9.9"));
             hostile.SendWithReply(serverInbox, request, qz_stream_ns::DOVmSubject("_INBOX.A090909.1.2", 0));
         },
         "Refusing request for AConfig file from 10.9.9.9"},
    };
    for (const Kind& kind : kinds) {
        const std::string before = Logs();
        for (int i = 0; i < n; ++i) kind.send(i);
        ASSERT_TRUE(flushed()) << kind.name;
        const std::string after = Logs();
        const long added = lines(after) - lines(before);
        std::printf("%d %s: %ld log lines, %zu bytes\n", n, kind.name, added, after.size() - before.size());
        EXPECT_LE(site.CountOf(after, kind.line) - site.CountOf(before, kind.line), 32) << kind.name;
        EXPECT_LE(added, 80) << kind.name;
    }
    EXPECT_EQ(Slurp(MainFile()), old);
}

// A file changed on this host past the revision a Palv server announces is not overwritten: the
// application log says so.
TEST_F(ConfigExchange, AFileModifiedLocallyPastTheAnnouncedRevisionIsKeptAndTheApplicationLogSaysSo) {
    ftp_test::EngineHost engine(site.DaemonPort(), 10000);
    ASSERT_TRUE(engine.Up());
    ServeFile(engine, std::string());
    qzm_testing::WriteWhole(MainFile(), PalvFile(13));
    Announce(engine, 12);
    EXPECT_TRUE(WaitUntil([&] { return site.AppLog().find("AConfig file locally modified to rev 13; not overwriting") !=
                                       std::string::npos; },
                          8000))
        << Logs();
    EXPECT_EQ(requests.load(), 0);
    EXPECT_EQ(Logs().find("Requesting AConfig file"), std::string::npos);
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
// each host plays that host's peers: A's the GUI and the clients; B's the Palv server of B (a
// status is believed only from the host it names), with a status that also shows A as a live
// server (a risk server, not a Palv server: A would take itself for its site's Palv server, for
// it hears that status too), and, once A is ready, B's announcement of its revision with B's
// inbox as reply address. Each server's inbox is learnt from the Diffie-Hellman request it sends
// to the reply address of a status that names a Palv server of its own host.

constexpr const char* kNet = "10.78.0";
constexpr const char* kHostA = "10.78.0.1";
constexpr const char* kHostB = "10.78.0.2";
constexpr int32_t kRiskServerService = 1;
constexpr const char* kXcme = "        <entry auxstr=\"XCME\" value=\"6\"/>\n";

std::string Role() { return qzm_testing::EnvText("CE_ROLE"); }
std::string HostsDir() { return qzm_testing::EnvText("CE_DIR"); }

SiteConfig HostSite(const std::string& role) {
    if (role.empty()) return SiteConfig{kXeur, 10};
    const bool a = role == "A";
    // The site lists the hosts of its Palv servers: both.
    return SiteConfig{a ? kXeur : kXcme, a ? 10 : 12, 0,
                      {std::string("--multicast-interface=") + (a ? kHostA : kHostB), "--multicast-group=239.78.0.1"},
                      {{kPalvServersSetting, std::string(kHostA) + " " + kHostB}}};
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
        const std::vector<qz_core_ns::StatusPKT> servers{ServerPacket(6, 7, kHostB),
                                                         ServerPacket(6, kRiskServerService, kHostA)};
        const std::string inbox = ServerInbox(peer, 6, servers, kHostB);
        ASSERT_FALSE(inbox.empty()) << Logs();
        qzm_testing::WriteWhole(dir + "/B.file", Slurp(mainFile));
        qzm_testing::WriteWhole(dir + "/B.inbox", inbox);
        // A stays live at B until A is through; once A is ready B announces revision 12, its
        // inbox as reply address, again and again.
        const std::vector<qz_core_ns::StatusPKT> statusOfB{ServerPacket(5, 7, kHostB)};
        WaitUntil(
            [&] {
                SendStatus(6, servers, 0, peer.Inbox());
                if (std::filesystem::exists(dir + "/A.ready"))
                    SendStatus(5, statusOfB, 12, qz_stream_ns::DOVmSubject(inbox, 0));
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
    const std::string old = Slurp(mainFile);
    const std::string inboxB = WaitForFile(dir + "/B.inbox", 30000);
    const std::string fileB = Slurp(dir + "/B.file");
    ASSERT_FALSE(inboxB.empty());
    ASSERT_NE(fileB, old);

    // B announces revision 12, its inbox as reply address, every 2 s.
    qzm_testing::WriteWhole(dir + "/A.ready", "ready");
    EXPECT_TRUE(LogsHave("Requesting AConfig file 12 from Palvserver 10.78.0.2 ( replacing 10 ).", 20000)) << Logs();
    EXPECT_EQ(gui.Wait(kToGui, qz_core_ns::QZ_EXCHCFG_UPDATED, 1, 20000).size(), 1u) << Logs();
    EXPECT_EQ(client.Wait(kToClients, qz_core_ns::QZ_EXCHCFG_UPDATED, 1, 4000).size(), 1u);
    // A holds B's file, the old one as its backup, and reads revision 12 from it.
    EXPECT_EQ(Slurp(mainFile), fileB);
    EXPECT_EQ(Slurp(mainFile + ".bak"), old);
    EXPECT_FALSE(std::filesystem::exists(mainFile + "_tmp"));
    // A peer of this host that asks on an inbox of its own gets the new file; the server's inbox
    // is learnt from a Palv server of this host (which, its revision now 12, changes nothing).
    const std::string ownInbox = ServerInbox(palv, 5, {ServerPacket(5, 7, kHostA)}, kHostA);
    ASSERT_FALSE(ownInbox.empty()) << Logs();
    ftp_test::EngineHost engine(site.DaemonPort(), 10000);
    ASSERT_TRUE(engine.Up());
    const std::string copy = site.Env().Dir() + "/copy.xml";
    engine.OnRequestHeard([copy](qz_core_ns::CQZFTP_Ex& e, const qz_stream_ns::DOVmSubject& replyTo,
                                 const qz_core_ns::Header& offer) {
        if (offer.trnCode() != qz_core_ns::QZ_UPDATE_EXCHCFG) return;
        e.Accept(qz_core_ns::kTransferReceive, replyTo, offer, copy.c_str(), &ftp_test::EventRecord::Callback, 0,
                 qz_core_ns::kTransferBinary);
    });
    qz_core_ns::Header request;
    request.trnCode() = qz_core_ns::QZ_LOAD_EXCHCFG;
    request.requestId() = static_cast<int32_t>(Address(kHostA));
    palv.SendWithReply(ownInbox, request, qz_stream_ns::DOVmSubject(engine.RequestInbox(), 0));
    EXPECT_TRUE(LogsHave("Handling request for AConfig file ( Revision 12 ) from 10.78.0.1", 8000)) << Logs();
    EXPECT_TRUE(ftp_test::EventRecord::Get().WaitFor(qz_core_ns::QZ_FTP_END, 10000)) << Logs();
    EXPECT_EQ(Slurp(copy), fileB);
    // The announcements after the first asked nothing more.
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
