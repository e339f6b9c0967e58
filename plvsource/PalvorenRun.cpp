#include "plvsource/PalvorenRun.h"

#include <arpa/inet.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>

#include "config/AConfig.h"
#include "config/CoreConfig.h"
#include "config/QZInit.h"
#include "core/Header.h"
#include "core/TransactionCodes.h"
#include "coreutils/log/LogFileSetup.h"
#include "coreutils/log/QZLogger.h"
#include "coreutils/osabstraction/ProcessIdentity.h"
#include "coreutils/osabstraction/SysPaths.h"
#include "coreutils/osabstraction/SysThread.h"
#include "messaging/QZMException.h"
#include "messaging/client/QZMInit.h"
#include "platform/KernelObjects.h"
#include "plvsource/ControlState.h"
#include "plvsource/ListenThread.h"
#include "plvsource/LogfileCollection.h"
#include "plvsource/MFCEvents.h"
#include "plvsource/ProgramArguments.h"
#include "plvsource/SingleInstanceMutex.h"
#include "plvsource/StartupLogs.h"
#include "plvsource/TimeWatch.h"
#include "plvsource/WanRouting.h"

namespace {

constexpr int kDefaultStartupWait = 5;
constexpr int kMaximumStartupWait = 120;
constexpr uint32_t kActivityWindowSeconds = 10;
constexpr uint32_t kGuiMutexWaitMs = 999999999;

// Counts the stop routines under way, so that the run routine releases the core library only
// after the last of them has written its final line.
class StopRoutinesUnderWay {
public:
    void Enter() {
        std::lock_guard<std::mutex> guard(m_lock);
        ++m_count;
    }
    void Leave() {
        std::lock_guard<std::mutex> guard(m_lock);
        if (--m_count == 0) m_done.notify_all();
    }
    void WaitUntilNone() {
        std::unique_lock<std::mutex> guard(m_lock);
        m_done.wait(guard, [this] { return m_count == 0; });
    }

private:
    std::mutex m_lock;
    std::condition_variable m_done;
    int m_count = 0;
};

StopRoutinesUnderWay& StopRoutines() {
    static StopRoutinesUnderWay* routines = new StopRoutinesUnderWay();
    return *routines;
}

// The waits of the start-up, which a stop cuts short.
class StartupWaits {
public:
    // Waits the milliseconds; false, sooner, once a stop was asked for.
    bool Wait(uint32_t ms) {
        std::unique_lock<std::mutex> guard(m_lock);
        return !m_stopped.wait_for(guard, std::chrono::milliseconds(ms), [] { return StopRequested.load() != 0; });
    }
    void Wake() {
        std::lock_guard<std::mutex> guard(m_lock);
        m_stopped.notify_all();
    }

private:
    std::mutex m_lock;
    std::condition_variable m_stopped;
};

StartupWaits& StartupWait() {
    static StartupWaits* waits = new StartupWaits();
    return *waits;
}

class StopRoutineMark {
public:
    StopRoutineMark() { StopRoutines().Enter(); }
    ~StopRoutineMark() { StopRoutines().Leave(); }
    StopRoutineMark(const StopRoutineMark&) = delete;
    StopRoutineMark& operator=(const StopRoutineMark&) = delete;
};

void ReadRemoteSessionAddress() {
    std::string text;
    AConfig().GetString("AConfig.Core.Palv.Palvoren.RemoteSessionIP", &text);
    if (text.empty()) {
        RemoteSessionAddress.store(0);
        return;
    }
    RemoteSessionAddress.store(::inet_addr(text.c_str()));
    qz_log::QZLogger::Log(GetAppLogger(), qz_log::kSeverityInfo, 10136203, "Will now respond to pings to IP %s",
                          text.c_str());
}

void SetUpApplicationLog() {
    qz_coreutils_ns::SysInitAppName("QZ", "PALVOREN");
    qz_log::SetUpLogFile(GetAppLogger(), "PALVOREN", true, qz_log::GetAppLogSeverityLevel(), std::string());
}

const char* ConsoleEventName(uint32_t event) {
    switch (event) {
        case 0: return "CTRL_C_EVENT";
        case 1: return "CTRL_BREAK_EVENT";
        case 2: return "CTRL_CLOSE_EVENT";
        case 5: return "CTRL_LOGOFF_EVENT";
        case 6: return "CTRL_SHUTDOWN_EVENT";
        default: return "unknown event";
    }
}

}  // namespace

int StartupWaitSeconds(int argc, const char* const* argv) {
    int seconds = kDefaultStartupWait;
    for (int i = 1; i + 1 < argc; ++i) {
        if (argv[i] == nullptr || std::strncmp(argv[i], "-SLEEP", 6) != 0 || argv[i + 1] == nullptr) continue;
        seconds = std::atoi(argv[i + 1]);
        if (seconds > kMaximumStartupWait) seconds = kMaximumStartupWait;
        if (seconds < 0) seconds = 0;
    }
    return seconds;
}

namespace {

// The end of a run stopped before its listener thread started.
int StoppedDuringStartup() {
    StopRoutines().WaitUntilNone();
    qz_log::QZLogger::Log(GetAppLogger(), qz_log::kSeverityInfo, 10136015, "PalvorenStart() restart");
    return 0;
}

}  // namespace

int PalvorenStart(int argc, char** argv) {
    const int wait = StartupWaitSeconds(argc, argv);
    if (!StartupWait().Wait(static_cast<uint32_t>(wait) * 1000u)) return StoppedDuringStartup();
    qz_log::QZLogger::Log(GetAppLogger(), qz_log::kSeverityInfo, 10136201,
                          "Waiting %d seconds for networking to initialize", wait);
    // Released when the run routine leaves, also on exception. A stop while it links to the
    // messaging daemon makes it give up.
    std::optional<QZ::Context> core;
    try {
        core.emplace("PALVOREN");
    } catch (const std::runtime_error&) {
        if (StopRequested.load() != 0) return StoppedDuringStartup();
        throw;
    }
    StartTimeWatch();

    qz_coreutils_ns::InitWinsock();
    uint32_t address = 0;
    if (qz_coreutils_ns::SysGetIPAddress(&address, std::string())) OwnAddress.store(address);
    ReadRemoteSessionAddress();
    SetUpApplicationLog();
    LogUnreadArguments(argc, argv);
    LogVersionBanner();
    bool disableReceive = false;
    AConfig().GetBool("AConfig.Core.Palvoren.DisableAConfigReceive", &disableReceive);
    DisableAConfigReceive.store(disableReceive);

    CheckDaemonServices();
    if (!StartupWait().Wait(2000)) return StoppedDuringStartup();
    if (IsRouterServiceEnabled() == 1 && !IsWanRouterRunning()) StartWanRouter();
    if (StopRequested.load() != 0) return StoppedDuringStartup();

    InstallVersionSnapshot();
    StartListenThread();
    WaitListenThreadEnd();
    while (StopRequested.load() == 0) {
        qz_log::QZLogger::Log(GetAppLogger(), qz_log::kSeverityInfo, 10136014, "PalvorenStart() restart");
        if (WanRouterRequest.load() == 1) {
            // Five steps of the switch: 5 s.
            qz_coreutils_ns::SysSleepMicroseconds(5u * WanSwitchStepMs() * 1000u);
            StartWanRouter();
            WanRouterRequest.store(0);
        }
        SendMessage2MFC(kMFCStartComm);
        qz_coreutils_ns::SysSleepMicroseconds(static_cast<uint32_t>(RestartDelay.load()));
        SendMessage2MFC(kMFCStartComm);
        CoreConfig::Reload();
        StartListenThread();
        WaitListenThreadEnd();
    }
    JoinListenThread();
    qz_log::QZLogger::Log(GetAppLogger(), qz_log::kSeverityInfo, 10136015, "PalvorenStart() restart");
    StopRoutines().WaitUntilNone();
    return 0;
}

bool PalvorenStop(int) {
    StopRoutineMark mark;
    SendMessage2MFC(kMFCPalvorenTerm);
    StopRequested.store(1);
    int32_t state = GetListenThreadState();
    if (state == kListenThreadCreated || state == kListenThreadTerminated) {
        // The run routine is in its start-up (or between two runs of the listener thread): its
        // waits and its link to the messaging daemon end now, and it sees the stop.
        StartupWait().Wake();
        qzm::client::InterruptInitialize();
        return true;
    }
    if (state == kListenThreadStarting) state = WaitListenThreadRunning();
    bool told = false;
    if (CurrentTime32() <= LastActivityTime.load() + kActivityWindowSeconds) {
        // The listener thread is at work: it runs the shutdown itself.
        try {
            qz_core_ns::Header exit;
            exit.trnCode() = qz_core_ns::QZ_GLOBAL_EXIT;
            GlobalSession().CreateSender("_LOCAL.DODOD.GUI2Palvoren", 0).Send(exit);
            told = true;
        } catch (const QZMException& e) {
            qz_log::QZLogger::Log(qz_log::GetCoreLogger(), qz_log::kSeverityError, 10136011, "QZMException: %s",
                                  e.what().c_str());
        } catch (const std::exception& e) {
            qz_log::QZLogger::Log(qz_log::GetCoreLogger(), qz_log::kSeverityError, 10136012, "Exception: %s", e.what());
        }
    }
    // Without the listener thread's own shutdown the server would never end: this thread does it.
    if (!told && state == kListenThreadRunning) ShutdownComponents();

    SingleInstanceMutex guiMutex;
    if (guiMutex.Create("Global\\Mutex_PalvorenMFC_Is_Running") && guiMutex.Lock(kGuiMutexWaitMs)) guiMutex.Close();
    qz_log::QZLogger::Log(GetAppLogger(), qz_log::kSeverityInfo, 10136013, "PalvorenStop() returning");
    return true;
}

bool ConsoleCtrlHandler(uint32_t event) {
    StopRoutineMark mark;
    if (event == 0) PalvorenStop(0);
    std::printf("%s detected\n", ConsoleEventName(event));
    std::fflush(stdout);
    // The system ends a console process once the handler of its closing, log-off or shutdown has
    // returned, and lets go of the objects the process held.
    if (event == 2 || event == 5 || event == 6) {
        qz_log::StopLoggers();
        qz_platform::ReleaseProcessObjects();
        std::_Exit(0);
    }
    return true;
}
