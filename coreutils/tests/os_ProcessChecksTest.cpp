// Finding processes by name and ending them, tried on children of the test: copies of a
// system program under a name of the test's own, started in the test's object namespace or in
// another one.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "coreutils/osabstraction/ProcessChecks.h"
#include "platform/testing/TestEnvironment.h"

using namespace qz_coreutils_ns;
using qz_platform_testing::ChildProcess;
using qz_platform_testing::Slurp;
using qz_platform_testing::TestEnvironment;
using qz_platform_testing::WaitUntil;

namespace {

class ProcessChecks : public ::testing::Test {
protected:
    // A copy of a system program under a name nothing else on the machine carries.
    std::string Program(const char* system, const std::string& extension = "") {
        static std::atomic<int> counter{0};
        m_name = "qzprobe" + std::to_string(::getpid()) + "x" + std::to_string(counter++);
        const std::string path = m_env.Dir() + "/" + m_name + extension;
        std::filesystem::copy_file(system, path);
        std::filesystem::permissions(path, std::filesystem::perms::owner_all);
        return path;
    }
    // Started with the object namespace given (none when nullopt), ignoring SIGTERM when asked.
    std::unique_ptr<ChildProcess> Start(const std::string& program, const std::optional<std::string>& objectNamespace,
                                        bool ignoreTerm = false, const char* argument = "30") {
        const std::string own = m_env.Namespace();
        if (objectNamespace) ::setenv("QZ_OBJECT_NAMESPACE", objectNamespace->c_str(), 1);
        else ::unsetenv("QZ_OBJECT_NAMESPACE");
        struct sigaction ignore {}, previous {};
        ignore.sa_handler = SIG_IGN;
        if (ignoreTerm) ::sigaction(SIGTERM, &ignore, &previous);  // an ignored signal stays ignored in the child
        auto child = std::make_unique<ChildProcess>(std::vector<std::string>{program, argument});
        if (ignoreTerm) ::sigaction(SIGTERM, &previous, nullptr);
        ::setenv("QZ_OBJECT_NAMESPACE", own.c_str(), 1);
        return child;
    }
    std::string Upper(std::string s) {
        std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::toupper(c); });
        return s;
    }
    static char State(pid_t pid) {
        const std::string stat = Slurp("/proc/" + std::to_string(pid) + "/stat");
        const size_t close = stat.rfind(')');
        return close != std::string::npos && close + 2 < stat.size() ? stat[close + 2] : '\0';
    }

    TestEnvironment m_env;
    std::string m_name;
};

}  // namespace

TEST_F(ProcessChecks, AChildIsFoundByItsBaseNameWithoutExtensionInAnyLetterCase) {
    auto child = Start(Program("/bin/sleep", ".bin"), m_env.Namespace());
    ASSERT_TRUE(child->Started());
    ASSERT_TRUE(WaitUntil([&] { return FindProcessIdByName(m_name.c_str()) == child->Pid(); }, 3000));
    EXPECT_EQ(FindProcessIdByName(Upper(m_name).c_str()), child->Pid());
    EXPECT_EQ(FindProcessIdByName((m_name + ".exe").c_str()), -1);
    EXPECT_EQ(FindProcessIdByName((m_name + ".bin").c_str()), -1);
    EXPECT_EQ(FindProcessIdByName(""), -1);
    EXPECT_EQ(FindProcessIdByName(nullptr), -1);
}

TEST_F(ProcessChecks, ProcessesOfAnotherObjectNamespaceAreNeitherSeenNorStopped) {
    const std::string program = Program("/bin/sleep");
    const std::optional<std::string> others[] = {m_env.Namespace() + "other", std::string(), std::nullopt};
    for (const auto& other : others) {
        SCOPED_TRACE(other ? "namespace '" + *other + "'" : "no namespace");
        auto child = Start(program, other);
        ASSERT_TRUE(child->Started());
        ASSERT_TRUE(WaitUntil([&] { return State(child->Pid()) == 'S'; }, 3000));
        EXPECT_EQ(FindProcessIdByName(m_name.c_str()), -1);
        EXPECT_EQ(TerminateProcessById(child->Pid(), 100), 0);
        int status = 0;
        EXPECT_FALSE(child->Wait(200, &status)) << "the other installation's process was stopped";
    }
}

TEST_F(ProcessChecks, TerminationSendsSigtermAndAfterTheGraceTimeSigkill) {
    struct {
        bool ignoresTerm;
        int signal;
    } cases[] = {{false, SIGTERM}, {true, SIGKILL}};
    const std::string program = Program("/bin/sleep");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ignoresTerm ? "ignores SIGTERM" : "ends at SIGTERM");
        auto child = Start(program, m_env.Namespace(), c.ignoresTerm);
        ASSERT_TRUE(child->Started());
        ASSERT_TRUE(WaitUntil([&] { return FindProcessIdByName(m_name.c_str()) == child->Pid(); }, 3000));
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(TerminateProcessById(child->Pid(), 300), 1);
        const auto took = std::chrono::steady_clock::now() - start;
        int status = 0;
        ASSERT_TRUE(child->Wait(2000, &status));
        ASSERT_TRUE(WIFSIGNALED(status)) << status;
        EXPECT_EQ(WTERMSIG(status), c.signal);
        if (c.ignoresTerm) EXPECT_GE(took, std::chrono::milliseconds(300));
        else EXPECT_LT(took, std::chrono::milliseconds(300));
    }
}

TEST_F(ProcessChecks, AnEndedProcessAndIdsOfNoProcessGiveZero) {
    auto child = Start(Program("/bin/sleep"), m_env.Namespace(), false, "0");
    ASSERT_TRUE(child->Started());
    // Ended but not yet reaped, then reaped.
    ASSERT_TRUE(WaitUntil([&] { return State(child->Pid()) == 'Z'; }, 3000));
    EXPECT_EQ(FindProcessIdByName(m_name.c_str()), -1);
    EXPECT_EQ(TerminateProcessById(child->Pid(), 100), 0);
    int status = 0;
    ASSERT_TRUE(child->Wait(1000, &status));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(TerminateProcessById(child->Pid(), 100), 0);
    // Never a process group or every process of the user.
    EXPECT_EQ(TerminateProcessById(0, 100), 0);
    EXPECT_EQ(TerminateProcessById(-1, 100), 0);
}
