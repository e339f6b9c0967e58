#pragma once
// The server's run and stop routines and the console control handler.
#include <cstdint>

// The whole server life: start-up, the listener thread and its restarts until a stop is asked
// for. argv as the service host passes it (the mode word or service name first). Returns 0,
// also for a stop during the start-up (its waits and its link to the daemon end at once);
// throws std::runtime_error "QZ::Context failed in QZ::Init" when the core library cannot start.
int PalvorenStart(int argc, char** argv);
// Asks the listener thread to end and waits until the administration GUI has let go of its
// single-instance mutex. The control code is not used.
bool PalvorenStop(int controlCode);
// Ctrl+C (SIGINT, and SIGTERM, which the platform delivers as Ctrl+C) runs the stop routine;
// every event is then reported on standard output; the closing of the console, log-off and
// shutdown then end the process. Always true.
bool ConsoleCtrlHandler(uint32_t event);

// The start-up wait in seconds: 5, or the number after the last "-SLEEP" from the second
// argument on (at most 120, a negative one taken as 0).
int StartupWaitSeconds(int argc, const char* const* argv);
