#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <cstring>
#include <string>

#include "messaging/client/QZMClientConfigInfo.h"
#include "messaging/ipc/AdminProtocol.h"
#include "qzmd/DaemonSettings.h"
#include "qzmd/SubjectPattern.h"

namespace {

using namespace qzmd;

std::string Bytes(std::initializer_list<int> values) {
    std::string out;
    for (int v : values) out += static_cast<char>(v);
    return out;
}

TEST(AdminProtocolTest, VersionMessageHasTheClientsBytes) {
    const std::string message = BuildAdminMessage({{"QZMNG_PROTOCOL_VERSION", "2.0"}});
    ASSERT_EQ(message.size(), 31u);
    EXPECT_EQ(message.substr(0, 4), Bytes({27, 0, 0, 0}));
    EXPECT_EQ(message.substr(4), std::string("QZMNG_PROTOCOL_VERSION\0" "2.0\0", 27));
}

TEST(AdminProtocolTest, ReaderCutsMessagesFromAnySplitOfTheStream) {
    const std::string stream = BuildAdminMessage({{"QZMNG_PROTOCOL_VERSION", "2.0"}}) +
                               BuildAdminMessage({{"procName", "app"}, {"pid", "4711"}});
    for (size_t step : {1u, 3u, 7u, 64u}) {
        AdminMessageReader reader;
        std::vector<AdminPairs> got;
        for (size_t pos = 0; pos < stream.size(); pos += step) {
            const std::string part = stream.substr(pos, step);
            reader.Append(reinterpret_cast<const uint8_t*>(part.data()), part.size());
            AdminPairs pairs;
            std::string error;
            while (reader.Next(&pairs, &error) == AdminMessageReader::Result::kMessage) got.push_back(pairs);
        }
        ASSERT_EQ(got.size(), 2u) << step;
        EXPECT_EQ(*FindValue(got[0], kVersionKey), "2.0");
        EXPECT_EQ(*FindValue(got[1], kProcNameKey), "app");
        EXPECT_EQ(*FindValue(got[1], kPidKey), "4711");
        EXPECT_EQ(FindValue(got[1], "other"), nullptr);
    }
}

TEST(AdminProtocolTest, ReaderRefusesBadMessages) {
    struct Case {
        std::string bytes;
        AdminMessageReader::Result result;
    };
    const Case cases[] = {
        {Bytes({0, 0, 0, 0}), AdminMessageReader::Result::kMalformed},                          // empty
        {Bytes({1, 0, 0x10, 0}), AdminMessageReader::Result::kTooLong},                         // 1 MiB + 1
        {Bytes({0xFF, 0xFF, 0xFF, 0xFF}), AdminMessageReader::Result::kTooLong},
        {Bytes({3, 0, 0, 0}) + "abc", AdminMessageReader::Result::kMalformed},                  // no NUL
        {Bytes({4, 0, 0, 0}) + std::string("key\0", 4), AdminMessageReader::Result::kMalformed},  // no value
        {Bytes({3, 0, 0, 0}) + std::string("\0v\0", 3), AdminMessageReader::Result::kMalformed},  // empty key
        {Bytes({6, 0, 0, 0}) + std::string("k\0v\0xy", 6), AdminMessageReader::Result::kMalformed},
        {Bytes({10, 0, 0, 0}) + "ab", AdminMessageReader::Result::kNeedMore},
    };
    for (const Case& c : cases) {
        AdminMessageReader reader;
        reader.Append(reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size());
        AdminPairs pairs;
        std::string error;
        EXPECT_EQ(reader.Next(&pairs, &error), c.result) << c.bytes.size();
        if (c.result != AdminMessageReader::Result::kNeedMore) {
            EXPECT_FALSE(error.empty());
        }
    }
}

TEST(AdminProtocolTest, ExactlyOneMebibyteIsAccepted) {
    std::string bytes = Bytes({0, 0, 0x10, 0}) + std::string("k\0", 2) + std::string(kMaxAdminMessageLength - 3, 'v') + '\0';
    AdminMessageReader reader;
    reader.Append(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    AdminPairs pairs;
    std::string error;
    ASSERT_EQ(reader.Next(&pairs, &error), AdminMessageReader::Result::kMessage) << error;
    EXPECT_EQ(pairs.at(0).second.size(), kMaxAdminMessageLength - 3);
}

TEST(AdminProtocolTest, PoolNameReplyIsAlways129Bytes) {
    EXPECT_EQ(BuildPoolNameReply("pool"), std::string("pool") + std::string(125, '\0'));
    const std::string longName(200, 'n');
    EXPECT_EQ(BuildPoolNameReply(longName), std::string(128, 'n') + '\0');
}

TEST(AdminProtocolTest, ConfigReplyAndSettingsLines) {
    EXPECT_EQ(BuildConfigReply("config x"), Bytes({8, 0, 0, 0}) + "config x");
    EXPECT_EQ(BuildProxyLine(true, "router", 7), "ProxyConnect=router:7");
    EXPECT_EQ(BuildProxyLine(false, "router", 7), "ProxyDisconnect=router:7");
    EXPECT_EQ(BuildRequestMinidumpLine().rfind("RequestMinidump=", 0), 0u);
}

TEST(AdminProtocolTest, ConfigStringWithTheDefaultsIsByteForByteTheKnownOne) {
    const std::string head =
        "config QZMNG_PROTOCOL_VERSION=2.0; local=true proxy=; LocalServices=; MTU=1460 DisableDirectSendApi=true "
        "PublisherCleanupTimerMs=60000 PublisherTimeoutIntvl=20 ClientReceiverQueueLimit=10000 "
        "PGMPublisherQueueLimit=10000 ReceiverTimeoutMs=5000 CanExpandPoolOnDemand=";
    const std::string tail =
        " ReceiverCacheSwitch=750 ReceiverSlowConsumerCutoff=5242880 MaxAdditionalTimestamps=5 MinidumpInterval=40 "
        "MinidumpsPerCycle=3 MinidumpCycles=3 StartCachingOffloadMinidumps=false SmoothIntvl=1 SmoothSize=0 "
        "TSRate=300 TSScale=1 TSEnable=false";
    const DaemonSettings settings;
    EXPECT_EQ(BuildConfigString(settings, true), head + "true" + tail);
    EXPECT_EQ(BuildConfigString(settings, false), head + "false" + tail);
}

TEST(AdminProtocolTest, ConfigStringParsesInTheClientLibrary) {
    DaemonSettings settings;
    settings.client.Set(qzm::daemon::ConfigSetting::kClientReceiverQueueLimit, 1234);
    settings.client.Set(qzm::daemon::ConfigSetting::kMTU, 9000);
    qzm::client::cQZMClientConfigInfo info(false);
    ASSERT_TRUE(info.buildInstanceInfo(BuildConfigString(settings, true).c_str()));
    EXPECT_EQ(info.iDaemonMajor, 2);
    EXPECT_EQ(info.iDaemonMinor, 0);
    EXPECT_EQ(info.bLocal, 1);
    EXPECT_EQ(info.iMTU, 9000);
    EXPECT_EQ(info.iClientReceiverQueueLimit, 1234);
    EXPECT_EQ(info.iPGMPublisherQueueLimit, settings.client.Get(qzm::daemon::ConfigSetting::kPGMPublisherQueueLimit));
    EXPECT_EQ(info.iReceiverTimeoutMs, 5000);
    EXPECT_EQ(info.bCanExpandPoolOnDemand, 1);
    EXPECT_EQ(info.iPublisherCleanupTimerMs, 60000);
    EXPECT_EQ(info.iTSRate, 300);
    EXPECT_FALSE(info.IsProxyService(9800));
    EXPECT_TRUE(info.IsLocalService(9700));

    settings.client.SetProxyServices({9800, 9801});
    const std::string text = BuildConfigString(settings, true);
    EXPECT_NE(text.find(" proxy=9800,9801; "), std::string::npos) << text;
    ASSERT_TRUE(info.buildInstanceInfo(text.c_str()));
    EXPECT_TRUE(info.IsProxyService(9800));
    EXPECT_TRUE(info.IsProxyService(9801));
    EXPECT_FALSE(info.IsProxyService(9802));
}

TEST(AdminProtocolTest, SettingsParseArgumentsAndPort) {
    DaemonSettings s;
    std::string error;
    const char* good[] = {"qzmd", "--port=12345", "--buffers=64", "--queue-limit=5", "--proxy-services=9800,7"};
    ASSERT_TRUE(s.ParseArguments(5, const_cast<char**>(good), &error)) << error;
    EXPECT_EQ(s.port, 12345);
    EXPECT_EQ(s.buffers, 64u);
    EXPECT_EQ(s.client.Get(qzm::daemon::ConfigSetting::kClientReceiverQueueLimit), 5);
    EXPECT_EQ(s.client.ProxyServices(), (std::vector<uint32_t>{9800, 7}));
    EXPECT_FALSE(s.proxy.Configured());
    const char* links[] = {"qzmd", "--proxy-peer=10.1.2.3:7", "--proxy-listen=9000", "--proxy-accept=10.1.2.3,127.0.0.1",
                           "--proxy-queue-limit=3"};
    ASSERT_TRUE(s.ParseArguments(5, const_cast<char**>(links), &error)) << error;
    EXPECT_EQ(s.proxy.peerAddress, "10.1.2.3");
    EXPECT_EQ(s.proxy.peerPort, 7);
    EXPECT_EQ(s.proxy.listenAddress, "127.0.0.1");
    EXPECT_EQ(s.proxy.listenPort, 9000);
    EXPECT_EQ(s.proxy.acceptFrom, (std::vector<uint32_t>{htonl(0x0A010203), htonl(INADDR_LOOPBACK)}));
    EXPECT_EQ(s.proxyQueueLimit, 3u);
    for (const char* bad : {"--port=0", "--port=70000", "--nope=1", "port=1", "--buffers=x", "--proxy-services=",
                            "--proxy-services=9800,", "--proxy-services=0", "--proxy-services=a,1", "--proxy-peer=7",
                            "--proxy-peer=host:7", "--proxy-peer=10.1.2.3:0", "--proxy-listen=1.2.3:80",
                            "--proxy-accept=", "--proxy-accept=10.1.2.3,", "--proxy-queue-limit=0",
                            "--proxy-retry-ms=5"}) {
        const char* argv[] = {"qzmd", bad};
        EXPECT_FALSE(s.ParseArguments(2, const_cast<char**>(argv), &error)) << bad;
    }
    ::setenv("QZM_SMQ_REQUEST_PORT", "23456", 1);
    EXPECT_EQ(DaemonSettings::PortFromEnvironment(), 23456);
    ::setenv("QZM_SMQ_REQUEST_PORT", "junk", 1);
    EXPECT_EQ(DaemonSettings::PortFromEnvironment(), kDefaultRequestPort);
    ::unsetenv("QZM_SMQ_REQUEST_PORT");
    EXPECT_EQ(DaemonSettings::PortFromEnvironment(), kDefaultRequestPort);
}

TEST(SubjectPatternTest, Wildcards) {
    struct Case {
        const char* pattern;
        const char* subject;
        bool matches;
    };
    const Case cases[] = {
        {"a.b.c", "a.b.c", true},   {"a.b.c", "a.b.d", false}, {"a.*.c", "a.x.c", true},
        {"a.*.c", "a.x.y.c", false}, {"a.*", "a", false},       {"a.>", "a.b", true},
        {"a.>", "a.b.c.d", true},    {"a.>", "a", false},       {">", "x", true},
        {"*", "x.y", false},         {"a.>.c", "a.b.c", false}, {"a.b", "a.b.c", false},
        // An address inbox is heard only by its own subscription.
        {">", "_INBOX.A000001.1.2", false}, {"_INBOX.>", "_INBOX.A000001.1.2", false},
        {"_INBOX.A000001.1.2", "_INBOX.A000001.1.2", true},
    };
    for (const Case& c : cases) EXPECT_EQ(SubjectMatches(c.pattern, c.subject), c.matches) << c.pattern << " " << c.subject;
    EXPECT_TRUE(IsPattern("a.*"));
    EXPECT_TRUE(IsPattern("a.>"));
    EXPECT_FALSE(IsPattern("a.b*"));
    EXPECT_TRUE(IsHostLocal("_LOCAL.x"));
    EXPECT_FALSE(IsHostLocal("LOCAL.x"));
}

TEST(SubjectPatternTest, ReadSubjectChecksTheTextField) {
    qzm::message::cSubject subject("orders.new", 7);
    uint8_t bytes[sizeof subject];
    std::memcpy(bytes, &subject, sizeof bytes);
    SubjectKey key;
    ASSERT_TRUE(ReadSubject(bytes, &key));
    EXPECT_EQ(key.text, "orders.new");
    EXPECT_EQ(key.service, 7);
    std::memset(bytes, 'x', qzm::message::cSubject::kTextSize);  // no terminating NUL
    EXPECT_FALSE(ReadSubject(bytes, &key));
    std::memset(bytes, 0, sizeof bytes);
    EXPECT_FALSE(ReadSubject(bytes, &key));
    // An address inbox is keyed by its address and port word, whatever its text field holds.
    qzm::message::cSubject inbox("_INBOX.A000001.1.2", 3);
    std::memcpy(bytes, &inbox, sizeof bytes);
    std::memcpy(bytes, "left.over", 10);
    ASSERT_TRUE(ReadSubject(bytes, &key));
    EXPECT_EQ(key.text, "_INBOX.A000001.1.2");
    EXPECT_EQ(key.service, 3);
}

}  // namespace
