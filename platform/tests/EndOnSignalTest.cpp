// A test process stopped by a signal (ctest interrupted, `timeout`) leaves nothing behind: the
// child processes it started, the named objects of its environment and its folder go with it,
// and it ends by the signal. A program that handles the signal itself keeps its own handling.
// The test binary started again with QZ_END_ON_SIGNAL_CHILD set plays the stopped test process.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/KernelObjects.h"
#include "platform/testing/TestEnvironment.h"

using namespace qz_platform_testing;

namespace {

const char kChild[] = "QZ_END_ON_SIGNAL_CHILD";      // the file the child writes what it made into
const char kOwnHandler[] = "QZ_END_ON_SIGNAL_IGNORES";  // the child ignores SIGTERM itself

// Makes an environment, an object in its namespace and a child process, says so, and waits.
[[noreturn]] void RunChild(const char* file) {
    if (std::getenv(kOwnHandler) != nullptr) ::signal(SIGTERM, SIG_IGN);
    TestEnvironment env;
    auto held = qz_platform::KernelEvent::Create("Global\\Held", true, false);
    ChildProcess sleeper({"/bin/sleep", "300"});
    if (!held || !sleeper.Started()) std::_Exit(3);
    {
        std::ofstream out(file + std::string(".part"));
        out << sleeper.Pid() << " " << env.Namespace() << " " << env.Dir() << "\n";
    }
    std::filesystem::rename(file + std::string(".part"), file);
    for (;;) ::pause();
}

const bool kChildRun = [] {
    if (const char* file = std::getenv(kChild)) RunChild(file);
    return false;
}();

struct Made {
    pid_t sleeper = 0;
    std::string objectNamespace;
    std::string folder;
};

size_t ObjectsOf(const std::string& objectNamespace) {
    size_t n = 0;
    for (const auto& e : std::filesystem::directory_iterator("/dev/shm"))
        n += e.path().filename().string().rfind(objectNamespace, 0) == 0 ? 1 : 0;
    return n;
}

// The stopped test process, started and up with what it made.
class StoppedProcess {
public:
    StoppedProcess(const TestEnvironment& env, bool ownHandler) : m_file(env.Dir() + "/made") {
        ::setenv(kChild, m_file.c_str(), 1);
        if (ownHandler) ::setenv(kOwnHandler, "1", 1);
        m_process = std::make_unique<ChildProcess>(std::vector<std::string>{"/proc/self/exe"}, env.Dir() + "/child.out");
        ::unsetenv(kChild);
        ::unsetenv(kOwnHandler);
    }
    bool Up(Made* made) {
        if (!WaitUntil([&] { return std::filesystem::exists(m_file); }, 20000)) return false;
        std::istringstream in(Slurp(m_file));
        in >> made->sleeper >> made->objectNamespace >> made->folder;
        return made->sleeper > 0;
    }
    ChildProcess& Process() { return *m_process; }

private:
    std::string m_file;
    std::unique_ptr<ChildProcess> m_process;
};

}  // namespace

TEST(EndOnSignal, ATestProcessStoppedBySigtermOrSigintEndsItsChildrenAndRemovesItsObjectsAndFolder) {
    for (int sig : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(sig);
        TestEnvironment env;
        StoppedProcess stopped(env, false);
        Made made;
        ASSERT_TRUE(stopped.Up(&made)) << Slurp(env.Dir() + "/child.out");
        EXPECT_TRUE(ProcessRuns(made.sleeper));
        EXPECT_EQ(ObjectsOf(made.objectNamespace), 1u);
        stopped.Process().Signal(sig);
        int status = 0;
        ASSERT_TRUE(stopped.Process().Wait(20000, &status));
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << status;
        EXPECT_TRUE(WaitUntil([&] { return !ProcessRuns(made.sleeper); }, 5000)) << made.sleeper << " runs on";
        EXPECT_EQ(ObjectsOf(made.objectNamespace), 0u);
        EXPECT_FALSE(std::filesystem::exists(made.folder));
    }
}

// The signals the process catches and ignores, from /proc.
bool Disposition(pid_t pid, const char* field, int sig) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    const std::string prefix = std::string(field) + ":";
    for (std::string line; std::getline(in, line);)
        if (line.rfind(prefix, 0) == 0) return ((std::stoull(line.substr(prefix.size()), nullptr, 16) >> (sig - 1)) & 1) != 0;
    return false;
}

TEST(EndOnSignal, OnlySignalsLeftAtTheirDefaultAreTaken) {
    TestEnvironment env;
    StoppedProcess stopped(env, true);  // ignores SIGTERM itself
    Made made;
    ASSERT_TRUE(stopped.Up(&made)) << Slurp(env.Dir() + "/child.out");
    const pid_t pid = stopped.Process().Pid();
    EXPECT_TRUE(Disposition(pid, "SigIgn", SIGTERM));
    EXPECT_FALSE(Disposition(pid, "SigCgt", SIGTERM));
    EXPECT_TRUE(Disposition(pid, "SigCgt", SIGINT));
    EXPECT_TRUE(Disposition(pid, "SigCgt", SIGHUP));
    // Killed, it leaves what it made: cleared here.
    stopped.Process().Kill();
    ::kill(made.sleeper, SIGKILL);
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator("/dev/shm", ec))
        if (e.path().filename().string().rfind(made.objectNamespace, 0) == 0) std::filesystem::remove(e.path(), ec);
    std::filesystem::remove_all(made.folder, ec);
}
