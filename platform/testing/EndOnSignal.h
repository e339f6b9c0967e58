#pragma once
// What a test or benchmark process leaves behind when SIGTERM, SIGINT or SIGHUP ends it (as
// `timeout`, an operator's Ctrl+C or a closed terminal does): nothing. The child processes it
// started run in process groups of their own, out of reach of the signal; here they are ended
// (SIGTERM to each group, the last started first, then SIGKILL to what is left after a grace),
// the objects of its object namespaces go from /dev/shm and its temporary folders are removed.
// Then the process ends by the signal, as it would have. A second signal ends it at once.
//
// The work is done in the signal handler itself, with nothing but calls that are safe there
// (kill, waitpid, nanosleep, the directory system calls) on tables of fixed size that the
// process fills without locks: no thread is started, so a test process stays single-threaded
// and may fork (a thread of ours in every test process would make each of its forks a fork of
// a multi-threaded process, which the sanitizers do not allow).
//
// The signals are taken only while their action is still the default, so a program with its
// own handling keeps it. A process forked from the one that took them (and not yet started
// anew) gets the default action. ChildProcess and TestEnvironment register themselves.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>

namespace qz_platform_testing::end_on_signal {

// A child: its process id (0 for a free place), whether it leads a process group of its own,
// and when it was started (to end the last started first).
struct Child {
    std::atomic<pid_t> pid{0};
    std::atomic<bool> group{false};
    std::atomic<uint64_t> order{0};
};

// A path or object prefix: free (0), being written (1) or set (2).
struct Text {
    std::atomic<int> state{0};
    char text[512] = {};
};

struct State {
    Child children[256];
    Text prefixes[64];  // object prefixes in /dev/shm
    Text folders[64];
    std::atomic<uint64_t> started{0};
    pid_t owner = 0;
    std::atomic<bool> signalled{false};
    std::atomic<bool> ending{false};
};
static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<int>::is_always_lock_free &&
                  std::atomic<pid_t>::is_always_lock_free && std::atomic<uint64_t>::is_always_lock_free,
              "read in a signal handler");

// Never destroyed: a signal may come while the process runs its exit.
inline State& Shared() {
    static State* state = new State();
    return *state;
}

inline constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};
inline constexpr int kGraceMs = 10000;  // for each child to end on SIGTERM

namespace detail {

inline void SleepMs(long ms) {
    timespec t{ms / 1000, (ms % 1000) * 1000000L};
    while (::nanosleep(&t, &t) != 0 && errno == EINTR) {
    }
}

inline int64_t NowMs() {
    timespec t{};
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

// Whether the child has ended (reaped here, or already by its owner).
inline bool Ended(pid_t pid) {
    const pid_t r = ::waitpid(pid, nullptr, WNOHANG);
    return r == pid || (r < 0 && errno == ECHILD);
}

struct LinuxDirent64 {
    uint64_t d_ino;
    int64_t d_off;
    unsigned short d_reclen;
    unsigned char d_type;
    char d_name[1];
};

// Calls the function with the name and type of every entry of the open folder but "." and "..".
template <class Function>
void ForEachEntry(int folder, Function f) {
    alignas(8) char buffer[4096];
    for (;;) {
        const long n = ::syscall(SYS_getdents64, folder, buffer, sizeof buffer);
        if (n <= 0) return;
        for (long at = 0; at < n;) {
            const auto* e = reinterpret_cast<const LinuxDirent64*>(buffer + at);
            at += e->d_reclen;
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) f(e->d_name, e->d_type);
        }
    }
}

// Removes the folder's entries, and its subfolders' (at most 16 deep), without following links.
inline void RemoveEntries(int folder, int depth) {
    ForEachEntry(folder, [&](const char* name, unsigned char type) {
        const int sub = (type == DT_DIR || type == DT_UNKNOWN) && depth < 16
                            ? ::openat(folder, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)
                            : -1;
        if (sub < 0) {
            ::unlinkat(folder, name, 0);
            return;
        }
        RemoveEntries(sub, depth + 1);
        ::close(sub);
        ::unlinkat(folder, name, AT_REMOVEDIR);
    });
}

inline void RemoveFolderTree(const char* path) {
    const int folder = ::open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folder < 0) return;
    RemoveEntries(folder, 0);
    ::close(folder);
    ::rmdir(path);
}

// Removes the objects in /dev/shm whose names begin with the prefix.
inline void RemoveObjectsNamed(const char* prefix) {
    const size_t length = std::strlen(prefix);
    if (length == 0) return;
    const int shm = ::open("/dev/shm", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (shm < 0) return;
    ForEachEntry(shm, [&](const char* name, unsigned char) {
        if (std::strncmp(name, prefix, length) == 0) ::unlinkat(shm, name, 0);
    });
    ::close(shm);
}

inline bool Take(Text& place, const std::string& text) {
    if (text.empty() || text.size() >= sizeof place.text) return false;
    int expected = 0;
    if (!place.state.compare_exchange_strong(expected, 1)) return false;
    std::memcpy(place.text, text.c_str(), text.size() + 1);
    place.state.store(2);
    return true;
}

template <size_t N>
void Add(Text (&table)[N], const std::string& text) {
    for (Text& place : table)
        if (Take(place, text)) return;
}

template <size_t N>
void Remove(Text (&table)[N], const std::string& text) {
    for (Text& place : table) {
        if (place.state.load() == 2 && text == place.text) {
            place.state.store(0);
            return;
        }
    }
}

// Ends the children, the last started first, each after a grace.
inline void EndChildren() {
    State& s = Shared();
    uint64_t below = UINT64_MAX;
    for (;;) {
        Child* last = nullptr;
        for (Child& c : s.children) {
            const uint64_t order = c.order.load();
            if (c.pid.load() != 0 && order < below && (last == nullptr || order > last->order.load())) last = &c;
        }
        if (last == nullptr) return;
        below = last->order.load();
        const pid_t pid = last->pid.load();
        if (pid == 0) continue;
        const pid_t target = last->group.load() ? -pid : pid;
        ::kill(target, SIGTERM);
        for (const int64_t deadline = NowMs() + kGraceMs; !Ended(pid) && NowMs() < deadline;) SleepMs(5);
        ::kill(target, SIGKILL);  // what is left of its group too
        if (!Ended(pid)) ::waitpid(pid, nullptr, 0);
    }
}

inline void OnSignal(int sig) {
    State& s = Shared();
    if (::getpid() != s.owner || s.signalled.exchange(true)) {
        // A forked child, or a second signal while the first is handled: the signal's own action.
        ::signal(sig, SIG_DFL);
        ::raise(sig);
        return;
    }
    const int saved = errno;
    s.ending.store(true);
    EndChildren();
    for (Text& p : s.prefixes)
        if (p.state.load() == 2) RemoveObjectsNamed(p.text);
    for (Text& f : s.folders)
        if (f.state.load() == 2) RemoveFolderTree(f.text);
    errno = saved;
    // Not blocked here (the handler does not defer it): it ends the process at once.
    ::signal(sig, SIG_DFL);
    ::raise(sig);
}

}  // namespace detail

// Takes the signals whose action is the default (once in the process).
inline void Install() {
    static std::once_flag once;
    std::call_once(once, [] {
        Shared().owner = ::getpid();
        struct sigaction action {};
        action.sa_handler = detail::OnSignal;
        sigemptyset(&action.sa_mask);
        // A second signal of the same kind while the first is handled ends the process at once.
        action.sa_flags = SA_RESTART | SA_NODEFER;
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
    const uint64_t order = s.started.fetch_add(1) + 1;
    for (Child& c : s.children) {
        pid_t expected = 0;
        if (c.pid.compare_exchange_strong(expected, pid)) {
            c.group.store(group);
            c.order.store(order);
            return;
        }
    }
}

inline void RemoveChild(pid_t pid) {
    for (Child& c : Shared().children) {
        pid_t expected = pid;
        if (c.pid.compare_exchange_strong(expected, 0)) return;
    }
}

// The objects in /dev/shm whose names begin with the prefix (an object namespace, or the name of
// a family of objects such as a pool's) are removed.
inline void AddObjectPrefix(const std::string& prefix) {
    Install();
    detail::Add(Shared().prefixes, prefix);
}
inline void RemoveObjectPrefix(const std::string& prefix) { detail::Remove(Shared().prefixes, prefix); }
inline void AddFolder(const std::string& folder) {
    Install();
    detail::Add(Shared().folders, folder);
}
inline void RemoveFolder(const std::string& folder) { detail::Remove(Shared().folders, folder); }

// Removes the objects in /dev/shm whose names begin with the prefix, now.
inline void RemoveObjects(const std::string& prefix) { detail::RemoveObjectsNamed(prefix.c_str()); }

}  // namespace qz_platform_testing::end_on_signal
