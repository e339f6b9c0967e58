#include "coreutils/service/ServiceHost.h"

#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "coreutils/osabstraction/SysThread.h"
#include "coreutils/tests/log_TestSupport.h"
#include "platform/Registry.h"
#include "platform/ServiceControl.h"
#include "platform/testing/TestEnvironment.h"

using namespace qz_coreutils_ns;
using namespace qz_platform;
using namespace qz_platform_testing;

namespace {

const std::string kQzscm = QZ_TEST_BINARY_DIR "/platform/qzscm";
const std::string kService = QZ_TEST_BINARY_DIR "/coreutils/servicehost_testservice";


// ---- console mode, in this process ----

std::vector<std::string> g_runArgs;
std::string g_threadName;
std::string g_systemThreadName;

int ConsoleRun(int argc, char** argv) {
    g_runArgs.assign(argv, argv + argc);
    g_threadName = SysThreadGetName(SysGetCurrentThreadId());
    char name[17] = {};
    ::prctl(PR_GET_NAME, name);
    g_systemThreadName = name;
    return 42;
}
bool NoStop(int) { return true; }

int CallRunService(std::vector<std::string> args, bool* isService) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    return RunService("palvoren", ConsoleRun, isService, NoStop, kServiceFlagNoStopWatchdog,
                      static_cast<int>(args.size()), argv.data(), 180000);
}

}  // namespace

TEST(ServiceHost, ConsoleModeRunsAtOnceOnTheCallingThread) {
    struct Case {
        std::vector<std::string> argv;
    } cases[] = {
        {{"/opt/palvoren", "nosvc", "l2c", "x"}},
        {{"/opt/palvoren", "NOSVC", "L2C", "x"}},
        {{"/opt/palvoren", "x", "NoSvc"}},
        {{"nosvc"}},  // the program name counts too
    };
    for (const auto& c : cases) {
        TestEnvironment env;
        std::string before = std::filesystem::current_path();
        bool isService = true;
        g_runArgs.clear();
        EXPECT_EQ(CallRunService(c.argv, &isService), 42);
        EXPECT_FALSE(isService);
        EXPECT_EQ(g_runArgs, std::vector<std::string>(c.argv.begin() + 1, c.argv.end()));
        EXPECT_EQ(g_threadName, "palvorenMainThread");
        EXPECT_EQ(g_systemThreadName, "palvorenMainThr");
        // Nothing of service mode: no marker, no change of folder.
        EXPECT_FALSE(std::filesystem::exists(env.Dir() + "/registry"));
        EXPECT_EQ(std::filesystem::current_path().string(), before);
    }
}

TEST(ServiceHost, ServiceModeWithoutManagerFailsWithMinusOne) {
    TestEnvironment env;
    ::unsetenv("QZ_SCM_SOCKET");
    auto log = std::make_shared<logtest::CaptureStream>();
    ASSERT_NE(GetAppLogger()->StartWithStream(log, "test", ""), 0);
    bool isService = true;
    EXPECT_EQ(CallRunService({"/opt/palvoren", "L2C"}, &isService), -1);
    EXPECT_TRUE(isService);
    ASSERT_TRUE(GetAppLogger()->Stop());
    std::string text = log->All();
    EXPECT_NE(text.find("| ERROR | 10004800 | Unable to start service control Dispatcher for service palvoren, error: "
                        "The service process could not connect to the service controller..\r\n"),
              std::string::npos)
        << text;
}

namespace {

// One service-mode run of the test program under the stand-in manager.
class ServiceRun {
public:
    ServiceRun(const std::string& serviceName, const std::string& behaviour, uint32_t flags = kServiceFlagNoStopWatchdog,
               uint32_t watchdogMs = 180000) : m_name(serviceName) {
        m_manager = StartServiceManager(m_env, kQzscm,
                                        {serviceName + " " + kService + " " + m_env.Dir() + " " + behaviour + " " +
                                         std::to_string(flags) + " " + std::to_string(watchdogMs)});
    }
    bool Start(const std::vector<std::string>& args = {}) {
        // The start marker follows the RUNNING report.
        uint32_t marker = 0;
        return m_manager && m_client.Start(m_name, args) && WaitForState(kServiceRunning) &&
               WaitUntil([&] { return Marker(&marker); }, 5000);
    }
    bool WaitForState(uint32_t state) {
        return WaitUntil([&] {
            ServiceProcessStatus s;
            return m_client.Query(m_name, &s) && s.status.currentState == state &&
                   (state != kServiceStopped || s.processId == 0);
        }, 10000);
    }
    std::vector<ServiceStatus> History() {
        std::vector<ServiceStatus> h;
        m_client.History(m_name, &h);
        return h;
    }
    bool Marker(uint32_t* value) {
        RegKey key;
        RegistryValue v;
        if (key.Open(RegistryHive::LocalMachine, "SOFTWARE\\Quenmark\\Services", kKeyRead) != 0 ||
            key.GetValue(m_name, &v) != 0 || v.type != kRegDword || v.data.size() != 4)
            return false;
        *value = v.data[0] | v.data[1] << 8 | v.data[2] << 16 | static_cast<uint32_t>(v.data[3]) << 24;
        return true;
    }
    std::string RunText() { return Slurp(m_env.Dir() + "/run.txt"); }
    std::string LogText() { return Slurp(m_env.Dir() + "/service.log"); }
    std::string ReportText() { return Slurp(m_env.Dir() + "/servicehost_testservice_rpt.log"); }

    TestEnvironment m_env;
    std::string m_name;
    std::unique_ptr<ChildProcess> m_manager;
    ServiceManagerClient m_client;
};

ServiceStatus Status(uint32_t state, uint32_t win32, uint32_t specific, uint32_t checkPoint, uint32_t waitHint) {
    return ServiceStatus{kServiceWin32OwnProcess, state, kServiceAcceptStop | kServiceAcceptShutdown, win32, specific,
                         checkPoint, waitHint};
}

const ServiceStatus kRunning = Status(kServiceRunning, 0, 0, 0, 0);
const ServiceStatus kStopped = Status(kServiceStopped, 0, 0, 0, 0);

}  // namespace

TEST(ServiceHost, TwoStopRequestsCountCheckPoints) {
    ServiceRun run("palvoren", "stops=2");
    ASSERT_TRUE(run.Start({"a"}));
    uint32_t marker = 99;
    ASSERT_TRUE(run.Marker(&marker));
    EXPECT_EQ(marker, 0u);
    const uint32_t before = static_cast<uint32_t>(std::time(nullptr));
    ServiceStatus status;
    ASSERT_TRUE(run.m_client.Control("palvoren", kServiceControlStop, &status));
    EXPECT_EQ(status, Status(kServiceStopPending, 1066, 1818, 0, 60000));
    ASSERT_TRUE(run.m_client.Control("palvoren", kServiceControlStop, &status));
    ASSERT_TRUE(run.WaitForState(kServiceStopped));
    const uint32_t after = static_cast<uint32_t>(std::time(nullptr));
    std::vector<ServiceStatus> expected{kRunning, Status(kServiceStopPending, 1066, 1818, 0, 60000),
                                        Status(kServiceStopPending, 0, 0, 1, 60000), kStopped};
    EXPECT_EQ(run.History(), expected);
    ASSERT_TRUE(run.Marker(&marker));  // stop marker of the stop request
    EXPECT_GE(marker, before);
    EXPECT_LE(marker, after);
    EXPECT_EQ(run.RunText(), "argc 2\narg palvoren\narg a\ncwd " QZ_TEST_BINARY_DIR
                             "/coreutils\nthread palvorenMainThread\nstop 1\nstop 1\nRunService 0\n");
}

TEST(ServiceHost, RunRoutineResultsBecomeExitCodes) {
    struct Case {
        const char* behaviour;
        ServiceStatus last;
        bool stopMarker;
    } cases[] = {
        {"return=7", Status(kServiceStopped, 1066, 7, 0, 0), false},
        {"return=16398", kStopped, true},
        {"return=0", kStopped, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.behaviour);
        ServiceRun run("palvoren", c.behaviour);
        ASSERT_TRUE(run.m_manager);
        const uint32_t before = static_cast<uint32_t>(std::time(nullptr));
        ASSERT_TRUE(run.m_client.Start("palvoren"));
        ASSERT_TRUE(run.WaitForState(kServiceStopped));
        EXPECT_EQ(run.History(), (std::vector<ServiceStatus>{kRunning, c.last}));
        uint32_t marker = 99;
        ASSERT_TRUE(run.Marker(&marker));
        if (c.stopMarker) {
            EXPECT_GE(marker, before);
            EXPECT_LE(marker, static_cast<uint32_t>(std::time(nullptr)));
        } else {
            EXPECT_EQ(marker, 0u);
        }
    }
}

TEST(ServiceHost, ShutdownWritesNoStopMarker) {
    ServiceRun run("palvoren", "stops=1");
    ASSERT_TRUE(run.Start());
    ASSERT_TRUE(run.m_client.Control("palvoren", kServiceControlShutdown));
    ASSERT_TRUE(run.WaitForState(kServiceStopped));
    EXPECT_EQ(run.History(),
              (std::vector<ServiceStatus>{kRunning, Status(kServiceStopPending, 1066, 1818, 0, 60000), kStopped}));
    uint32_t marker = 99;
    ASSERT_TRUE(run.Marker(&marker));
    EXPECT_EQ(marker, 0u);
    EXPECT_NE(run.RunText().find("stop 5\n"), std::string::npos);
    // The operator's tool reads the marker.
    FILE* tool = ::popen(QZ_TEST_BINARY_DIR "/platform/qzreg get 'HKEY_LOCAL_MACHINE\\SOFTWARE\\Quenmark\\Services' palvoren", "r");
    ASSERT_NE(tool, nullptr);
    char line[64] = {};
    ASSERT_NE(std::fgets(line, sizeof line, tool), nullptr);
    EXPECT_EQ(::pclose(tool), 0);
    EXPECT_STREQ(line, "0\n");
}

TEST(ServiceHost, OtherControlCodesReportTheStatusAgain) {
    // Registered under another name: the host takes the manager's name for its process.
    ServiceRun run("palvoren_alt", "stops=1");
    ASSERT_TRUE(run.Start());
    ServiceStatus status;
    for (uint32_t code : {132u, 200u, 4u}) {
        ASSERT_TRUE(run.m_client.Control("palvoren_alt", code, &status)) << code;
        EXPECT_EQ(status, kRunning) << code;
    }
    ASSERT_TRUE(run.m_client.Control("palvoren_alt", kServiceControlStop));
    ASSERT_TRUE(run.WaitForState(kServiceStopped));
    auto history = run.History();
    ASSERT_EQ(history.size(), 6u);
    EXPECT_EQ(history[1], kRunning);
    EXPECT_EQ(history[2], kRunning);
    EXPECT_EQ(history[3], kRunning);
    std::string log = run.LogText();
    EXPECT_NE(log.find("| ERROR | 10004802 | Unknown opCode recieved 200 for service palvoren_alt.\r\n"), std::string::npos)
        << log;
    EXPECT_EQ(log.find("opCode recieved 132"), std::string::npos);
    EXPECT_EQ(log.find("opCode recieved 4"), std::string::npos);
    EXPECT_NE(run.ReportText().find("User Requested Callstack ( Not A Crash )"), std::string::npos);
    uint32_t marker = 0;
    EXPECT_TRUE(run.Marker(&marker));
    EXPECT_NE(marker, 0u);
}

TEST(ServiceHost, WorkingDirectoryFromTheRegistry) {
    struct Case {
        const char* name;
        uint32_t type;
        std::string value;
        std::string expected;  // relative to the test folder, or the program's folder when empty
    } cases[] = {
        {"expanded", kRegExpandSz, "%QZ_REGISTRY_ROOT%/../work", "/work"},
        {"plain", kRegSz, "", "/work"},
        {"too long", kRegSz, "/" + std::string(300, 'x'), ""},
        {"none", kRegNone, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ServiceRun run("palvoren", "return=0");
        ASSERT_TRUE(run.m_manager);
        std::filesystem::create_directory(run.m_env.Dir() + "/work");
        if (c.type != kRegNone) {
            RegKey key;
            ASSERT_EQ(key.Create(RegistryHive::LocalMachine, "SOFTWARE\\Quenmark\\Services\\WorkingDirs", kKeyWrite), 0u);
            std::string value = c.value.empty() ? run.m_env.Dir() + "/work" : c.value;
            ASSERT_EQ(key.SetString("palvoren", value, c.type), 0u);
        }
        ASSERT_TRUE(run.m_client.Start("palvoren"));
        ASSERT_TRUE(run.WaitForState(kServiceStopped));
        std::string expected = c.expected.empty() ? QZ_TEST_BINARY_DIR "/coreutils" : run.m_env.Dir() + c.expected;
        EXPECT_NE(run.RunText().find("cwd " + expected + "\n"), std::string::npos) << run.RunText();
    }
}

TEST(ServiceHost, StopWatchdogEndsAHangingStop) {
    ServiceRun run("palvoren", "hang", 0, 200);
    ASSERT_TRUE(run.Start());
    ASSERT_TRUE(run.m_client.Control("palvoren", kServiceControlStop));
    ASSERT_TRUE(WaitUntil([&] {
        ServiceProcessStatus s;
        return run.m_client.Query("palvoren", &s) && s.processId == 0 && s.waitStatus >= 0;
    }, 10000));
    ServiceProcessStatus s;
    ASSERT_TRUE(run.m_client.Query("palvoren", &s));
    ASSERT_TRUE(WIFEXITED(s.waitStatus));
    EXPECT_EQ(WEXITSTATUS(s.waitStatus), static_cast<uint8_t>(-17));
    EXPECT_NE(run.ReportText().find("Dynamite thread invoked - dumping call stack"), std::string::npos) << run.ReportText();
    EXPECT_EQ(run.RunText().find("RunService"), std::string::npos);
}
