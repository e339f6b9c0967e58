#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <thread>

#include "coreutils/log/LogStream.h"
#include "coreutils/log/QZLogger.h"
#include "log_TestSupport.h"
#include "platform/testing/TestEnvironment.h"

using namespace qz_log;

namespace {

// In a forked child: 200 lines from one thread, then a critical error from another; the child
// must end with the message id as exit code after writing everything. Returns the wait status.
// format, when given, replaces "fatal %s" (and gets the same argument).
int RunCriticalChild(const std::string& dir, uint32_t messageId, const char* format = "fatal %s") {
    pid_t pid = ::fork();
    if (pid == 0) {
        ::alarm(20);
        auto* logger = new QZLogger();
        auto stream = std::make_shared<NotDatedFileLogStream<0>>(dir.c_str(), "critical", kFormatFile);
        if (logger->StartWithStream(stream, "app", "env") == 0) ::_exit(100);
        std::thread([&] {
            for (int i = 0; i < 200; ++i) QZLogger::Log(logger, 2, 1, "queued %d", i);
        }).join();
        std::thread([&] { QZLogger::Log(logger, kSeverityCritical, messageId, format, "end"); }).join();
        ::_exit(101);  // not reached
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return status;
}

}  // namespace

TEST(CriticalSeverity, WritesTheQueueThenExitsWithTheMessageId) {
    qz_platform_testing::TestEnvironment env;
    int status = RunCriticalChild(env.Dir(), 10000310);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 10000310 & 0xff);
    auto lines = logtest::CaptureStream::SplitLines(logtest::ReadFile(env.Dir() + "/critical.log"));
    ASSERT_EQ(lines.size(), 201u);
    for (int i = 0; i < 200; ++i) EXPECT_EQ(logtest::TextOf(lines[i], 4), "queued " + std::to_string(i));
    EXPECT_NE(lines[200].find(" | CRITICAL ERROR | 10000310 | fatal end"), std::string::npos) << lines[200];
}

TEST(CriticalSeverity, MessageIdZeroExitsWithOne) {
    qz_platform_testing::TestEnvironment env;
    int status = RunCriticalChild(env.Dir(), 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
}

TEST(CriticalSeverity, AFormatThatIsNotFormattedIsWrittenWithItsNoticeBeforeTheExit) {
    qz_platform_testing::TestEnvironment env;
    int status = RunCriticalChild(env.Dir(), 10000310, "fatal %s %n");
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 10000310 & 0xff);
    auto lines = logtest::CaptureStream::SplitLines(logtest::ReadFile(env.Dir() + "/critical.log"));
    ASSERT_EQ(lines.size(), 202u);
    EXPECT_NE(lines[200].find(std::string(" | CRITICAL ERROR | 10000310 | ") + QZLogger::kFormatFaultNotice),
              std::string::npos)
        << lines[200];
    EXPECT_NE(lines[201].find(" | CRITICAL ERROR | 10000310 | fatal %s %n"), std::string::npos) << lines[201];
}
