// The palvoren program started as a real process beside a real messaging daemon.
#include <signal.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "PalvorenProcess.h"
#include "coreutils/osabstraction/NamedMutex.h"
#include "platform/ServiceControl.h"

using namespace palvoren_testing;

namespace {

bool ExitedWith(int status, int code) { return WIFEXITED(status) && WEXITSTATUS(status) == code; }

}  // namespace

TEST(Palvoren, ConsoleModeStartsListensAndEndsOnCtrlC) {
    PalvorenSite site;
    ASSERT_TRUE(site.DaemonUp());
    ChildProcess& server = site.Start();
    ASSERT_TRUE(server.Started());
    ASSERT_TRUE(site.WaitListening()) << site.AppLog() << site.Output();
    server.Signal(SIGINT);
    int status = 0;
    ASSERT_TRUE(site.WaitExit(5000, &status)) << site.AppLog();
    EXPECT_TRUE(ExitedWith(status, 0)) << status;
    EXPECT_NE(site.Output().find("CTRL_C_EVENT detected\n"), std::string::npos) << site.Output();
    const std::string log = site.AppLog();
    for (const std::string& line :
         {std::string("| INFO | 10136201 | Waiting 0 seconds for networking to initialize"),
          "| INFO | 10136116 | Process ID: " + std::to_string(server.Pid()), std::string("Starting up PALVOREN "),
          std::string("| 10136117 | [REMOTE_DAEMON]"), std::string("| 10136119 | Port = "),
          std::string("| 10136122 | [LOCAL_DAEMON]"), std::string("| 10136126 | Mcast_group = "),
          std::string("| INFO | 10136022 | ListenThread terminated"),
          std::string("| INFO | 10136013 | PalvorenStop() returning")})
        EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
    // A stop ends the server's life: the listener thread is not started again.
    EXPECT_EQ(log.find("| 10136014 | PalvorenStart() restart"), std::string::npos) << log;
}

TEST(Palvoren, StopWaitsUntilTheGuiLetsGoOfItsMutex) {
    PalvorenSite site;
    ASSERT_TRUE(site.DaemonUp());
    // The GUI peer: holds its single-instance mutex until told to let go.
    std::atomic<int> step{0};
    std::thread gui([&] {
        qz_coreutils_ns::NamedMutex mutex;
        if (!mutex.Create("Global\\Mutex_PalvorenMFC_Is_Running") || mutex.Wait(1000) != qz_coreutils_ns::kSysWaitObject0) {
            step = -1;
            return;
        }
        step = 1;
        while (step == 1) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        mutex.Release();
    });
    ASSERT_TRUE(WaitUntil([&] { return step != 0; }, 2000));
    ASSERT_EQ(step.load(), 1);
    ChildProcess& server = site.Start();
    ASSERT_TRUE(site.WaitListening()) << site.AppLog();
    server.Signal(SIGINT);
    EXPECT_TRUE(site.AppLogHas("ListenThread terminated")) << site.AppLog();
    int status = 0;
    EXPECT_FALSE(site.WaitExit(300, &status));
    EXPECT_EQ(site.AppLog().find("PalvorenStop() returning"), std::string::npos);
    step = 2;
    gui.join();
    ASSERT_TRUE(site.WaitExit(5000, &status)) << site.AppLog();
    EXPECT_TRUE(ExitedWith(status, 0)) << status;
    EXPECT_NE(site.AppLog().find("PalvorenStop() returning"), std::string::npos);
    EXPECT_NE(site.Output().find("CTRL_C_EVENT detected"), std::string::npos);
}

TEST(Palvoren, ShutdownAndCloseEventsEndTheConsoleProcessAfterTheirReport) {
    struct Case {
        int sig;
        const char* report;
    } cases[] = {{SIGTERM, "CTRL_SHUTDOWN_EVENT detected"}, {SIGHUP, "CTRL_CLOSE_EVENT detected"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.report);
        PalvorenSite site;
        ASSERT_TRUE(site.DaemonUp());
        ChildProcess& server = site.Start();
        ASSERT_TRUE(site.WaitListening()) << site.AppLog();
        server.Signal(c.sig);
        int status = 0;
        ASSERT_TRUE(site.WaitExit(5000, &status));
        EXPECT_TRUE(ExitedWith(status, 0)) << status;
        EXPECT_NE(site.Output().find(c.report), std::string::npos) << site.Output();
        EXPECT_EQ(site.AppLog().find("PalvorenStop() returning"), std::string::npos);
    }
}

TEST(Palvoren, CtrlCIsNotHandledWhenNosvcIsNotTheFirstArgument) {
    PalvorenSite site;
    ASSERT_TRUE(site.DaemonUp());
    ChildProcess& server = site.Start({"L2C", "NOSVC", "-SLEEP", "0", "-aconfigpath", site.ConfigDir()});
    // L2C with console mode: the log lines also reach standard output.
    ASSERT_TRUE(WaitUntil([&] { return site.Output().find("Waiting 0 seconds") != std::string::npos; }, 5000))
        << site.Output();
    server.Signal(SIGINT);
    int status = 0;
    ASSERT_TRUE(site.WaitExit(5000, &status));
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << status;
    EXPECT_EQ(site.Output().find("CTRL_C_EVENT detected"), std::string::npos);
}

TEST(Palvoren, ServiceModeStopsOnTheManagersRequest) {
    PalvorenSite site;
    ASSERT_TRUE(site.DaemonUp());
    auto manager = qz_platform_testing::StartServiceManager(site.Env(), QZ_TEST_BINARY_DIR "/platform/qzscm",
                                                            {"palvoren " + kPalvoren});
    ASSERT_TRUE(manager);
    // A service finds its configuration through the registry; its arguments come from the start request.
    qz_platform::RegKey location;
    location.Create(qz_platform::RegistryHive::LocalMachine, "SOFTWARE\\Quenmark\\AConfig", qz_platform::kKeyAllAccess);
    location.SetString("FileLocation", site.ConfigDir());
    qz_platform::ServiceManagerClient client;
    ASSERT_TRUE(client.Start("palvoren", {"-SLEEP", "0"}));
    qz_platform::ServiceProcessStatus s;
    ASSERT_TRUE(WaitUntil([&] { return client.Query("palvoren", &s) && s.status.currentState == qz_platform::kServiceRunning; }, 5000));
    ASSERT_TRUE(site.WaitListening()) << site.AppLog();
    ASSERT_TRUE(client.Control("palvoren", qz_platform::kServiceControlStop));
    ASSERT_TRUE(WaitUntil([&] { return client.Query("palvoren", &s) && s.processId == 0 && s.waitStatus >= 0; }, 5000));
    EXPECT_EQ(s.status.currentState, qz_platform::kServiceStopped);
    EXPECT_EQ(s.status.win32ExitCode, 0u);
    EXPECT_TRUE(ExitedWith(s.waitStatus, 0));
    EXPECT_NE(site.AppLog().find("PalvorenStop() returning"), std::string::npos) << site.AppLog();
}

TEST(Palvoren, ServiceModeFromAConsoleFails) {
    TestEnvironment env;
    ::unsetenv("QZ_SCM_SOCKET");
    const std::string out = env.Dir() + "/out.txt";
    ChildProcess palvoren({kPalvoren, "L2C"}, out);
    int status = 0;
    ASSERT_TRUE(palvoren.Wait(5000, &status));
    EXPECT_TRUE(ExitedWith(status, 255));  // -1
    // Without a log file the logger writes to standard error, in the console form (no message id).
    EXPECT_NE(Slurp(out).find("| ERROR | Unable to start service control Dispatcher for service palvoren"),
              std::string::npos)
        << Slurp(out);
}
