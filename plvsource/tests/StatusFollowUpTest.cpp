// The server-status follow-up end to end: the server asks user-setup and Palv servers for the
// Diffie-Hellman parameters it lacks, with its inbox as reply address, and loads a Palv
// server's newer product table over the file transfer.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "core/TransactionCodes.h"
#include "plvsource/tests/MainRoadFixture.h"
#include "tables/tests/FtpTestSupport.h"

namespace {

using namespace palvoren_testing;

constexpr int32_t kGlobal = 79;

// A site whose user-setup server runs on this host.
class LocalLoginServerRoad : public MainRoad {
protected:
    LocalLoginServerRoad() : MainRoad(LocalLoginServerSite()) {}
};

TEST_F(LocalLoginServerRoad, TheFollowUpAsksUserSetupAndPalvServersForTheirParameters) {
    SitePeer palv(site.DaemonPort(), {});
    SitePeer usersetup(site.DaemonPort(), {});
    ASSERT_TRUE(palv.Up() && usersetup.Up());

    // An active user-setup server without parameters: asked, with the server's inbox as reply.
    SendServerStatus(usersetup, kGlobal, {ServerPacket(kGlobal, 9, OwnHostDotted().c_str())});
    std::vector<HeardMessage> asked = usersetup.Wait(usersetup.InboxText(), qz_core_ns::QZ_DH_REQUEST, 1);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].exchange, kGlobal);
    EXPECT_EQ(asked[0].replySubject.rfind("_INBOX.", 0), 0u) << asked[0].replySubject;
    EXPECT_TRUE(site.AppLogHas("Requesting DHParams, exchange: 79 "));

    // A Palv server without stored parameters: asked too. Its table counter is above ours, but
    // the exchange has only a made-up name: the table waits for a configuration that names it.
    qz_core_ns::StatusPKT risk = ServerPacket(5, 7, "10.0.0.5");
    risk.BlockData().priority = 3;
    palv.ActAsHost(Address("10.0.0.5"));  // it reports from its host
    SendServerStatus(palv, 5, {risk});
    asked = palv.Wait(palv.InboxText(), qz_core_ns::QZ_DH_REQUEST, 1);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].exchange, 5);
    EXPECT_EQ(asked[0].replySubject.rfind("_INBOX.", 0), 0u);
    EXPECT_TRUE(site.AppLogHas("Requesting Diffie Hellman params from Palvserver 10.0.0.5, exchange "));
    EXPECT_TRUE(site.AppLogHas(
        "Need to get product table for exchange 5 but waiting for new aconfig for exchange name mapping"));

    // Without a service-7 packet nothing is asked outside QZGLOBAL.
    SitePeer other(site.DaemonPort(), {});
    ASSERT_TRUE(other.Up());
    SendServerStatus(other, 3, {ServerPacket(3, 9, "10.0.0.3")});
    qz_platform_testing::WaitUntil([] { return false; }, kQuietMs);
    EXPECT_TRUE(other.Heard(other.InboxText(), qz_core_ns::QZ_DH_REQUEST).empty());
}

}  // namespace

namespace {

// Exchange 5 named "XEUR" in a configuration of revision 2, so that its table may be asked for.
class NamedExchangeRoad : public MainRoad {
protected:
    NamedExchangeRoad() : MainRoad(SiteConfig{"        <entry auxstr=\"XEUR\" value=\"5\"/>\n", 2}) {}

    // A Palv server's status for exchange 5, from its host (not this one), reporting the table
    // counter, answered at the given subject.
    void ReportCounter(SitePeer& palv, int32_t counter, const std::string& replyTo) {
        qz_core_ns::SAR_StatusPKT packets(1);
        packets[0] = ServerPacket(5, 7, "10.0.0.5");
        packets[0].BlockData().priority = counter;
        qz_core_ns::Reply reply(&packets);
        reply.header.trnCode() = qz_core_ns::QZ_SRV_STAT_REPLY;
        reply.header.exchange() = 5;
        reply.header.nElements() = 1;
        palv.ActAsHost(Address("10.0.0.5"));
        palv.SendWithReply("DODOD.SrvSts.5", reply, qz_stream_ns::DOVmSubject(replyTo, 0));
    }
};

std::string CrLf(const std::vector<std::string>& lines) {
    std::string out;
    for (const std::string& line : lines) out += line + "\r\n";
    return out;
}

TEST_F(NamedExchangeRoad, AHigherCounterLoadsTheTableFileOverTheFileTransferAndTellsTheClients) {
    const std::string table =
        CrLf({"3", "7", "1", "1", "TT1; 2", "10000 1", "999999999 5", "5 XEUR; 1",
              "ES|DEC; 1 2500 50 2 100 1 0 0 25 100 USD; TT1; ES|Dec|24; E-mini|S&P|500|December;"});
    const std::string served = site.Env().Dir() + "/served.dat";
    std::ofstream(served, std::ios::binary) << table;
    ftp_test::PeerProcess palvFiles(site.Env(), site.DaemonPort(),
                                    {"--role=accept", "--direction=1", "--mode=0", "--file=" + served});
    ASSERT_TRUE(palvFiles.WaitReady());
    SitePeer palv(site.DaemonPort(), {});
    SitePeer client(site.DaemonPort(), {kToClients});
    ASSERT_TRUE(palv.Up() && client.Up());

    ReportCounter(palv, 7, palvFiles.Requests());
    ASSERT_TRUE(palvFiles.WaitLine("ACCEPT 0"));
    const std::vector<HeardMessage> updated = client.Wait(kToClients, qz_core_ns::QZ_PRODTBL_UPDATED, 1, 8000);
    ASSERT_EQ(updated.size(), 1u);
    EXPECT_EQ(updated[0].exchange, 5);
    EXPECT_EQ(qz_platform_testing::Slurp(site.ConfigDir() + "/QZProdTbl_XEUR_TEST.dat"), table);
    EXPECT_TRUE(site.AppLogHas("Requesting the XEUR Product table, updcnt 0 from Palvserver 10.0.0.5, priority 7"));

    // The same counter again: nothing is loaded.
    ReportCounter(palv, 7, palvFiles.Requests());
    qz_platform_testing::WaitUntil([] { return false; }, kQuietMs);
    EXPECT_EQ(client.Heard(kToClients, qz_core_ns::QZ_PRODTBL_UPDATED).size(), 1u);
    EXPECT_EQ(PalvorenSite::CountOf(site.AppLog(), "Requesting the XEUR Product table"), 1);
}

}  // namespace
