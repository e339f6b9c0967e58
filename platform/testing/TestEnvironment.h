#pragma once
// Test support: a private registry root, object namespace, service-manager socket and temp
// folder for one test, and a child process run in its own process group. Both are cleaned up
// too when a signal ends the process (EndOnSignal.h).
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/testing/EndOnSignal.h"

extern char** environ;

namespace qz_platform_testing {

// Sets QZ_REGISTRY_ROOT, QZ_OBJECT_NAMESPACE and QZ_SCM_SOCKET for the test's lifetime to
// places no other test process uses, below a fresh temp folder that is removed at the end.
class TestEnvironment {
public:
    TestEnvironment() {
        static std::atomic<int> counter{0};
        std::string tmpl = (std::filesystem::temp_directory_path() / "qztest.XXXXXX").string();
        std::vector<char> buf(tmpl.begin(), tmpl.end());
        buf.push_back('\0');
        if (::mkdtemp(buf.data()) == nullptr) std::abort();
        m_dir = buf.data();
        int n = counter++;
        m_namespace = "qzt" + std::to_string(::getpid()) + "_" + std::to_string(n) + "_";
        ::setenv("QZ_REGISTRY_ROOT", (m_dir + "/registry").c_str(), 1);
        ::setenv("QZ_OBJECT_NAMESPACE", m_namespace.c_str(), 1);
        ::setenv("QZ_SCM_SOCKET", (m_dir + "/scm.sock").c_str(), 1);
        end_on_signal::AddFolder(m_dir);
        end_on_signal::AddObjectPrefix(m_namespace);
    }
    ~TestEnvironment() {
        end_on_signal::RemoveObjectPrefix(m_namespace);
        end_on_signal::RemoveFolder(m_dir);
        ::unsetenv("QZ_REGISTRY_ROOT");
        ::unsetenv("QZ_OBJECT_NAMESPACE");
        ::unsetenv("QZ_SCM_SOCKET");
        std::error_code ec;
        std::filesystem::remove_all(m_dir, ec);
        // Objects that killed processes still held.
        for (const auto& e : std::filesystem::directory_iterator("/dev/shm", ec))
            if (e.path().filename().string().rfind(m_namespace, 0) == 0) std::filesystem::remove(e.path(), ec);
    }
    TestEnvironment(const TestEnvironment&) = delete;
    TestEnvironment& operator=(const TestEnvironment&) = delete;

    const std::string& Dir() const { return m_dir; }
    const std::string& Namespace() const { return m_namespace; }
    // The names of the objects of the namespace that are in /dev/shm now.
    std::vector<std::string> Objects() const {
        std::vector<std::string> names;
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator("/dev/shm", ec))
            if (e.path().filename().string().rfind(m_namespace, 0) == 0) names.push_back(e.path().filename().string());
        return names;
    }
    std::string SocketPath() const { return m_dir + "/scm.sock"; }

private:
    std::string m_dir;
    std::string m_namespace;
};

// Sets the process's umask for the scope; children started meanwhile inherit it.
class ScopedUmask {
public:
    explicit ScopedUmask(mode_t mask) : m_old(::umask(mask)) {}
    ~ScopedUmask() { ::umask(m_old); }
    ScopedUmask(const ScopedUmask&) = delete;
    ScopedUmask& operator=(const ScopedUmask&) = delete;

private:
    mode_t m_old;
};

// A program started in a process group of its own, with the current environment; the group
// is killed and reaped when the object goes.
class ChildProcess {
public:
    // Standard output and error go to outputFile when one is given; standard error to errorFile
    // instead when that is given too.
    ChildProcess(const std::vector<std::string>& argv, const std::string& outputFile = std::string(),
                 const std::string& errorFile = std::string()) {
        if (end_on_signal::Ending()) return;  // a signal is ending the process
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&attr, 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        if (!outputFile.empty()) {
            posix_spawn_file_actions_addopen(&actions, 1, outputFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0660);
            if (errorFile.empty())
                posix_spawn_file_actions_adddup2(&actions, 1, 2);
            else
                posix_spawn_file_actions_addopen(&actions, 2, errorFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0660);
        }
        if (posix_spawn(&m_pid, args[0], &actions, &attr, args.data(), environ) != 0) m_pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
        if (m_pid > 0) end_on_signal::AddChild(m_pid, true);
    }
    ~ChildProcess() { Kill(); }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t Pid() const { return m_pid; }
    bool Started() const { return m_pid > 0; }

    // Waits at most timeoutMs for the child to end; true with its wait status when it did.
    bool Wait(int timeoutMs, int* status) {
        if (m_pid <= 0) return false;
        if (m_reaped) {
            *status = m_status;
            return true;
        }
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (true) {
            pid_t r = ::waitpid(m_pid, &m_status, WNOHANG);
            if (r == m_pid) {
                Reaped();
                *status = m_status;
                return true;
            }
            if (std::chrono::steady_clock::now() >= end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

    void Signal(int sig) {
        if (m_pid > 0 && !m_reaped) ::kill(m_pid, sig);
    }

    void Kill() {
        if (m_pid <= 0) return;
        ::kill(-m_pid, SIGKILL);
        if (!m_reaped) {
            ::waitpid(m_pid, &m_status, 0);
            Reaped();
        }
    }

private:
    void Reaped() {
        m_reaped = true;
        end_on_signal::RemoveChild(m_pid);
    }

    pid_t m_pid = -1;
    int m_status = 0;
    bool m_reaped = false;
};

// The whole content of a file, empty when it cannot be read.
inline std::string Slurp(const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A program run to its end: whether it ended in the time, its wait status (-1 when it did not
// end), its standard output and its standard error.
struct Finished {
    bool ended = false;
    int status = -1;
    std::string out;
    std::string err;
};

// Runs the program (at most timeoutMs, then it is killed), its standard output and error apart
// in files of the environment's folder.
inline Finished RunToEnd(const TestEnvironment& env, const std::vector<std::string>& argv, int timeoutMs) {
    static std::atomic<int> runs{0};
    const std::string base = env.Dir() + "/run" + std::to_string(runs++);
    Finished f;
    {
        ChildProcess child(argv, base + ".out", base + ".err");
        f.ended = child.Wait(timeoutMs, &f.status);
        if (!f.ended) f.status = -1;
    }
    f.out = Slurp(base + ".out");
    f.err = Slurp(base + ".err");
    return f;
}

// Whether the process still runs: neither gone nor a zombie waiting for its parent.
inline bool ProcessRuns(pid_t pid) {
    const std::string text = Slurp("/proc/" + std::to_string(pid) + "/stat");
    const size_t close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z' && text[close + 2] != 'X';
}

// Polls cond every 5 ms until it holds or timeoutMs passed.
inline bool WaitUntil(const std::function<bool()>& cond, int timeoutMs) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!cond()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

inline bool SocketAnswers(const std::string& path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (path.size() >= sizeof addr.sun_path) return false;
    std::copy(path.begin(), path.end(), addr.sun_path);
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    bool ok = fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    if (fd >= 0) ::close(fd);
    return ok;
}

// Starts the stand-in service manager (program qzscm) on the environment's socket with the
// given configuration lines and waits until it answers; null when it does not within 5 s.
inline std::unique_ptr<ChildProcess> StartServiceManager(const TestEnvironment& env, const std::string& qzscm,
                                                         const std::vector<std::string>& configLines,
                                                         const std::vector<std::string>& extraArgs = {}) {
    std::string config = env.Dir() + "/services.conf";
    {
        std::ofstream out(config);
        for (const auto& l : configLines) out << l << "\n";
    }
    std::vector<std::string> argv{qzscm, "--config", config};
    argv.insert(argv.end(), extraArgs.begin(), extraArgs.end());
    auto child = std::make_unique<ChildProcess>(argv, env.Dir() + "/qzscm.log");
    if (!child->Started() || !WaitUntil([&] { return SocketAnswers(env.SocketPath()); }, 5000)) return nullptr;
    return child;
}

}  // namespace qz_platform_testing
