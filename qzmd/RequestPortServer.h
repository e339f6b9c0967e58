#pragma once
// The request port: a TCP server on 127.0.0.1 that links every client in the order of the
// administration protocol (version message -> pool name and configuration -> identification)
// and keeps the connection open for settings lines. Its thread serves every connection.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "messaging/ipc/AdminProtocol.h"

namespace qzmd {

class RequestPortServer {
public:
    // Told on the server's thread.
    class Events {
    public:
        virtual ~Events() = default;
        virtual void OnIdentified(uint64_t connection, int32_t pid, const std::string& processName) = 0;
        // pid 0 when the client never identified itself.
        virtual void OnClosed(uint64_t connection, int32_t pid) = 0;
    };

    RequestPortServer(uint16_t port, std::string poolName, std::string configString, Events* events);
    ~RequestPortServer();
    RequestPortServer(const RequestPortServer&) = delete;
    RequestPortServer& operator=(const RequestPortServer&) = delete;

    bool Start(std::string* error);
    void Stop();
    uint16_t Port() const { return m_port; }
    // Sends a settings line to every linked client.
    void Broadcast(const std::string& line);
    size_t Connections() const;

    static constexpr size_t kMaxConnections = 4096;
    static constexpr size_t kMaxPendingOutput = 1u << 20;

private:
    enum class State { kAwaitVersion, kAwaitIdentification, kLinked };
    struct Connection {
        uint64_t id = 0;
        int fd = -1;
        State state = State::kAwaitVersion;
        AdminMessageReader reader;
        std::string output;
        int32_t pid = 0;
        std::string name;
        bool closing = false;
    };

    void Run();
    void Accept();
    // False when the connection is to be closed.
    bool Receive(Connection& c);
    bool Flush(Connection& c);
    bool HandleMessage(Connection& c, const AdminPairs& pairs);
    void Close(Connection& c, const char* reason);
    void Wake();

    uint16_t m_port;
    std::string m_poolName;
    std::string m_configString;
    Events* m_events;
    int m_listen = -1;
    int m_wake[2] = {-1, -1};
    std::thread m_thread;
    mutable std::mutex m_lock;  // over m_connections' membership and the broadcast queue
    std::map<int, std::unique_ptr<Connection>> m_connections;
    std::vector<std::string> m_broadcasts;
    uint64_t m_nextId = 1;
    bool m_stop = false;
};

}  // namespace qzmd
