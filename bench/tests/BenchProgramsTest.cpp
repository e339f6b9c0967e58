// The benchmark programs as an operator meets them: "--help" and an option a benchmark does not
// understand end it before it starts anything; a benchmark that runs a site or child processes
// and is stopped by SIGTERM ends them and leaves nothing of its object namespace in /dev/shm;
// a run leaves no object behind.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/testing/TestEnvironment.h"

using namespace qz_platform_testing;

namespace {

constexpr int kRunBoundMs = 20000;

std::vector<std::string> BenchPrograms() {
    std::vector<std::string> programs;
    std::istringstream list(QZ_BENCH_PROGRAMS);
    for (std::string path; std::getline(list, path, ':');)
        if (!path.empty()) programs.push_back(path);
    return programs;
}

std::string Program(const std::string& name) {
    for (const std::string& path : BenchPrograms())
        if (std::filesystem::path(path).filename() == name) return path;
    return "";
}

// The processes whose parent is the process (from every thread of it).
std::set<pid_t> ChildrenOf(pid_t pid) {
    std::set<pid_t> children;
    std::error_code ec;
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        std::ifstream in(task.path() / "children");
        for (pid_t child; in >> child;) children.insert(child);
    }
    return children;
}

std::vector<std::string> ObjectsBeginning(const std::string& prefix) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator("/dev/shm", ec))
        if (e.path().filename().string().rfind(prefix, 0) == 0) names.push_back(e.path().filename().string());
    return names;
}

std::string Lines(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& l : lines) text += l + "\n";
    return text;
}

// The temporary folders a program left in a folder given to it as TMPDIR.
std::vector<std::string> Entries(const std::string& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(folder, ec)) names.push_back(e.path().filename().string());
    return names;
}

bool StoppedBySigterm(int status) {
    return (WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) || (WIFEXITED(status) && WEXITSTATUS(status) == 143);
}

// TMPDIR for the programs started while it lives.
class TemporaryFolder {
public:
    explicit TemporaryFolder(const std::string& folder) : m_folder(folder) {
        std::filesystem::create_directories(folder);
        ::setenv("TMPDIR", folder.c_str(), 1);
    }
    ~TemporaryFolder() { ::unsetenv("TMPDIR"); }
    const std::string& Folder() const { return m_folder; }

private:
    std::string m_folder;
};

}  // namespace

TEST(BenchPrograms, HelpAndAnOptionNotUnderstoodEndEveryBenchmarkBeforeItStartsAnything) {
    TestEnvironment env;
    const std::vector<std::string> programs = BenchPrograms();
    ASSERT_FALSE(programs.empty());
    // The programs with options of their own; the others take Google Benchmark's.
    const std::set<std::string> own = {"ring_load_bench", "messaging_road_bench", "messaging_bench"};
    for (const std::string& path : programs) {
        const std::string name = std::filesystem::path(path).filename();
        const bool library = own.count(name) == 0;
        struct Case {
            const char* argument;
            int exitCode;
            std::string out;  // in standard output; standard error stays empty
            std::string err;  // in standard error; standard output stays empty
        };
        const std::vector<Case> cases = {
            {"--help", 0, library ? "[--benchmark_filter=<regex>]" : "usage: ", ""},
            {"--bogus", library ? 1 : 2, "",
             library ? "error: unrecognized command-line flag: --bogus"
                     : name == "messaging_bench" ? "usage: " : name + ": the argument \"--bogus\" is not understood\nusage: "},
        };
        for (const Case& c : cases) {
            const Finished f = RunToEnd(env, {path, c.argument}, kRunBoundMs);
            SCOPED_TRACE(name + " " + c.argument + "\nout: " + f.out + "\nerr: " + f.err);
            ASSERT_TRUE(f.ended) << "it ran on";
            EXPECT_TRUE(WIFEXITED(f.status) && WEXITSTATUS(f.status) == c.exitCode) << f.status;
            if (!c.out.empty()) {
                EXPECT_NE(f.out.find(c.out), std::string::npos);
                EXPECT_EQ(f.err, "");
            } else {
                EXPECT_NE(f.err.find(c.err), std::string::npos);
                EXPECT_EQ(f.out, "");
            }
            // No benchmark ran and nothing was made.
            EXPECT_EQ(f.out.find("Iterations"), std::string::npos);
            EXPECT_TRUE(env.Objects().empty()) << Lines(env.Objects());
        }
    }
}

// Stopped by SIGTERM (as `timeout` stops it) once its daemon, its server and its clients run, the
// load benchmark ends all of them and removes the run's objects and its folder.
TEST(BenchPrograms, ALoadRunStoppedBySigtermEndsItsSiteAndLeavesNothing) {
    const std::string bench = Program("ring_load_bench");
    ASSERT_FALSE(bench.empty());
    TestEnvironment env;  // its namespace is the run's
    TemporaryFolder temporary(env.Dir() + "/tmp");
    const std::string out = env.Dir() + "/bench.out";
    ChildProcess run({bench, "--clients=2", "--rate=10", "--ping-rate=10", "--settle=0", "--seconds=120"}, out);
    // Up: the daemon, the server, the two ring clients and the pinger, linked and subscribed.
    ASSERT_TRUE(WaitUntil([&] { return Slurp(out).find("linked and subscribed") != std::string::npos; }, 120000))
        << Slurp(out);
    const std::set<pid_t> children = ChildrenOf(run.Pid());
    ASSERT_EQ(children.size(), 5u) << Slurp(out);
    EXPECT_FALSE(env.Objects().empty());
    run.Signal(SIGTERM);
    int status = 0;
    ASSERT_TRUE(run.Wait(60000, &status)) << Slurp(out);
    EXPECT_TRUE(StoppedBySigterm(status)) << status;
    for (pid_t child : children) EXPECT_FALSE(ProcessRuns(child)) << child << " runs on";
    EXPECT_TRUE(env.Objects().empty()) << Lines(env.Objects());
    EXPECT_TRUE(Entries(temporary.Folder()).empty()) << Lines(Entries(temporary.Folder()));
}

// The queue benchmarks name their objects "qzbench<pid>_...".
std::vector<std::string> QueueBenchObjects(pid_t pid) { return ObjectsBeginning("qzbench" + std::to_string(pid) + "_"); }

// A run of the queue benchmarks with other processes (each briefly) leaves no object of its own
// in /dev/shm.
TEST(BenchPrograms, AQueueBenchmarkRunLeavesNoObject) {
    const std::string bench = Program("pool_queue_bench");
    ASSERT_FALSE(bench.empty());
    TestEnvironment env;
    const std::string out = env.Dir() + "/bench.out";
    ChildProcess run({bench, "--benchmark_filter=Processes|Floor|HandOver", "--benchmark_min_time=0.01"}, out);
    int status = 0;
    ASSERT_TRUE(run.Wait(120000, &status)) << Slurp(out);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << Slurp(out);
    EXPECT_NE(Slurp(out).find("BM_PoolHandOver/0"), std::string::npos) << Slurp(out);
    EXPECT_TRUE(QueueBenchObjects(run.Pid()).empty()) << Lines(QueueBenchObjects(run.Pid()));
}

// Stopped by SIGTERM while its producer processes run, it ends them and removes its objects.
TEST(BenchPrograms, AQueueBenchmarkStoppedBySigtermEndsItsProcessesAndLeavesNoObject) {
    const std::string bench = Program("pool_queue_bench");
    ASSERT_FALSE(bench.empty());
    TestEnvironment env;
    const std::string out = env.Dir() + "/bench.out";
    ChildProcess run({bench, "--benchmark_filter=BM_PoolQueueProcesses/8", "--benchmark_min_time=120"}, out);
    std::set<pid_t> children;
    ASSERT_TRUE(WaitUntil([&] { return (children = ChildrenOf(run.Pid())).size() == 8; }, 30000)) << children.size();
    ASSERT_TRUE(WaitUntil([&] { return !QueueBenchObjects(run.Pid()).empty(); }, 30000));
    run.Signal(SIGTERM);
    int status = 0;
    ASSERT_TRUE(run.Wait(60000, &status)) << Slurp(out);
    EXPECT_TRUE(StoppedBySigterm(status)) << status;
    for (pid_t child : children) EXPECT_TRUE(WaitUntil([&] { return !ProcessRuns(child); }, 10000)) << child << " runs on";
    EXPECT_TRUE(QueueBenchObjects(run.Pid()).empty()) << Lines(QueueBenchObjects(run.Pid()));
}
