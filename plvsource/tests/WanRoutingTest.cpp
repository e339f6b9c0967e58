// Which messaging services the service manager knows, as the run routine checks them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/testing/TestEnvironment.h"
#include "plvsource/WanRouting.h"

using namespace qz_platform_testing;

TEST(DaemonServices, TheRouterCountsAsEnabledOnlyWhenItsServiceIsInstalled) {
    struct Case {
        std::vector<std::string> services;
        int routerEnabled;
    } cases[] = {
        {{"qzmd /bin/true"}, 0},
        {{"qzmd /bin/true", "qzmrd /bin/true"}, 1},
        {{"qzmrd /bin/true"}, 1},
        {{"other /bin/true"}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.services.back());
        TestEnvironment env;
        auto manager = StartServiceManager(env, QZ_TEST_BINARY_DIR "/platform/qzscm", c.services);
        ASSERT_TRUE(manager);
        CheckDaemonServices();
        EXPECT_EQ(IsRouterServiceEnabled(), c.routerEnabled);
    }
}

TEST(DaemonServices, WithoutAServiceManagerTheRouterIsNotEnabled) {
    TestEnvironment env;  // its socket has no manager
    CheckDaemonServices();
    EXPECT_EQ(IsRouterServiceEnabled(), 0);
    EXPECT_FALSE(IsWanRouterRunning());
}
