// The memory diagnostics: ticks handed to the registered diagnostics in order, the dated log
// file of its own with its opening and closing lines, starting and stopping, and a thread held
// up by a diagnostic.
#include <gtest/gtest.h>

#include <boost/regex.hpp>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "coreutils/MemoryDiagnostic.h"
#include "coreutils/tests/CoreLogCapture.h"
#include "platform/testing/TestEnvironment.h"

using namespace qz_coreutils_ns;
using qz_platform_testing::Slurp;
using qz_platform_testing::TestEnvironment;
using qz_platform_testing::WaitUntil;

namespace {

struct Call {
    int32_t reason;
    int32_t waitMs;
    int32_t tick;
};

// Keeps every call it is given, and its own number in a sequence shared with others.
class Recorder {
public:
    Recorder(int number = 0, std::vector<int>* sequence = nullptr) : m_number(number), m_sequence(sequence) {}
    DiagnosticCallable Callable() {
        return [this](qz_log::QZLogger* logger, int32_t reason, int32_t waitMs, int32_t tick) {
            EXPECT_NE(logger, nullptr);
            std::lock_guard<std::mutex> guard(SequenceLock());
            m_calls.push_back(Call{reason, waitMs, tick});
            if (m_sequence != nullptr) m_sequence->push_back(m_number);
        };
    }
    std::vector<Call> Calls() {
        std::lock_guard<std::mutex> guard(SequenceLock());
        return m_calls;
    }
    size_t Count() { return Calls().size(); }
    static std::mutex& SequenceLock() {
        static std::mutex lock;
        return lock;
    }

private:
    int m_number;
    std::vector<int>* m_sequence;
    std::vector<Call> m_calls;
};

// The diagnostic log files of the base name in the folder.
std::vector<std::string> LogFiles(const std::string& dir, const std::string& base) {
    const boost::regex name(base + R"(_Diagnostic_(\d+)_\d{4}-\d{2}-\d{2}\.log)");
    std::vector<std::string> files;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        if (boost::regex_match(e.path().filename().string(), name)) files.push_back(e.path().string());
    std::sort(files.begin(), files.end());
    return files;
}

size_t CountOf(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

}  // namespace

TEST(MemoryDiagnostic, TicksReachTheDiagnosticsInOrderAndTheLogOpensAndClosesOnce) {
    TestEnvironment env;
    CoreLogCapture::Instance().Take();
    std::vector<int> sequence;
    Recorder first(1, &sequence), middle(2, &sequence), second(3, &sequence);
    {
        MemoryDiagnostic diagnostic(env.Dir(), "APP", "app.exe", 40, "banner text");
        EXPECT_EQ(diagnostic.Register(first.Callable()), 2);  // the memory tracker is the first
        EXPECT_EQ(diagnostic.Register(middle.Callable()), 3);
        EXPECT_EQ(diagnostic.Register(second.Callable()), 4);
        ASSERT_TRUE(diagnostic.Start());
        EXPECT_FALSE(diagnostic.Start());
        ASSERT_TRUE(WaitUntil([&] { return second.Count() >= 4; }, 5000));
    }
    const std::vector<Call> calls = first.Calls();
    ASSERT_GE(calls.size(), 4u);
    for (size_t i = 0; i < calls.size(); ++i) {
        EXPECT_EQ(calls[i].reason, kDiagnosticTick);
        EXPECT_EQ(calls[i].waitMs, 40);
        EXPECT_EQ(calls[i].tick, static_cast<int32_t>(i + 1));
    }
    std::vector<int> expected;
    for (size_t i = 0; i < calls.size(); ++i) expected.insert(expected.end(), {1, 2, 3});
    EXPECT_EQ(sequence, expected);

    const auto lines = CoreLogCapture::Instance().Take();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].id, 10000354u);
    EXPECT_EQ(lines[0].severity, 2);
    EXPECT_EQ(lines[0].text, "Starting Diagnostic Log: app.exe (banner text)");

    const std::vector<std::string> files = LogFiles(env.Dir(), "APP");
    ASSERT_EQ(files.size(), 1u);
    EXPECT_NE(files[0].find("APP_Diagnostic_" + std::to_string(::getpid()) + "_"), std::string::npos);
    struct stat info {};
    ASSERT_EQ(::stat(files[0].c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0660u);
    const std::string text = Slurp(files[0]);
    EXPECT_EQ(CountOf(text, "End Diagnostic Log"), 1u);
    EXPECT_EQ(CountOf(text, "app.exe/MEM"), calls.size() + 1) << text;  // the tracker's lines and the end
    for (size_t tick = 1; tick <= calls.size(); ++tick)
        EXPECT_NE(text.find("Memory tracker: tick " + std::to_string(tick) + ", reason 2, resident "), std::string::npos)
            << tick;
    EXPECT_GT(text.rfind("End Diagnostic Log"), text.rfind("Memory tracker: tick "));
}

TEST(MemoryDiagnostic, WithoutAnIntervalNoDiagnosticIsEverCalled) {
    TestEnvironment env;
    Recorder recorder;
    MemoryDiagnostic diagnostic(env.Dir(), "APP", "app", 0, "");
    diagnostic.Register(recorder.Callable());
    ASSERT_TRUE(diagnostic.Start());
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(diagnostic.Stop());
    EXPECT_EQ(recorder.Count(), 0u);
    // Stopped, it stops again at once and can be started anew.
    EXPECT_TRUE(diagnostic.Stop());
    EXPECT_TRUE(diagnostic.Start());
}

TEST(MemoryDiagnostic, AThreadHeldUpByADiagnosticIsNotStoppedUntilItReturns) {
    TestEnvironment env;
    std::mutex lock;
    std::condition_variable changed;
    bool entered = false, released = false;
    MemoryDiagnostic diagnostic(env.Dir(), "APP", "app", 20, "", 100);
    diagnostic.Register([&](qz_log::QZLogger*, int32_t, int32_t, int32_t) {
        std::unique_lock<std::mutex> guard(lock);
        entered = true;
        changed.notify_all();
        changed.wait_for(guard, std::chrono::seconds(10), [&] { return released; });
    });
    ASSERT_TRUE(diagnostic.Start());
    {
        std::unique_lock<std::mutex> guard(lock);
        ASSERT_TRUE(changed.wait_for(guard, std::chrono::seconds(5), [&] { return entered; }));
    }
    EXPECT_FALSE(diagnostic.Stop());
    EXPECT_FALSE(diagnostic.Start());  // its thread still runs
    {
        std::lock_guard<std::mutex> guard(lock);
        released = true;
        changed.notify_all();
    }
    EXPECT_TRUE(diagnostic.Stop());
}

TEST(MemoryDiagnostic, TwoProcessesOfOneBaseNameWriteTwoFiles) {
    TestEnvironment env;
    // Forked before this test starts any thread.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        { MemoryDiagnostic diagnostic(env.Dir(), "TWIN", "twin", 1000, ""); }
        ::_exit(0);
    }
    { MemoryDiagnostic diagnostic(env.Dir(), "TWIN", "twin", 1000, ""); }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    const std::vector<std::string> files = LogFiles(env.Dir(), "TWIN");
    ASSERT_EQ(files.size(), 2u);
    bool mine = false, theirs = false;
    for (const auto& f : files) {
        mine |= f.find("_Diagnostic_" + std::to_string(::getpid()) + "_") != std::string::npos;
        theirs |= f.find("_Diagnostic_" + std::to_string(child) + "_") != std::string::npos;
        EXPECT_EQ(CountOf(Slurp(f), "End Diagnostic Log"), 1u) << f;
    }
    EXPECT_TRUE(mine && theirs);
}

TEST(MemoryDiagnostic, ALogThatCannotBeOpenedIsRefusedAtConstruction) {
    EXPECT_THROW(MemoryDiagnostic("/nonexistent/folder", "APP", "app", 10, ""), std::runtime_error);
    EXPECT_THROW(MemoryDiagnostic("", "APP", "app", 10, ""), std::invalid_argument);
}
