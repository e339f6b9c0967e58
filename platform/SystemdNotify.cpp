#include "platform/SystemdNotify.h"

#include <systemd/sd-daemon.h>

#include <cstdlib>

namespace qz_platform {

namespace {

bool Set(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0';
}

// sd_notify answers 0 without a socket, > 0 when sent, < 0 on failure.
bool Notify(const std::string& message) { return sd_notify(0, message.c_str()) >= 0; }

}  // namespace

bool RunBySystemd() { return Set("NOTIFY_SOCKET"); }

bool NotifyReady(const std::string& status) {
    // A status line is one line.
    std::string line = status;
    for (char& c : line)
        if (c == '\n') c = ' ';
    return Notify("READY=1\nSTATUS=" + line);
}

bool NotifyStopping() { return Notify("STOPPING=1"); }

}  // namespace qz_platform
