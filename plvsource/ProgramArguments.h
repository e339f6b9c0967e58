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

// An argument of the command line that no reader takes, and what is wrong with it.
struct UnreadArgument {
    // The argument, with the number that goes with a "-SLEEP".
    std::vector<std::string> words;
    // What the operator is told, beginning with the argument: "the argument \"-aconfigpth\" is
    // not used: did you mean \"-aconfigpath\"?", "the arguments \"-SLEEP\" \"0\" are read only in
    // console mode ...".
    std::string text;
    // A switch of the server out of its place (console mode's "-SLEEP n" or "L2C" in service
    // mode, "-SLEEP n" first), not a word the server does not know.
    bool misplaced = false;
    bool operator==(const UnreadArgument&) const = default;
};

// The arguments of the list (the program's, without its name) that no reader takes: the
// service host's words, "-SLEEP n" where the run routine looks for it (console mode, not as
// the first argument), the configuration folder's option and the switches, each as loosely as
// its reader matches it.
std::vector<UnreadArgument> UnreadArguments(const std::vector<std::string>& arguments);

// The switch an argument nothing reads was probably meant as ("-aconfigpath" for "-aconfigpth"
// or "-aconfig"), empty when no switch is near it.
std::string LikelySwitch(const std::string& argument);

// Logs each unread argument of the program once, as a WARNING of the application log (the text
// of UnreadArgument), and a "-SLEEP" value of the run routine's arguments that is no number.
void LogUnreadArguments(int argc, const char* const* argv);
