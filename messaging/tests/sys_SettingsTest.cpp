#include <gtest/gtest.h>
#include <stdlib.h>

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "LogCapture.h"
#include "coreutils/log/QZLogger.h"
#include "messaging/sys/QZMSettings.h"
#include "messaging/sys/QZM_Log_Msg.h"
#include "messaging/util/QZMLogManager.h"
#include "platform/Registry.h"
#include "platform/testing/TestEnvironment.h"

using namespace qzm::sys;

namespace {

// Sets the variables for this test only and removes them again.
class Environment : public ::testing::Test {
protected:
    void TearDown() override {
        for (const char* name : {"QZMAPI_LOG_TYPE", "QZMAPI_TRACING_LEVEL", "QZM_HOME", "QZM_LOG_PATH"}) unsetenv(name);
    }
    qz_platform_testing::TestEnvironment m_env;  // a registry of this test's own
};

}  // namespace

TEST_F(Environment, LogTypeTable) {
    struct Case {
        const char* value;
        int32_t type;
    } cases[] = {{nullptr, 2}, {"", 2},     {"STDERR", 1}, {"stderr", 1}, {"FILE", 2},
                 {"BOTH", 3},  {"Both", 3}, {"NONE", 0},   {"none", 0},   {"SYSLOG", 2}};
    for (const auto& tc : cases) {
        if (tc.value == nullptr) {
            unsetenv("QZMAPI_LOG_TYPE");
        } else {
            setenv("QZMAPI_LOG_TYPE", tc.value, 1);
        }
        EXPECT_EQ(GetLogType(), tc.type) << (tc.value ? tc.value : "(unset)");
        EXPECT_EQ(IsLoggingOn(), tc.type != 0);
    }
}

TEST_F(Environment, TracingLevelTable) {
    struct Case {
        const char* value;
        int32_t level;
        uint8_t mask;
    } cases[] = {{"NORMAL", 1, 1},  {"trace1", 2, 3},  {"TRACE2", 4, 7}, {"trace3", 8, 15},
                 {"TRACE4", 16, 31}, {"TRACE5", 32, 33}, {"TRACE6", 1, 1}, {"", 1, 1}};
    for (const auto& tc : cases) {
        setenv("QZMAPI_TRACING_LEVEL", tc.value, 1);
        EXPECT_EQ(GetTracingLevel(), tc.level) << tc.value;
        QZM_Log_Msg gate;
        EXPECT_TRUE(gate.SetTracingLevel(GetTracingLevel()));
        EXPECT_EQ(gate.GetTraceMask(), tc.mask) << tc.value;
        EXPECT_EQ(gate.IsOn(QZM_Log_Msg::kBitTrace), tc.mask != 1 && tc.mask != 33) << tc.value;
    }
}

TEST_F(Environment, TracingLevelMessages) {
    LogCapture capture;
    QZM_Log_Msg gate;
    EXPECT_TRUE(gate.SetTracingLevel(8));
    EXPECT_FALSE(gate.SetTracingLevel(3));
    EXPECT_EQ(gate.GetTraceMask(), 15);
    const auto lines = capture.Take();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].text, "tracingLevel set to QZM_TRACE3");
    EXPECT_EQ(lines[0].id, 10118775u);
    EXPECT_EQ(lines[0].severity, 2);
    EXPECT_EQ(lines[1].text, "set tracingLevel error to 0x3");
    EXPECT_EQ(lines[1].id, 10118776u);
}

TEST_F(Environment, LogTypeNoneSilencesTheLibrary) {
    LogCapture capture;
    setenv("QZMAPI_LOG_TYPE", "none", 1);
    qzm::util::cQZMLogManager manager;
    manager.Initialize(GetLogType(), 1, false, true, 2, "", 0);
    capture.Take();
    QZMLog(0, 1, "ordinary");
    QZMTrace(0, 2, "trace");
    EXPECT_TRUE(capture.Take().empty());
    manager.Initialize(kLogTypeFile, 2, false, true, 2, "", 0);
    capture.Take();
    QZMLog(0, 1, "ordinary");
    QZMTrace(0, 2, "trace");
    EXPECT_EQ(capture.Take().size(), 2u);
    manager.Initialize(kLogTypeFile, 1, false, true, 2, "", 0);
    EXPECT_TRUE(manager.IsInitialized());
    manager.Shutdown();
    EXPECT_FALSE(manager.IsInitialized());
    EXPECT_TRUE(manager.IsShutDown());
}

TEST_F(Environment, FoldersFromEnvironmentRegistryAndDefaults) {
    // Neither variable nor registry values.
    EXPECT_EQ(ComputeHomeFolder(), "./");
    EXPECT_EQ(ComputeLogFolder(ComputeHomeFolder()), "./../logfiles/");
    // The registry values.
    qz_platform::RegKey key;
    ASSERT_EQ(key.Create(qz_platform::RegistryHive::LocalMachine, "SOFTWARE\\Quenmark\\Installation", qz_platform::kKeyAllAccess), 0u);
    ASSERT_EQ(key.SetString("INSTALLROOT", "/opt/quenmark"), 0u);
    EXPECT_EQ(ComputeHomeFolder(), "/opt/quenmark/qzm/");
    EXPECT_EQ(ComputeLogFolder(ComputeHomeFolder()), "/opt/quenmark/qzm/../logfiles/");
    ASSERT_EQ(key.SetString("LOGFILEDIR", "/var/log/quenmark"), 0u);
    EXPECT_EQ(ComputeHomeFolder(), "/opt/quenmark/qzm/");
    EXPECT_EQ(ComputeLogFolder(ComputeHomeFolder()), "/var/log/quenmark/");
    // The variables win; an empty one counts as not set.
    setenv("QZM_HOME", "/tmp/qzmhome", 1);
    setenv("QZM_LOG_PATH", "", 1);
    EXPECT_EQ(ComputeHomeFolder(), "/tmp/qzmhome/");
    EXPECT_EQ(ComputeLogFolder(ComputeHomeFolder()), "/var/log/quenmark/");
    setenv("QZM_LOG_PATH", "/tmp/qzmlogs/", 1);
    EXPECT_EQ(ComputeLogFolder(ComputeHomeFolder()), "/tmp/qzmlogs/");
}

TEST(LogManager, StreamBaseNames) {
    EXPECT_EQ(qzm::util::cQZMLogManager::StreamBaseName(true, "x", 3), "qzmapi");
    EXPECT_EQ(qzm::util::cQZMLogManager::StreamBaseName(false, "router", 3), "qzmd_router");
    EXPECT_EQ(qzm::util::cQZMLogManager::StreamBaseName(false, "", 3), "qzmd_3");
    EXPECT_EQ(qzm::util::cQZMLogManager::StreamBaseName(false, "", 0), "qzmd");
}

TEST_F(Environment, OwnLogFileOfTheApi) {
    // In a child: the loggers are process-wide.
    const std::string logs = m_env.Dir() + "/logs";
    const pid_t pid = fork();
    if (pid == 0) {
        alarm(20);
        setenv("QZM_LOG_PATH", logs.c_str(), 1);
        // An earlier test of this process already started the application logger.
        if (GetAppLogger()->GetState() != qz_log::QZLogger::kNotStarted) _exit(77);
        qzm::util::cQZMLogManager manager;
        manager.Initialize(kLogTypeFile, 1, true, true, 2, "", 0);
        QZMLog(0, 10118999, "written by the messaging library");
        manager.Shutdown();
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "the application logger was started before this test";
    ASSERT_EQ(WEXITSTATUS(status), 0);
    bool found = false;
    for (const auto& e : std::filesystem::directory_iterator(logs)) {
        const std::string file = e.path().filename().string();
        if (file.rfind("qzmapi_", 0) != 0) continue;
        std::ifstream in(e.path());
        std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        found = all.find("written by the messaging library") != std::string::npos;
    }
    EXPECT_TRUE(found);
}
