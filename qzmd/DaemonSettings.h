#pragma once
// What the daemon is run with: its request port, the pool it creates and the client
// configuration it sends to every client.
#include <cstdint>
#include <string>

#include "messaging/ipc/ConfigSettings.h"
#include "qzmd/ProxyLinks.h"

namespace qzmd {

constexpr uint16_t kDefaultRequestPort = 10400;

struct DaemonSettings {
    uint16_t port = kDefaultRequestPort;
    std::string logFile;  // empty: the console
    bool service = false;  // run as the service "qzmd" of the service manager

    // The IPC pool.
    uint32_t queuesPerBank = 255;
    uint32_t extraEntries = 60000;
    uint32_t buffers = 1024;
    uint32_t bufferSize = 32768;
    uint16_t maxBanks = 4;

    // The client configuration (the daemon's defaults of the settings table).
    qzm::daemon::ConfigValues client;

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
