#include <signal.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "platform/ServiceControl.h"
#include "platform/testing/TestEnvironment.h"

using namespace qz_platform;
using namespace qz_platform_testing;

namespace {
const std::string kPalvoren = QZ_TEST_BINARY_DIR "/plvsource/palvoren";

}  // namespace

TEST(Palvoren, ConsoleModeRunsUntilAConsoleControlEvent) {
    struct Case {
        int sig;
        const char* stopLine;
    } cases[] = {{SIGINT, "Stop requested with control code 1"}, {SIGTERM, "Stop requested with control code 5"},
                 {SIGHUP, "Stop requested with control code 1"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sig);
        TestEnvironment env;
        const std::string out = env.Dir() + "/out.txt";
        ChildProcess palvoren({kPalvoren, "nosvc", "L2C", "x"}, out);
        ASSERT_TRUE(palvoren.Started());
        ASSERT_TRUE(WaitUntil([&] { return Slurp(out).find("Argument 2: x") != std::string::npos; }, 5000)) << Slurp(out);
        palvoren.Signal(c.sig);
        int status = 0;
        ASSERT_TRUE(palvoren.Wait(5000, &status));
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        std::string text = Slurp(out);
        // L2C: the console form of the log lines on standard output.
        EXPECT_NE(text.find("| INFO | Process ID: " + std::to_string(palvoren.Pid())), std::string::npos) << text;
        EXPECT_NE(text.find("| INFO | Argument 0: nosvc"), std::string::npos) << text;
        EXPECT_NE(text.find("Argument 1: L2C"), std::string::npos);
        EXPECT_NE(text.find(c.stopLine), std::string::npos) << text;
    }
}

TEST(Palvoren, ServiceModeStopsOnTheManagersRequest) {
    TestEnvironment env;
    auto manager = StartServiceManager(env, QZ_TEST_BINARY_DIR "/platform/qzscm", {"palvoren " + kPalvoren});
    ASSERT_TRUE(manager);
    ServiceManagerClient client;
    ASSERT_TRUE(client.Start("palvoren"));
    ServiceProcessStatus s;
    ASSERT_TRUE(WaitUntil([&] { return client.Query("palvoren", &s) && s.status.currentState == kServiceRunning; }, 5000));
    ASSERT_TRUE(client.Control("palvoren", kServiceControlStop));
    ASSERT_TRUE(WaitUntil([&] { return client.Query("palvoren", &s) && s.processId == 0 && s.waitStatus >= 0; }, 5000));
    EXPECT_EQ(s.status.currentState, kServiceStopped);
    EXPECT_EQ(s.status.win32ExitCode, 0u);
    EXPECT_TRUE(WIFEXITED(s.waitStatus) && WEXITSTATUS(s.waitStatus) == 0);
}

TEST(Palvoren, ServiceModeFromAConsoleFails) {
    TestEnvironment env;
    ::unsetenv("QZ_SCM_SOCKET");
    const std::string out = env.Dir() + "/out.txt";
    ChildProcess palvoren({kPalvoren, "L2C"}, out);
    int status = 0;
    ASSERT_TRUE(palvoren.Wait(5000, &status));
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 255);  // -1
    // Without a log file the logger writes to standard error, in the console form (no message id).
    EXPECT_NE(Slurp(out).find("| ERROR | Unable to start service control Dispatcher for service palvoren"),
              std::string::npos)
        << Slurp(out);
}
