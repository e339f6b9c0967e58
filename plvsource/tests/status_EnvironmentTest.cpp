// The server-status subjects built from the configuration, and the process-alive test.
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "plvsource/status/ServerStatusEnvironment.h"
#include "plvsource/tests/StatusTestSupport.h"

using namespace palvoren_status;
using status_test::TestSettings;

namespace {

using Subjects = std::vector<std::string>;

TEST(StatusEnvironment, SubjectsFollowTheGatewayFilter) {
    status_test::UseTestProcessEnvironment();
    struct Case {
        const char* name;
        const char* environment;  // null: key absent
        const char* filterKeySuffix;
        const char* filter;  // null: key absent
        Subjects expected;
    } cases[] = {
        {"no environment, no filter", nullptr, "", nullptr, {"DODOD.SrvSts.>"}},
        {"environment PROD, empty piece and unknown name skipped", "PROD", "PROD", "a,,exch_7",
         {"DODOD.SrvSts.7", "DODOD.SrvSts.79"}},
        {"filter order kept", nullptr, "", "Exch_5,EXCH_3", {"DODOD.SrvSts.5", "DODOD.SrvSts.3", "DODOD.SrvSts.79"}},
        {"all names unknown", nullptr, "", "a,b", {"DODOD.SrvSts.>"}},
        {"pieces are not trimmed", nullptr, "", " Exch_7", {"DODOD.SrvSts.>"}},
        {"filter of another environment not read", "TEST", "", "Exch_7", {"DODOD.SrvSts.>"}},
    };
    for (const Case& c : cases) {
        TestSettings settings;
        if (c.environment != nullptr) settings.Set(kEnvironmentKey, c.environment);
        if (c.filter != nullptr) settings.Set(std::string(kGatewayFilterKey) + c.filterKeySuffix, c.filter);
        ServerStatusEnvironment environment;
        for (int build = 0; build < 3; ++build) {
            environment.Build();
            EXPECT_EQ(environment.GetStatusSubjects(), c.expected) << c.name << " build " << build;
        }
        EXPECT_EQ(environment.GetEnvironmentName(), c.environment == nullptr ? "" : c.environment) << c.name;
    }
}

TEST(StatusEnvironment, ProcessWideInstanceIsBuiltOnFirstUse) {
    status_test::UseTestProcessEnvironment();
    TestSettings settings;
    ServerStatusEnvironment& environment = GetServerStatusEnvironment();
    EXPECT_EQ(&environment, &GetServerStatusEnvironment());
    EXPECT_FALSE(environment.GetStatusSubjects().empty());
}

TEST(StatusEnvironment, ProcessAliveOnlyWhileItRuns) {
    EXPECT_EQ(IsProcessAlive(static_cast<int>(getpid())), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) _exit(0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_EQ(IsProcessAlive(static_cast<int>(child)), 1);
    EXPECT_EQ(IsProcessAlive(0), 1);
    EXPECT_EQ(IsProcessAlive(-1), 1);
}

}  // namespace
