#include "platform/ServiceProtocol.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "platform/TextEscape.h"

namespace qz_platform::scm_protocol {

std::string JoinLine(const std::vector<std::string>& tokens) {
    std::string line;
    for (const auto& t : tokens) {
        if (!line.empty()) line.push_back(' ');
        line += EscapeToken(t);
    }
    line.push_back('\n');
    return line;
}

bool SplitLine(const std::string& line, std::vector<std::string>* tokens) {
    tokens->clear();
    size_t start = 0;
    while (start <= line.size()) {
        size_t sp = line.find(' ', start);
        if (sp == std::string::npos) sp = line.size();
        std::string text;
        if (!UnescapeToken(line.substr(start, sp - start), &text)) return false;
        tokens->push_back(std::move(text));
        start = sp + 1;
    }
    return true;
}

void AppendStatus(const ServiceStatus& s, std::vector<std::string>* tokens) {
    for (uint32_t v : {s.serviceType, s.currentState, s.controlsAccepted, s.win32ExitCode, s.serviceSpecificExitCode,
                       s.checkPoint, s.waitHint})
        tokens->push_back(std::to_string(v));
}

bool ParseUnsigned(const std::string& text, uint32_t* value) {
    if (text.empty() || text.size() > 10) return false;
    uint64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + static_cast<uint64_t>(c - '0');
    }
    if (v > 0xFFFFFFFFull) return false;
    *value = static_cast<uint32_t>(v);
    return true;
}

bool ParseStatus(const std::vector<std::string>& tokens, size_t first, ServiceStatus* s) {
    if (tokens.size() < first + kStatusFields) return false;
    uint32_t* fields[] = {&s->serviceType,  &s->currentState, &s->controlsAccepted, &s->win32ExitCode,
                          &s->serviceSpecificExitCode, &s->checkPoint, &s->waitHint};
    for (size_t i = 0; i < kStatusFields; ++i)
        if (!ParseUnsigned(tokens[first + i], fields[i])) return false;
    return true;
}

int ConnectUnix(const std::string& path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof addr.sun_path) {
        errno = ENAMETOOLONG;
        return -1;
    }
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        int err = errno;
        ::close(fd);
        errno = err;
        return -1;
    }
    return fd;
}

bool WriteAll(int fd, const std::string& data) {
    size_t done = 0;
    while (done < data.size()) {
        ssize_t n = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

bool LineReader::ReadLine(std::string* line, int timeoutMs) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (true) {
        size_t nl = m_buffer.find('\n');
        if (nl != std::string::npos) {
            *line = m_buffer.substr(0, nl);
            m_buffer.erase(0, nl + 1);
            return true;
        }
        if (m_buffer.size() > kMaxLineLength) return false;
        int wait = -1;
        if (timeoutMs >= 0) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            wait = static_cast<int>(left.count());
        }
        pollfd p{m_fd, POLLIN, 0};
        int r = ::poll(&p, 1, wait);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        char buf[4096];
        ssize_t n = ::read(m_fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        m_buffer.append(buf, static_cast<size_t>(n));
    }
}

}  // namespace qz_platform::scm_protocol
