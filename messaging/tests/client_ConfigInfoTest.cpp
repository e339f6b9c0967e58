#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "LogCapture.h"
#include "messaging/client/QZMClientConfigInfo.h"

using qzm::client::cQZMClientConfigInfo;

namespace {

std::vector<uint32_t> Ids(const std::vector<LogCapture::Line>& lines) {
    std::vector<uint32_t> ids;
    for (const auto& l : lines) ids.push_back(l.id);
    return ids;
}

// Every token of the string, so that no missing-token warning is logged.
const char* kFull =
    "config QZMNG_PROTOCOL_VERSION=2.0; local=false proxy=9800,9801; LocalServices=9500:true; MTU=1500 "
    "DisableDirectSendApi=true PublisherCleanupTimerMs=30000 PublisherTimeoutIntvl=7 ClientReceiverQueueLimit=11 "
    "PGMPublisherQueueLimit=12 ReceiverTimeoutMs=250 CanExpandPoolOnDemand=true ReceiverCacheSwitch=900 "
    "ReceiverSlowConsumerCutoff=1000000 MaxAdditionalTimestamps=8 MaxDataEnd=64 MinidumpInterval=41 "
    "MinidumpsPerCycle=4 MinidumpCycles=5 StartCachingOffloadMinidumps=true SmoothIntvl=3 SmoothSize=4096 "
    "TSRate=500 TSScale=2 TSEnable=true";

}  // namespace

TEST(ClientConfigInfo, DefaultsAfterReset) {
    cQZMClientConfigInfo c(false);
    EXPECT_EQ(c.bLocal, 0);
    EXPECT_EQ(c.bParsed, 0);
    EXPECT_EQ(c.iMTU, 1460);
    EXPECT_EQ(c.iPublisherCleanupTimerMs, 60000);
    EXPECT_EQ(c.iPublisherTimeoutIntvl, 20);
    EXPECT_EQ(c.iDaemonMajor, -1);
    EXPECT_EQ(c.iDaemonMinor, -1);
    EXPECT_EQ(c.bDisableDirectSendApi, 1);
    EXPECT_EQ(c.iReceiverTimeoutMs, 5000);
    EXPECT_EQ(c.iReceiverCacheSwitch, 750);
    EXPECT_EQ(c.iReceiverSlowConsumerCutoff, 5242880);
    EXPECT_EQ(c.iMaxAdditionalTimestamps, 5);
    EXPECT_EQ(c.iMaxDataEnd, 0);
    EXPECT_EQ(c.iMinidumpInterval, 40);
    EXPECT_EQ(c.iMinidumpsPerCycle, 3);
    EXPECT_EQ(c.iMinidumpCycles, 3);
    EXPECT_EQ(cQZMClientConfigInfo(true).bDisableDirectSendApi, 0);
}

TEST(ClientConfigInfo, LocalAndMtuOnlyLogsNineMissingTokens) {
    LogCapture capture;
    cQZMClientConfigInfo c(false);
    ASSERT_TRUE(c.buildInstanceInfo("config local=true MTU=9000"));
    EXPECT_EQ(c.bParsed, 1);
    EXPECT_EQ(c.bLocal, 1);
    EXPECT_EQ(c.iMTU, 9000);
    EXPECT_EQ(c.iDaemonMajor, -1);
    EXPECT_EQ(c.iDaemonMinor, -1);
    const auto lines = capture.Take();
    EXPECT_EQ(Ids(lines), (std::vector<uint32_t>{10118598, 10118506, 10118501, 10118503, 10118504, 10118509, 10118514,
                                                 10118515, 10118540}));
    for (const auto& l : lines) EXPECT_EQ(l.severity, 0);
    EXPECT_EQ(lines[0].text, "cQZMClientConfigInfo::buildInstanceInfo unable to find QZMDaemonProtocolVersion token");
    EXPECT_EQ(lines[1].text, "cQZMClientConfigInfo::buildInstanceInfo unable to find proxy token ");
    EXPECT_EQ(lines[2].text, "cQZMClientConfigInfo::buildInstanceInfo unable to find LocalService token ");
    EXPECT_EQ(lines[8].text, "cQZMClientConfigInfo::buildInstanceInfo unable to find ReceiverIntervalMs token");
}

TEST(ClientConfigInfo, EveryTokenParsesWithoutWarnings) {
    LogCapture capture;
    cQZMClientConfigInfo c(true);
    ASSERT_TRUE(c.buildInstanceInfo(kFull));
    EXPECT_TRUE(capture.Take().empty());
    EXPECT_EQ(c.iDaemonMajor, 2);
    EXPECT_EQ(c.iDaemonMinor, 0);
    EXPECT_EQ(c.bLocal, 0);
    EXPECT_EQ(c.iMTU, 1500);
    EXPECT_EQ(c.bDisableDirectSendApi, 1);
    EXPECT_EQ(c.iPublisherCleanupTimerMs, 30000);
    EXPECT_EQ(c.iPublisherTimeoutIntvl, 7);
    EXPECT_EQ(c.iClientReceiverQueueLimit, 11);
    EXPECT_EQ(c.iPGMPublisherQueueLimit, 12);
    EXPECT_EQ(c.iReceiverTimeoutMs, 250);
    EXPECT_EQ(c.bCanExpandPoolOnDemand, 1);
    EXPECT_EQ(c.iReceiverCacheSwitch, 900);
    EXPECT_EQ(c.iReceiverSlowConsumerCutoff, 1000000);
    EXPECT_EQ(c.iMaxAdditionalTimestamps, 8);
    EXPECT_EQ(c.iMaxDataEnd, 64);
    EXPECT_EQ(c.iMinidumpInterval, 41);
    EXPECT_EQ(c.iMinidumpsPerCycle, 4);
    EXPECT_EQ(c.iMinidumpCycles, 5);
    EXPECT_EQ(c.bStartCachingOffloadMinidumps, 1);
    EXPECT_EQ(c.iSmoothIntvl, 3);
    EXPECT_EQ(c.iSmoothSize, 4096);
    EXPECT_EQ(c.iTSRate, 500);
    EXPECT_EQ(c.iTSScale, 2);
    EXPECT_EQ(c.bTSEnable, 1);
}

TEST(ClientConfigInfo, ProtocolVersionTable) {
    struct Case {
        const char* value;
        int32_t major, minor;
    } cases[] = {
        {"2.1;", 2, 1},      // minor mismatch: the daemon link goes on
        {"3.0;", 3, 0},      // major mismatch: the daemon link refuses it
        {"2;1.0", -1, -1},   // ";" before "."
        {"2.0", -1, -1},     // no ";"
        {"20;", -1, -1},     // no "."
        {"x.y;", 0, 0},      // not numbers: atoi gives 0
    };
    for (const auto& tc : cases) {
        cQZMClientConfigInfo c(false);
        const std::string text = std::string("config QZMNG_PROTOCOL_VERSION=") + tc.value;
        ASSERT_TRUE(c.buildInstanceInfo(text.c_str())) << tc.value;
        EXPECT_EQ(c.iDaemonMajor, tc.major) << tc.value;
        EXPECT_EQ(c.iDaemonMinor, tc.minor) << tc.value;
    }
}

TEST(ClientConfigInfo, LocalServicesAndFixedRange) {
    cQZMClientConfigInfo c(false);
    ASSERT_TRUE(c.buildInstanceInfo("config local=true LocalServices=9500:true,9600:false;"));
    EXPECT_EQ(c.bLocal, 0);  // a "false" entry clears the default
    EXPECT_TRUE(c.IsLocalService(9500));
    EXPECT_FALSE(c.IsLocalService(9600));
    EXPECT_FALSE(c.IsLocalService(9700));
    for (uint32_t s : {9900u, 9950u, 9999u}) EXPECT_TRUE(c.IsLocalService(s)) << s;
    EXPECT_FALSE(c.IsLocalService(9899));
    EXPECT_FALSE(c.IsLocalService(10000));
}

TEST(ClientConfigInfo, LocalServicesBadEntries) {
    struct Case {
        const char* list;
        std::map<uint32_t, uint8_t> expected;
    } cases[] = {
        {"LocalServices=;9500:true", {}},                // empty list
        {"LocalServices=9500:maybe,9501:true;", {{9501, 1}}},
        {"LocalServices=9500:true", {}},                 // no ";": no list
        {"LocalServices=9500,9501:true;", {{9500, 1}, {9501, 1}}},  // the ":" found belongs to the next entry
        {"LocalServices=9500:true;9600:false", {{9500, 1}}},
    };
    for (const auto& tc : cases) {
        cQZMClientConfigInfo c(false);
        const std::string text = std::string("config ") + tc.list;
        ASSERT_TRUE(c.buildInstanceInfo(text.c_str()));
        EXPECT_EQ(c.m_localServices, tc.expected) << tc.list;
    }
}

TEST(ClientConfigInfo, ProxyList) {
    struct Case {
        const char* list;
        std::set<uint32_t> expected;
    } cases[] = {
        {"proxy=9800,9801;", {9800, 9801}},
        {"proxy=;9800", {}},
        {"proxy=9800", {}},
        {"proxy=9800;,9801", {9800}},
        {"proxy=7,", {}},  // no ";" at all
    };
    for (const auto& tc : cases) {
        cQZMClientConfigInfo c(false);
        const std::string text = std::string("config ") + tc.list;
        ASSERT_TRUE(c.buildInstanceInfo(text.c_str()));
        EXPECT_EQ(c.m_proxyServices, tc.expected) << tc.list;
    }
    cQZMClientConfigInfo c(false);
    ASSERT_TRUE(c.buildInstanceInfo("config proxy=9800,9801;"));
    EXPECT_TRUE(c.IsProxyService(9800));
    EXPECT_TRUE(c.IsProxyService(9801));
    EXPECT_FALSE(c.IsProxyService(9802));
}

TEST(ClientConfigInfo, RefusedStrings) {
    LogCapture capture;
    cQZMClientConfigInfo c(false);
    EXPECT_FALSE(c.buildInstanceInfo(nullptr));
    EXPECT_FALSE(c.buildInstanceInfo("conf local=true"));
    EXPECT_FALSE(c.buildInstanceInfo("CONFIG local=true"));
    EXPECT_EQ(c.bParsed, 0);
    EXPECT_EQ(c.bLocal, 0);
    const auto lines = capture.Take();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].id, 10118596u);
    EXPECT_EQ(lines[0].text, "cQZMClientConfigInfo::buildInstanceInfo config string is empty");
    EXPECT_EQ(lines[1].id, 10118597u);
    EXPECT_EQ(lines[1].text, "cQZMClientConfigInfo::buildInstanceInfo error parsing config string");
    // "config" alone parses, with every warning
    EXPECT_TRUE(c.buildInstanceInfo("config"));
}

TEST(ClientConfigInfo, DirectSendSwitchNeedsCapableHost) {
    cQZMClientConfigInfo incapable(false);
    incapable.buildInstanceInfo("config DisableDirectSendApi=false");
    EXPECT_EQ(incapable.bDisableDirectSendApi, 1);
    cQZMClientConfigInfo capable(true);
    capable.buildInstanceInfo("config DisableDirectSendApi=false");
    EXPECT_EQ(capable.bDisableDirectSendApi, 0);
    capable.Reset();
    capable.buildInstanceInfo("config DisableDirectSendApi=true");
    EXPECT_EQ(capable.bDisableDirectSendApi, 1);
}

TEST(ClientConfigInfo, ValuesThatSurviveAReparse) {
    cQZMClientConfigInfo c(false);
    ASSERT_TRUE(c.buildInstanceInfo("config TSEnable=true MaxDataEnd=9 SmoothIntvl=5 TSRate=10"));
    EXPECT_EQ(c.bTSEnable, 1);
    c.Reset();
    ASSERT_TRUE(c.buildInstanceInfo("config local=true"));
    EXPECT_EQ(c.bTSEnable, 1);   // not reset, not in the string
    EXPECT_EQ(c.iMaxDataEnd, 9);  // likewise
    EXPECT_EQ(c.iSmoothIntvl, 1);  // set by every parse
    EXPECT_EQ(c.iTSRate, 300);
    ASSERT_TRUE(c.buildInstanceInfo("config TSEnable=false"));
    EXPECT_EQ(c.bTSEnable, 0);
}

TEST(ClientConfigInfo, ValuesThatWouldDivideByZeroOrWaitForeverAreRefused) {
    struct Case {
        const char* token;
        int32_t cQZMClientConfigInfo::*field;
        int32_t kept;
    } cases[] = {
        {"TSScale=0", &cQZMClientConfigInfo::iTSScale, 1},
        {"TSScale=-3", &cQZMClientConfigInfo::iTSScale, 1},
        {"TSScale=1001", &cQZMClientConfigInfo::iTSScale, 1},
        // 1 x 131072 / 1000 = 131 bytes: a bucket that never holds one packet.
        {"TSRate=1 TSScale=1000", &cQZMClientConfigInfo::iTSRate, 300},
        {"TSRate=0", &cQZMClientConfigInfo::iTSRate, 300},
        {"MTU=0", &cQZMClientConfigInfo::iMTU, 1460},
        {"MTU=100", &cQZMClientConfigInfo::iMTU, 1460},
        {"MTU=70000", &cQZMClientConfigInfo::iMTU, 1460},
        {"ReceiverTimeoutMs=-1", &cQZMClientConfigInfo::iReceiverTimeoutMs, 5000},
        {"PublisherCleanupTimerMs=0", &cQZMClientConfigInfo::iPublisherCleanupTimerMs, 60000},
        {"PublisherTimeoutIntvl=0", &cQZMClientConfigInfo::iPublisherTimeoutIntvl, 20},
        {"SmoothIntvl=-5", &cQZMClientConfigInfo::iSmoothIntvl, 1},
        {"MaxDataEnd=-2", &cQZMClientConfigInfo::iMaxDataEnd, 0},
        {"ReceiverCacheSwitch=99999999999", &cQZMClientConfigInfo::iReceiverCacheSwitch, 2147483647},
    };
    for (const auto& tc : cases) {
        LogCapture capture;
        cQZMClientConfigInfo c(false);
        const std::string text = std::string("config ") + tc.token;
        ASSERT_TRUE(c.buildInstanceInfo(text.c_str()));
        EXPECT_EQ(c.*tc.field, tc.kept) << tc.token;
        const auto lines = capture.Take();
        const bool clamped = tc.kept == 2147483647;
        EXPECT_EQ(LogCapture::Count(lines, 10118535), clamped ? 0u : 1u) << tc.token;
    }
}

namespace {

// What the holder gives without copying the configuration follows every configuration made
// current, also after the holder is made anew.
TEST(ClientConfigHolder, MtuAndGenerationFollowEveryConfigurationMadeCurrent) {
    using qzm::client::cQZMClientConfigHolder;
    qzm::util::SingletonRegistry::DestroyInstance();
    cQZMClientConfigHolder* holder = cQZMClientConfigHolder::Instance();
    EXPECT_EQ(holder->Mtu(), holder->Get()->iMTU);
    uint64_t seen = cQZMClientConfigHolder::Generation();
    ASSERT_TRUE(holder->Rebuild(kFull));
    EXPECT_EQ(holder->Mtu(), 1500);
    EXPECT_NE(cQZMClientConfigHolder::Generation(), seen);
    seen = cQZMClientConfigHolder::Generation();
    holder->Change([](cQZMClientConfigInfo& c) { c.iMTU = 9000; });
    EXPECT_EQ(holder->Mtu(), 9000);
    EXPECT_NE(cQZMClientConfigHolder::Generation(), seen);
    seen = cQZMClientConfigHolder::Generation();
    qzm::util::SingletonRegistry::DestroyInstance();
    holder = cQZMClientConfigHolder::Instance();
    EXPECT_EQ(holder->Mtu(), holder->Get()->iMTU);
    EXPECT_NE(cQZMClientConfigHolder::Generation(), seen);
    qzm::util::SingletonRegistry::DestroyInstance();
}

}  // namespace
