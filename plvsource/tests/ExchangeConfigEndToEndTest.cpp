// The configuration-file exchange end to end: a listening server process of revision 10, the
// GUI and the clients in the test process, and a Palv server at 10.0.0.7 played by the test
// process (its status on the status subject, its file-transfer engine on an inbox of that host).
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
#include "plvsource/tests/MainRoadFixture.h"
#include "tables/tests/FtpTestSupport.h"

using namespace palvoren_testing;

namespace {

constexpr const char* kToGui = "_LOCAL.DODOD.Palvoren2GUI";
constexpr const char* kXeur = "        <entry auxstr=\"XEUR\" value=\"5\"/>\n";

class ConfigExchange : public MainRoad {
protected:
    ConfigExchange() : MainRoad(SiteConfig{kXeur, 10}) {}

    std::string MainFile() const { return site.ConfigDir() + "/aconfig.xml"; }
    // The file the Palv server hands out: the site's file at another revision.
    std::string PalvFile(int revision) const {
        return ConfigFile(site.Env().Dir() + "/logs", site.ConfigDir(), SiteConfig{kXeur, revision});
    }
    // The Palv server at 10.0.0.7 announces the revision; requests go to the engine's subject.
    void Announce(SitePeer& palv, ftp_test::EngineHost& engine, int32_t revision) {
        qz_core_ns::SAR_StatusPKT packets(1);
        packets[0] = ServerPacket(5, 7, "10.0.0.7");
        qz_core_ns::Reply reply(&packets);
        reply.header.trnCode() = qz_core_ns::QZ_SRV_STAT_REPLY;
        reply.header.exchange() = 5;
        reply.header.nElements() = 1;
        reply.header.trnNumber() = revision;
        palv.SendWithReply("DODOD.SrvSts.5", reply, qz_stream_ns::DOVmSubject(engine.Requests(), 0));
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

    Announce(palv, engine, 12);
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
    Announce(palv, engine, 12);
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
    Announce(palv, engine, 12);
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
    EXPECT_TRUE(LogsHave("Refusing request for AConfig file from 10.9.9.9: neither this host nor a live Palv server"))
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

}  // namespace
