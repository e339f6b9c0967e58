// A process that ends while threads it never joined had woken a wait for several objects: the
// test binary started again with QZ_WAIT_EXIT_CHILD set lets one detached thread wait for two
// events and another set one of them, waits (through /proc, which orders nothing between the
// threads) until both threads are gone, and exits. What the wake touched must still be there
// while the exit handlers run: under ThreadSanitizer any report makes the child's exit status 66.
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "coreutils/osabstraction/SysThreadCondition.h"
#include "platform/testing/TestEnvironment.h"

using namespace qz_coreutils_ns;

namespace {

const char kChildVariable[] = "QZ_WAIT_EXIT_CHILD";

// Whether a thread of this process has ended.
bool ThreadGone(pid_t tid) { return ::access(("/proc/self/task/" + std::to_string(tid)).c_str(), F_OK) != 0; }

// The scheduler state of a thread of this process ('S' while it sleeps).
char ThreadState(pid_t tid) {
    std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const size_t close = text.rfind(')');
    return close == std::string::npos || close + 2 >= text.size() ? '?' : text[close + 2];
}

}  // namespace

TEST(WaitAtExitChild, Role) {
    if (std::getenv(kChildVariable) == nullptr) GTEST_SKIP() << "child role of the exit test";
    // What the threads share with this one is never destroyed, and this thread reads it with
    // relaxed loads, which order nothing: only the library's own objects meet the exit.
    struct Shared {
        SYSThreadCondition events[2];
        std::atomic<pid_t> waiter{0};
        std::atomic<pid_t> setter{0};
        std::atomic<bool> woken{false};
    };
    static Shared* const shared = new Shared;
    for (auto& e : shared->events) SysConditionInit(e, false);
    std::thread([] {
        shared->waiter = static_cast<pid_t>(::syscall(SYS_gettid));
        shared->woken = SysWaitForMultiple(2, shared->events, 0, kSysInfinite) == kSysWaitObject0;
    }).detach();
    std::thread([] {
        shared->setter = static_cast<pid_t>(::syscall(SYS_gettid));
        // Set the event only once the waiter sleeps in its wait, so that setting it wakes it.
        while (shared->waiter.load() == 0 || ThreadState(shared->waiter.load()) != 'S') std::this_thread::yield();
        SysConditionSignal(shared->events[0]);
    }).detach();
    const bool gone = qz_platform_testing::WaitUntil(
        [] {
            const pid_t waiter = shared->waiter.load(std::memory_order_relaxed);
            const pid_t setter = shared->setter.load(std::memory_order_relaxed);
            return waiter != 0 && setter != 0 && ThreadGone(waiter) && ThreadGone(setter);
        },
        20000);
    std::exit(!gone ? 3 : shared->woken.load(std::memory_order_relaxed) ? 0 : 4);
}

TEST(WaitAtExit, WakesOfThreadsNeverJoinedLeaveNothingForTheExitToRace) {
    qz_platform_testing::TestEnvironment env;
    const std::string output = env.Dir() + "/child.out";
    ::setenv(kChildVariable, "1", 1);
    int status = 0;
    bool ended;
    {
        qz_platform_testing::ChildProcess child({"/proc/self/exe", "--gtest_filter=WaitAtExitChild.Role"}, output);
        ended = child.Wait(30000, &status);
    }
    ::unsetenv(kChildVariable);
    const std::string console = qz_platform_testing::Slurp(output);
    ASSERT_TRUE(ended) << console;
    ASSERT_TRUE(WIFEXITED(status)) << console;
    EXPECT_EQ(WEXITSTATUS(status), 0) << console;
    EXPECT_EQ(console.find("ThreadSanitizer"), std::string::npos) << console;
}
