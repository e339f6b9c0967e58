#include "plvsource/ListenThread.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <exception>
#include <string>

#include "config/CoreConfig.h"
#include "coreutils/Directories.h"
#include "coreutils/log/QZLogger.h"
#include "coreutils/osabstraction/ProcessIdentity.h"
#include "coreutils/osabstraction/SysThreadCondition.h"
#include "plvsource/ControlState.h"
#include "plvsource/StartupLogs.h"
#include "plvsource/WanRouting.h"
#include "users/UserManager.h"

std::atomic<uint16_t> DefaultService{0};
std::atomic<uint16_t> PriceService{0};
std::atomic<uint16_t> StatusService{0};

namespace {

// The end of the event loop: set by the session's stop, waited for by the loop.
qz_coreutils_ns::SYSThreadCondition& SessionStopped() {
    static qz_coreutils_ns::SYSThreadCondition* event = [] {
        auto* e = new qz_coreutils_ns::SYSThreadCondition();
        qz_coreutils_ns::SysConditionInit(*e, true);
        return e;
    }();
    return *event;
}

uint16_t ReadServiceNumber(int kind) {
    return static_cast<uint16_t>(qz_coreutils_ns::ParseInt64(CoreConfig::GetMessagingService(kind).c_str(), 10));
}

// The Windows levels 0 (normal), 1 (above normal) and 2 (highest) as nice steps of this thread;
// a system that refuses the raise leaves the thread as it is.
void SetListenThreadPriority(int level) {
    ::setpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)), -level);
}

void StopSession() { qz_coreutils_ns::SysConditionSignal(SessionStopped()); }

void ProcessEvents() { qz_coreutils_ns::SysConditionWait(SessionStopped(), qz_coreutils_ns::kSysInfinite); }

}  // namespace

int ListenThread(void*) {
    qz_coreutils_ns::SysConditionReset(SessionStopped());
    SetListenThreadState(kListenThreadStarting);
    DefaultService.store(ReadServiceNumber(0));
    PriceService.store(ReadServiceNumber(1));
    StatusService.store(ReadServiceNumber(2));
    try {
        qz_core_ns::CUserManager* created = qz_core_ns::CreateUserManager(1);
        if (qz_core_ns::GetUserManager(created) != created) delete created;
        qz_core_ns::GetUserManager()->Start(nullptr, 0, 0, nullptr);
        StartWanStatus();
        LogDaemonConfiguration();
        SetListenThreadPriority(qz_coreutils_ns::GetServerThreadPriority());
        SetListenThreadState(kListenThreadRunning);
        ProcessEvents();
    } catch (const std::exception& e) {
        qz_log::QZLogger::Log(qz_log::GetCoreLogger(), qz_log::kSeverityError, 10136021,
                              "Exception thrown from ProcessEvents, palvoren will now exit: %s", e.what());
        StopRequested.store(1);
    }
    DeleteListeners();
    qz_log::QZLogger::Log(GetAppLogger(), qz_log::kSeverityInfo, 10136022, "ListenThread terminated");
    SetListenThreadState(kListenThreadTerminated);
    return 0;
}

void ShutdownComponents() {
    qz_coreutils_ns::QZCriticalSectionLock guard(GetProcessLock());
    DeleteWanStatusLoop();
    qz_core_ns::GetUserManager()->Stop();
    StopSession();
}

void DeleteListeners() { StopSession(); }
