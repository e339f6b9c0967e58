// The program's entry: console control handling in console mode, then the service host.
#include <strings.h>

#include "coreutils/service/ServiceHost.h"
#include "platform/ConsoleControl.h"
#include "plvsource/PalvorenRun.h"

namespace {

// Ctrl+C and the closing of the console stop the server; the system's shutdown shuts it down.
bool PalvorenConsoleHandler(uint32_t event) {
    PalvorenStop(event == qz_platform::kCtrlShutdownEvent ? 5 : 1);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && ::strcasecmp(argv[1], "NOSVC") == 0) qz_platform::SetConsoleCtrlHandler(PalvorenConsoleHandler, true);
    bool isService = true;
    return qz_coreutils_ns::RunService("palvoren", PalvorenStart, &isService, PalvorenStop,
                                       qz_coreutils_ns::kServiceFlagNoStopWatchdog, argc, argv, 180000);
}
