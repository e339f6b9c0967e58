#pragma once
#include <cstdint>

namespace qz_platform {

// Console control events, as a console program receives them: SIGINT is Ctrl+C, SIGHUP the
// closing of the console. SIGTERM, how a service manager (systemd) stops a program, is
// delivered as Ctrl+C too, so that it runs the same orderly stop; a second SIGTERM ends the
// process at once, as the signal's own action. Each event is delivered on the console-event
// thread (started with the first handler) to the handlers, the one added last first, until one
// returns true. An event no handler takes ends the process as the signal itself would. A
// handled event leaves the process running: ending it is the handler's work.
enum : uint32_t {
    kCtrlCEvent = 0,
    kCtrlBreakEvent = 1,
    kCtrlCloseEvent = 2,
    kCtrlLogoffEvent = 5,
    kCtrlShutdownEvent = 6,
};

using ConsoleCtrlHandler = bool (*)(uint32_t ctrlType);

// Adds (add true) or removes a handler; false when removing one that was not added or when
// the console-event thread cannot be started.
bool SetConsoleCtrlHandler(ConsoleCtrlHandler handler, bool add);

}  // namespace qz_platform
