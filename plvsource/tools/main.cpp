// The program's entry: GUI events, the single-instance mutex, console control handling in
// console mode, the service marker's repair, then the service host.
#include <strings.h>

#include <exception>

#include "core/CoreRegistration.h"
#include "coreutils/log/QZLogger.h"
#include "coreutils/osabstraction/ProcessIdentity.h"
#include "coreutils/service/ServiceHost.h"
#include "platform/ConsoleControl.h"
#include "plvsource/MFCEvents.h"
#include "plvsource/PalvorenRun.h"
#include "plvsource/RegistryRepair.h"
#include "plvsource/SingleInstanceMutex.h"

namespace {

// The run routine as the service host calls it: a failed start ends the server with exit code 1.
int RunPalvoren(int argc, char** argv) {
    try {
        return PalvorenStart(argc, argv);
    } catch (const std::exception& e) {
        qz_log::QZLogger::Log(GetAppLogger(), qz_log::kSeverityError, 0, "%s", e.what());
        qz_log::StopLoggers();
        return 1;
    }
}

}  // namespace

int main(int argc, char** argv) {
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
