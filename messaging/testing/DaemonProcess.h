#pragma once
// The daemon as a child process of a test, with its own port and log file.
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "messaging/testing/ClientScript.h"
#include "platform/testing/TestEnvironment.h"

namespace qzmd_testing {

using qz_platform_testing::ChildProcess;
using qz_platform_testing::Slurp;
using qz_platform_testing::TestEnvironment;
using qz_platform_testing::WaitUntil;

inline const std::string kDaemon = std::string(QZ_TEST_BINARY_DIR) + "/qzmd/qzmd";

// A port of this test process's own range that nothing listens on now.
inline uint16_t FreePort() {
    // Below the ephemeral range, so that no client's own end of a connection takes it.
    static std::atomic<int> next{0};
    const int base = (::getpid() % 1500) * 8;
    for (int attempt = 0; attempt < 64; ++attempt) {
        const int port = 20000 + (base + next++) % 12000;
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const bool free = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        ::close(fd);
        if (free) return static_cast<uint16_t>(port);
    }
    return 0;
}

// A daemon process with a small pool, logging to a file of the test's folder.
class Daemon {
public:
    Daemon(const TestEnvironment& env, uint16_t port, const std::string& tag = "qzmd",
           const std::vector<std::string>& extra = {})
        : m_port(port), m_log(env.Dir() + "/" + tag + ".log") {
        std::vector<std::string> argv{kDaemon, "--port=" + std::to_string(port), "--log=" + m_log, "--buffers=4096",
                                      "--buffer-size=1024", "--entries=120000", "--banks=1", "--grace-ms=300"};
        argv.insert(argv.end(), extra.begin(), extra.end());
        m_child = std::make_unique<ChildProcess>(argv, env.Dir() + "/" + tag + ".out");
        m_up = m_child->Started() && WaitUntil([port] {
                   const int fd = ConnectPort(port);
                   if (fd >= 0) ::close(fd);
                   return fd >= 0;
               }, 5000);
    }
    bool Up() const { return m_up; }
    uint16_t Port() const { return m_port; }
    pid_t Pid() const { return m_child->Pid(); }
    std::string LogText() const { return Slurp(m_log); }
    // The bound is generous: a loaded machine can take seconds to end a process and log it.
    bool LogHas(const std::string& text, int timeoutMs = 15000) const {
        return WaitUntil([&] { return LogText().find(text) != std::string::npos; }, timeoutMs);
    }
    // A clean stop; true when the daemon ended within the time.
    bool Stop() {
        m_child->Signal(SIGTERM);
        int status = 0;
        return m_child->Wait(5000, &status) && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

private:
    uint16_t m_port;
    std::string m_log;
    std::unique_ptr<ChildProcess> m_child;
    bool m_up = false;
};

}  // namespace qzmd_testing
