#include "qzmd/ProxyLinks.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "coreutils/log/QZLogger.h"
#include "qzmd/QZMDLog.h"

namespace qzmd {

namespace {

constexpr char kHelloMark[] = "QZMPROXY";
constexpr size_t kHelloMarkSize = sizeof kHelloMark - 1;

int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void Put16(std::string* out, uint16_t v) {
    out->push_back(static_cast<char>(v >> 8));
    out->push_back(static_cast<char>(v & 0xFF));
}

void Put32(std::string* out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out->push_back(static_cast<char>((v >> shift) & 0xFF));
}

uint32_t Get32(const char* p) {
    const auto* b = reinterpret_cast<const uint8_t*>(p);
    return static_cast<uint32_t>(b[0]) << 24 | static_cast<uint32_t>(b[1]) << 16 | static_cast<uint32_t>(b[2]) << 8 | b[3];
}

std::string Frame(uint8_t type, const std::string& body) {
    std::string frame;
    Put32(&frame, static_cast<uint32_t>(body.size() + 1));
    frame.push_back(static_cast<char>(type));
    return frame + body;
}

// Reads the fields of a message body in order; every read checks what is left.
class BodyReader {
public:
    explicit BodyReader(const std::string& body) : m_body(body) {}
    bool U8(uint8_t* v) {
        if (m_at + 1 > m_body.size()) return false;
        *v = static_cast<uint8_t>(m_body[m_at++]);
        return true;
    }
    bool U16(uint16_t* v) {
        uint8_t hi, lo;
        if (!U8(&hi) || !U8(&lo)) return false;
        *v = static_cast<uint16_t>(hi << 8 | lo);
        return true;
    }
    bool Text(std::string* out) {
        uint8_t n;
        if (!U8(&n) || m_at + n > m_body.size()) return false;
        out->assign(m_body, m_at, n);
        m_at += n;
        return out->find('\0') == std::string::npos;
    }
    std::string Rest() const { return m_body.substr(m_at); }

private:
    const std::string& m_body;
    size_t m_at = 0;
};

void SetNonBlocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

}  // namespace

std::string EncodeProxyMessage(const ProxyMessage& m) {
    if (m.subject.empty() || m.subject.size() > kProxyMaxSubject || m.reply.size() > kProxyMaxSubject) return {};
    std::string body;
    Put16(&body, m.service);
    Put16(&body, m.replyService);
    body.push_back(static_cast<char>(m.subject.size()));
    body += m.subject;
    body.push_back(static_cast<char>(m.reply.size()));
    body += m.reply;
    if (body.size() + m.payload.size() + 1 > kProxyMaxFrame) return {};
    body += m.payload;
    return Frame(kProxyFrameMessage, body);
}

bool DecodeProxyMessage(const std::string& body, ProxyMessage* m) {
    BodyReader r(body);
    if (!r.U16(&m->service) || !r.U16(&m->replyService) || !r.Text(&m->subject) || !r.Text(&m->reply)) return false;
    if (m->subject.empty()) return false;
    m->payload = r.Rest();
    return true;
}

std::string EncodeProxyHello() {
    std::string body(kHelloMark, kHelloMarkSize);
    Put16(&body, kProxyProtocolVersion);
    return Frame(kProxyFrameHello, body);
}

ProxyLinks::ProxyLinks(ProxySettings settings, Events* events) : m_settings(std::move(settings)), m_events(events) {}

ProxyLinks::~ProxyLinks() { Stop(); }

bool ProxyLinks::Start(std::string* error) {
    if (m_settings.listenPort != 0) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(m_settings.listenPort);
        if (::inet_pton(AF_INET, m_settings.listenAddress.c_str(), &address.sin_addr) != 1) {
            *error = "bad proxy listen address " + m_settings.listenAddress;
            return false;
        }
        m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        const int one = 1;
        if (m_listen >= 0) ::setsockopt(m_listen, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        if (m_listen < 0 || ::bind(m_listen, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(m_listen, 16) != 0) {
            *error = "cannot listen for proxy peers on " + m_settings.listenAddress + ":" +
                     std::to_string(m_settings.listenPort) + ": " + std::strerror(errno);
            if (m_listen >= 0) ::close(m_listen);
            m_listen = -1;
            return false;
        }
    }
    if (::pipe2(m_wake, O_CLOEXEC | O_NONBLOCK) != 0) {
        *error = std::string("pipe: ") + std::strerror(errno);
        if (m_listen >= 0) ::close(m_listen);
        m_listen = -1;
        return false;
    }
    m_thread = std::thread([this] { Run(); });
    return true;
}

void ProxyLinks::Stop() {
    if (!m_thread.joinable()) return;
    m_stop = true;
    Wake();
    m_thread.join();
    for (auto& [fd, link] : m_links) Close(*link, "the daemon stops");
    m_links.clear();
    if (m_listen >= 0) ::close(m_listen);
    ::close(m_wake[0]);
    ::close(m_wake[1]);
    m_listen = m_wake[0] = m_wake[1] = -1;
}

void ProxyLinks::Wake() {
    const char byte = 1;
    if (::write(m_wake[1], &byte, 1) < 0) {
        // The pipe is full: the thread is woken already.
    }
}

bool ProxyLinks::CanTake() const {
    std::lock_guard<std::mutex> guard(m_lock);
    bool any = false;
    for (const auto& [fd, link] : m_links) {
        if (!link->up) continue;
        if (link->output.size() > kMaxPendingOutput) return false;
        any = true;
    }
    return any;
}

size_t ProxyLinks::LinksUp() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return static_cast<size_t>(std::count_if(m_links.begin(), m_links.end(), [](const auto& l) { return l.second->up; }));
}

void ProxyLinks::Send(const std::string& frame) {
    {
        std::lock_guard<std::mutex> guard(m_lock);
        for (auto& [fd, link] : m_links)
            if (link->up) link->output += frame;
    }
    Wake();
}

std::vector<ProxyLinks::Received> ProxyLinks::TakeReceived() {
    std::vector<Received> frames;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        frames.swap(m_received);
        m_receivedBytes = 0;
    }
    if (!frames.empty()) Wake();  // reading may go on
    return frames;
}

void ProxyLinks::Run() {
    std::vector<pollfd> fds;
    while (!m_stop) {
        bool outboundOpen = false;
        for (const auto& [fd, link] : m_links) outboundOpen |= link->outbound;
        if (m_settings.peerPort != 0 && !outboundOpen && NowMs() >= m_nextAttemptMs) Connect();
        bool reading;
        fds.clear();
        fds.push_back({m_wake[0], POLLIN, 0});
        if (m_listen >= 0) fds.push_back({m_listen, POLLIN, 0});
        const size_t first = fds.size();
        {
            std::lock_guard<std::mutex> guard(m_lock);
            reading = m_receivedBytes < kMaxPendingInput;
            for (auto& [fd, link] : m_links) {
                short events = link->connecting || !link->output.empty() ? POLLOUT : 0;
                if (!link->connecting && reading) events |= POLLIN;
                fds.push_back({fd, events, 0});
            }
        }
        int timeout = 1000;
        if (m_settings.peerPort != 0 && !outboundOpen)
            timeout = static_cast<int>(std::clamp<int64_t>(m_nextAttemptMs - NowMs(), 0, 1000));
        if (::poll(fds.data(), fds.size(), timeout) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (fds[0].revents != 0) {
            char drain[256];
            while (::read(m_wake[0], drain, sizeof drain) > 0) {
            }
        }
        if (m_listen >= 0 && (fds[1].revents & POLLIN)) Accept();
        for (size_t i = first; i < fds.size(); ++i) {
            auto it = m_links.find(fds[i].fd);
            if (it == m_links.end()) continue;
            Link& link = *it->second;
            bool keep = true;
            const char* reason = "closed by the peer";
            if (link.connecting && fds[i].revents != 0) {
                int error = 0;
                socklen_t size = sizeof error;
                ::getsockopt(link.fd, SOL_SOCKET, SO_ERROR, &error, &size);
                if (error != 0) {
                    keep = false;
                    reason = std::strerror(error);
                } else {
                    std::lock_guard<std::mutex> guard(m_lock);
                    link.connecting = false;
                    link.output = EncodeProxyHello() + link.output;
                }
            } else if (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) {
                keep = Receive(link);
                if (!keep) reason = link.input.empty() ? "closed by the peer" : "a bad frame from the peer";
            }
            if (keep && !link.connecting) keep = Flush(link);
            if (!keep) {
                const int fd = link.fd;
                Close(link, reason);
                std::lock_guard<std::mutex> guard(m_lock);
                m_links.erase(fd);
            }
        }
    }
}

void ProxyLinks::Connect() {
    m_nextAttemptMs = NowMs() + m_settings.retryMs;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(m_settings.peerPort);
    if (::inet_pton(AF_INET, m_settings.peerAddress.c_str(), &address.sin_addr) != 1) return;
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return;
    const int rc = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    if (rc != 0 && errno != EINPROGRESS) {
        ReportUnreachable(std::strerror(errno));
        ::close(fd);
        return;
    }
    auto link = std::make_unique<Link>();
    link->fd = fd;
    link->outbound = true;
    link->connecting = rc != 0;
    link->name = m_settings.peerAddress;
    link->address = address.sin_addr.s_addr;
    link->number = m_settings.peerPort;
    if (!link->connecting) link->output = EncodeProxyHello();
    std::lock_guard<std::mutex> guard(m_lock);
    m_links[fd] = std::move(link);
}

void ProxyLinks::ReportUnreachable(const char* reason) {
    // Once until the peer's link has come up again; then only at debug level.
    const bool report = !m_unreachableReported;
    m_unreachableReported = true;
    Log(report ? qz_log::kSeverityWarning : qz_log::kSeverityDebug, kMsgProxyLink,
        "Proxy connection with %s:%u closed before it came up: %s%s", m_settings.peerAddress.c_str(),
        m_settings.peerPort, reason, report ? "; trying again until it comes up" : "");
}

void ProxyLinks::Accept() {
    for (;;) {
        sockaddr_in from{};
        socklen_t size = sizeof from;
        const int fd = ::accept4(m_listen, reinterpret_cast<sockaddr*>(&from), &size, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) return;
        char text[INET_ADDRSTRLEN] = "?";
        ::inet_ntop(AF_INET, &from.sin_addr, text, sizeof text);
        const auto& allowed = m_settings.acceptFrom;
        if (std::find(allowed.begin(), allowed.end(), from.sin_addr.s_addr) == allowed.end()) {
            LogRefused(qz_log::kSeverityWarning, kMsgProxyRefused,
                       "Proxy peer %s:%u refused: its address is not among the accepted ones", text,
                       ntohs(from.sin_port));
            ::close(fd);
            continue;
        }
        SetNonBlocking(fd);
        auto link = std::make_unique<Link>();
        link->fd = fd;
        link->name = text;
        link->address = from.sin_addr.s_addr;
        link->number = ntohs(from.sin_port);
        link->output = EncodeProxyHello();
        std::lock_guard<std::mutex> guard(m_lock);
        m_links[fd] = std::move(link);
    }
}

bool ProxyLinks::Receive(Link& link) {
    char chunk[16384];
    bool ended = false;  // what arrived before the end is still taken
    for (;;) {
        const ssize_t n = ::recv(link.fd, chunk, sizeof chunk, 0);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
            ended = true;
            break;
        }
        if (n < 0) break;
        link.input.append(chunk, static_cast<size_t>(n));
        if (link.input.size() >= kProxyMaxFrame + 4) break;
    }
    size_t at = 0;
    std::vector<std::string> frames;
    bool cameUp = false;
    while (link.input.size() - at >= 4) {
        const uint32_t length = Get32(link.input.data() + at);
        if (length == 0 || length > kProxyMaxFrame) return false;
        if (link.input.size() - at - 4 < length) break;
        const uint8_t type = static_cast<uint8_t>(link.input[at + 4]);
        std::string body = link.input.substr(at + 5, length - 1);
        at += 4 + length;
        if (type == kProxyFrameHello) {
            if (link.up || body.size() != kHelloMarkSize + 2 || body.compare(0, kHelloMarkSize, kHelloMark) != 0)
                return false;
            const uint16_t version = static_cast<uint16_t>(static_cast<uint8_t>(body[kHelloMarkSize]) << 8 |
                                                           static_cast<uint8_t>(body[kHelloMarkSize + 1]));
            if (version != kProxyProtocolVersion) {
                Log(qz_log::kSeverityWarning, kMsgProxyLink, "Proxy peer %s:%u speaks protocol version %u, not %u",
                    link.name.c_str(), link.number, version, kProxyProtocolVersion);
                return false;
            }
            cameUp = true;
        } else if (type == kProxyFrameMessage && (link.up || cameUp)) {
            frames.push_back(std::move(body));
        } else {
            return false;
        }
    }
    link.input.erase(0, at);
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (cameUp) link.up = true;
        for (std::string& f : frames) {
            m_receivedBytes += f.size();
            m_received.push_back(Received{std::move(f), link.address});
        }
    }
    if (cameUp) {
        Log(qz_log::kSeverityInfo, kMsgProxyLink, "Proxy link to %s:%u is up", link.name.c_str(), link.number);
        if (m_events != nullptr) m_events->OnProxyLink(true, link.name, link.number);
    }
    if (ended) link.input.clear();
    return !ended;
}

bool ProxyLinks::Flush(Link& link) {
    std::lock_guard<std::mutex> guard(m_lock);
    while (!link.output.empty()) {
        const ssize_t n = ::send(link.fd, link.output.data(), link.output.size(), MSG_NOSIGNAL);
        if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
        link.output.erase(0, static_cast<size_t>(n));
    }
    return true;
}

void ProxyLinks::Close(Link& link, const char* reason) {
    bool wasUp;
    size_t unsent;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        wasUp = link.up;
        unsent = link.output.size();
        link.up = false;
    }
    ::close(link.fd);
    link.fd = -1;
    if (link.outbound) m_nextAttemptMs = NowMs() + m_settings.retryMs;
    if (!wasUp) {
        if (link.outbound) ReportUnreachable(reason);
        else
            Log(qz_log::kSeverityDebug, kMsgProxyLink, "Proxy connection with %s:%u closed before it came up: %s",
                link.name.c_str(), link.number, reason);
        return;
    }
    if (link.outbound) m_unreachableReported = false;
    Log(qz_log::kSeverityWarning, kMsgProxyLink, "Proxy link to %s:%u is down (%s); %zu byte(s) unsent",
        link.name.c_str(), link.number, reason, unsent);
    if (m_events != nullptr) m_events->OnProxyLink(false, link.name, link.number);
}

}  // namespace qzmd
