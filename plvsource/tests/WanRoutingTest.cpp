// Which messaging services the service manager knows, as the run routine checks them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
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

TEST(DaemonServices, TheRouterRunsWhenAProcessNamedQzmrdRunsInThisObjectNamespace) {
    TestEnvironment env;
    const std::string router = env.Dir() + "/qzmrd";
    std::filesystem::copy_file("/bin/sleep", router);
    std::filesystem::permissions(router, std::filesystem::perms::owner_all);
    const std::string own = env.Namespace();
    ::setenv("QZ_OBJECT_NAMESPACE", (own + "elsewhere").c_str(), 1);
    auto elsewhere = std::make_unique<ChildProcess>(std::vector<std::string>{router, "30"});
    ::setenv("QZ_OBJECT_NAMESPACE", own.c_str(), 1);
    ASSERT_TRUE(elsewhere->Started());  // posix_spawn returns once the program runs
    EXPECT_FALSE(IsWanRouterRunning());
    ChildProcess here({router, "30"});
    ASSERT_TRUE(here.Started());
    EXPECT_TRUE(WaitUntil([] { return IsWanRouterRunning(); }, 3000));
}
