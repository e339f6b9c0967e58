#pragma once
// What a test or benchmark process leaves behind when SIGTERM, SIGINT or SIGHUP ends it (as
// `timeout`, an operator's Ctrl+C or a closed terminal does): nothing. The child processes it
// started run in process groups of their own, out of reach of the signal; here they are ended
// (SIGTERM to each group, the last started first, then SIGKILL to what is left after a grace),
// the objects of its object namespaces go from /dev/shm and its temporary folders are removed.
// Then the process ends by the signal, as it would have. A second signal ends it at once.
//
// The signals are taken only while their action is still the default, so a program with its
// own handling keeps it. A process forked from the one that took them (and not yet started
// anew) gets the default action. ChildProcess and TestEnvironment register themselves.
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qz_platform_testing::end_on_signal {

struct Child {
    pid_t pid;
    bool group;  // a process group of its own
};

struct State {
    std::mutex lock;
    std::vector<Child> children;  // in the order they were started
    std::vector<std::string> namespaces;  // object prefixes
    std::vector<std::string> folders;
    int pipe[2] = {-1, -1};
    pid_t owner = 0;
    std::atomic<bool> signalled{false};
    std::atomic<bool> ending{false};
    std::atomic<bool> watching{false};  // the watching thread waits on the pipe
};
static_assert(std::atomic<bool>::is_always_lock_free, "used in a signal handler");

// Never destroyed: a signal may come while the process runs its exit.
inline State& Shared() {
    static State* state = new State();
    return *state;
}

inline constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};
inline constexpr int kGraceMs = 10000;  // for each child to end on SIGTERM

inline void OnSignal(int sig) {
    State& s = Shared();
    if (::getpid() != s.owner || s.signalled.exchange(true)) {
        ::signal(sig, SIG_DFL);
        ::raise(sig);
        return;
    }
    const unsigned char c = static_cast<unsigned char>(sig);
    [[maybe_unused]] const ssize_t n = ::write(s.pipe[1], &c, 1);
}

// Whether the child has ended (reaped here, or already by its owner).
inline bool Ended(pid_t pid) {
    const pid_t r = ::waitpid(pid, nullptr, WNOHANG);
    return r == pid || (r < 0 && errno == ECHILD);
}

inline void RemoveObjects(const std::string& objectNamespace) {
    if (objectNamespace.empty()) return;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator("/dev/shm", ec))
        if (e.path().filename().string().rfind(objectNamespace, 0) == 0) std::filesystem::remove(e.path(), ec);
}

// The children not yet ended here (one started while the end began comes in a later round).
inline std::vector<Child> ChildrenLeft(const std::vector<pid_t>& ended) {
    State& s = Shared();
    std::lock_guard<std::mutex> guard(s.lock);
    std::vector<Child> left;
    for (const Child& c : s.children)
        if (std::find(ended.begin(), ended.end(), c.pid) == ended.end()) left.push_back(c);
    return left;
}

[[noreturn]] inline void EndProcess(int sig) {
    State& s = Shared();
    s.ending.store(true);
    std::vector<pid_t> ended;
    for (std::vector<Child> children; !(children = ChildrenLeft(ended)).empty();) {
        // The last started first: a client before its server, the server before its daemon.
        for (auto it = children.rbegin(); it != children.rend(); ++it) {
            const pid_t target = it->group ? -it->pid : it->pid;
            ::kill(target, SIGTERM);
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kGraceMs);
            while (!Ended(it->pid) && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            ::kill(target, SIGKILL);  // what is left of its group too
            if (!Ended(it->pid)) ::waitpid(it->pid, nullptr, 0);
            ended.push_back(it->pid);
        }
    }
    std::vector<std::string> namespaces, folders;
    {
        std::lock_guard<std::mutex> guard(s.lock);
        namespaces = s.namespaces;
        folders = s.folders;
    }
    for (const std::string& n : namespaces) RemoveObjects(n);
    std::error_code ec;
    for (const std::string& f : folders) std::filesystem::remove_all(f, ec);
    ::signal(sig, SIG_DFL);
    ::kill(::getpid(), sig);  // taken by a thread that does not block it
    std::this_thread::sleep_for(std::chrono::seconds(1));
    ::_exit(128 + sig);  // every thread blocks it
}

// Takes the signals whose action is the default (once in the process).
inline void Install() {
    static std::once_flag once;
    std::call_once(once, [] {
        State& s = Shared();
        if (::pipe2(s.pipe, O_CLOEXEC) != 0) return;
        s.owner = ::getpid();
        // The watching thread takes no signal itself.
        sigset_t all, old;
        sigfillset(&all);
        pthread_sigmask(SIG_SETMASK, &all, &old);
        std::thread([] {
            State& state = Shared();
            unsigned char c = 0;
            state.watching.store(true);
            while (::read(state.pipe[0], &c, 1) != 1) {
                if (errno != EINTR) return;
            }
            EndProcess(c);
        }).detach();
        pthread_sigmask(SIG_SETMASK, &old, nullptr);
        // Tests fork right after this: a thread still starting may hold a lock of the allocator
        // (the sanitizers' among them), which the forked child would then never get. Once the
        // thread waits on the pipe it holds none.
        while (!s.watching.load()) std::this_thread::yield();
        struct sigaction action {};
        action.sa_handler = OnSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        for (int sig : kSignals) {
            struct sigaction current {};
            if (::sigaction(sig, nullptr, &current) == 0 && (current.sa_flags & SA_SIGINFO) == 0 &&
                current.sa_handler == SIG_DFL)
                ::sigaction(sig, &action, nullptr);
        }
    });
}

// True once a signal has begun the end: no new child is to be started.
inline bool Ending() { return Shared().ending.load(); }

inline void AddChild(pid_t pid, bool group) {
    Install();
    State& s = Shared();
    std::lock_guard<std::mutex> guard(s.lock);
    s.children.push_back(Child{pid, group});
}

inline void RemoveChild(pid_t pid) {
    State& s = Shared();
    std::lock_guard<std::mutex> guard(s.lock);
    s.children.erase(std::remove_if(s.children.begin(), s.children.end(), [pid](const Child& c) { return c.pid == pid; }),
                     s.children.end());
}

template <class T>
inline void AddTo(std::vector<T>& list, const T& value) {
    Install();
    State& s = Shared();
    std::lock_guard<std::mutex> guard(s.lock);
    list.push_back(value);
}

template <class T>
inline void RemoveFrom(std::vector<T>& list, const T& value) {
    State& s = Shared();
    std::lock_guard<std::mutex> guard(s.lock);
    const auto it = std::find(list.begin(), list.end(), value);
    if (it != list.end()) list.erase(it);
}

// The objects in /dev/shm whose names begin with the prefix (an object namespace, or the name of
// a family of objects such as a pool's) are removed.
inline void AddObjectPrefix(const std::string& prefix) { AddTo(Shared().namespaces, prefix); }
inline void RemoveObjectPrefix(const std::string& prefix) { RemoveFrom(Shared().namespaces, prefix); }
inline void AddFolder(const std::string& folder) { AddTo(Shared().folders, folder); }
inline void RemoveFolder(const std::string& folder) { RemoveFrom(Shared().folders, folder); }

}  // namespace qz_platform_testing::end_on_signal
