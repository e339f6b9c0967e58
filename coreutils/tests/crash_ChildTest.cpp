// Crash scenarios played by a child process: the test binary started again with QZ_CRASH_CHILD
// set runs one scenario from a static initialiser (before the test runner starts) and dies.
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <mutex>
#include <new>
#include <sstream>
#include <thread>
#include <vector>

#include "coreutils/log/LogStream.h"
#include "coreutils/log/QZLogger.h"
#include "coreutils/osabstraction/CrashReport.h"
#include "coreutils/osabstraction/FailureHandlers.h"
#include "coreutils/osabstraction/SignalSafeFormat.h"
#include "coreutils/osabstraction/UnhandledExceptionHookChain.h"
#include "coreutils/tests/crash_ChildSupport.h"
#include "platform/testing/TestEnvironment.h"

#if defined(__SANITIZE_ADDRESS__)
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*, size_t),
                                                         void (*free_hook)(const volatile void*));
#endif

using namespace qz_coreutils_ns;

namespace crash_test {

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

int CountOf(const std::string& text, const std::string& part) {
    int n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
    return n;
}

// Appends options to a sanitizer's option variable for as long as it lives.
class SanitizerOptions {
public:
    SanitizerOptions(const char* name, const std::string& options) : m_name(name) {
        const char* inherited = std::getenv(name);
        if (inherited != nullptr) m_inherited = inherited;
        m_had = inherited != nullptr;
        ::setenv(name, (m_inherited + ":" + options).c_str(), 1);
    }
    ~SanitizerOptions() {
        if (m_had) ::setenv(m_name, m_inherited.c_str(), 1);
        else ::unsetenv(m_name);
    }

private:
    const char* m_name;
    std::string m_inherited;
    bool m_had = false;
};

ChildResult RunCrashChild(const std::string& scenario, const std::string& directory, const std::string& time) {
    // The child's own handlers do the reporting; the sanitizer's would otherwise come first.
    const std::string handlers = "handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_sigill=0:handle_abort=0";
    SanitizerOptions asan("ASAN_OPTIONS", handlers + ":detect_leaks=0");
    SanitizerOptions tsan("TSAN_OPTIONS", handlers);
    ::setenv("QZ_CRASH_CHILD", scenario.c_str(), 1);
    ::setenv("QZ_CRASH_DIR", directory.c_str(), 1);
    ::setenv("QZ_CRASH_TIME", time.c_str(), 1);
    const std::string outputPath = directory + "/child_" + scenario + ".out";
    ChildResult result;
    {
        qz_platform_testing::ChildProcess child({"/proc/self/exe"}, outputPath);
        int status = 0;
        if (child.Wait(30000, &status)) {
            result.exited = WIFEXITED(status);
            result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            result.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
        }
    }
    ::unsetenv("QZ_CRASH_CHILD");
    result.output = ReadFile(outputPath);
    return result;
}

}  // namespace crash_test

// A type visible to other units, so that the compiler cannot resolve the call in the constructor.
namespace crash_test {
struct PureBase {
    PureBase() { CallFromConstructor(); }
    virtual ~PureBase() = default;
    virtual void Pure() = 0;
    __attribute__((noinline, no_sanitize("undefined"))) void CallFromConstructor() { Pure(); }
};
struct PureDerived : PureBase {
    void Pure() override {}
};

}  // namespace crash_test

namespace {

// ---- the child's side ----

CrashLocalTime g_childTime;
CrashLocalTime ChildClock() { return g_childTime; }

volatile int g_armed = 0;
void* volatile g_sink = nullptr;
std::atomic<int> g_allocationsAfterSignal{0};

#if defined(__SANITIZE_ADDRESS__)
void CountMalloc(const volatile void*, size_t) {
    if (g_armed) g_allocationsAfterSignal.fetch_add(1);
}
void IgnoreFree(const volatile void*) {}
#endif

void WriteOut(const char* format, ...) __attribute__((format(printf, 1, 2)));
void WriteOut(const char* format, ...) {
    char line[256];
    va_list args;
    va_start(args, format);
    size_t n = SignalSafeFormatV(line, sizeof line, format, args);
    va_end(args);
    SignalSafeWriteAll(2, line, n);
}

void StartParkedThread() {
    static std::mutex lock;
    static std::condition_variable never;
    static bool started = false;
    std::thread([] {
        pthread_setname_np(pthread_self(), "Parked");
        std::unique_lock<std::mutex> guard(lock);
        started = true;
        never.notify_all();
        never.wait(guard, [] { return false; });
    }).detach();
    std::unique_lock<std::mutex> guard(lock);
    never.wait(guard, [] { return started; });
}

__attribute__((noinline, no_sanitize("undefined"))) void DereferenceNull(volatile int* p) { *p = 7; }

__attribute__((noinline, no_sanitize("undefined"))) int DivideByZero(int d) {
    volatile int divisor = d;
    return 100 / divisor;
}

__attribute__((noinline)) int Recurse(int depth) {
    if (depth < 0) return 0;
    volatile char block[4096];
    block[0] = static_cast<char>(depth);
    return Recurse(depth + 1) + block[0];
}

[[noreturn]] void ThrowUncaught() {
    throw std::runtime_error("nobody catches this");
}

// The application logger writes to standard error with message ids; the logger's own hook writes
// out its queue on a fatal event.
void LogToStandardError() {
    qz_log::AddStdLogStream(GetAppLogger(), std::cerr, qz_log::kFormatFile, "QZCrashTestConsole");
    GetAppLogger()->Start();
}

int RunScenario(const std::string& scenario) {
    const char* dir = std::getenv("QZ_CRASH_DIR");
    const char* time = std::getenv("QZ_CRASH_TIME");
    if (std::sscanf(time, "%d-%d-%d %d:%d:%d.%d", &g_childTime.year, &g_childTime.month, &g_childTime.day,
                    &g_childTime.hour, &g_childTime.minute, &g_childTime.second, &g_childTime.millisecond) == 7)
        SetCrashReportClock(&ChildClock);
    SetCrashReportDirectory(dir);
    SetCrashReportBanner("Child banner 7.17.72.40\r\n");
    GetHookChain().AddHook(5, [](int32_t* state, const HookEvent* event) {
        WriteOut("hook kind %d detail %s direction %d allocations after signal %d\n", event->kind,
                 event->detail != nullptr ? "set" : "null", state[1], g_allocationsAfterSignal.load());
    });
    StartParkedThread();
#if defined(__SANITIZE_ADDRESS__)
    __sanitizer_install_malloc_and_free_hooks(&CountMalloc, &IgnoreFree);
#endif
    if (scenario == "segv") {
        g_armed = 1;
        DereferenceNull(nullptr);
    } else if (scenario == "fpe") {
        g_armed = 1;
        return DivideByZero(0);
    } else if (scenario == "illegal") {
        g_armed = 1;
        __builtin_trap();
    } else if (scenario == "abort") {
        g_armed = 1;
        std::abort();
    } else if (scenario == "overflow") {
        g_armed = 1;
        return Recurse(0);
    } else if (scenario == "terminate") {
        InstallTerminateHandler();
        InstallTerminateHandler();  // a second installation keeps the first one's previous handler
        ThrowUncaught();
    } else if (scenario == "purecall") {
        InstallPureCallHandler();
        crash_test::PureDerived object;
    } else if (scenario == "invalidparameter") {
        InstallInvalidParameterHandler();
        InvokeInvalidParameter(L"p != nullptr", L"CheckArgument", L"args.cpp", 42);
    } else if (scenario == "outofmemory") {
        LogToStandardError();
        InstallOutOfMemoryHandler(0x200000);
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
        // The sanitizer's allocator reports a failed new itself; call what operator new calls.
        std::get_new_handler()();
#else
        volatile size_t huge = size_t(1) << 60;
        g_sink = ::operator new(huge);
#endif
    } else if (scenario == "outofmemorytwice") {
        LogToStandardError();
        InstallOutOfMemoryHandler(4096);
        ReportOutOfMemory(77);
        ReportOutOfMemory(78);
        qz_log::StopAllLoggers();
        return 0;
    }
    return 3;
}

struct ChildEntry {
    ChildEntry() {
        if (const char* scenario = std::getenv("QZ_CRASH_CHILD")) ::_exit(RunScenario(scenario));
    }
} g_childEntry;

// ---- the tests ----

using crash_test::CountOf;
using crash_test::ReadFile;

#if defined(__SANITIZE_THREAD__)
// ThreadSanitizer's background thread blocks the signal that collects a thread's stack.
constexpr int kToolThreads = 1;
#else
constexpr int kToolThreads = 0;
#endif

struct CrashChildTest : ::testing::Test {
    std::string Report() { return ReadFile(dir + "/coreutils_tests_rpt.log"); }
    qz_platform_testing::TestEnvironment environment;
    std::string dir = environment.Dir();
};

TEST_F(CrashChildTest, NullDereferenceWritesReportAndDumpAndAppends) {
    crash_test::ChildResult first = crash_test::RunCrashChild("segv", dir, "2024-05-03 09:05:07.042");
    EXPECT_EQ(first.signal, SIGSEGV) << first.output;
    std::string report = Report();
    EXPECT_EQ(CountOf(report, "New Exception"), 1) << report;
    EXPECT_NE(report.find(std::string(105, '=') + "\r\n"), std::string::npos);
    EXPECT_NE(report.find("=============================  New Exception on 05/03/2024 at time 09:05:07  "
                          "============================\r\n"),
              std::string::npos)
        << report;
    EXPECT_NE(report.find("Exception code: C0000005 ACCESS_VIOLATION\r\n"), std::string::npos) << report;
    EXPECT_NE(report.find("Fault address: "), std::string::npos);
    EXPECT_NE(report.find("coreutils_tests\r\n"), std::string::npos) << "Application: names the module";
    EXPECT_NE(report.find("Child banner 7.17.72.40\r\n\r\n"), std::string::npos);
    EXPECT_NE(report.find("Mini dump contains extended information\r\n"), std::string::npos) << report;
    const std::string dumpName = dir + "/coreutils_tests09-05-07-0042_2024-05-03.mdmp";
    EXPECT_NE(report.find("File Name: " + dumpName + "\r\n"), std::string::npos) << report;

    std::string dump = ReadFile(dumpName);
    EXPECT_NE(dump.find("Exception code: C0000005"), std::string::npos) << dump;
    EXPECT_NE(dump.find("(exception thread)"), std::string::npos);
    EXPECT_NE(dump.find("\"Parked\""), std::string::npos) << "every thread is in the dump";
    EXPECT_EQ(CountOf(dump, "stack not available"), kToolThreads) << dump;
    EXPECT_NE(dump.find("Memory map (/proc/self/maps):\n"), std::string::npos);
    EXPECT_NE(dump.find("[stack]"), std::string::npos);

    EXPECT_NE(first.output.find("hook kind 0 detail set direction 1"), std::string::npos) << first.output;
#if defined(__SANITIZE_ADDRESS__)
    EXPECT_NE(first.output.find("allocations after signal 0\n"), std::string::npos) << first.output;
#endif

    crash_test::ChildResult second = crash_test::RunCrashChild("segv", dir, "2024-05-03 10:00:00.001");
    EXPECT_EQ(second.signal, SIGSEGV);
    report = Report();
    EXPECT_EQ(CountOf(report, "New Exception"), 2) << "the report grows across runs";
    EXPECT_NE(report.find("File Name: " + dir + "/coreutils_tests10-00-00-0001_2024-05-03.mdmp"), std::string::npos);
    EXPECT_FALSE(ReadFile(dumpName).empty());
}

std::string LocalStamp(const char* format) {
    time_t now = ::time(nullptr);
    tm local;
    ::localtime_r(&now, &local);
    char text[64];
    std::strftime(text, sizeof text, format, &local);
    return text;
}

TEST_F(CrashChildTest, DumpNameInsideTheSignalHandlerUsesLocalTime) {
    const std::string before = LocalStamp("%H-%M_%Y-%m-%d");
    crash_test::ChildResult result = crash_test::RunCrashChild("segv", dir, "real clock");
    const std::string after = LocalStamp("%H-%M_%Y-%m-%d");
    EXPECT_EQ(result.signal, SIGSEGV) << result.output;
    const std::string report = Report();
    const std::string prefix = "File Name: " + dir + "/coreutils_tests";
    const size_t at = report.find(prefix);
    ASSERT_NE(at, std::string::npos) << report;
    // HH-MM-SS-mmmm_YYYY-MM-DD.mdmp
    const std::string stamp = report.substr(at + prefix.size(), 29);
    ASSERT_EQ(stamp.substr(24), ".mdmp") << stamp;
    const std::string hourMinuteDate = stamp.substr(0, 5) + stamp.substr(13, 11);
    EXPECT_TRUE(hourMinuteDate == before || hourMinuteDate == after) << stamp << " " << before;
    const std::string header = LocalStamp("%m/%d/%Y at time %H:%M");
    EXPECT_NE(report.find(header.substr(0, 21)), std::string::npos) << report;
}

TEST_F(CrashChildTest, SignalsReportTheirWindowsCodes) {
    struct Case {
        const char* scenario;
        int signal;
        const char* line;
    } cases[] = {
        {"fpe", SIGFPE, "Exception code: C0000094 INT_DIVIDE_BY_ZERO\r\n"},
        {"overflow", SIGSEGV, "Exception code: C00000FD STACK_OVERFLOW\r\n"},
        {"illegal", SIGILL, "Exception code: C000001D ILLEGAL_INSTRUCTION\r\n"},
        {"abort", SIGABRT, "Exception code: 40000015 {Fatal Application Exit} abort() was called\r\n"},
    };
    for (const Case& c : cases) {
        crash_test::ChildResult result = crash_test::RunCrashChild(c.scenario, dir, "2024-05-03 09:05:07.042");
        EXPECT_EQ(result.signal, c.signal) << c.scenario << result.output;
        EXPECT_NE(Report().find(c.line), std::string::npos) << c.scenario << "\n" << Report();
#if defined(__SANITIZE_ADDRESS__)
        EXPECT_NE(result.output.find("allocations after signal 0\n"), std::string::npos) << result.output;
#endif
    }
}

TEST_F(CrashChildTest, FailureHandlersReportRunHooksAndAbort) {
    struct Case {
        const char* scenario;
        int kind;
        const char* reason;
    } cases[] = {
        {"terminate", 3, "Reason for Minidump: Terminate Handler Called\r\n"},
        {"purecall", 1, "Reason for Minidump: Pure virtual Call Made - look at call stack to see where\r\n"},
        {"invalidparameter", 2,
         "Reason for Minidump: Invalid Parameter Found\r\n                                expr: p != nullptr "
         "func: CheckArgument fileName: args.cpp line: 42\r\n\r\n"},
    };
    for (const Case& c : cases) {
        std::remove((dir + "/coreutils_tests_rpt.log").c_str());
        crash_test::ChildResult result = crash_test::RunCrashChild(c.scenario, dir, "2024-05-03 09:05:07.042");
        EXPECT_EQ(result.signal, SIGABRT) << c.scenario << result.output;
        std::string report = Report();
        EXPECT_EQ(CountOf(report, "User Requested Callstack ( Not A Crash )"), 1) << c.scenario << report;
        EXPECT_EQ(CountOf(report, "New Exception"), 0) << "the quiet abort is no crash: " << report;
        EXPECT_NE(report.find(c.reason), std::string::npos) << c.scenario << "\n" << report;
        EXPECT_NE(report.find("Mini dump contains extended information"), std::string::npos);
        EXPECT_NE(result.output.find("hook kind " + std::to_string(c.kind) + " detail null direction 1"),
                  std::string::npos)
            << c.scenario << result.output;
    }
}

TEST_F(CrashChildTest, OutOfMemoryLogsAfterReleasingItsReserveThenRunsHooks) {
    crash_test::ChildResult result = crash_test::RunCrashChild("outofmemory", dir, "2024-05-03 09:05:07.042");
    EXPECT_EQ(result.signal, SIGABRT) << result.output;
    const size_t logged = result.output.find(
        "| ERROR | 10004806 | Out Of Memory Handler Invoked. Allocation size in bytes ( 0 ).  Memory was released.");
    const size_t hooked = result.output.find("hook kind 4 detail null direction 1");
    ASSERT_NE(logged, std::string::npos) << result.output;
    ASSERT_NE(hooked, std::string::npos) << result.output;
    EXPECT_LT(logged, hooked);
}

TEST_F(CrashChildTest, SecondOutOfMemoryEventLogsWithoutSuffixAndRunsNoHooks) {
    crash_test::ChildResult result = crash_test::RunCrashChild("outofmemorytwice", dir, "2024-05-03 09:05:07.042");
    EXPECT_TRUE(result.exited && result.exitCode == 0) << result.output;
    EXPECT_NE(result.output.find("10004806 | Out Of Memory Handler Invoked. Allocation size in bytes ( 77 ).  Memory "
                                 "was released."),
              std::string::npos)
        << result.output;
    const size_t second = result.output.find("Allocation size in bytes ( 78 ).");
    ASSERT_NE(second, std::string::npos) << result.output;
    EXPECT_EQ(result.output.find("Memory was released", second), std::string::npos) << result.output;
    EXPECT_EQ(CountOf(result.output, "hook kind 4"), 1) << result.output;
}

}  // namespace
