#pragma once
// A scripted daemon for the client's link tests: listens on 127.0.0.1 at a port of its own
// and answers each link set-up with the replies the test gives, recording what the client sent.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class ScriptedDaemon {
public:
    struct Script {
        std::string poolReply;                 // sent as is
        std::string config;                    // sent after its 32-bit length
        std::vector<size_t> configPieces;      // sizes of the sends of the configuration (empty: one)
        std::vector<std::string> settingsLines;  // sent after the identification
        bool closeAfter = false;               // close the link once the script has run
        // How far it answers a link set-up before it falls silent (holding the link open).
        enum class Until { kEnd, kNothing, kPoolName } until = Until::kEnd;
    };

    explicit ScriptedDaemon(Script script) : m_script(std::move(script)) {
        m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int on = 1;
        ::setsockopt(m_listen, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_listen, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t len = sizeof a;
        ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&a), &len);
        m_port = ntohs(a.sin_port);
        ::listen(m_listen, 8);
        m_thread = std::thread([this] { Serve(); });
    }
    ~ScriptedDaemon() {
        m_stop = true;
        ::shutdown(m_listen, SHUT_RDWR);
        m_thread.join();
        ::close(m_listen);
        for (int fd : m_clients) ::close(fd);
    }

    uint16_t Port() const { return m_port; }
    int Links() const { return m_links.load(); }
    std::string Received() {
        std::lock_guard<std::mutex> g(m_lock);
        return m_received;
    }
    // Closes every accepted link (the daemon "goes away").
    void DropLinks() {
        std::lock_guard<std::mutex> g(m_lock);
        for (int fd : m_clients) ::shutdown(fd, SHUT_RDWR);
    }

    static std::string Config(const std::string& version, const std::string& rest = "local=1;") {
        return "config;QZMNG_PROTOCOL_VERSION=" + version + ";" + rest;
    }

private:
    static std::string Le32(uint32_t v) {
        std::string s(4, '\0');
        for (int i = 0; i < 4; ++i) s[i] = static_cast<char>(v >> (8 * i));
        return s;
    }
    // Reads one administration message (count and pairs).
    static bool ReadMessage(int fd, std::string* out) {
        uint8_t n[4];
        if (!ReadExact(fd, n, 4)) return false;
        const uint32_t count = n[0] | (n[1] << 8) | (n[2] << 16) | (static_cast<uint32_t>(n[3]) << 24);
        std::string body(count, '\0');
        if (!ReadExact(fd, body.data(), count)) return false;
        out->append(reinterpret_cast<char*>(n), 4);
        out->append(body);
        return true;
    }
    static bool ReadExact(int fd, void* p, size_t size) {
        size_t got = 0;
        while (got < size) {
            pollfd pfd{fd, POLLIN, 0};
            if (::poll(&pfd, 1, 500) <= 0) return false;
            const ssize_t n = ::recv(fd, static_cast<char*>(p) + got, size - got, 0);
            if (n <= 0) return false;
            got += static_cast<size_t>(n);
        }
        return true;
    }
    void Serve() {
        while (!m_stop) {
            const int fd = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) return;
            {
                std::lock_guard<std::mutex> g(m_lock);
                m_clients.push_back(fd);
            }
            ++m_links;
            std::string got;
            if (!ReadMessage(fd, &got) || m_script.until == Script::Until::kNothing) continue;
            ::send(fd, m_script.poolReply.data(), m_script.poolReply.size(), MSG_NOSIGNAL);
            if (m_script.until == Script::Until::kPoolName) continue;
            // Let the pool reply arrive on its own, as one receive takes it.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            const std::string config = Le32(static_cast<uint32_t>(m_script.config.size())) + m_script.config;
            ::send(fd, config.data(), 4, MSG_NOSIGNAL);
            size_t at = 4;
            std::vector<size_t> pieces = m_script.configPieces;
            if (pieces.empty()) pieces.push_back(m_script.config.size());
            for (size_t piece : pieces) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                ::send(fd, config.data() + at, std::min(piece, config.size() - at), MSG_NOSIGNAL);
                at += std::min(piece, config.size() - at);
            }
            ReadMessage(fd, &got);
            {
                std::lock_guard<std::mutex> g(m_lock);
                m_received += got;
            }
            for (const std::string& line : m_script.settingsLines) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                ::send(fd, line.data(), line.size(), MSG_NOSIGNAL);
            }
            if (m_script.closeAfter) ::shutdown(fd, SHUT_RDWR);
        }
    }

    Script m_script;
    int m_listen = -1;
    uint16_t m_port = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_links{0};
    std::mutex m_lock;
    std::string m_received;
    std::vector<int> m_clients;
    std::thread m_thread;
};
