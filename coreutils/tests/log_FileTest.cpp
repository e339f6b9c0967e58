#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <memory>
#include <boost/regex.hpp>

#include "coreutils/log/LogFileSetup.h"
#include "coreutils/log/LogStream.h"
#include "coreutils/log/QZLogger.h"
#include "coreutils/osabstraction/SysClock.h"
#include "coreutils/osabstraction/SysThreadId.h"
#include "log_TestSupport.h"
#include "platform/KernelObjects.h"
#include "platform/testing/TestEnvironment.h"

using namespace qz_log;
namespace fs = std::filesystem;

namespace {

class LogFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir = env.Dir() + "/logs";
        fs::create_directories(dir);
        logtest::SetNow(2024, 3, 5, 14, 7, 9, 4);
    }
    void TearDown() override { SetLogClock(nullptr); }

    std::vector<std::string> Files() {
        std::vector<std::string> names;
        for (auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    qz_platform_testing::TestEnvironment env;
    std::string dir;
};

// Runs body in a forked child (this process has no other threads running) with a time bound;
// returns the child's exit code, or -1 when it did not end normally.
template <class Body>
int RunInChild(Body body, const std::string& stderrFile = std::string()) {
    pid_t pid = ::fork();
    if (pid == 0) {
        ::alarm(20);
        if (!stderrFile.empty()) {
            FILE* f = std::freopen(stderrFile.c_str(), "w", stderr);
            (void)f;
        }
        int code = body();
        std::fflush(nullptr);
        ::_exit(code);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

TEST_F(LogFileTest, DatedNameFromDirectoryAndBaseName) {
    FileLogStream<0> stream((dir + "/").c_str(), "app.log", kFormatFile);
    EXPECT_EQ(stream.GetFileName(), dir + "/app_2024-03-05.log");
    EXPECT_TRUE(fs::exists(dir + "/app_2024-03-05.log"));
    EXPECT_EQ(FileLogStream<0>::MakeDatedFileName("D:\\logs", "app", 2024, 3, 5), "D:\\logs/app_2024-03-05.log");
}

TEST_F(LogFileTest, UndatedNames) {
    EXPECT_EQ(NotDatedFileLogStream<0>::MakeFileName("D:\\logs", "audit"), "D:\\logs/audit.log");
    EXPECT_EQ(NotDatedFileLogStream<0>::MakeFileName("D:\\logs", "audit.txt"), "D:\\logs/audit.txt");
    try {
        NotDatedFileLogStream<0>::MakeFileName("", "audit");
        FAIL();
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "No filename or directory name was provided.");
    }
}

TEST_F(LogFileTest, ConstructionFailures) {
    try {
        FileLogStream<0> s(dir.c_str(), "", kFormatFile);
        FAIL();
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "No filename or directory name was provided.");
    }
    try {
        FileLogStream<1> s(dir.c_str(), nullptr, kFormatShared);
        FAIL();
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "mutexName may not be nullptr");
    }
    try {
        FileLogStream<0> s((dir + "/missing").c_str(), "app", kFormatFile);
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "Unable to Open File: " + dir + "/missing/app_2024-03-05.log error( "
                                             "No such file or directory )");
    }
}

TEST_F(LogFileTest, OpeningADatedFileKeepsTheTenNewest) {
    for (int d = 1; d <= 12; ++d) {
        char name[64];
        std::snprintf(name, sizeof name, "PALVOREN_2024-01-%02d.log", d);
        logtest::Touch(dir + "/" + name);
    }
    for (const char* other : {"PALVOREN_2024-01-01.log.bak", "xPALVOREN_2024-01-01.log", "QZ_2024-01-01.log"})
        logtest::Touch(dir + "/" + other);
    logtest::SetNow(2024, 1, 13);
    FileLogStream<0> stream(dir.c_str(), "PALVOREN", kFormatFile);
    std::vector<std::string> expected;
    for (int d = 4; d <= 13; ++d) {
        char name[64];
        std::snprintf(name, sizeof name, "PALVOREN_2024-01-%02d.log", d);
        expected.push_back(name);
    }
    expected.push_back("PALVOREN_2024-01-01.log.bak");
    expected.push_back("QZ_2024-01-01.log");
    expected.push_back("xPALVOREN_2024-01-01.log");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(Files(), expected);
}

TEST_F(LogFileTest, MinidumpsOlderThanThirtyDaysRemovedOncePerDirectory) {
    for (const char* name : {"palvoren10-11-12-1234_2024-01-01.mdmp", "10-11-12-1234_2024-02-04.mdmp",
                             "10-11-12-1234_2024-02-05.mdmp", "10-11-12-1234_2024-03-05.mdmp", "notes_2024-01-01.mdmp"})
        logtest::Touch(dir + "/" + name);
    // Today is 2024-03-05 by the run-time clock: the cut-off is 2024-02-04.
    qz_coreutils_ns::SetSysWallClock([] {
        std::tm t{};
        t.tm_year = 124;
        t.tm_mon = 2;
        t.tm_mday = 5;
        t.tm_hour = 12;
        t.tm_isdst = -1;
        return std::chrono::system_clock::from_time_t(std::mktime(&t));
    });
    FileLogStream<0> stream(dir.c_str(), "PALVOREN", kFormatFile);
    qz_coreutils_ns::SetSysWallClock(nullptr);
    EXPECT_EQ(Files(), (std::vector<std::string>{"10-11-12-1234_2024-02-04.mdmp", "10-11-12-1234_2024-02-05.mdmp",
                                                 "10-11-12-1234_2024-03-05.mdmp", "PALVOREN_2024-03-05.log",
                                                 "notes_2024-01-01.mdmp"}));
    logtest::Touch(dir + "/10-11-12-1234_2023-01-01.mdmp");
    FileLogStream<0> again(dir.c_str(), "OTHER", kFormatFile);
    EXPECT_TRUE(fs::exists(dir + "/10-11-12-1234_2023-01-01.mdmp"));
}

TEST_F(LogFileTest, RollsOverAtMidnightAndBack) {
    logtest::SetNow(2024, 3, 5, 23, 59, 59, 990);
    QZLogger logger;
    ASSERT_NE(logger.AddFileLogStream<0>(dir.c_str(), "APP", "app", "env", true, kFormatFile), 0);
    QZLogger::Log(&logger, 2, 1, "before midnight");
    logtest::SetNow(2024, 3, 6, 0, 0, 0, 10);
    QZLogger::Log(&logger, 2, 1, "after midnight");
    logtest::SetNow(2024, 3, 5, 23, 59, 59, 995);
    QZLogger::Log(&logger, 2, 1, "late stamp of the old day");
    logtest::SetNow(2024, 3, 6, 0, 0, 1, 0);
    QZLogger::Log(&logger, 2, 1, "new day again");
    ASSERT_TRUE(logger.Stop());
    std::string day5 = logtest::ReadFile(dir + "/APP_2024-03-05.log");
    std::string day6 = logtest::ReadFile(dir + "/APP_2024-03-06.log");
    EXPECT_EQ(day5,
              "05.03.2024 23:59:59.990 | " + std::to_string(qz_coreutils_ns::SysGetCurrentThreadId()) +
                  " | INFO | 00000001 | before midnight\r\n"
                  "05.03.2024 23:59:59.995 | " +
                  std::to_string(qz_coreutils_ns::SysGetCurrentThreadId()) +
                  " | INFO | 00000001 | late stamp of the old day\r\n");
    auto lines6 = logtest::CaptureStream::SplitLines(day6);
    ASSERT_EQ(lines6.size(), 2u);
    EXPECT_EQ(logtest::TextOf(lines6[0], 4), "after midnight");
    EXPECT_EQ(logtest::TextOf(lines6[1], 4), "new day again");
}

// Log rotation: a file moved away keeps the lines written before the reopen request; the lines
// after it go to a new file of the same name (a dated file and a shared one).
TEST_F(LogFileTest, AReopenRequestMakesAMovedFileAgainForTheNextLines) {
    QZLogger own, common;
    const std::string sharedName = "SHARED" + std::to_string(::getpid());
    ASSERT_NE(own.AddFileLogStream<0>(dir.c_str(), "APP", "app", "env", true, kFormatFile), 0);
    ASSERT_NE(common.AddFileLogStream<1>(dir.c_str(), sharedName.c_str(), "app", "env", true, kFormatShared), 0);
    const std::string dated = dir + "/APP_2024-03-05.log";
    const std::string shared = dir + "/" + sharedName + "_2024-03-05.log";
    const auto log = [&](const char* text) {
        for (QZLogger* logger : {&own, &common}) {
            QZLogger::Log(logger, 2, 1, "%s", text);
            logger->WriteOut(true);
        }
    };
    log("before the rotation");
    for (const std::string& file : {dated, shared}) fs::rename(file, file + ".1");
    log("moved, not yet reopened");
    RequestLogFileReopen();
    log("after the rotation");
    ASSERT_TRUE(own.Stop());
    ASSERT_TRUE(common.Stop());
    for (const std::string& file : {dated, shared}) {
        SCOPED_TRACE(file);
        const std::string old = logtest::ReadFile(file + ".1"), now = logtest::ReadFile(file);
        EXPECT_NE(old.find("before the rotation"), std::string::npos) << old;
        EXPECT_NE(old.find("moved, not yet reopened"), std::string::npos) << old;
        EXPECT_EQ(old.find("after the rotation"), std::string::npos) << old;
        ASSERT_EQ(logtest::CaptureStream::SplitLines(now).size(), 1u) << now;
        EXPECT_NE(now.find("after the rotation"), std::string::npos) << now;
    }
}

TEST_F(LogFileTest, FailedRollOverLosesTheDayReportsOnceAndDoesNotHang) {
    logtest::SetNow(2024, 3, 5);
    auto stream = std::make_shared<FileLogStream<0>>(dir.c_str(), "APP", kFormatFile);
    fs::create_directory(dir + "/APP_2024-03-06.log");  // the next day's file cannot be opened
    QZLogger logger;
    ASSERT_NE(logger.StartWithStream(stream, "app", "env"), 0);
    testing::internal::CaptureStderr();
    QZLogger::Log(&logger, 2, 1, "day five");
    logtest::SetNow(2024, 3, 6);
    for (int i = 0; i < 5; ++i) QZLogger::Log(&logger, 2, 1, "lost %d", i);
    logtest::SetNow(2024, 3, 7);
    QZLogger::Log(&logger, 2, 1, "day seven");
    ASSERT_TRUE(logger.Stop());
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(logtest::TextOf(logtest::CaptureStream::SplitLines(logtest::ReadFile(dir + "/APP_2024-03-05.log"))[0], 4),
              "day five");
    EXPECT_EQ(logtest::TextOf(logtest::CaptureStream::SplitLines(logtest::ReadFile(dir + "/APP_2024-03-07.log"))[0], 4),
              "day seven");
    EXPECT_GT(stream->GetFailedWrites(), 0u);
    std::size_t reports = 0;
    for (std::size_t p = err.find("Log file write failed"); p != std::string::npos;
         p = err.find("Log file write failed", p + 1))
        ++reports;
    EXPECT_EQ(reports, 1u) << err;
    EXPECT_EQ(stream->GetPendingWrites(), 0);
}

TEST_F(LogFileTest, FullDiskIsReportedOnceAndStopReturns) {
    const std::string errFile = env.Dir() + "/child.err";
    const std::string logDir = dir;
    int code = RunInChild(
        [&] {
            ::signal(SIGXFSZ, SIG_IGN);
            QZLogger logger;
            auto stream = std::make_shared<NotDatedFileLogStream<0>>(logDir.c_str(), "full", kFormatFile);
            struct rlimit limit {4096, 4096};
            ::setrlimit(RLIMIT_FSIZE, &limit);
            if (logger.StartWithStream(stream, "app", "env") == 0) return 10;
            for (int i = 0; i < 2000; ++i) QZLogger::Log(&logger, 2, 1, "line %d of a disk that fills up", i);
            if (!logger.Stop()) return 11;
            return stream->GetFailedWrites() > 0 ? 0 : 12;
        },
        errFile);
    EXPECT_EQ(code, 0);
    std::string err = logtest::ReadFile(errFile);
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_NE(err.find("Log file write failed: " + dir + "/full.log error( File too large )"), std::string::npos)
        << err;
    EXPECT_LE(fs::file_size(dir + "/full.log"), 4096u);
}

TEST_F(LogFileTest, AWaitingWriteOutLeavesEveryLineInTheFileAndNoWritePending) {
    // The chunks of a type-0 file are synced on a thread of the stream; a write-out that waits
    // returns only once they are on disk.
    auto stream = std::make_shared<NotDatedFileLogStream<0>>(dir.c_str(), "synced", kFormatFile);
    QZLogger logger;
    ASSERT_NE(logger.StartWithStream(stream, "app", ""), 0);
    for (int round = 1; round <= 20; ++round) {
        for (int i = 0; i < 300; ++i) QZLogger::Log(&logger, 2, 1, "round %d line %d", round, i);
        logger.WriteOut(true);
        EXPECT_EQ(stream->GetPendingWrites(), 0) << round;
        EXPECT_EQ(logtest::CaptureStream::SplitLines(logtest::ReadFile(dir + "/synced.log")).size(), 300u * round);
    }
    ASSERT_TRUE(logger.Stop());
    EXPECT_EQ(stream->GetPendingWrites(), 0);
}

TEST_F(LogFileTest, AChildForkedFromAProcessThatSyncsALogFileSyncsItOnItsOwn) {
    auto stream = std::make_unique<NotDatedFileLogStream<0>>(dir.c_str(), "forked", kFormatFile);
    LogItem parent;
    parent.Fill("from the parent", 2, 1);
    stream->WriteMessage(LogBatch{&parent}, "app", "");  // the stream's sync thread starts here
    for (int i = 0; i < 3000 && !stream->AwaitPendingWrites(100); ++i) {
    }
    ASSERT_EQ(stream->GetPendingWrites(), 0);
    const int code = RunInChild([&] {
        // The child has no sync thread of its own: its writes are synced at once, and the
        // stream closes without waiting for a thread that is not there.
        LogItem child;
        child.Fill("from the child", 2, 1);
        stream->RewindBuffer();
        stream->WriteMessage(LogBatch{&child}, "app", "");
        if (stream->GetPendingWrites() != 0) return 1;
        stream.reset();
        return 0;
    });
    EXPECT_EQ(code, 0);
    stream.reset();
    auto lines = logtest::CaptureStream::SplitLines(logtest::ReadFile(dir + "/forked.log"));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(logtest::TextOf(lines[0], 4), "from the parent");
    EXPECT_EQ(logtest::TextOf(lines[1], 4), "from the child");
}

TEST_F(LogFileTest, TwoProcessesAppendToOneSharedFileWithoutInterleaving) {
    const std::string logDir = dir;
    constexpr int kLines = 3000;
    auto writer = [&](char mark) {
        return [&, mark] {
            QZLogger logger;
            auto stream = std::make_shared<NotDatedFileLogStream<1>>(logDir.c_str(), "shared", kFormatShared);
            if (logger.StartWithStream(stream, "proc", std::string(1, mark).c_str()) == 0) return 10;
            const std::string body(150, mark);
            for (int i = 0; i < kLines; ++i) QZLogger::Log(&logger, 2, 7, "%c %d %s", mark, i, body.c_str());
            return logger.Stop() ? 0 : 11;
        };
    };
    pid_t pids[2];
    char marks[2] = {'a', 'b'};
    for (int k = 0; k < 2; ++k) {
        pids[k] = ::fork();
        if (pids[k] == 0) {
            ::alarm(30);
            ::_exit(writer(marks[k])());
        }
    }
    for (pid_t pid : pids) {
        int status = 0;
        ::waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    std::vector<std::string> lines;
    for (auto& l : logtest::CaptureStream::SplitLines(logtest::ReadFile(dir + "/shared.log")))
        if (l.find("| 00000001 | Queue High Water Mark: ") == std::string::npos) lines.push_back(l);
    ASSERT_EQ(lines.size(), 2u * kLines);
    const boost::regex line(R"(05\.03\.2024 14:07:09\.004 \| proc/([ab]) \| \d+ \| INFO \| 00000007 \| ([ab]) (\d+) ([ab]{150}))");
    int next[2] = {0, 0};
    for (const auto& l : lines) {
        boost::smatch m;
        ASSERT_TRUE(boost::regex_match(l, m, line)) << l;
        const char mark = m[1].str()[0];
        EXPECT_EQ(m[2].str()[0], mark);
        EXPECT_EQ(m[4].str(), std::string(150, mark));
        EXPECT_EQ(std::stoi(m[3].str()), next[mark - 'a']++);
    }
}

TEST_F(LogFileTest, SharedFileMutexAbandonedByADeadProcessIsTakenOver) {
    pid_t pid = ::fork();
    if (pid == 0) {
        auto mutex = qz_platform::KernelMutex::Create("Global\\abandoned.logging.mutex", true);
        ::_exit(mutex ? 0 : 1);  // dies owning it
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    QZLogger logger;
    auto stream = std::make_shared<NotDatedFileLogStream<1>>(dir.c_str(), "abandoned", kFormatShared);
    ASSERT_NE(logger.StartWithStream(stream, "proc", ""), 0);
    QZLogger::Log(&logger, 2, 1, "written after the take-over");
    ASSERT_TRUE(logger.Stop());
    EXPECT_NE(logtest::ReadFile(dir + "/abandoned.log").find("| INFO | 00000001 | written after the take-over\r\n"),
              std::string::npos);
}
