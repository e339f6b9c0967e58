// The run and stop routines, for now only as far as the service host needs them: the run
// routine reports its arguments and waits for the stop routine.
#include "plvsource/PalvorenRun.h"

#include <unistd.h>

#include "coreutils/log/QZLogger.h"
#include "coreutils/osabstraction/SysThreadCondition.h"

namespace {

qz_coreutils_ns::SYSThreadCondition& StopRequested() {
    static qz_coreutils_ns::SYSThreadCondition* event = [] {
        auto* e = new qz_coreutils_ns::SYSThreadCondition();
        qz_coreutils_ns::SysConditionInit(*e, true);
        return e;
    }();
    return *event;
}

}  // namespace

int PalvorenStart(int argc, char** argv) {
    qz_coreutils_ns::SYSThreadCondition& stop = StopRequested();
    GetAppLogger()->Start();  // with the console stream of "L2C" when it was asked for
    qz_log::QZLogger::Log(GetAppLogger(), qz_log::kSeverityInfo, 10136116, "Process ID: %d", static_cast<int>(::getpid()));
    for (int i = 0; i < argc; ++i)
        qz_log::QZLogger::Log(GetAppLogger(), qz_log::kSeverityInfo, 0, "Argument %d: %s", i, argv[i]);
    qz_coreutils_ns::SysConditionWait(stop, qz_coreutils_ns::kSysInfinite);
    qz_log::StopLoggers();
    return 0;
}

bool PalvorenStop(int controlCode) {
    qz_log::QZLogger::Log(GetAppLogger(), qz_log::kSeverityInfo, 0, "Stop requested with control code %d", controlCode);
    return qz_coreutils_ns::SysConditionSignal(StopRequested());
}
