#pragma once
// What the daemon is run with: its request port, the pool it creates and the client
// configuration it sends to every client.
#include <cstdint>
#include <string>

namespace qzmd {

constexpr uint16_t kDefaultRequestPort = 10400;

struct DaemonSettings {
    uint16_t port = kDefaultRequestPort;
    std::string logFile;  // empty: the console

    // The IPC pool.
    uint32_t queuesPerBank = 255;
    uint32_t extraEntries = 60000;
    uint32_t buffers = 1024;
    uint32_t bufferSize = 32768;
    uint16_t maxBanks = 4;

    // The client configuration.
    bool local = true;
    int32_t mtu = 1460;
    bool disableDirectSendApi = true;
    int32_t publisherCleanupTimerMs = 60000;
    int32_t publisherTimeoutIntvl = 20;
    int32_t clientReceiverQueueLimit = 10000;
    int32_t pgmPublisherQueueLimit = 10000;
    int32_t receiverTimeoutMs = 5000;
    int32_t receiverCacheSwitch = 750;
    int32_t receiverSlowConsumerCutoff = 5242880;
    int32_t maxAdditionalTimestamps = 5;
    int32_t minidumpInterval = 40;
    int32_t minidumpsPerCycle = 3;
    int32_t minidumpCycles = 3;
    int32_t smoothIntvl = 1;
    int32_t smoothSize = 0;
    int32_t tsRate = 300;
    int32_t tsScale = 1;
    bool tsEnable = false;

    // Clean-up of a client whose link closed while its process lives on.
    uint32_t disconnectGraceMs = 5000;

    // The port from "QZM_SMQ_REQUEST_PORT" when it holds one (1..65535), else the default.
    static uint16_t PortFromEnvironment();
    // Reads "--name=value" options over the defaults; false with a message for a bad one.
    bool ParseArguments(int argc, char** argv, std::string* error);
};

// The configuration string: "config", a space, then every token the client reads.
std::string BuildConfigString(const DaemonSettings& settings, bool canExpandPool);

}  // namespace qzmd
