#pragma once
// The server's command line as its operator sees it: the usage text, the answers to --help and
// --version, and the arguments that nothing of the server reads.
#include <string>
#include <vector>

// The text of "palvoren --help": every argument the server reads, one line each, then the
// exit codes.
const char* PalvorenUsage();

// The arguments after the program name as the process was started (/proc/self/cmdline).
std::vector<std::string> ProgramArguments();

// The arguments of the list (the program's, without its name) that no reader takes: the
// service host's words, "-SLEEP n" where the run routine looks for it (console mode, not as
// the first argument), the configuration folder's option and the switches, each as loosely as
// its reader matches it.
std::vector<std::string> UnreadArguments(const std::vector<std::string>& arguments);

// Logs each unread argument of the program once, as a WARNING of the application log, and a
// "-SLEEP" value of the run routine's arguments that is no number.
void LogUnreadArguments(int argc, const char* const* argv);
