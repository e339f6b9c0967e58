// A program that ends with messages still queued: the test binary started again with
// QZ_LOGGER_EXIT_CHILD set runs the scenario from a static initialiser and calls exit, so the
// loggers are stopped by the process's own exit path, after the static objects are destroyed.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>

#include "coreutils/log/LogStream.h"
#include "coreutils/log/QZLogger.h"
#include "platform/testing/TestEnvironment.h"

using namespace qz_log;

namespace {

const char kChildVariable[] = "QZ_LOGGER_EXIT_CHILD";

// Logs from its destructor, which runs during exit before the loggers are stopped.
struct LogsWhenDestroyed {
    ~LogsWhenDestroyed() {
        QZLogger::Log(GetAppLogger(), kSeverityInfo, 11, "app: logged by a static object's destructor");
        QZLogger::Log(GetCoreLogger(), kSeverityInfo, 12, "core: logged by a static object's destructor");
    }
};

[[noreturn]] void RunChild(const char* directory) {
    static LogsWhenDestroyed lastWords;
    {
        // A console stream built and dropped during the run: what the streams share is made
        // after the loggers.
        QZLogger scratch;
        AddStdLogStream(&scratch, std::cout, kFormatConsole, MakeLoggerConsoleMutexName().c_str());
        scratch.Start();
        QZLogger::Log(&scratch, kSeverityInfo, 1, "scratch line");
        scratch.Stop();
    }
    // The application logger runs with a file; the writer waits for its time-out, so these stay
    // queued. The core logger is never started.
    auto file = std::make_shared<NotDatedFileLogStream<0>>(directory, "exitlog", kFormatFile);
    if (GetAppLogger()->StartWithStream(file, "exit", "") == 0) std::_Exit(3);
    for (int i = 0; i < 20; ++i) QZLogger::Log(GetAppLogger(), kSeverityInfo, 10, "app queued %d", i);
    for (int i = 0; i < 5; ++i) QZLogger::Log(GetCoreLogger(), kSeverityInfo, 10, "core queued %d", i);
    std::exit(0);
}

const bool kChildRun = [] {
    const char* directory = std::getenv(kChildVariable);
    if (directory != nullptr) RunChild(directory);
    return false;
}();

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

TEST(LoggerExit, QueuedMessagesAreWrittenAndTheProcessExitsCleanly) {
    qz_platform_testing::TestEnvironment env;
    const std::string output = env.Dir() + "/child.out";
    ::setenv(kChildVariable, env.Dir().c_str(), 1);
    int status = 0;
    bool ended;
    {
        qz_platform_testing::ChildProcess child({"/proc/self/exe"}, output);
        ended = child.Wait(20000, &status);
    }
    ::unsetenv(kChildVariable);
    const std::string console = ReadAll(output);
    const std::string log = ReadAll(env.Dir() + "/exitlog.log");
    ASSERT_TRUE(ended) << console;
    ASSERT_TRUE(WIFEXITED(status)) << console;
    EXPECT_EQ(WEXITSTATUS(status), 0) << console;
    EXPECT_EQ(console.find("AddressSanitizer"), std::string::npos) << console;
    EXPECT_EQ(console.find("runtime error"), std::string::npos) << console;
    EXPECT_NE(console.find("| INFO | scratch line"), std::string::npos) << console;
    for (int i = 0; i < 5; ++i) {
        const std::string line = std::string("| INFO | core queued ").append(std::to_string(i)).append("\r\n");
        EXPECT_NE(console.find(line), std::string::npos) << console;
    }
    EXPECT_NE(console.find("| INFO | core: logged by a static object's destructor"), std::string::npos) << console;
    for (int i = 0; i < 20; ++i) {
        const std::string line = std::string("| 00000010 | app queued ").append(std::to_string(i)).append("\r\n");
        EXPECT_NE(log.find(line), std::string::npos) << log;
    }
    EXPECT_NE(log.find("app: logged by a static object's destructor"), std::string::npos) << log;
}
