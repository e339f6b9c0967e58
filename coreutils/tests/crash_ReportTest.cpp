#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <sstream>
#include <thread>

#include "coreutils/osabstraction/CrashReport.h"
#include "coreutils/osabstraction/DebugHelpWrapper.h"
#include "coreutils/osabstraction/LeakTracer.h"
#include "coreutils/osabstraction/SignalSafeFormat.h"
#include "coreutils/osabstraction/UnhandledExceptionHookChain.h"
#include "coreutils/tests/crash_ChildSupport.h"
#include "platform/testing/TestEnvironment.h"

using namespace qz_coreutils_ns;
using crash_test::CountOf;
using crash_test::ReadFile;

namespace {

TEST(CrashReport, MiniDumpNameFollowsTheBaseNameWithTimeThenDate) {
    CrashLocalTime t;
    t.year = 2024, t.month = 5, t.day = 3, t.hour = 9, t.minute = 5, t.second = 7, t.millisecond = 42;
    char name[256];
    ASSERT_TRUE(BuildMiniDumpFileName(name, sizeof name, "/logs", "srv", t));
    EXPECT_STREQ(name, "/logs/srv09-05-07-0042_2024-05-03.mdmp");
    EXPECT_FALSE(BuildMiniDumpFileName(name, 20, "/logs", "srv", t)) << "a name that does not fit";
}

TEST(CrashReport, ExceptionCodeNames) {
    struct Case {
        uint32_t code;
        const char* name;
    } cases[] = {
        {0xC0000005, "ACCESS_VIOLATION"},  {0xC0000094, "INT_DIVIDE_BY_ZERO"}, {0xC00000FD, "STACK_OVERFLOW"},
        {0x80000001, "GUARD_PAGE"},        {0x80000004, "SINGLE_STEP"},        {0xC0000026, "INVALID_DISPOSITION"},
        {0xC0000092, "FLT_STACK_CHECK"},   {0xC0000096, "PRIV_INSTRUCTION"},   {0xE06D7363, ""},
        {0, ""},
    };
    for (const Case& c : cases) EXPECT_STREQ(ExceptionCodeName(c.code), c.name) << std::hex << c.code;
}

TEST(CrashReport, SignalsMapToWindowsCodes) {
    const uintptr_t sp = 0x7ffd00100000;
    struct Case {
        int signal;
        int code;
        uintptr_t data;
        uint32_t expected;
    } cases[] = {
        {SIGSEGV, SEGV_MAPERR, 0, 0xC0000005},
        {SIGSEGV, SEGV_MAPERR, sp - 200, 0xC00000FD},
        {SIGBUS, BUS_ADRALN, 8, 0x80000002},
        {SIGBUS, BUS_ADRERR, 8, 0xC0000006},
        {SIGFPE, FPE_INTDIV, 0, 0xC0000094},
        {SIGFPE, FPE_INTOVF, 0, 0xC0000095},
        {SIGFPE, FPE_FLTDIV, 0, 0xC000008E},
        {SIGFPE, FPE_FLTINV, 0, 0xC0000090},
        {SIGILL, ILL_ILLOPN, 0, 0xC000001D},
        {SIGILL, ILL_PRVOPC, 0, 0xC0000096},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ExceptionCodeForSignal(c.signal, c.code, c.data, sp), c.expected) << c.signal << "/" << c.code;
    EXPECT_STRNE(ExceptionCodeName(ExceptionCodeForSignal(SIGABRT, SI_TKILL, 0, sp)), "");
}

TEST(CrashReport, SignalSafeFormatCases) {
    struct Case {
        const char* expected;
        std::string actual;
    };
    auto f = [](const char* format, auto... args) {
        char buffer[64];
        SignalSafeFormat(buffer, sizeof buffer, format, args...);
        return std::string(buffer);
    };
    Case cases[] = {
        {"C0000005 x", f("%08X %s", 0xC0000005u, "x")},
        {"00000FD", f("%07X", 0xFDu)},
        {"05/03/2024 09", f("%02d/%02d/%04d %02d", 5, 3, 2024, 9)},
        {"-42|7fff|%", f("%d|%x|%%", -42, 0x7fff)},
        {"0x10 18446744073709551615", f("%p %lu", reinterpret_cast<void*>(16), ~0UL)},
        {"ab  |  cd", f("%-4s|%4s", "ab", "cd")},
    };
    for (const Case& c : cases) EXPECT_EQ(c.actual, c.expected);
    char small[5];
    EXPECT_EQ(SignalSafeFormat(small, sizeof small, "%s", "truncated"), 4u);
    EXPECT_STREQ(small, "trun");
}

TEST(CrashReport, ReportFileLivesBesideTheExecutableUntilADirectoryIsSet) {
    CrashReportFile file;
    char exe[4096] = {};
    ASSERT_GT(::readlink("/proc/self/exe", exe, sizeof exe - 1), 0);
    std::string folder(exe);
    folder.resize(folder.rfind('/'));
    EXPECT_EQ(std::string(file.Path()), folder + "/coreutils_tests_rpt.log");

    qz_platform_testing::TestEnvironment environment;
    const std::string dir = environment.Dir();
    EXPECT_EQ(file.SetDirectory(dir), "");
    EXPECT_EQ(std::string(file.Path()), dir + "/coreutils_tests_rpt.log");
    file.Write("one\r\n", 5);
    const std::string other = dir + "/other";
    ASSERT_EQ(::mkdir(other.c_str(), 0700), 0);
    EXPECT_EQ(file.SetDirectory(other), dir);
    file.Write("two\r\n", 5);
    EXPECT_EQ(ReadFile(dir + "/coreutils_tests_rpt.log"), "one\r\n");
    EXPECT_EQ(ReadFile(other + "/coreutils_tests_rpt.log"), "two\r\n");
}

// The log folder comes with a trailing "/": the report and the minidumps still get one "/"
// between the folder and their names.
TEST(CrashReport, AFolderGivenWithTrailingSlashesGivesNamesWithOneSlash) {
    qz_platform_testing::TestEnvironment environment;
    const std::string dir = environment.Dir();
    CrashLocalTime t;
    t.year = 2024, t.month = 5, t.day = 3, t.hour = 9, t.minute = 5, t.second = 7, t.millisecond = 42;
    for (const std::string& given : {dir, dir + "/", dir + "//"}) {
        CrashReportFile file;
        file.SetDirectory(given);
        EXPECT_EQ(std::string(file.Path()), dir + "/coreutils_tests_rpt.log") << given;
        char name[4352];
        ASSERT_TRUE(BuildMiniDumpFileName(name, sizeof name, file.Directory(), file.BaseName(), t)) << given;
        EXPECT_EQ(std::string(name), dir + "/coreutils_tests09-05-07-0042_2024-05-03.mdmp") << given;
    }
}

__attribute__((noinline)) void ProbeCallStackReport(const char* reason) {
    WriteCallStackReport(reason);
    asm volatile("");  // keeps the call from becoming a tail call
}

TEST(CrashReport, CallStackReportNamesTheCallingThreadAndShowsItsFrames) {
    qz_platform_testing::TestEnvironment environment;
    const std::string dir = environment.Dir();
    SetCrashReportDirectory(dir);
    SetMiniDumpType(0);

    std::mutex lock;
    std::condition_variable changed;
    bool parked = false, release = false;
    std::thread other([&] {
        pthread_setname_np(pthread_self(), "ParkedOther");
        std::unique_lock<std::mutex> guard(lock);
        parked = true;
        changed.notify_all();
        changed.wait(guard, [&] { return release; });
    });
    {
        std::unique_lock<std::mutex> guard(lock);
        changed.wait(guard, [&] { return parked; });
    }
    uint32_t probeThread = 0;
    std::thread probe([&] {
        pthread_setname_np(pthread_self(), "StackProbe");
        probeThread = static_cast<uint32_t>(::gettid());
        ProbeCallStackReport("Requested by the test");
    });
    probe.join();
    {
        std::lock_guard<std::mutex> guard(lock);
        release = true;
    }
    changed.notify_all();
    other.join();

    const std::string report = ReadFile(dir + "/coreutils_tests_rpt.log");
    EXPECT_NE(report.find("===============  User Requested Callstack ( Not A Crash ) on "), std::string::npos)
        << report;
    EXPECT_NE(report.find("Reason for Minidump: Requested by the test\r\n\r\n"), std::string::npos) << report;
    EXPECT_NE(report.find("Mini dump contains extended information\r\n"), std::string::npos);
    const size_t nameAt = report.find("File Name: ");
    ASSERT_NE(nameAt, std::string::npos);
    const std::string dumpName = report.substr(nameAt + 11, report.find("\r\n", nameAt) - nameAt - 11);
    EXPECT_EQ(dumpName.rfind(dir + "/coreutils_tests", 0), 0u) << dumpName;
    EXPECT_NE(report.find(std::string(105, '=') + "\r\n\r\n"), std::string::npos) << "footer";

    const std::string dump = ReadFile(dumpName);
    const std::string probeLine = "Thread " + std::to_string(probeThread) + " \"StackProbe\" (requesting thread)\n";
    const size_t probeAt = dump.find(probeLine);
    ASSERT_NE(probeAt, std::string::npos) << dump;
    const std::string probeFrames = dump.substr(probeAt, dump.find("\n\n", probeAt) - probeAt);
    EXPECT_NE(probeFrames.find("ProbeCallStackReport() "), std::string::npos) << probeFrames;
    EXPECT_NE(probeFrames.find("crash_ReportTest.cpp:"), std::string::npos) << probeFrames;
    const size_t otherAt = dump.find("\"ParkedOther\"\n");
    ASSERT_NE(otherAt, std::string::npos) << dump;
    EXPECT_NE(dump.substr(otherAt, 200).find("  #1 0x"), std::string::npos) << "the other thread's frames";
    EXPECT_NE(dump.find("Dump type: 0x21100\n"), std::string::npos);
    EXPECT_NE(dump.find("Memory map (/proc/self/maps):\n"), std::string::npos);
    SetCrashReportDirectory("");
}

CrashLocalTime FixedClock() {
    CrashLocalTime t;
    t.year = 2024, t.month = 5, t.day = 3, t.hour = 9, t.minute = 5, t.second = 7, t.millisecond = 42;
    return t;
}

TEST(CrashReport, FailedMiniDumpIsReportedAndTheReportGoesOn) {
    qz_platform_testing::TestEnvironment environment;
    const std::string dir = environment.Dir();
    SetCrashReportDirectory(dir);
    SetCrashReportClock(&FixedClock);
    const std::string dumpName = dir + "/coreutils_tests09-05-07-0042_2024-05-03.mdmp";
    ASSERT_EQ(::mkdir(dumpName.c_str(), 0700), 0);  // a folder where the dump should go
    EXPECT_EQ(WriteCallStackReport(""), 0);
    SetCrashReportClock(nullptr);
    SetCrashReportDirectory("");
    const std::string report = ReadFile(dir + "/coreutils_tests_rpt.log");
    EXPECT_NE(report.find("User Requested Callstack ( Not A Crash ) on 05/03/2024 at time 09:05:07"),
              std::string::npos)
        << report;
    EXPECT_EQ(report.find("Reason for Minidump"), std::string::npos) << "no reason given";
    EXPECT_NE(report.find("Error creating mini dump file: (0x15) Is a directory\r\n"), std::string::npos) << report;
    EXPECT_NE(report.find("*** Mini Dump Creation Failed! ***\r\n\r\nFile Name: " + dumpName +
                          "\r\nError: (0x15) Is a directory\r\n"),
              std::string::npos)
        << report;
    EXPECT_NE(report.find(std::string(105, '=') + "\r\n\r\n"), std::string::npos) << "the footer follows";
}

TEST(CrashReport, FindModuleNamesTheFileAndItsMapping) {
    SysModuleAddress module;
    ASSERT_TRUE(DebugHelpWrapper::FindModule(reinterpret_cast<uintptr_t>(&ProbeCallStackReport), &module));
    EXPECT_NE(std::string(module.path).find("coreutils_tests"), std::string::npos) << module.path;
    EXPECT_GE(module.section, 1u);
    EXPECT_FALSE(DebugHelpWrapper::FindModule(16, &module));
    EXPECT_EQ(module.section, 0u);
    EXPECT_EQ(module.offset, 16u);
}

// ---- hook chain ----

struct HookLog {
    std::string text;
    void Add(int key, const HookEvent* event) { text += std::to_string(key) + ":" + std::to_string(event->kind) + " "; }
};

TEST(UnhandledExceptionHookChain, RunsInKeyOrderWithEqualKeysInInsertionOrder) {
    UnhandledExceptionHookChain chain;
    HookLog log;
    int32_t seenDirection = 0;
    chain.AddHook(5, [&](int32_t*, const HookEvent* e) { log.Add(5, e); });
    chain.AddHook(-1, [&](int32_t* state, const HookEvent* e) {
        seenDirection = state[1];
        log.Add(-1, e);
    });
    chain.AddHook(5, [&](int32_t*, const HookEvent* e) { log.text += "5b "; (void)e; });
    chain.Run(HookEvent{kHookTerminate, nullptr});
    EXPECT_EQ(log.text, "-1:3 5:3 5b ");
    EXPECT_EQ(seenDirection, 1);
}

TEST(UnhandledExceptionHookChain, StateTwoStopsTheRestOfOneEventOnly) {
    UnhandledExceptionHookChain chain;
    HookLog log;
    bool stop = true;
    chain.AddHook(1, [&](int32_t* state, const HookEvent* e) {
        log.Add(1, e);
        if (stop) *state = 2;
    });
    chain.AddHook(2, [&](int32_t*, const HookEvent* e) { log.Add(2, e); });
    chain.Run(HookEvent{kHookOutOfMemory, nullptr});
    EXPECT_EQ(log.text, "1:4 ");
    stop = false;
    chain.Run(HookEvent{kHookPureVirtualCall, nullptr});
    EXPECT_EQ(log.text, "1:4 1:1 2:1 ");
}

TEST(UnhandledExceptionHookChain, StateThreeDropsEveryHook) {
    UnhandledExceptionHookChain chain;
    HookLog log;
    chain.AddHook(1, [&](int32_t* state, const HookEvent* e) {
        log.Add(1, e);
        *state = 3;
    });
    chain.Run(HookEvent{kHookInvalidParameter, nullptr});
    EXPECT_TRUE(chain.HasHooks());
    chain.Run(HookEvent{kHookInvalidParameter, nullptr});
    EXPECT_FALSE(chain.HasHooks());
    chain.Run(HookEvent{kHookInvalidParameter, nullptr});
    EXPECT_EQ(log.text, "1:2 ");
}

// ---- leak tracer ----

TEST(LeakTracer, EmptyDumpHasTheCountAndOneStarLine) {
    LeakTracer tracer;
    std::ostringstream out;
    tracer.Dump(out);
    EXPECT_EQ(out.str(), "Number of leaks: 0\n****************\n");
}

__attribute__((noinline)) void RegisterLeak(LeakTracer& tracer, const void* address) {
    tracer.AddObject(address);
    asm volatile("");
}

TEST(LeakTracer, DumpListsRemainingObjectsInAddressOrderWithTheirStacks) {
    LeakTracer tracer;
    const void* a = reinterpret_cast<const void*>(0x1000);
    const void* b = reinterpret_cast<const void*>(0x2000);
    RegisterLeak(tracer, b);
    RegisterLeak(tracer, a);
    RegisterLeak(tracer, reinterpret_cast<const void*>(0x3000));
    tracer.RemoveObject(reinterpret_cast<const void*>(0x3000));
    tracer.RemoveObject(reinterpret_cast<const void*>(0x4000));  // unknown: ignored
    tracer.m_uLeakCount = 2;
    std::ostringstream out;
    tracer.Dump(out);
    const std::string text = out.str();
    EXPECT_EQ(text.rfind("Number of leaks: 2\n****************\nObject@ 0x00001000; allocation stack trace:\n", 0), 0u)
        << text;
    const size_t second = text.find("Object@ 0x00002000; allocation stack trace:\n");
    ASSERT_NE(second, std::string::npos);
    EXPECT_EQ(text.find("0x00003000"), std::string::npos);
    // Two frames are skipped (the capture and AddObject): the first line is the registering caller.
    const size_t firstFrame = text.find('\n', second) + 1;
    const std::string frameLine = text.substr(firstFrame, text.find('\n', firstFrame) - firstFrame);
    EXPECT_NE(frameLine.find("RegisterLeak() "), std::string::npos) << text;
    EXPECT_EQ(CountOf(text, "****************\n"), 3);
    tracer.Clear();
    std::ostringstream empty;
    tracer.Dump(empty);
    EXPECT_EQ(empty.str(), "Number of leaks: 2\n****************\n");
}

TEST(DebugHelpWrapper, PrintStackSaysNoSymbolForUnknownAddresses) {
    DebugHelpWrapper help;
    std::ostringstream out;
    help.PrintStack({16}, out);
    EXPECT_EQ(out.str(), "No symbol\n");
}

}  // namespace
