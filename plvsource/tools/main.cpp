// The program's entry: the answers to --help and --version, GUI events, the single-instance
// mutex, console control handling in console mode, the service marker's repair, then the
// service host.
#include <strings.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "core/CoreRegistration.h"
#include "coreutils/log/QZLogger.h"
#include "coreutils/osabstraction/ProcessIdentity.h"
#include "coreutils/service/ServiceHost.h"
#include "limits/TrdLimitDbClient.h"
#include "messaging/client/QZMInit.h"
#include "platform/ConsoleControl.h"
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
        if (!qzm::client::IsLinkedToDaemon())
            reason += ": no messaging daemon answers on 127.0.0.1:" +
                      std::to_string(qzm::client::RequestPort(QZMInitSettings())) + " (QZM_SMQ_REQUEST_PORT)";
        std::fprintf(stderr, "palvoren: %s\n", reason.c_str());
        return 1;
    }
}

// --help and --version are answered before anything starts: 0 then, else -1.
int AnswerQuestions(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0) {
            std::fputs(PalvorenUsage(), stdout);
            return 0;
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("%s\n", ProgramVersionLine().c_str());
            return 0;
        }
    }
    return -1;
}

}  // namespace

int main(int argc, char** argv) {
    if (const int answered = AnswerQuestions(argc, argv); answered >= 0) return answered;
    for (const std::string& a : UnreadArguments(std::vector<std::string>(argv + 1, argv + argc)))
        std::fprintf(stderr, "palvoren: the argument \"%s\" is not used (palvoren --help lists the arguments)\n",
                     a.c_str());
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
