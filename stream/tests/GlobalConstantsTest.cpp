#include <gtest/gtest.h>

#include <boost/regex.hpp>

#include "coreutils/osabstraction/ConfigLookup.h"
#include "stream/GlobalConstants.h"

using namespace qz_stream_ns;

namespace {

TEST(GlobalConstants, KeyPrefixes) {
    EXPECT_EQ(ProximityKeyPrefix() + "Local" + ".Interface", "AConfig.Core.Messaging.Proximity-Specific.Local.Interface");
    EXPECT_EQ(ProductionServiceKeyPrefix(), "AConfig.Core.Messaging.Service.Production.");
    EXPECT_EQ(SimulationServiceKeyPrefix(), "AConfig.Core.Messaging.Service.Simulation.");
    EXPECT_EQ(GatewayFilterKey(), "AConfig.Core.Palv.Palvoren.GatewayFilter");
    EXPECT_EQ(EmptyCellPlaceholder(), "~QQ~");
}

TEST(GlobalConstants, MinimumHubServerVersion) {
    EXPECT_EQ(MinimumHubServerVersion().GetVRMF(), "7.4.0.0");
    EXPECT_EQ(MinimumHubServerVersion().GetName(), "");
}

TEST(GlobalConstants, SeparatorPattern) {
    const boost::regex separator(ConfigSeparatorPattern());
    const struct {
        const char* text;
        bool whole;
    } cases[] = {
        {"", true},
        {" \t\r\n ", true},
        {" <!-- one --> <!-- a > inside -->  ", true},
        {" <!-- never closed", false},
    };
    for (const auto& c : cases) EXPECT_EQ(boost::regex_match(std::string(c.text), separator), c.whole) << c.text;
    boost::smatch m;
    const std::string open = "  <!-- open";
    ASSERT_TRUE(boost::regex_search(open, m, separator));
    EXPECT_EQ(m[0].first - open.begin(), 0);
    EXPECT_EQ(m[0].length(), 2);
}

struct FakeConfig : qz_coreutils_ns::ConfigLookup {
    bool IsLoaded() const override { return true; }
    bool GetBool(const char*, bool*) const override { return false; }
    bool GetInt(const char*, int*) const override { return false; }
    bool GetString(const char* key, std::string* value) const override {
        if (std::string(key) != kHubDHGeneratorKey) return false;
        *value = "020105";
        return true;
    }
};

TEST(GlobalConstants, HubGroupIsASetting) {
    EXPECT_EQ(DefaultHubDHPrime().size(), 198u);
    EXPECT_EQ(DefaultHubDHPrime().substr(0, 6), "026100");
    EXPECT_EQ(DefaultHubDHGenerator(), "020102");
    EXPECT_EQ(HubDHGenerator(), "020102");
    FakeConfig config;
    qz_coreutils_ns::InstallConfigLookup(&config);
    EXPECT_EQ(HubDHGenerator(), "020105");
    EXPECT_EQ(HubDHPrime(), DefaultHubDHPrime());
    qz_coreutils_ns::InstallConfigLookup(nullptr);
}

}  // namespace
