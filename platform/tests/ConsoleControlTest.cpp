#include "platform/ConsoleControl.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/testing/TestEnvironment.h"

using namespace qz_platform;

namespace {
std::atomic<int> g_lastEvent{-1};
std::atomic<int> g_calls{0};
std::atomic<pid_t> g_thread{0};
bool Taker(uint32_t event) {
    g_lastEvent = static_cast<int>(event);
    g_thread = ::gettid();
    ++g_calls;
    return true;
}
bool Passer(uint32_t) {
    ++g_calls;
    return false;
}
}  // namespace

TEST(ConsoleControl, SignalsBecomeEventsOnTheirOwnThread) {
    ASSERT_TRUE(SetConsoleCtrlHandler(Taker, true));
    ASSERT_TRUE(SetConsoleCtrlHandler(Passer, true));  // asked first, passes on
    struct Case {
        int sig;
        uint32_t event;
    } cases[] = {{SIGINT, kCtrlCEvent}, {SIGHUP, kCtrlCloseEvent}, {SIGTERM, kCtrlCEvent}};
    for (const auto& c : cases) {
        g_lastEvent = -1;
        g_calls = 0;
        ::kill(::getpid(), c.sig);
        ASSERT_TRUE(qz_platform_testing::WaitUntil([] { return g_lastEvent.load() >= 0; }, 5000)) << c.sig;
        EXPECT_EQ(g_lastEvent.load(), static_cast<int>(c.event));
        EXPECT_EQ(g_calls.load(), 2);
        EXPECT_NE(g_thread.load(), ::gettid());
    }
    EXPECT_TRUE(SetConsoleCtrlHandler(Passer, false));
    EXPECT_FALSE(SetConsoleCtrlHandler(Passer, false));
    EXPECT_TRUE(SetConsoleCtrlHandler(Taker, false));
}

TEST(ConsoleControl, UnhandledEventEndsTheProcessAsTheSignalWould) {
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        SetConsoleCtrlHandler(Passer, true);
        ::kill(::getpid(), SIGINT);
        ::sleep(5);
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGINT);
}

// systemd's stop: SIGTERM runs the handlers as Ctrl+C does; another SIGTERM while they are at
// work ends the process at once.
TEST(ConsoleControl, ASecondStopSignalEndsTheProcessAtOnce) {
    int pipe[2];
    ASSERT_EQ(::pipe(pipe), 0);
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        static int s_report = pipe[1];
        SetConsoleCtrlHandler(
            [](uint32_t event) {
                const char c = event == kCtrlCEvent ? 'c' : 'x';
                (void)!::write(s_report, &c, 1);
                ::sleep(30);  // a long orderly stop
                return true;
            },
            true);
        ::kill(::getpid(), SIGTERM);
        ::sleep(30);
        ::_exit(0);
    }
    ::close(pipe[1]);
    char c = 0;
    ASSERT_EQ(::read(pipe[0], &c, 1), 1);
    EXPECT_EQ(c, 'c');
    ::kill(pid, SIGTERM);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
    ::close(pipe[0]);
}
