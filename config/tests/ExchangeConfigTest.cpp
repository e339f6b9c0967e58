#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "config/AConfig.h"
#include "config/ExchangeConfig.h"
#include "config/SiteHosts.h"
#include "config/agile/ExchangeIdTable.h"
#include "config/tests/ConfigTestSupport.h"
#include "coreutils/osabstraction/ProcessIdentity.h"
#include "messaging/QZMException.h"
#include "messaging/client/DOVmFiniHelper.h"
#include "messaging/client/QZMInit.h"
#include "messaging/testing/DaemonProcess.h"
#include "platform/testing/TestEnvironment.h"

namespace {

using config_test::CountOf;
using config_test::Entry;
using config_test::Log;
using config_test::MainFile;
using config_test::ReadFile;
using config_test::WriteFile;

const uint32_t kPeer = inet_addr("10.0.0.7");
const uint32_t kOtherPeer = inet_addr("10.0.0.8");
const uint32_t kServerHost = inet_addr("10.0.0.9");
const std::string kPeerInbox = "_INBOX.A000007.1.2";
const std::string kOtherInbox = "_INBOX.A000008.1.2";

// This host's address and the start of its address inboxes.
uint32_t LocalHost() { return *qz_coreutils_ns::GetCachedLocalIPAddress(false); }
std::string LocalInbox() {
    char text[32];
    std::snprintf(text, sizeof text, "_INBOX.%X.3.4", ntohl(LocalHost()));
    return text;
}

std::string Revision(int n) { return Entry("AConfig.Meta.RevisionCount", std::to_string(n)); }

// A main file of the given revision and port; the size bound of received files declared at 2000.
std::string SiteFile(int revision, int port) {
    const std::string bound = R"(      <value-spec dn_spec="AConfig.Core.ExchangeConfig.MaxFileSize">
        <description>Bound</description>
        <value-type><int-type/></value-type>
        <default-value>4000</default-value>
      </value-spec>
)";
    return MainFile(bound, Entry("AConfig.Test.Port", std::to_string(port)) + Revision(revision));
}

// A session needs a receiver, which needs the messaging daemon: the stand-in runs for each test.
class Messaging {
public:
    Messaging() {
        ::setenv("QZM_DAEMON_SVC_NAME", "no_such_daemon", 1);
        m_port = qzmd_testing::FreePort();
        m_daemon = std::make_unique<qzmd_testing::Daemon>(m_env, m_port, "ecqzmd");
        if (!m_daemon->Up()) return;
        QZMInitSettings settings;
        settings.usRequestPort = m_port;
        m_up = m_core.Init(&settings);
    }
    ~Messaging() {
        if (m_up) m_core.Release();
        m_daemon->Stop();
    }
    bool Up() const { return m_up; }

private:
    qz_platform_testing::TestEnvironment m_env;
    uint16_t m_port = 0;
    std::unique_ptr<qzmd_testing::Daemon> m_daemon;
    qz_stream_ns::detail::DOVmFiniHelper m_core;
    bool m_up = false;
};

qz_stream_ns::DOVmSession SessionWithReceiver() { return qz_stream_ns::DOVmSession("ectest", "0", "", 0); }

class ExchangeConfigTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(messaging.Up());
        WriteFile(folder.Main(), SiteFile(10, 20000));
        folder.UseForModule();
        ExchangeConfigLink link = DefaultExchangeConfigLink();
        link.now = [this] { return clock; };
        link.openRetryDelayMs = 0;
        link.initFileTransfer = [this](qz_stream_ns::DOVmSession&) {
            ++ftpInits;
            return ftpInitResult;
        };
        link.publishRequest = [this](qz_stream_ns::DOVmSession&, const std::string& subject, const std::string& reply,
                                     uint32_t) {
            if (failPublish) throw QZMException("daemon gone");
            requests.push_back(subject + " " + reply);
        };
        link.publishNotice = [this](qz_stream_ns::DOVmSession&, const std::string& subject) {
            notices.push_back(subject);
        };
        link.sendFile = [this](qz_stream_ns::DOVmSession&, const std::string& reply, int32_t requester,
                               const std::string& path) {
            sent.push_back(reply + " " + std::to_string(static_cast<uint32_t>(requester)) + " " + path);
            return 0;
        };
        link.processNextPending = [this] {
            ++processed;
            return 0;
        };
        link.isLivePalvServer = [](uint32_t address) {
            return address == kPeer || address == kOtherPeer || address == LocalHost();
        };
        // A live server of another service, not a Palv server, at kServerHost.
        link.isLiveServer = [](uint32_t address) {
            return address == kPeer || address == kOtherPeer || address == kServerHost;
        };
        link.rename = [this](const char* from, const char* to) {
            if (failRenameTo == to) return -1;
            return ::rename(from, to);
        };
        ECSetLink(link);
        Log().Clear();
    }

    void InitBoth() {
        session = SessionWithReceiver();
        ASSERT_TRUE(ECInit(&session, &session));
    }
    int32_t Port() {
        int32_t port = 0;
        AConfig().GetInt("AConfig.Test.Port", &port);
        return port;
    }
    // Asks the peer for revision 12 and lets it offer the file, which "arrives" as the text.
    void Receive(const std::string& text) {
        ASSERT_TRUE(ECRequestFile("PEER.SUBJECT", "MY.INBOX", kPeer, 12));
        ECOfferAnswer answer;
        ASSERT_EQ(ECReceiveFileUpdate(kPeerInbox, kPeer,
                                      [&](const ECOfferAnswer& given) {
                                          answer = given;
                                          return 0;
                                      }),
                  0);
        ASSERT_TRUE(answer.take);
        // The transfer is bounded by the setting.
        EXPECT_EQ(answer.maxBytes, 4000);
        const std::string accepted = answer.temporaryPath;
        ASSERT_EQ(accepted, folder.Main().string() + "_tmp");
        WriteFile(accepted, text);
        ECFileTransferEvent(kECFtpEnd);
    }

    // The folder sets its environment before the messaging client's threads run.
    config_test::ConfigFolder folder;
    Messaging messaging;
    qz_stream_ns::DOVmSession session;
    // The exchange's next request time outlives a test: each test's clock starts past the last one's.
    static int32_t StartOfTest() {
        static int32_t start = 1000000;
        return start += 100000;
    }
    int32_t clock = StartOfTest();
    int ftpInits = 0;
    int32_t ftpInitResult = 0;
    bool failPublish = false;
    std::string failRenameTo;
    int processed = 0;
    std::vector<std::string> requests, notices, sent;
};

TEST_F(ExchangeConfigTest, InitKeepsTheSessionsItCanUseAndStartsTheTransferOnTheRemoteOne) {
    qz_stream_ns::DOVmSession bare;
    qz_stream_ns::DOVmSession live = SessionWithReceiver();
    struct Case {
        const qz_stream_ns::DOVmSession* local;
        const qz_stream_ns::DOVmSession* remote;
        int32_t ftpResult;
        bool result;
        int inits;
        const char* logged;
    } cases[] = {
        {nullptr, nullptr, 0, false, 0,
         "10001212 | Exchange Config initialization failed since local and remote session is invalid."},
        {&bare, nullptr, 0, false, 0, "10001213 | Exchange Config initialization failed; invalid local session."},
        {&live, &bare, 0, false, 0, "10001214 | Exchange Config initialization failed; invalid remote session."},
        {&live, &live, -1, false, 1, "10001215 | Exchange Config initialization failed; FTP startup failed."},
        {&live, &live, -12, true, 1, nullptr},  // already running for the product tables
        {&live, nullptr, 0, true, 0, nullptr},
    };
    for (const Case& c : cases) {
        ftpInits = 0;
        ftpInitResult = c.ftpResult;
        EXPECT_EQ(ECInit(c.local, c.remote), c.result) << c.logged;
        EXPECT_EQ(ftpInits, c.inits);
        const std::string log = Log().Take();
        if (c.logged != nullptr) {
            EXPECT_NE(log.find(std::string("ERROR | ") + c.logged), std::string::npos) << log;
        }
    }
    // Released, the sessions are gone: nothing can be announced.
    ASSERT_TRUE(ECInit(&live, &live));
    ECRelease();
    EXPECT_FALSE(ECBroadcastFileUpdate("_LOCAL.DODOD.Palvoren2GUI"));
    ASSERT_TRUE(ECInit(&live, nullptr));
    Log().Clear();
    // Without a remote session asking fails.
    EXPECT_FALSE(ECRequestFile("PEER.SUBJECT", "MY.INBOX", kPeer, 12));
    EXPECT_NE(Log().Take().find("10001217 | Failed to request file; remote session in Exchange Config is invalid."),
              std::string::npos);
    EXPECT_TRUE(requests.empty());
}

// The site names the hosts that may serve its file; without the setting any live Palv server
// on another host may, this host never.
TEST_F(ExchangeConfigTest, OnlyTheHostsTheSiteAllowsAreAskedForTheFile) {
    InitBoth();
    const std::string spec = R"(      <value-spec dn_spec="AConfig.Core.ExchangeConfig.Servers">
        <description>Servers</description>
        <value-type><string-type/></value-type>
      </value-spec>
)";
    struct Case {
        const char* setting;  // nullptr: not set
        uint32_t asked;
        bool requested;
        const char* refusal;
    };
    const std::string local = inet_ntoa(in_addr{LocalHost()});
    const std::vector<Case> cases{
        {nullptr, kPeer, true, nullptr},
        {nullptr, LocalHost(), false, "this host is taken only where AConfig.Core.ExchangeConfig.Servers names it"},
        {"10.0.0.8", kPeer, false, "it is not among the hosts of AConfig.Core.ExchangeConfig.Servers"},
        {"10.0.0.8", kOtherPeer, true, nullptr},
        {"10.0.0.8, 10.0.0.7;10.0.0.99", kPeer, true, nullptr},
        {"", kPeer, false, "it is not among the hosts"},
        {"no-such-host", kPeer, false, "it is not among the hosts"},
        // A word that is no address spoils the whole value: no host at all, and a line says so.
        {"10.0.0.7, no-such-host", kPeer, false, "\"no-such-host\" is no IPv4 address"},
    };
    for (const Case& c : cases) {
        const std::string values = Entry("AConfig.Test.Port", "20000") + Revision(10) +
                                   (c.setting != nullptr ? Entry(kECServersKey, c.setting) : std::string());
        WriteFile(folder.Main(), MainFile(spec, values));
        ASSERT_TRUE(ExchangeIdTable::Reload());
        clock += 11;
        const size_t before = requests.size();
        Log().Clear();
        ECRequestFile("PEER.SUBJECT", "MY.INBOX", c.asked, 12);
        const std::string log = Log().Take();
        EXPECT_EQ(requests.size(), before + (c.requested ? 1 : 0)) << (c.setting ? c.setting : "(not set)") << log;
        if (c.refusal != nullptr) {
            EXPECT_NE(log.find(c.refusal), std::string::npos) << log;
        }
    }
    // The store is the module's: the tests after this one find the site file they start from.
    WriteFile(folder.Main(), SiteFile(10, 20000));
    ASSERT_TRUE(ExchangeIdTable::Reload());
}

TEST_F(ExchangeConfigTest, ALiveServerIsAskedAtMostOnceInTenSeconds) {
    InitBoth();
    EXPECT_TRUE(ECRequestFile("PEER.SUBJECT", "MY.INBOX", kPeer, 12));
    EXPECT_NE(Log().Take().find("INFO | 10001218 | Requesting AConfig file 12 from Palvserver 10.0.0.7 ( replacing 10 )."),
              std::string::npos);
    clock += 10;
    EXPECT_TRUE(ECRequestFile("PEER.SUBJECT", "MY.INBOX", kPeer, 12));
    EXPECT_EQ(requests, std::vector<std::string>{"PEER.SUBJECT MY.INBOX"});
    clock += 1;
    EXPECT_TRUE(ECRequestFile("PEER.SUBJECT", "MY.INBOX", kPeer, 12));
    EXPECT_EQ(requests.size(), 2u);

    // A server the status table does not know is not asked; a messaging failure is logged.
    clock += 11;
    EXPECT_FALSE(ECRequestFile("PEER.SUBJECT", "MY.INBOX", inet_addr("10.9.9.9"), 12));
    clock += 11;
    failPublish = true;
    EXPECT_FALSE(ECRequestFile("PEER.SUBJECT", "MY.INBOX", kPeer, 12));
    const std::string log = Log().Take();
    EXPECT_NE(log.find("no live Palv server at that address"), std::string::npos) << log;
    EXPECT_NE(log.find("ERROR | 10001219 | Failed to request AConfig file. QZM Exception: daemon gone"),
              std::string::npos)
        << log;
    EXPECT_EQ(requests.size(), 2u);
}

TEST_F(ExchangeConfigTest, TheMainFileGoesOnlyToTheHostThatAskedAndOnlyToAnInboxOfIt) {
    EXPECT_EQ(ECHandleFileRequest(static_cast<int32_t>(kPeer), "_INBOX.A000007.3.4", kPeer), -2);
    EXPECT_NE(Log().Take().find("10001220 | Failed to handle file request; remote session in Exchange Config is invalid."),
              std::string::npos);
    InitBoth();
    struct Case {
        uint32_t named;      // the requestId
        std::string reply;   // the reply address
        uint32_t from;       // the host the request came from (0: this host)
        const char* refusal;  // nullptr: served
    };
    const uint32_t stranger = inet_addr("10.9.9.9");
    const std::vector<Case> cases{
        {kPeer, "_INBOX.A000007.3.4", kPeer, nullptr},
        // A live server that is no Palv server (a host that fetches the file) is served too.
        {kServerHost, "_INBOX.A000009.3.4", kServerHost, nullptr},
        {LocalHost(), LocalInbox(), 0, nullptr},
        // This host's address claimed, a plain subject to send the file to.
        {LocalHost(), "HOSTILE.CFG.A", 0, "its reply address is no inbox of that host"},
        // A live server's address claimed from this host, its inbox named.
        {kPeer, "_INBOX.A000007.3.4", 0, "it came from another host"},
        {kPeer, "_INBOX.A000007.3.4", kOtherPeer, "it came from another host"},
        // The right host, the inbox of another.
        {kPeer, "_INBOX.A000008.3.4", kPeer, "its reply address is no inbox of that host"},
        {stranger, "_INBOX.A090909.3.4", stranger, "neither this host nor a live server"},
    };
    size_t served = 0;
    for (const Case& c : cases) {
        clock += 11;  // every refusal is logged
        const int32_t result = ECHandleFileRequest(static_cast<int32_t>(c.named), c.reply, c.from);
        const std::string log = Log().Take();
        const std::string host = inet_ntoa(in_addr{c.from != 0 ? c.from : LocalHost()});
        if (c.refusal == nullptr) {
            EXPECT_EQ(result, 0) << c.reply;
            ASSERT_EQ(sent.size(), ++served);
            EXPECT_EQ(sent.back(), c.reply + " " + std::to_string(c.named) + " " + folder.Main().string());
            EXPECT_NE(log.find("INFO | 10001221 | Handling request for AConfig file ( Revision 10 ) from " + host),
                      std::string::npos)
                << log;
        } else {
            EXPECT_EQ(result, -2) << c.reply;
            EXPECT_EQ(sent.size(), served) << c.reply;
            EXPECT_NE(log.find("Refusing request for AConfig file from " + std::string(inet_ntoa(in_addr{c.named})) +
                               " (sent from " + host + ", reply address " + c.reply + "): " + c.refusal),
                      std::string::npos)
                << log;
        }
    }
}

// A flood of requests that are refused, and of requests on a site whose revision cannot be read,
// writes a bounded number of lines.
TEST_F(ExchangeConfigTest, AFloodOfRequestsWritesAFewLines) {
    InitBoth();
    for (int i = 0; i < 10000; ++i)
        ECHandleFileRequest(static_cast<int32_t>(LocalHost()), "HOSTILE.CFG.A", 0);
    std::string log = Log().Take();
    EXPECT_EQ(CountOf(log, "Refusing request for AConfig file"), 1) << log;
    EXPECT_TRUE(sent.empty());
    for (int i = 0; i < 10000; ++i) ECGetUpdateCounter();  // the site's revision reads: nothing logged
    EXPECT_EQ(CountOf(Log().Take(), "ECGetUpdateCounter"), 0);
    for (int i = 0; i < 10000; ++i) ECHandleFileRequest(static_cast<int32_t>(kPeer), "_INBOX.A000007.3.4", kPeer);
    log = Log().Take();
    EXPECT_EQ(sent.size(), 10000u);
    EXPECT_LE(CountOf(log, "Handling request for AConfig file"), 30) << log;
    EXPECT_NE(log.find("of this line; every 1000th is logged]"), std::string::npos) << log;
}

TEST(ExchangeConfigRevision, ARequestIsServedWithRevisionMinusOneWhenTheRevisionCannotBeRead) {
    config_test::ConfigFolder folder;
    Messaging messaging;
    ASSERT_TRUE(messaging.Up());
    WriteFile(folder.Main(), R"(<?xml version="1.0"?>
<agile-config><config-definitions><value-specs/><enum-specs/><relationship-specs/></config-definitions>
<config-values/></agile-config>
)");
    folder.UseForModule();
    ExchangeConfigLink link = DefaultExchangeConfigLink();
    link.initFileTransfer = [](qz_stream_ns::DOVmSession&) { return 0; };
    int sent = 0;
    link.sendFile = [&](qz_stream_ns::DOVmSession&, const std::string&, int32_t, const std::string&) {
        ++sent;
        return 0;
    };
    link.isLiveServer = [](uint32_t address) { return address == kPeer; };
    ECSetLink(link);
    qz_stream_ns::DOVmSession session = SessionWithReceiver();
    ASSERT_TRUE(ECInit(&session, &session));
    Log().Clear();
    EXPECT_EQ(ECHandleFileRequest(static_cast<int32_t>(kPeer), kPeerInbox, kPeer), 0);
    // A flood of requests on such a site writes the failure to read it a few dozen times at most.
    for (int i = 0; i < 9999; ++i) ECHandleFileRequest(static_cast<int32_t>(kPeer), kPeerInbox, kPeer);
    const std::string log = Log().Take();
    EXPECT_LE(CountOf(log, "ECGetUpdateCounter failed."), 30) << log;
    EXPECT_NE(log.find("10001216 | ECGetUpdateCounter failed."), std::string::npos) << log;
    EXPECT_NE(log.find("Handling request for AConfig file ( Revision -1 ) from 10.0.0.7"), std::string::npos) << log;
    EXPECT_EQ(sent, 10000);
}

TEST_F(ExchangeConfigTest, AReceivedFileIsCheckedBackedUpPutInPlaceReloadedAndAnnounced) {
    InitBoth();
    const std::string old = ReadFile(folder.Main());
    const std::string fresh = SiteFile(12, 20001);
    Receive(fresh);
    EXPECT_EQ(ReadFile(folder.Main()), fresh);
    EXPECT_EQ(ReadFile(folder.Main().string() + ".bak"), old);
    EXPECT_FALSE(std::filesystem::exists(folder.Main().string() + "_tmp"));
    EXPECT_EQ(Port(), 20001);
    EXPECT_EQ(ECGetUpdateCounter(), 12);
    EXPECT_EQ(notices, (std::vector<std::string>{"_LOCAL.DODOD.Palvoren2GUI", "_LOCAL.DODOD.Palvoren2Client"}));
    EXPECT_EQ(processed, 1);
}

TEST_F(ExchangeConfigTest, AFileThatFailsItsChecksLeavesTheMainFileAndTheStoreAsTheyWere) {
    struct Case {
        const char* name;
        std::string text;
        const char* logged;
    } cases[] = {
        {"not well-formed", "<?xml version=\"1.0\"?>\n<agile-config><config-definitions>",
         "ERROR | 10001226 | Updated AConfig file failed. XMLHelp exception: "},
        {"does not load", "<?xml version=\"1.0\"?>\n<agile-config><other/></agile-config>\n",
         "ERROR | 10001226 | Updated AConfig file failed: it does not load as a configuration"},
        {"not the announced revision", SiteFile(11, 20001),
         "ERROR | 10001226 | Updated AConfig file failed: it carries revision 11, not the announced 12"},
        {"over the bound", SiteFile(12, 20001) + "<!--" + std::string(4000, 'x') + "-->\n",
         "is over the bound of 4000 bytes"},
    };
    InitBoth();
    const std::string old = ReadFile(folder.Main());
    for (const Case& c : cases) {
        clock += 11;
        Log().Clear();
        Receive(c.text);
        const std::string log = Log().Take();
        EXPECT_NE(log.find(c.logged), std::string::npos) << c.name << "\n" << log;
        EXPECT_EQ(ReadFile(folder.Main()), old) << c.name;
        EXPECT_FALSE(std::filesystem::exists(folder.Main().string() + "_tmp")) << c.name;
        EXPECT_EQ(Port(), 20000) << c.name;
    }
    EXPECT_TRUE(notices.empty());
}

TEST_F(ExchangeConfigTest, AnAcceptedTransferThatFailsOrTimesOutIsLoggedAndChangesNothing) {
    InitBoth();
    const std::string old = ReadFile(folder.Main());
    const auto accept = [](const ECOfferAnswer& answer) { return answer.take ? 0 : -10; };
    for (const auto& [code, logged] : {std::pair{kECFtpFailed, "Updated AConfig file failed: its transfer failed"},
                                       std::pair{kECRequestTimeout, "Updated AConfig file failed: its transfer timed out"}}) {
        clock += 11;
        Log().Clear();
        ASSERT_TRUE(ECRequestFile("PEER.SUBJECT", "MY.INBOX", kPeer, 12));
        ASSERT_EQ(ECReceiveFileUpdate(kPeerInbox, kPeer, accept), 0);
        ECFileTransferEvent(code);
        // A later end (of a file this server sends) installs nothing.
        ECFileTransferEvent(kECFtpEnd);
        const std::string log = Log().Take();
        EXPECT_EQ(CountOf(log, logged), 1) << log;
        EXPECT_EQ(ReadFile(folder.Main()), old);
    }
    EXPECT_TRUE(notices.empty());
    // A failure that answers no accepted offer (a refusal, a file this server sent) is not an update's.
    Log().Clear();
    ECFileTransferEvent(kECFtpFailed);
    EXPECT_EQ(Log().Take().find("Updated AConfig file failed"), std::string::npos);
}

TEST_F(ExchangeConfigTest, AFileThatCannotBeMovedLeavesTheOldFileInForce) {
    InitBoth();
    const std::string old = ReadFile(folder.Main());
    failRenameTo = folder.Main().string();
    Receive(SiteFile(12, 20001));
    EXPECT_NE(Log().Take().find("ERROR | 10001225 | Could not move temporary updated AConfig file."),
              std::string::npos);
    EXPECT_EQ(ReadFile(folder.Main()), old);
    EXPECT_FALSE(std::filesystem::exists(folder.Main().string() + "_tmp"));
    EXPECT_EQ(Port(), 20000);
    EXPECT_EQ(ECGetUpdateCounter(), 10);
    EXPECT_TRUE(notices.empty());
}

TEST_F(ExchangeConfigTest, AnOfferThatAnswersNoRequestOfThisServerIsRefused) {
    InitBoth();
    // A refused offer is answered at once (the transfer's refusal), so that the peer need not
    // wait for its time-out.
    int accepts = 0, refusals = 0;
    auto accept = [&](const ECOfferAnswer& answer) {
        if (!answer.take) {
            ++refusals;
            return -10;
        }
        ++accepts;
        return 0;
    };
    EXPECT_EQ(ECReceiveFileUpdate(kPeerInbox, kPeer, accept), -10);  // nothing asked
    ASSERT_TRUE(ECRequestFile("PEER.SUBJECT", "MY.INBOX", kPeer, 12));
    EXPECT_EQ(ECReceiveFileUpdate(kOtherInbox, kOtherPeer, accept), -10);  // a known server that was not asked
    EXPECT_EQ(ECReceiveFileUpdate("PEER.SUBJECT", kPeer, accept), -10);    // no inbox of the host asked
    // The inbox of the host asked, named by a message from this host or from another.
    EXPECT_EQ(ECReceiveFileUpdate(kPeerInbox, 0, accept), -10);
    EXPECT_EQ(ECReceiveFileUpdate(kPeerInbox, kOtherPeer, accept), -10);
    clock += 11;
    EXPECT_EQ(ECReceiveFileUpdate("_INBOX.A000007.9.9", 0, accept), -10);
    clock += 20;
    EXPECT_EQ(ECReceiveFileUpdate(kPeerInbox, kPeer, accept), -10);  // asked too long ago
    EXPECT_EQ(accepts, 0);
    EXPECT_EQ(refusals, 7);
    const std::string log = Log().Take();
    EXPECT_NE(log.find("Refusing AConfig file offered from _INBOX.A000007.1.2: no request of it is pending"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("Refusing AConfig file offered from _INBOX.A000008.1.2 (sent from 10.0.0.8): it was asked of "
                       "10.0.0.7"),
              std::string::npos)
        << log;
    // Refusals of a kind are reported once in ten seconds, with the count of those in between.
    EXPECT_EQ(CountOf(log, "Refusing AConfig file"), 4) << log;
    EXPECT_NE(log.find("_INBOX.A000007.9.9 (sent from " + std::string(inet_ntoa(in_addr{LocalHost()})) +
                       "): it was asked of 10.0.0.7 (3 more refused since the last report)"),
              std::string::npos)
        << log;

    // One file per request: the second offer of the same answer is refused.
    clock += 11;
    ASSERT_TRUE(ECRequestFile("PEER.SUBJECT", "MY.INBOX", kPeer, 12));
    EXPECT_EQ(ECReceiveFileUpdate(kPeerInbox, kPeer, accept), 0);
    EXPECT_EQ(ECReceiveFileUpdate(kPeerInbox, kPeer, accept), -10);
    EXPECT_EQ(accepts, 1);
    EXPECT_EQ(refusals, 8);
    EXPECT_FALSE(std::filesystem::exists(folder.Main().string() + "_tmp"));
}

TEST_F(ExchangeConfigTest, TheEndOfASentFileAndTheOtherEventsServeTheNextQueuedRequest) {
    InitBoth();
    const std::string old = ReadFile(folder.Main());
    for (int32_t code : {kECFtpEnd, kECFtpAccept, kECFtpFailed, kECRequestTimeout, 4711}) ECFileTransferEvent(code);
    EXPECT_EQ(processed, 4);
    EXPECT_EQ(ReadFile(folder.Main()), old);
    EXPECT_TRUE(notices.empty());
}

TEST_F(ExchangeConfigTest, ANoticeNeedsALocalSession) {
    EXPECT_FALSE(ECBroadcastFileUpdate("_LOCAL.DODOD.Palvoren2GUI"));
    EXPECT_NE(Log().Take().find("10001222 | Failed to broadcast file update; local session in Exchange Config is invalid."),
              std::string::npos);
    InitBoth();
    EXPECT_FALSE(ECBroadcastFileUpdate(""));
    EXPECT_TRUE(ECBroadcastFileUpdate("_LOCAL.DODOD.Palvoren2GUI"));
    EXPECT_EQ(notices, std::vector<std::string>{"_LOCAL.DODOD.Palvoren2GUI"});
    ExchangeConfigLink link = DefaultExchangeConfigLink();
    link.publishNotice = [](qz_stream_ns::DOVmSession&, const std::string&) { throw QZMException("no route"); };
    ECSetLink(link);
    EXPECT_FALSE(ECBroadcastFileUpdate("_LOCAL.DODOD.Palvoren2GUI"));
    EXPECT_NE(Log().Take().find("10001223 | QZM exception when trying to broadcast file update on subject "
                                "_LOCAL.DODOD.Palvoren2GUI: no route"),
              std::string::npos);
}

}  // namespace

// A host-list setting as every such setting is read (the site's login servers here): not set,
// any host but this one; set, the hosts listed; a value that lists no host or holds a word that
// is no address, none, said once for each such value.
TEST_F(ExchangeConfigTest, AHostListSettingTakesTheHostsItListsAndSaysOnceWhyItTakesNone) {
    constexpr const char* kKey = "AConfig.Core.LoginServers";
    const std::string spec = std::string(R"(      <value-spec dn_spec=")") + kKey + R"(">
        <description>Login servers</description>
        <value-type><string-type/></value-type>
      </value-spec>
)";
    struct Case {
        const char* setting;  // nullptr: not set
        uint32_t host;
        bool taken;
        const char* line;  // the line about the value, when one is due
    };
    const std::vector<Case> cases{
        {nullptr, kPeer, true, nullptr},
        {nullptr, LocalHost(), false, nullptr},
        {"10.0.0.7", kPeer, true, nullptr},
        {"10.0.0.7", LocalHost(), false, nullptr},
        {"10.0.0.8;10.0.0.7", kPeer, true, nullptr},
        {"", kPeer, false, "AConfig.Core.LoginServers takes no host: it lists no host"},
        {"", kOtherPeer, false, nullptr},  // the same value: said once
        {" ;, ", kPeer, false, "AConfig.Core.LoginServers takes no host: it lists no host (value \" ;, \")"},
        {"10.0.0.7 10.0.0.300", kPeer, false, "takes no host: \"10.0.0.300\" is no IPv4 address"},
        {"host-a", kPeer, false, "takes no host: \"host-a\" is no IPv4 address"},
    };
    for (const Case& c : cases) {
        const std::string values = Entry("AConfig.Test.Port", "20000") + Revision(10) +
                                   (c.setting != nullptr ? Entry(kKey, c.setting) : std::string());
        WriteFile(folder.Main(), MainFile(spec, values));
        ASSERT_TRUE(ExchangeIdTable::Reload());
        Log().Clear();
        std::string why;
        EXPECT_EQ(SiteAllowsHost(kKey, c.host, why), c.taken) << (c.setting ? c.setting : "(not set)") << why;
        const std::string log = Log().Take();
        if (c.line != nullptr) {
            EXPECT_NE(log.find(c.line), std::string::npos) << log;
        } else {
            EXPECT_EQ(log.find("takes no host"), std::string::npos) << log;
        }
    }
    WriteFile(folder.Main(), SiteFile(10, 20000));
    ASSERT_TRUE(ExchangeIdTable::Reload());
}
