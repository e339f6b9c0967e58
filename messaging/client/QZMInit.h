#pragma once
#include <cstdint>
#include <string>

// The settings the caller passes to InitializeQZM.
struct QZMInitSettings {
    uint8_t bOwnLogStreams = 0;
    uint16_t usRequestPort = 10400;
    uint16_t usReserved = 2;  // set by the core start-up, not read by the library
};

// Brings the messaging client up in its fixed order: true when every step succeeded.
bool InitializeQZM(const QZMInitSettings& settings);
// Takes the messaging client down; after it the client cannot be started again in this process.
bool ShutdownQZM();

namespace qzm::client {
bool IsQZMInitialized();
// The request port on 127.0.0.1 that InitializeQZM links to with the settings:
// QZM_SMQ_REQUEST_PORT when it is set and not empty, else the settings' port.
uint16_t RequestPort(const QZMInitSettings& settings);
// Whether the client is linked to the daemon now.
bool IsLinkedToDaemon();
// Why the last InitializeQZM could not link to the daemon, for the operator (empty when it
// linked or failed at a later step): no daemon on the port, a program on it that accepted the
// link and did not answer, a daemon whose pool this process cannot open (another object
// namespace), or a start that was interrupted.
std::string DaemonLinkFailure();
// Makes an InitializeQZM under way on another thread, or a later one, give up its link to the
// daemon at once (a program stopped during its start); DaemonLinkFailure then says so.
void InterruptInitialize();
}
