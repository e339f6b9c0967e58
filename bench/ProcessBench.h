#pragma once
// What the benchmarks that run as several processes of one program share: their command-line
// and environment words, their own path (to start their children), a block of counters mapped
// by all of them, and counting a text in a log.
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <string>
#include <thread>

#include "messaging/testing/TwoHosts.h"
#include "platform/KernelObjects.h"

namespace bench_process {

// The command line of a benchmark whose options are "--name=value": "--help" (or "-h") prints
// the usage on standard output (0), anything else that is not one of the names is named with
// the usage on standard error (2); -1 when every argument is an option of the names. Either
// way it is decided before anything starts.
inline int CheckOptions(int argc, char** argv, const char* usage, std::initializer_list<const char*> names) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(usage, stdout);
            return 0;
        }
    }
    for (int i = 1; i < argc; ++i) {
        bool known = false;
        for (const char* name : names) {
            const std::string prefix = std::string("--") + name + "=";
            known = known || std::strncmp(argv[i], prefix.c_str(), prefix.size()) == 0;
        }
        if (!known) {
            const char* slash = std::strrchr(argv[0], '/');
            std::fprintf(stderr, "%s: the argument \"%s\" is not understood\n%s", slash != nullptr ? slash + 1 : argv[0],
                         argv[i], usage);
            return 2;
        }
    }
    return -1;
}

// The value of "--name=value" on the command line, or the fallback.
inline std::string Arg(int argc, char** argv, const char* name, const char* fallback) {
    const std::string prefix = std::string("--") + name + "=";
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], prefix.c_str(), prefix.size()) == 0) return argv[i] + prefix.size();
    return fallback;
}

// The variable's value, "" when not set.
inline std::string Env(const char* name) { return qzm_testing::EnvText(name); }

using qzm_testing::SelfPath;

// The file mapped as a T shared by the processes (made and zeroed when create is set); null
// when it cannot be.
template <class T>
T* MapShared(const std::string& path, bool create) {
    const int fd = ::open(path.c_str(), O_RDWR | (create ? O_CREAT | O_TRUNC : 0), 0600);
    if (fd < 0) return nullptr;
    if (create && ::ftruncate(fd, sizeof(T)) != 0) {
        ::close(fd);
        return nullptr;
    }
    void* p = ::mmap(nullptr, sizeof(T), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ::close(fd);
    return p == MAP_FAILED ? nullptr : static_cast<T*>(p);
}

// A child process of the benchmark (forked, not started anew) that runs the body and ends,
// giving up its named objects. It dies with this process, however that ends, so that none
// runs on alone; a signal that ends this process ends it first (EndOnSignal.h).
inline pid_t ForkChild(const std::function<void()>& body) {
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent) ::_exit(1);
        body();
        qz_platform::ReleaseProcessObjects();
        ::_exit(0);
    }
    if (pid > 0) qz_platform_testing::end_on_signal::AddChild(pid, false);
    return pid;
}

// Waits up to timeoutMs for a child of ForkChild to end by itself, then kills it (a child
// killed holds on to its named objects: they are removed). True when it ended by itself with 0.
inline bool EndChild(pid_t pid, int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    int status = 0;
    pid_t r = 0;
    while ((r = ::waitpid(pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    bool ownEnd = r == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (r == 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        qz_platform::RemoveEndedObjects();
    }
    qz_platform_testing::end_on_signal::RemoveChild(pid);
    return ownEnd;
}

inline size_t Occurrences(const std::string& text, const char* what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

}  // namespace bench_process
