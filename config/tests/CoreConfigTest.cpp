#include <gtest/gtest.h>

#include <map>

#include "ConfigTestSupport.h"
#include "config/AConfig.h"
#include "config/CoreConfig.h"

using namespace config_test;

namespace {

const std::string kLocal = "AConfig.Core.Messaging.Proximity-Specific.Local.";

// Settings as a table: key -> effective value, key -> default value.
class FakeSource : public DaemonSettingsSource {
public:
    std::map<std::string, std::string> values;
    std::map<std::string, std::string> defaults;
    bool ReadString(const std::string& key, int level, std::string& value) override {
        auto& from = level == kLevelDefault ? defaults : values;
        auto it = from.find(key);
        if (it == from.end()) return false;
        value = it->second;
        return true;
    }
    std::string ResolveHost(const std::string& name) override { return name == "daemonhost" ? "10.1.2.3" : ""; }
};

}  // namespace

TEST(DaemonSettings, ListTextsAreNormalised) {
    EXPECT_EQ(NormaliseListText("127.0.0.1; 127.0.0.2"), "127.0.0.1,127.0.0.2");
    EXPECT_EQ(NormaliseListText(" a\t;;b, "), ",a,b,");
    EXPECT_EQ(SplitListText(",a,b,"), (std::vector<std::string>{"a", "b"}));
    EXPECT_TRUE(SplitListText(",").empty());
}

TEST(DaemonSettings, ComposeConnectAndNetworkStrings) {
    struct Case {
        const char* name;
        std::map<std::string, std::string> values;
        std::map<std::string, std::string> defaults;
        const char* connect;
        const char* network;
        const char* message;
    } cases[] = {
        {"two addresses, one port",
         {{"Daemon-Address", "127.0.0.1; 127.0.0.2"}, {"Daemon-Port", "7500"}},
         {},
         "tcp:127.0.0.1:7500,tcp:127.0.0.2:7500",
         "",
         nullptr},
        {"loopback, default port", {{"Daemon-Address", "loopback"}, {"Daemon-Port", "default"}},
         {{"Daemon-Port", "7500"}}, "tcp:127.0.0.1:7500", "", nullptr},
        {"nothing readable", {}, {}, "", "", "ERROR | 10000822 | cannot get a default mcast group"},
        {"only a group", {{"Multicast-Group", "239.1.1.1"}}, {}, "", ";239.1.1.1", nullptr},
        {"loopback interface with group", {{"Interface", "loopback"}, {"Multicast-Group", "G"}}, {}, "",
         "127.0.0.1;G", nullptr},
        {"127.0.0.1 interface ignores the group", {{"Interface", "127.0.0.1"}, {"Multicast-Group", "G"}}, {}, "",
         "127.0.0.1", nullptr},
        {"any-address interface and default group",
         {{"Interface", "0 eth1"}, {"Multicast-Group", "default"}},
         {{"Multicast-Group", "239.9.9.9"}},
         "",
         ";239.9.9.9,eth1;239.9.9.9",
         nullptr},
        {"zero port takes the default quietly", {{"Daemon-Address", "1.2.3.4"}, {"Daemon-Port", "0"}},
         {{"Daemon-Port", "7600"}}, "tcp:1.2.3.4:7600", "", nullptr},
        {"letters", {{"Daemon-Address", "1.2.3.4"}, {"Daemon-Port", "abc"}}, {{"Daemon-Port", "7600"}},
         "tcp:1.2.3.4:7600", "", "ERROR | 10000819 | coreconfig didn't understand daemon port"},
        {"too large for a number", {{"Daemon-Address", "1.2.3.4"}, {"Daemon-Port", "99999999999"}},
         {{"Daemon-Port", "7600"}}, "tcp:1.2.3.4:7600", "", "ERROR | 10000819 | coreconfig didn't understand daemon port"},
        {"not a TCP port", {{"Daemon-Address", "1.2.3.4"}, {"Daemon-Port", "70000"}}, {{"Daemon-Port", "7600"}},
         "tcp:1.2.3.4:7600", "", "ERROR | 10000820 | coreconfig parsed invalid daemon port: 70000"},
        {"bad port without default", {{"Daemon-Address", "1.2.3.4"}, {"Daemon-Port", "x"}}, {}, "1.2.3.4", "",
         "ERROR | 10000821 | no schema default for AConfig.Core.Messaging.Proximity-Specific.Local.Daemon-Port"},
        {"two addresses, three ports",
         {{"Daemon-Address", "1.1.1.1,2.2.2.2"}, {"Daemon-Port", "1 2 3"}},
         {},
         "tcp:1.1.1.1:1",
         "",
         "ERROR | 10000823 | Invalid configuration 2 Daemon-Address entries and 3 Daemon-Ports entries. Only using "
         "the first entries: \"1.1.1.1\":\"1\""},
        {"port without address", {{"Daemon-Address", "default"}, {"Daemon-Port", "7500"}}, {}, "tcp:7500", "",
         nullptr},
        {"host names and short forms", {{"Daemon-Address", "daemonhost 127.1 nohost"}, {"Daemon-Port", "7500"}}, {},
         "tcp:10.1.2.3:7500,tcp:127.1:7500,tcp:7500", "", nullptr},
    };
    for (const Case& c : cases) {
        FakeSource source;
        for (auto& [k, v] : c.values) source.values[kLocal + k] = v;
        for (auto& [k, v] : c.defaults) source.defaults[kLocal + k] = v;
        Log().Clear();
        DaemonSettings s = ReadDaemonSettings(0, source);
        std::string log = Log().Take();
        EXPECT_EQ(s.connectString, c.connect) << c.name;
        EXPECT_EQ(s.networkString, c.network) << c.name;
        if (c.message != nullptr) {
            EXPECT_NE(log.find(c.message), std::string::npos) << c.name << "\n" << log;
        }
    }
}

TEST(DaemonSettings, RawEntriesKeepTheNormalisedTexts) {
    FakeSource source;
    source.values[kLocal + "Daemon-Address"] = "a ; b";
    DaemonSettings s = ReadDaemonSettings(0, source);
    EXPECT_EQ(s.address, "a,b");
    EXPECT_EQ(s.port, "default");
    EXPECT_EQ(s.interfaceText, "default");
    EXPECT_EQ(s.multicastGroup, "");
    source.values[kLocal + "Daemon-Address"] = " ";
    EXPECT_EQ(ReadDaemonSettings(0, source).address, "default");
}

TEST(DaemonSettings, HostNameLookupIsBounded) {
    ConfiguredDaemonSettingsSource source(2000);
    EXPECT_EQ(source.ResolveHost("localhost"), "127.0.0.1");
    EXPECT_EQ(source.ResolveHost("no-such-host.invalid"), "");
}

namespace {

std::string CoreConfigSpecs() {
    std::string specs;
    for (const char* key : {"Proximity-Specific.Remote.Daemon-Address", "Proximity-Specific.Remote.Daemon-Port",
                            "Proximity-Specific.Remote.Interface", "Proximity-Specific.Remote.Multicast-Group",
                            "Service.Production.Price", "Service.Simulation.Price"}) {
        specs += std::string("      <value-spec dn_spec=\"AConfig.Core.Messaging.") + key +
                 "\"><d>t</d><w><string-type/></w><default-value>7500</default-value></value-spec>\n";
    }
    specs +=
        "      <value-spec dn_spec=\"AConfig.Core.Palv.Environment\"><d>t</d><w><string-type/></w></value-spec>\n"
        "      <value-spec dn_spec=\"AConfig.Core.SimLocal\"><d>t</d><w><bool-type/></w></value-spec>\n";
    return specs;
}

}  // namespace

TEST(CoreConfig, ReadsTheRemoteDaemonFromTheStore) {
    ConfigFolder folder;
    WriteFile(folder.Main(),
              MainFile(CoreConfigSpecs(), Entry("AConfig.Core.Messaging.Proximity-Specific.Remote.Daemon-Address",
                                                "127.0.0.1;127.0.0.2") +
                                              Entry("AConfig.Core.Messaging.Proximity-Specific.Remote.Daemon-Port",
                                                    "default") +
                                              Entry("AConfig.Core.SimLocal", "true")));
    folder.UseForModule();
    EXPECT_EQ(CoreConfig::GetDaemonConnectString(1), "tcp:127.0.0.1:7500,tcp:127.0.0.2:7500");
    EXPECT_EQ(CoreConfig::GetDaemonAddress(1), "127.0.0.1,127.0.0.2");
    EXPECT_EQ(CoreConfig::GetDaemonConnectString(0), "");
    EXPECT_TRUE(CoreConfig::IsSimLocal());
    // The stored multicast group is the key's default "7500" read as any value would be.
    EXPECT_EQ(CoreConfig::GetDaemonMulticastGroup(1), "7500");
    ASSERT_TRUE(SetStringValue("AConfig.Core.Messaging.Proximity-Specific.Remote.Daemon-Address", "loopback", false));
    EXPECT_EQ(CoreConfig::GetDaemonConnectString(1), "tcp:127.0.0.1:7500,tcp:127.0.0.2:7500");  // until a reload
    CoreConfig::LoadDaemonSettings();
    EXPECT_EQ(CoreConfig::GetDaemonConnectString(1), "tcp:127.0.0.1:7500");
    EXPECT_TRUE(CoreConfig::Reload());
    EXPECT_EQ(CoreConfig::GetDaemonConnectString(1), "tcp:127.0.0.1:7500,tcp:127.0.0.2:7500");  // runtime value dropped
}

TEST(CoreConfig, SimulationServiceOnlyForExactlySIM) {
    ConfigFolder folder;
    WriteFile(folder.Main(), MainFile(CoreConfigSpecs(), Entry("AConfig.Core.Messaging.Service.Production.Price", "11") +
                                                             Entry("AConfig.Core.Messaging.Service.Simulation.Price", "22")));
    folder.UseForModule();
    struct Case {
        const char* environment;
        const char* price;
    } cases[] = {{"", "11"}, {"SIM", "22"}, {"sim", "11"}, {"SIMULATION", "11"}, {"PROD", "11"}};
    for (const Case& c : cases) {
        if (*c.environment != '\0') {
            ASSERT_TRUE(SetStringValue("AConfig.Core.Palv.Environment", c.environment, false));
        }
        EXPECT_EQ(CoreConfig::GetMessagingService(1), c.price) << c.environment;
    }
    EXPECT_EQ(CoreConfig::GetMessagingService(0), "");  // not configured
    EXPECT_EQ(CoreConfig::GetMessagingService(9), "");
}
