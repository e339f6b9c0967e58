#pragma once
// The request port: a TCP server on 127.0.0.1 that links every client in the order of the
// administration protocol (version message -> pool name and configuration -> identification)
// and keeps the connection open for settings lines. Its thread serves every connection.
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "messaging/ipc/AdminProtocol.h"

namespace qzmd {

// What one local process may take of the request port: a peer that never identifies, holds
// large half-sent messages or opens many connections is closed, so that the others are served.
struct RequestPortLimits {
    uint32_t identifyTimeoutMs = 5000;    // from accept to identification
    size_t maxBufferedBytes = 64u << 20;  // half-read messages over all connections
    size_t maxUnidentified = 256;         // connections not yet identified
    size_t maxConnectionsPerPid = 16;     // linked connections of one process id
};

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

    using Limits = RequestPortLimits;

    RequestPortServer(uint16_t port, std::string poolName, std::string configString, Events* events,
                      Limits limits = Limits());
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
        std::chrono::steady_clock::time_point accepted;
    };

    void Run();
    void Accept();
    // False when the connection is to be closed.
    bool Receive(Connection& c);
    bool Flush(Connection& c);
    bool HandleMessage(Connection& c, const AdminPairs& pairs);
    void Close(Connection& c, const char* reason);
    // Closes the connection of the descriptor and forgets it.
    void Drop(int fd, const char* reason);
    // Closes the oldest connection that has not identified itself; false when there is none.
    bool DropOldestUnidentified(const char* reason);
    // Closes the connections that did not identify themselves in time.
    void DropLate();
    // Whether the connection's half-read bytes stay within its share of the bound.
    bool WithinShare(const Connection& c);
    void Wake();

    uint16_t m_port;
    std::string m_poolName;
    std::string m_configString;
    Events* m_events;
    Limits m_limits;
    size_t m_buffered = 0;    // bytes held by the readers of every connection
    size_t m_unidentified = 0;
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
