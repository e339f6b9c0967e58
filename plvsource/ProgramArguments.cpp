#include "plvsource/ProgramArguments.h"

#include <strings.h>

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
           "standard error and logged (10136400); with one, the server does not fall back to the built-in\n"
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

std::vector<std::string> UnreadArguments(const std::vector<std::string>& arguments) {
    bool console = false;
    for (const std::string& a : arguments) console = console || Is(a, "NOSVC");
    std::vector<bool> read(arguments.size(), false);
    bool configPathSeen = false;
    for (size_t i = 0; i < arguments.size(); ++i) {
        const std::string& a = arguments[i];
        const bool hasNext = i + 1 < arguments.size();
        const std::string withNext = hasNext ? a + " " + arguments[i + 1] : a;
        if (Is(a, "NOSVC") || Is(a, "L2C")) read[i] = true;
        // The run routine gets the arguments from the second one on in console mode.
        if (console && IsSleepOption(a) && i >= 1 && hasNext) read[i] = read[i + 1] = true;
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
    }
    std::vector<std::string> unread;
    for (size_t i = 0; i < arguments.size(); ++i)
        if (!read[i]) unread.push_back(arguments[i]);
    return unread;
}

void LogUnreadArguments(int argc, const char* const* argv) {
    for (const std::string& a : UnreadArguments(ProgramArguments()))
        qz_log::QZLogger::Log(GetAppLogger(), qz_log::kSeverityWarning, kMsgUnreadArgument,
                              "The argument \"%s\" is not used (palvoren --help lists the arguments)", a.c_str());
    for (int i = 1; i + 1 < argc; ++i)
        if (argv[i] != nullptr && IsSleepOption(argv[i]) && argv[i + 1] != nullptr && !IsNumber(argv[i + 1]))
            qz_log::QZLogger::Log(GetAppLogger(), qz_log::kSeverityWarning, kMsgSleepNoNumber,
                                  "%s \"%s\" is no number: read as %d", argv[i], argv[i + 1], std::atoi(argv[i + 1]));
}
