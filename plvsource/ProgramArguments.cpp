#include "plvsource/ProgramArguments.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

#include "config/QZInit.h"
#include "config/agile/ConfigLoader.h"
#include "coreutils/log/QZLogger.h"
#include "messaging/sys/CommandLine.h"

namespace {

constexpr uint32_t kMsgUnreadArgument = 10136400;
constexpr uint32_t kMsgSleepNoNumber = 10136401;

bool Is(const std::string& argument, const char* word) { return ::strcasecmp(argument.c_str(), word) == 0; }

bool IsSleepOption(const std::string& argument) { return argument.compare(0, 6, "-SLEEP") == 0; }

bool IsNumber(const std::string& text) {
    size_t start = text.size() > 1 && (text[0] == '-' || text[0] == '+') ? 1 : 0;
    return start < text.size() && text.find_first_not_of("0123456789", start) == std::string::npos;
}

// Whether the configuration folder's option is in the text (with its folder).
bool HasConfigPath(const std::string& text) {
    std::string folder;
    return AgileNS::FindConfigPathOption(text, folder);
}

}  // namespace

const char* PalvorenUsage() {
    return "usage: palvoren [NOSVC [L2C] [option...]]\n"
           "  NOSVC                       run in the console, not as a service (first: Ctrl+C and SIGTERM stop it)\n"
           "  L2C                         in console mode: the log lines also go to standard output\n"
           "  -SLEEP n                    wait n seconds before starting (default 5, at most 120; not first)\n"
           "  -aconfigpath <folder>       the folder of aconfig.xml and aconfig_local.xml (else the registry)\n"
           "  -diag[:ms]                  memory diagnostics every ms milliseconds (default 1000) in the log folder\n"
           "  -traceDovLeaks              trace the records that are never released\n"
           "  -traceIntrusivePtrLeaks     trace the messaging objects that are never released\n"
           "  -enableMessageTimestamping  time-stamp the messages on their road (this letter case only)\n"
           "  --help, -h                  this text\n"
           "  --version, -v               the version line\n"
           "The switches may begin with \"-\" or \"/\". An argument the server does not read is named on\n"
           "standard error (a mistyped switch with the switch it was probably meant as) and logged\n"
           "(10136400); with one it does not know, the server does not fall back to the built-in\n"
           "configuration when nothing names the folder (130), and without NOSVC outside the service\n"
           "manager it ends at once (255). Signals: SIGINT (Ctrl+C) and SIGTERM stop it in console mode (a\n"
           "second SIGTERM ends it at once), SIGHUP is the console's closing; SIGUSR1, SIGUSR2 and SIGPIPE\n"
           "are ignored.\n"
           "Exit codes: 0 stopped; 1 the core library could not start (standard error says why, e.g. no\n"
           "messaging daemon on its port); 130 no readable aconfig.xml in the configuration folder, or no\n"
           "folder named (10000002); 148 a configuration file does not parse (10000020); 182 a configured\n"
           "folder cannot be set up (10000310); 255 started without NOSVC outside the service manager;\n"
           "killed by SIGTERM (143) a second SIGTERM while it stops. The README lists the environment.\n";
}

std::vector<std::string> ProgramArguments() {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    const std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> arguments;
    for (size_t start = 0; start < raw.size();) {
        size_t end = raw.find('\0', start);
        if (end == std::string::npos) end = raw.size();
        arguments.push_back(raw.substr(start, end - start));
        start = end + 1;
    }
    if (!arguments.empty()) arguments.erase(arguments.begin());
    return arguments;
}

namespace {

// The switches as "palvoren --help" names them.
constexpr const char* kSwitches[] = {"NOSVC",          "L2C",
                                     "-SLEEP",         "-aconfigpath",
                                     "-diag",          "-traceDovLeaks",
                                     "-traceIntrusivePtrLeaks", "-enableMessageTimestamping",
                                     "--help",         "--version"};

// A switch's word: without the "-" and "/" it begins with, in lower case.
std::string Word(const std::string& text) {
    std::string word = text.substr(std::min(text.find_first_not_of("-/"), text.size()));
    for (char& c : word) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return word;
}

// The number of letters to insert, delete, change or swap with the next one to make one text
// the other.
size_t EditDistance(const std::string& a, const std::string& b) {
    std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
    for (size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
    for (size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        for (size_t j = 1; j <= b.size(); ++j) {
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    }
    return d[a.size()][b.size()];
}

std::string Quoted(const std::vector<std::string>& words) {
    std::string text;
    for (const std::string& w : words) text += (text.empty() ? "\"" : " \"") + w + "\"";
    return text;
}

UnreadArgument Unknown(const std::string& argument, const char* why = nullptr) {
    UnreadArgument u{{argument}, "the argument \"" + argument + "\" is not used", false};
    if (why != nullptr) {
        u.text += std::string(": ") + why;
    } else if (const std::string meant = LikelySwitch(argument); !meant.empty() && meant != argument) {
        u.text += ": did you mean \"" + meant + "\"?";
    }
    return u;
}

UnreadArgument Misplaced(std::vector<std::string> words, const std::string& why) {
    const char* verb = words.size() > 1 ? "the arguments " : "the argument ";
    const char* be = words.size() > 1 ? " are " : " is ";
    std::string text = verb + Quoted(words) + be + why;
    return UnreadArgument{std::move(words), std::move(text), true};
}

}  // namespace

std::string LikelySwitch(const std::string& argument) {
    const std::string word = Word(argument);
    if (word.size() < 3) return std::string();
    std::string best;
    size_t bestDistance = 0;
    for (const char* candidate : kSwitches) {
        const std::string name = Word(candidate);
        const size_t distance = EditDistance(word, name);
        // A slip of a letter or two, the switch cut short, or a good part of it.
        const bool near = distance <= std::max<size_t>(1, name.size() / 4) ||
                          (word.size() >= 4 && name.compare(0, word.size(), word) == 0) ||
                          (word.size() >= 5 && name.find(word) != std::string::npos);
        if (near && (best.empty() || distance < bestDistance)) {
            best = candidate;
            bestDistance = distance;
        }
    }
    return best;
}

std::vector<UnreadArgument> UnreadArguments(const std::vector<std::string>& arguments) {
    bool console = false;
    for (const std::string& a : arguments) console = console || Is(a, "NOSVC");
    std::vector<bool> read(arguments.size(), false);
    std::vector<UnreadArgument> unread;
    bool configPathSeen = false;
    for (size_t i = 0; i < arguments.size(); ++i) {
        const std::string& a = arguments[i];
        const bool hasNext = i + 1 < arguments.size();
        const std::string withNext = hasNext ? a + " " + arguments[i + 1] : a;
        if (Is(a, "NOSVC") || (console && Is(a, "L2C"))) read[i] = true;
        if (!console && Is(a, "L2C")) {
            read[i] = true;
            unread.push_back(Misplaced({a}, "read only in console mode (NOSVC first)"));
        }
        if (IsSleepOption(a) && !read[i]) {
            // The run routine gets the arguments from the second one on in console mode, a
            // service those of its start request.
            std::vector<std::string> words{a};
            if (hasNext) words.push_back(arguments[i + 1]);
            read[i] = true;
            if (hasNext) read[i + 1] = true;
            if (!console) {
                unread.push_back(Misplaced(words, "read only in console mode (NOSVC first): a service takes -SLEEP "
                                                  "from its start request"));
            } else if (i == 0) {
                unread.push_back(Misplaced(words, "not read as the first arguments: NOSVC goes first"));
            } else if (!hasNext) {
                unread.push_back(Unknown(a, "no number follows it"));
            }
        }
        if (!configPathSeen && a.find("-aconfigpath") != std::string::npos && HasConfigPath(withNext)) {
            // Only the first option counts; its folder may be the next argument.
            configPathSeen = true;
            read[i] = true;
            if (!HasConfigPath(a)) read[i + 1] = true;
        }
        if (const auto interval = QZ::DiagIntervalFromCommandLine(a)) {
            read[i] = true;
            if (hasNext && QZ::DiagIntervalFromCommandLine(withNext) != interval) read[i + 1] = true;
        }
        if (qzm::sys::HasSwitch(a, "traceDovLeaks", false) || qzm::sys::HasSwitch(a, "traceIntrusivePtrLeaks", false) ||
            qzm::sys::HasSwitch(a, "enableMessageTimestamping", true))
            read[i] = true;
        if (!read[i]) {
            read[i] = true;
            const bool lastConfigPath = a == "-aconfigpath" && !hasNext;
            unread.push_back(lastConfigPath ? Unknown(a, "no folder follows it") : Unknown(a));
        }
    }
    return unread;
}

void LogUnreadArguments(int argc, const char* const* argv) {
    for (UnreadArgument& u : UnreadArguments(ProgramArguments())) {
        u.text[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(u.text[0])));
        qz_log::QZLogger::Log(GetAppLogger(), qz_log::kSeverityWarning, kMsgUnreadArgument,
                              "%s (palvoren --help lists the arguments)", u.text.c_str());
    }
    for (int i = 1; i + 1 < argc; ++i)
        if (argv[i] != nullptr && IsSleepOption(argv[i]) && argv[i + 1] != nullptr && !IsNumber(argv[i + 1]))
            qz_log::QZLogger::Log(GetAppLogger(), qz_log::kSeverityWarning, kMsgSleepNoNumber,
                                  "%s \"%s\" is no number: read as %d", argv[i], argv[i + 1], std::atoi(argv[i + 1]));
}
