#include "qzmd/RequestPortServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "coreutils/log/QZLogger.h"
#include "qzmd/QZMDLog.h"

namespace qzmd {

namespace {

bool ParsePid(const std::string& text, int32_t* pid) {
    if (text.empty() || text.size() > 10) return false;
    char* end = nullptr;
    const long v = std::strtol(text.c_str(), &end, 10);
    if (*end != '\0' || v <= 0 || v > INT32_MAX) return false;
    *pid = static_cast<int32_t>(v);
    return true;
}

}  // namespace

RequestPortServer::RequestPortServer(uint16_t port, std::string poolName, std::string configString, Events* events,
                                     Limits limits)
    : m_port(port),
      m_poolName(std::move(poolName)),
      m_configString(std::move(configString)),
      m_events(events),
      m_limits(limits) {}

RequestPortServer::~RequestPortServer() { Stop(); }

bool RequestPortServer::Start(std::string* error) {
    m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (m_listen < 0) {
        *error = std::string("socket: ") + std::strerror(errno);
        return false;
    }
    const int one = 1;
    ::setsockopt(m_listen, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(m_port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(m_listen, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(m_listen, 256) != 0) {
        *error = "cannot listen on 127.0.0.1:" + std::to_string(m_port) + ": " + std::strerror(errno);
        ::close(m_listen);
        m_listen = -1;
        return false;
    }
    if (::pipe2(m_wake, O_CLOEXEC | O_NONBLOCK) != 0) {
        *error = std::string("pipe: ") + std::strerror(errno);
        ::close(m_listen);
        m_listen = -1;
        return false;
    }
    m_thread = std::thread([this] { Run(); });
    return true;
}

void RequestPortServer::Stop() {
    if (!m_thread.joinable()) return;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_stop = true;
    }
    Wake();
    m_thread.join();
    ::close(m_listen);
    ::close(m_wake[0]);
    ::close(m_wake[1]);
    m_listen = m_wake[0] = m_wake[1] = -1;
}

void RequestPortServer::Wake() {
    const char byte = 1;
    if (::write(m_wake[1], &byte, 1) < 0) {
        // The pipe is full: the thread is woken already.
    }
}

void RequestPortServer::Broadcast(const std::string& line) {
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_broadcasts.push_back(line.substr(0, kMaxSettingsLineLength));
    }
    Wake();
}

size_t RequestPortServer::Connections() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_connections.size();
}

void RequestPortServer::Run() {
    std::vector<pollfd> fds;
    for (;;) {
        std::vector<std::string> lines;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            if (m_stop) break;
            lines.swap(m_broadcasts);
        }
        for (const std::string& line : lines) {
            for (auto& [fd, c] : m_connections) {
                if (c->state != State::kLinked) continue;
                c->output += line;
                Log(qz_log::kSeverityInfo, kMsgSettingsLine, "Settings line \"%s\" to pid %d", line.c_str(), c->pid);
            }
        }
        fds.clear();
        fds.push_back({m_wake[0], POLLIN, 0});
        fds.push_back({m_listen, POLLIN, 0});
        for (auto& [fd, c] : m_connections)
            fds.push_back({fd, static_cast<short>(POLLIN | (c->output.empty() ? 0 : POLLOUT)), 0});
        if (::poll(fds.data(), fds.size(), 200) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (fds[0].revents != 0) {
            char drain[256];
            while (::read(m_wake[0], drain, sizeof drain) > 0) {
            }
        }
        if (fds[1].revents & POLLIN) Accept();
        for (size_t i = 2; i < fds.size(); ++i) {
            auto it = m_connections.find(fds[i].fd);
            if (it == m_connections.end()) continue;
            Connection& c = *it->second;
            bool keep = true;
            if (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) keep = Receive(c);
            if (keep && !c.output.empty()) keep = Flush(c);
            if (!keep) Drop(c.fd, nullptr);
        }
        DropLate();
        // Connections whose output got appended by a broadcast are flushed on the next pass.
    }
    std::lock_guard<std::mutex> guard(m_lock);
    for (auto& [fd, c] : m_connections) Close(*c, "daemon stopping");
    m_connections.clear();
    m_buffered = 0;
    m_unidentified = 0;
}

void RequestPortServer::Drop(int fd, const char* reason) {
    const auto it = m_connections.find(fd);
    if (it == m_connections.end()) return;
    Connection& c = *it->second;
    m_buffered -= c.reader.Buffered();
    if (c.state != State::kLinked) --m_unidentified;
    Close(c, reason);
    std::lock_guard<std::mutex> guard(m_lock);
    m_connections.erase(it);
}

bool RequestPortServer::DropOldestUnidentified(const char* reason) {
    const Connection* oldest = nullptr;
    for (const auto& [fd, c] : m_connections)
        if (c->state != State::kLinked && (oldest == nullptr || c->accepted < oldest->accepted)) oldest = c.get();
    if (oldest == nullptr) return false;
    LogRefused(qz_log::kSeverityWarning, kMsgPortCrowded, "Closed connection %llu: %s",
               static_cast<unsigned long long>(oldest->id), reason);
    Drop(oldest->fd, reason);
    return true;
}

void RequestPortServer::DropLate() {
    if (m_unidentified == 0) return;
    const auto now = std::chrono::steady_clock::now();
    const auto limit = std::chrono::milliseconds(m_limits.identifyTimeoutMs);
    std::vector<int> late;
    for (const auto& [fd, c] : m_connections)
        if (c->state != State::kLinked && now - c->accepted >= limit) late.push_back(fd);
    for (int fd : late) {
        LogRefused(qz_log::kSeverityWarning, kMsgPortLate, "Closed connection %llu: not identified within %u ms",
                   static_cast<unsigned long long>(m_connections.at(fd)->id), m_limits.identifyTimeoutMs);
        Drop(fd, "not identified in time");
    }
}

bool RequestPortServer::WithinShare(const Connection& c) {
    if (m_buffered <= m_limits.maxBufferedBytes) return true;
    const size_t share = m_limits.maxBufferedBytes / std::max<size_t>(1, m_connections.size());
    if (c.reader.Buffered() <= share) return true;
    LogRefused(qz_log::kSeverityWarning, kMsgPortShare,
               "Closed connection %llu (pid %d): %zu bytes of a half-sent message, above its share of %zu while the "
               "port holds %zu",
               static_cast<unsigned long long>(c.id), c.pid, c.reader.Buffered(), share, m_buffered);
    return false;
}

void RequestPortServer::Accept() {
    for (;;) {
        sockaddr_in peer{};
        socklen_t length = sizeof peer;
        const int fd = ::accept4(m_listen, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) return;
        if (peer.sin_family != AF_INET || ntohl(peer.sin_addr.s_addr) >> 24 != 127) {
            LogRefused(qz_log::kSeverityWarning, kMsgClientRefused, "Refused a connection from a peer outside this host");
            ::close(fd);
            continue;
        }
        // A process that floods the port with connections it never identifies gives way to new ones.
        if (m_unidentified >= m_limits.maxUnidentified)
            DropOldestUnidentified("too many connections waiting for identification");
        if (m_connections.size() >= kMaxConnections && !DropOldestUnidentified("the port is full")) {
            LogRefused(qz_log::kSeverityWarning, kMsgClientRefused, "Refused a connection: %zu clients connected",
                       m_connections.size());
            ::close(fd);
            continue;
        }
        const int size = 65536;
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
        ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
        auto c = std::make_unique<Connection>();
        c->id = m_nextId++;
        c->fd = fd;
        c->accepted = std::chrono::steady_clock::now();
        ++m_unidentified;
        Log(qz_log::kSeverityDebug, kMsgClientLinked, "Connection %llu accepted from port %u",
            static_cast<unsigned long long>(c->id), ntohs(peer.sin_port));
        std::lock_guard<std::mutex> guard(m_lock);
        m_connections[fd] = std::move(c);
    }
}

bool RequestPortServer::Receive(Connection& c) {
    uint8_t buffer[65536];
    for (;;) {
        const ssize_t n = ::recv(c.fd, buffer, sizeof buffer, 0);
        if (n == 0) return false;
        if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
        const size_t before = c.reader.Buffered();
        c.reader.Append(buffer, static_cast<size_t>(n));
        m_buffered += c.reader.Buffered() - before;
        AdminPairs pairs;
        std::string error;
        for (;;) {
            const size_t held = c.reader.Buffered();
            const auto result = c.reader.Next(&pairs, &error);
            m_buffered -= held - c.reader.Buffered();
            if (result == AdminMessageReader::Result::kNeedMore) break;
            if (result != AdminMessageReader::Result::kMessage) {
                LogRefused(qz_log::kSeverityWarning, kMsgClientRefused,
                           "Refused admin message on connection %llu (pid %d): %s",
                           static_cast<unsigned long long>(c.id), c.pid, error.c_str());
                return false;
            }
            if (!HandleMessage(c, pairs)) return false;
        }
        if (!WithinShare(c)) return false;
    }
}

bool RequestPortServer::HandleMessage(Connection& c, const AdminPairs& pairs) {
    const unsigned long long id = c.id;
    switch (c.state) {
    case State::kAwaitVersion: {
        const std::string* version = FindValue(pairs, kVersionKey);
        if (version == nullptr) {
            LogRefused(qz_log::kSeverityWarning, kMsgClientRefused,
                       "Refused connection %llu: the first admin message holds no %s", id, kVersionKey);
            return false;
        }
        if (version->rfind("2.", 0) != 0)
            Log(qz_log::kSeverityWarning, kMsgVersionMismatch,
                "Connection %llu announces protocol version %.16s, daemon version 2.0", id, version->c_str());
        c.output += BuildPoolNameReply(m_poolName);
        c.output += BuildConfigReply(m_configString);
        c.state = State::kAwaitIdentification;
        return true;
    }
    case State::kAwaitIdentification: {
        const std::string* pid = FindValue(pairs, kPidKey);
        const std::string* name = FindValue(pairs, kProcNameKey);
        int32_t value = 0;
        if (pid == nullptr || !ParsePid(*pid, &value)) {
            LogRefused(qz_log::kSeverityWarning, kMsgClientRefused,
                       "Refused connection %llu: identification without a valid pid", id);
            return false;
        }
        size_t same = 0;
        for (const auto& [fd, other] : m_connections) same += other->state == State::kLinked && other->pid == value;
        if (same >= m_limits.maxConnectionsPerPid) {
            LogRefused(qz_log::kSeverityWarning, kMsgPortPerPid,
                       "Refused connection %llu: pid %d holds %zu linked connections already", id, value, same);
            return false;
        }
        c.pid = value;
        --m_unidentified;
        c.name = name != nullptr ? name->substr(0, 64) : std::string();
        c.state = State::kLinked;
        Log(qz_log::kSeverityInfo, kMsgClientIdentified, "Client %s pid %d linked on connection %llu",
            c.name.c_str(), c.pid, id);
        m_events->OnIdentified(c.id, c.pid, c.name);
        return true;
    }
    case State::kLinked:
        LogRefused(qz_log::kSeverityWarning, kMsgClientRefused,
                   "Ignored an admin message of %zu pairs from linked pid %d", pairs.size(), c.pid);
        return true;
    }
    return false;
}

bool RequestPortServer::Flush(Connection& c) {
    while (!c.output.empty()) {
        const ssize_t n = ::send(c.fd, c.output.data(), c.output.size(), MSG_NOSIGNAL);
        if (n < 0) {
            if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return false;
            break;
        }
        c.output.erase(0, static_cast<size_t>(n));
    }
    if (c.output.size() > kMaxPendingOutput) {
        LogRefused(qz_log::kSeverityWarning, kMsgClientRefused, "Closed connection of pid %d: it reads nothing", c.pid);
        return false;
    }
    return true;
}

void RequestPortServer::Close(Connection& c, const char* reason) {
    if (c.fd < 0) return;
    ::close(c.fd);
    c.fd = -1;
    Log(qz_log::kSeverityInfo, kMsgClientClosed, "Connection %llu of pid %d closed%s%s",
        static_cast<unsigned long long>(c.id), c.pid, reason != nullptr ? ": " : "", reason != nullptr ? reason : "");
    m_events->OnClosed(c.id, c.pid);
}

}  // namespace qzmd
