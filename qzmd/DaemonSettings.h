#pragma once
// What the daemon is run with: its request port, the pool it creates and the client
// configuration it sends to every client.
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "messaging/ipc/ConfigSettings.h"
#include "messaging/smq/MMSharedPool.h"
#include "qzmd/MulticastKey.h"
#include "qzmd/ProxyLinks.h"

namespace qzmd {

constexpr uint16_t kDefaultRequestPort = 10400;

struct DaemonSettings {
    uint16_t port = kDefaultRequestPort;
    std::string logFile;  // empty: the console
    bool service = false;  // run as the service "qzmd" of the service manager

    // The IPC pool.
    uint32_t queuesPerBank = 255;
    // Stack entries without a buffer ("--entries"); when not given, what the clients need
    // (StackEntries).
    std::optional<uint32_t> extraEntries;
    // Enough buffers for one receiver's full queue (the client configuration's default
    // ClientReceiverQueueLimit of 10000) of one-buffer messages, so that a slow consumer meets
    // its queue limit, not a dry pool. Only the pages in use take memory.
    uint32_t buffers = 10240;
    uint32_t bufferSize = 32768;
    uint16_t maxBanks = 4;

    // The stack entries without a buffer the pool is made with: those given, else what the
    // host's clients need of them. A client process registers at least three queues (its
    // receive queue and the queues of its own execution requests and callables) and cuts one
    // buffer of each of those two records into records, every record but the first taking an
    // entry of its own; every shared record kind (the pool's global allocators, the statistics
    // records, the daemon's own) keeps up to two buffers cut; and every buffer of the first
    // bank may be queued for a second local destination, as a duplicate of its message. The
    // need is that of as many clients as the first bank's queues register, within what a list
    // counts beside the buffers of every bank the pool may grow to.
    uint32_t StackEntries() const;
    // The parameters of the pool the daemon makes.
    qz_smq_ns::PoolParameters Pool() const;

    // The client configuration (the daemon's defaults of the settings table).
    qzm::daemon::ConfigValues client;

    // Multicast: the interface (dotted address; empty: every subject stays on this host), the
    // group of every service without a group of its own (its streams' destination port is the
    // service number), and services with a group and port of their own.
    struct MulticastGroup {
        uint32_t group = 0;  // network byte order
        uint16_t port = 0;
    };
    std::string multicastInterface;
    MulticastGroup defaultGroup;
    std::map<uint16_t, MulticastGroup> serviceGroups;
    uint32_t repairStorePackets = 8192;  // per stream
    // The site's key ("--multicast-key-file", once or twice): empty, the packets carry no tag.
    MulticastKey multicastKey;
    // Tests: ODATA sequence numbers the receive side drops once, as if lost on the wire.
    std::set<uint32_t> dropSequences;
    // Tests: how long the PGM manager holds every request before it handles it.
    uint32_t resolveDelayMs = 0;
    bool MulticastOn() const { return !multicastInterface.empty() && defaultGroup.group != 0; }
    MulticastGroup GroupOf(uint16_t service) const;
    // The service whose streams go to the group and port; false when none does.
    bool ServiceOf(uint32_t group, uint16_t port, uint16_t* service) const;
    // What one local process may take of the request port.
    uint32_t identifyTimeoutMs = 5000;
    uint64_t portBufferBytes = 64u << 20;
    uint32_t portUnidentified = 256;
    uint32_t portConnectionsPerPid = 16;
    // The proxy links and the depth of "ProxyQueue".
    ProxySettings proxy;
    uint32_t proxyQueueLimit = 256;  // well below the pool's buffers: each message holds one

    // Clean-up of a client whose link closed while its process lives on.
    uint32_t disconnectGraceMs = 5000;

    // The port from "QZM_SMQ_REQUEST_PORT" when it holds one (1..65535), else the default.
    static uint16_t PortFromEnvironment();
    // Reads "--name=value" options and "--service" over the defaults; false with a message
    // naming a bad one.
    bool ParseArguments(int argc, char** argv, std::string* error);
};

// The configuration string of the settings, with whether the pool may grow.
std::string BuildConfigString(const DaemonSettings& settings, bool canExpandPool);

}  // namespace qzmd
