#include "coreutils/osabstraction/ProcessChecks.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

namespace qz_coreutils_ns {

namespace {

constexpr const char* kNamespaceVariable = "QZ_OBJECT_NAMESPACE";
constexpr int kKillWaitMs = 1000;

// A process can end between the open and the read, which then fails (ESRCH): that reads as an
// unreadable file (empty), never as an exception out of the stream's buffer.
std::string ReadProcFile(const std::string& path) {
    std::string out;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return out;
    char chunk[4096];
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n > 0) {
            out.append(chunk, static_cast<size_t>(n));
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            if (n < 0) out.clear();
            break;
        }
    }
    ::close(fd);
    return out;
}

std::string OwnNamespace() {
    const char* value = std::getenv(kNamespaceVariable);
    return value != nullptr ? value : "";
}

// The object namespace in the process's environment; false when it cannot be read.
bool NamespaceOf(const std::string& procDir, std::string* value) {
    std::ifstream in(procDir + "/environ", std::ios::binary);
    if (!in) return false;
    const std::string prefix = std::string(kNamespaceVariable) + "=";
    value->clear();
    for (std::string entry; std::getline(in, entry, '\0');) {
        if (entry.compare(0, prefix.size(), prefix) == 0) {
            *value = entry.substr(prefix.size());
            break;
        }
    }
    return !in.bad();
}

// The one-letter state of /proc/<pid>/stat (after the parenthesised name); 0 when unreadable.
char StateOf(const std::string& procDir) {
    const std::string stat = ReadProcFile(procDir + "/stat");
    const size_t close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() ? stat[close + 2] : '\0';
}

// A running (not ended) process of the calling user and of the caller's object namespace.
bool InScope(const std::string& procDir, const std::string& ownNamespace) {
    struct stat info {};
    if (::stat(procDir.c_str(), &info) != 0 || info.st_uid != ::geteuid()) return false;
    const char state = StateOf(procDir);
    if (state == '\0' || state == 'Z' || state == 'X') return false;
    std::string theirs;
    return NamespaceOf(procDir, &theirs) && theirs == ownNamespace;
}

// The executable's file name without its folder and extension.
std::string BaseNameOf(const std::string& procDir) {
    std::error_code error;
    std::string base = std::filesystem::read_symlink(procDir + "/exe", error).filename().string();
    if (error) {
        base = ReadProcFile(procDir + "/comm");
        if (!base.empty() && base.back() == '\n') base.pop_back();
    } else if (const std::string deleted = " (deleted)";
               base.size() > deleted.size() && base.compare(base.size() - deleted.size(), deleted.size(), deleted) == 0) {
        base.resize(base.size() - deleted.size());  // the program file was replaced while it runs
    }
    if (const size_t dot = base.find_last_of('.'); dot != std::string::npos && dot > 0) base.erase(dot);
    return base;
}

// A descriptor of one process: signals sent through it reach that process, not a later one
// that was given the same id.
class ProcessDescriptor {
public:
    explicit ProcessDescriptor(int processId) : m_fd(static_cast<int>(::syscall(SYS_pidfd_open, processId, 0))) {}
    ~ProcessDescriptor() {
        if (m_fd >= 0) ::close(m_fd);
    }
    ProcessDescriptor(const ProcessDescriptor&) = delete;
    ProcessDescriptor& operator=(const ProcessDescriptor&) = delete;

    bool IsOpen() const { return m_fd >= 0; }
    bool Signal(int signal) const { return ::syscall(SYS_pidfd_send_signal, m_fd, signal, nullptr, 0) == 0; }
    // True once the process has ended (within the time).
    bool WaitEnded(int timeoutMs) const {
        pollfd p{m_fd, POLLIN, 0};
        int rc;
        do {
            rc = ::poll(&p, 1, timeoutMs);
        } while (rc < 0 && errno == EINTR);
        return rc > 0;
    }

private:
    int m_fd;
};

}  // namespace

int FindProcessIdByName(const char* name) {
    if (name == nullptr) return -1;
    const std::string ownNamespace = OwnNamespace();
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        const std::string pid = entry.path().filename().string();
        if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos) continue;
        const std::string dir = entry.path().string();
        if (::strcasecmp(BaseNameOf(dir).c_str(), name) != 0 || !InScope(dir, ownNamespace)) continue;
        return std::atoi(pid.c_str());
    }
    return -1;
}

int TerminateProcessById(int processId, uint32_t graceMs) {
    if (processId <= 0) return 0;  // never a process group or every process
    const ProcessDescriptor process(processId);
    if (!process.IsOpen()) return 0;
    // Checked with the descriptor held, so that the checks and the signals concern one process.
    if (!InScope("/proc/" + std::to_string(processId), OwnNamespace())) return 0;
    if (!process.Signal(SIGTERM)) return 0;
    if (process.WaitEnded(static_cast<int>(graceMs))) return 1;
    if (!process.Signal(SIGKILL)) return process.WaitEnded(0) ? 1 : 0;
    return process.WaitEnded(kKillWaitMs) ? 1 : 0;
}

}  // namespace qz_coreutils_ns
