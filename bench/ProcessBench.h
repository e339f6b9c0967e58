#pragma once
// What the benchmarks that run as several processes of one program share: their command-line
// and environment words, their own path (to start their children), a block of counters mapped
// by all of them, and counting a text in a log.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "messaging/testing/TwoHosts.h"

namespace bench_process {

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

inline size_t Occurrences(const std::string& text, const char* what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

}  // namespace bench_process
