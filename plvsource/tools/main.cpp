// The program's entry: the answers to --help and --version, GUI events, the single-instance
// mutex, console control handling in console mode, the service marker's repair, then the
// service host.
#include <signal.h>
#include <strings.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "config/agile/ConfigLoader.h"
#include "core/CoreRegistration.h"
#include "coreutils/log/LogStream.h"
#include "coreutils/log/QZLogger.h"
#include "coreutils/osabstraction/ProcessIdentity.h"
#include "coreutils/service/ServiceHost.h"
#include "limits/TrdLimitDbClient.h"
#include "messaging/client/QZMInit.h"
#include "platform/ConsoleControl.h"
#include "platform/ServiceControl.h"
#include "plvsource/MFCEvents.h"
#include "plvsource/PalvorenRun.h"
#include "plvsource/ProgramArguments.h"
#include "plvsource/RegistryRepair.h"
#include "plvsource/SingleInstanceMutex.h"
#include "plvsource/StartupLogs.h"

namespace {

// The listener of the trader-limit database client, with the process from start to exit. The
// server itself never subscribes it nor gives the client its settings: a host application of
// the client does.
qz_deprecated_core_ns::LSTrdLimitDBCallback TrdLimitDbListener;

// The run routine as the service host calls it: a failed start ends the server with exit code 1,
// said on standard error too, since the log may not be where the operator looks.
int RunPalvoren(int argc, char** argv) {
    try {
        return PalvorenStart(argc, argv);
    } catch (const std::exception& e) {
        qz_log::QZLogger::Log(GetAppLogger(), qz_log::kSeverityError, 0, "%s", e.what());
        qz_log::StopLoggers();
        std::string reason = e.what();
        if (const std::string link = qzm::client::DaemonLinkFailure(); !link.empty()) reason += ": " + link;
        std::fprintf(stderr, "palvoren: %s\n", reason.c_str());
        return 1;
    }
}

// --help (-h) and --version (-v) are answered before anything starts: 0 then, else -1.
int AnswerQuestions(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(PalvorenUsage(), stdout);
            return 0;
        }
        if (std::strcmp(argv[i], "--version") == 0 || std::strcmp(argv[i], "-v") == 0) {
            std::printf("%s\n", ProgramVersionLine().c_str());
            return 0;
        }
    }
    return -1;
}

// Signals that mean nothing to the server neither end it nor leave its objects behind; SIGUSR2
// has the log files opened anew before their next lines (log rotation). Handlers rather than
// SIG_IGN: the programs the server starts get the defaults back.
void HandleSignalsThatDoNotEndTheServer() {
    struct sigaction action {};
    action.sa_handler = [](int) {};
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    for (int s : {SIGUSR1, SIGPIPE}) ::sigaction(s, &action, nullptr);
    action.sa_handler = [](int) { qz_log::RequestLogFileReopen(); };
    ::sigaction(SIGUSR2, &action, nullptr);
}

bool HasNosvc(int argc, char** argv) {
    for (int i = 0; i < argc; ++i)
        if (::strcasecmp(argv[i], "NOSVC") == 0) return true;
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    if (const int answered = AnswerQuestions(argc, argv); answered >= 0) return answered;
    // What ends the start is said first on standard error, before the lines about arguments and
    // before anything is logged.
    bool unknown = false;
    std::string argumentLines;
    for (const UnreadArgument& u : UnreadArguments(std::vector<std::string>(argv + 1, argv + argc))) {
        argumentLines += "palvoren: " + u.text + " (palvoren --help lists the arguments)\n";
        unknown = unknown || !u.misplaced;
    }
    // Without NOSVC the program is a service, and only the service manager can start one: from a
    // console the service start fails (-1). With an argument it does not know, it ends at once.
    if (!HasNosvc(argc, argv)) {
        if (const std::string whyNot = qz_platform::WhyNotAServiceProcess(); !whyNot.empty()) {
            std::fprintf(stderr,
                         "palvoren: not started by a service manager (%s): console mode needs NOSVC as the first "
                         "argument\n",
                         whyNot.c_str());
            std::fputs(argumentLines.c_str(), stderr);
            if (unknown) return -1;
            argumentLines.clear();
        }
    } else if (!unknown) {
        // A configuration that cannot load ends the start once the configuration is read.
        if (const std::string problem = AgileNS::GetConfigLoader().ProblemWithNamedFiles(); !problem.empty())
            std::fprintf(stderr, "palvoren: %s: the server cannot start without its configuration\n", problem.c_str());
    }
    std::fputs(argumentLines.c_str(), stderr);
    // A mistyped "-aconfigpath" must not start the server on another configuration.
    if (unknown) AgileNS::GetConfigLoader().SetFallbackRefused(true);
    HandleSignalsThatDoNotEndTheServer();
    qz_core_ns::RegisterCoreRecordClasses();
    BindMFCEvents(&GetMFCEvents());
    // Held until the process ends; a failure is logged and start-up goes on.
    static SingleInstanceMutex instanceMutex;
    if (instanceMutex.Create("Global\\Mutex_Palvoren_Is_Running")) instanceMutex.Lock(10000);
    if (argc > 1 && ::strcasecmp(argv[1], "NOSVC") == 0) qz_platform::SetConsoleCtrlHandler(ConsoleCtrlHandler, true);
    RepairServiceRegistryValue();
    static const int kApplicationKindServer = 4;
    qz_coreutils_ns::SetApplicationKind(&kApplicationKindServer);
    bool isService = true;
    return qz_coreutils_ns::RunService("palvoren", RunPalvoren, &isService, PalvorenStop,
                                       qz_coreutils_ns::kServiceFlagNoStopWatchdog, argc, argv, 180000);
}
