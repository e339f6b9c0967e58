// qzmd: the host's messaging daemon. Runs in the foreground until SIGINT, SIGTERM or SIGHUP
// (a second one while it stops ends it at once), or with --service as the service "qzmd" of
// the stand-in service manager, which stops it with its stop or shutdown control. SIGUSR1 asks
// every linked client for a minidump; SIGUSR2 opens the log file anew (after it was moved away
// for rotation). Under systemd it reports itself ready once it serves its request port.
// "qzmd --help" lists the options.
// Built a second time as qzmrd, the stand-in of the WAN router: the same daemon under the
// router's name, which serves the host's clients in place of qzmd while WAN routing is on; its
// service is "qzmrd" and "-s" (the router service's command line) means --service.
// The messages of the proxy services (--proxy-services) travel over the proxy links to the
// daemons of other hosts (--proxy-peer, --proxy-listen).
#include <signal.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <memory>
#include <iostream>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "coreutils/Version.h"
#include "coreutils/log/LogStream.h"
#include "coreutils/log/QZLogger.h"
#include "coreutils/service/ServiceHost.h"
#include "platform/SystemdNotify.h"
#include "qzmd/QZMDLog.h"
#include "qzmd/QZMDaemon.h"

#ifndef QZMD_PROGRAM
#define QZMD_PROGRAM "qzmd"
#endif

namespace {

constexpr const char* kProgram = QZMD_PROGRAM;
constexpr bool kRouter = std::string_view(QZMD_PROGRAM) == "qzmrd";

constexpr const char* kUsage =
    "usage: " QZMD_PROGRAM " [option...]\n"
    "  --port=N            request port on 127.0.0.1 (default: QZM_SMQ_REQUEST_PORT, else 10400)\n"
    "  --log=FILE          log to FILE, appending; its folder must exist (default: standard output)\n"
    "  --service           run as the service \"" QZMD_PROGRAM "\" of the service manager at QZ_SCM_SOCKET\n"
    "  -s                  the same as --service (qzmrd only)\n"
    "  --buffers=N         buffers of the IPC pool's first bank (16..1048576, default 10240)\n"
    "  --buffer-size=N     bytes of each buffer (256..1048576, default 32768)\n"
    "  --entries=N         stack entries without a buffer (0..262144; default: what the clients of the\n"
    "                      first bank's queues need, 221180 with the other defaults)\n"
    "  --banks=N           data banks the pool may grow to (1..255, default 4)\n"
    "  --queue-limit=N     messages a client's receiver queue holds (1..16777216)\n"
    "  --grace-ms=N        how long the queues of a closed link wait for it (0..600000, default 5000)\n"
    "  --multicast-interface=IP  send and receive multicast on this interface (not 127.0.0.1); with\n"
    "                      --multicast-group subjects of other services reach the other hosts\n"
    "  --multicast-group=GROUP   the group of every service; a stream's PGM port is its service\n"
    "  --multicast-services=S:GROUP:PORT,...  services with a group and port of their own\n"
    "  --multicast-key-file=FILE  the site's key (32..4096 random bytes, mode 0600 or 0640, owned by\n"
    "                      the daemon's user): every PGM packet sent carries its tag and every\n"
    "                      packet taken must; given twice while keys change, packets are sent\n"
    "                      with the first and taken with either\n"
    "  --repair-store=N    packets kept per recoverable stream for repairs (16..1048576, default 8192)\n"
    "  --pgm-drop=SEQ,...  tests: data sequences the receive side drops once per stream\n"
    "  --pgm-resolve-delay-ms=N  tests: how long the PGM manager holds each request\n"
    "  --identify-ms=N     how long a new connection may take to identify itself (100..600000, default 5000)\n"
    "  --port-buffer-bytes=N  half-read bytes over all request-port connections (65536.., default 67108864)\n"
    "  --port-unidentified=N  connections waiting for identification (1..4096, default 256)\n"
    "  --port-per-pid=N    linked connections of one process id (1..4096, default 16)\n"
    "  --proxy-services=S,...  services whose messages go to the proxy links as well\n"
    "  --proxy-peer=ADDR:PORT  the daemon to link to as proxy peer (reconnected when lost)\n"
    "  --proxy-listen=[ADDR:]PORT  accept proxy peers there (default address 127.0.0.1)\n"
    "  --proxy-accept=ADDR,... addresses peers may connect from (default 127.0.0.1)\n"
    "  --proxy-retry-ms=N  between attempts to reach the proxy peer (10..600000, default 1000)\n"
    "  --proxy-queue-limit=N  messages \"ProxyQueue\" holds while the proxy links are busy\n"
    "                      (1..16777216, default 256); a full queue holds its publishers back\n"
    "  --proxy-hold-ms=N   how long queued messages wait while no proxy link is up (0..600000,\n"
    "                      default 2000); then they are dropped until one is up; without proxy\n"
    "                      links configured they are dropped at once\n"
    "  --help, -h          this text\n"
    "  --version, -v       the version line\n"
    "Named objects go to /dev/shm under the prefix QZ_OBJECT_NAMESPACE. Signals: SIGINT, SIGTERM\n"
    "and SIGHUP stop it (a second one at once), SIGUSR1 asks every client for a minidump, SIGUSR2\n"
    "opens the --log file anew (for log rotation). Exit codes: 0 stopped, 1 the pool or the request\n"
    "port could not be set up, 2 bad options or no log, 255 --service without a service manager.\n";

// What stops the run: a signal, or the service manager's stop or shutdown control.
class StopRequest {
public:
    void Request() {
        std::lock_guard<std::mutex> guard(m_lock);
        m_requested = true;
        m_signal.notify_all();
    }
    void Wait() {
        std::unique_lock<std::mutex> guard(m_lock);
        m_signal.wait(guard, [this] { return m_requested; });
    }

private:
    std::mutex m_lock;
    std::condition_variable m_signal;
    bool m_requested = false;
};

// The signal thread is never joined and may wake while the process exits: what it touches is
// never destroyed.
StopRequest& g_stop = *new StopRequest;
qzmd::DaemonSettings g_settings;
std::mutex& g_daemonLock = *new std::mutex;
qzmd::QZMDaemon* g_daemon = nullptr;  // while it runs, under the lock
// A SIGUSR1 that came while the daemon was starting: its clients may have linked already
// (the request port serves before the start ends), so the request waits for the running daemon.
bool g_minidumpsPending = false;  // under the lock

void SetRunningDaemon(qzmd::QZMDaemon* daemon) {
    std::lock_guard<std::mutex> guard(g_daemonLock);
    g_daemon = daemon;
    if (daemon != nullptr && g_minidumpsPending) daemon->RequestMinidumps();
    g_minidumpsPending = false;
}

void RequestMinidumps() {
    std::lock_guard<std::mutex> guard(g_daemonLock);
    if (g_daemon != nullptr)
        g_daemon->RequestMinidumps();
    else
        g_minidumpsPending = true;
}

// The file stream of --log (0 while the daemon logs to standard output), replaced by each
// SIGUSR2 on the signal thread.
int32_t g_logStream = 0;

// The log file's folder and the name its stream takes (the file's name without ".log").
void LogPlace(std::string* folder, std::string* name) {
    const std::filesystem::path path(g_settings.logFile);
    *folder = path.has_parent_path() ? path.parent_path().string() : std::string(".");
    *name = path.stem().string();
}

// Opens the log file anew: the one moved away keeps what was written to it, new lines go to a
// file of the same name. When the file cannot be opened, the old one stays in use.
void ReopenLog() {
    if (g_logStream == 0) return;
    std::string folder, name;
    LogPlace(&folder, &name);
    std::shared_ptr<qz_log::NotDatedFileLogStream<0>> stream;
    try {
        stream = std::make_shared<qz_log::NotDatedFileLogStream<0>>(folder.c_str(), name.c_str(),
                                                                   qz_log::kFormatFile);
    } catch (const std::exception& e) {
        qzmd::Log(qz_log::kSeverityError, qzmd::kMsgLogKept, "SIGUSR2: the log file stays as it is: %s", e.what());
        return;
    }
    GetAppLogger()->WriteOut(true);
    if (const int32_t id = GetAppLogger()->ReplaceStream(g_logStream, stream); id != 0) {
        g_logStream = id;
        qzmd::Log(qz_log::kSeverityInfo, qzmd::kMsgLogReopened, "SIGUSR2: log file %s opened anew",
                  stream->GetFileName().c_str());
        GetAppLogger()->WriteOut(false);  // the new file shows at once that it is in use
    }
}

sigset_t DaemonSignals() {
    sigset_t signals;
    sigemptyset(&signals);
    for (int s : {SIGINT, SIGTERM, SIGHUP, SIGUSR1, SIGUSR2}) sigaddset(&signals, s);
    return signals;
}

// The signals that keep their meaning after a stop signal.
bool HandledWhileRunning(int s) {
    if (s == SIGUSR1) {
        RequestMinidumps();
        return true;
    }
    if (s == SIGUSR2) {
        ReopenLog();
        return true;
    }
    return false;
}

// Reads the signals on a thread of its own. After the first stop signal the stop signals get
// their own action back, so a second one ends the process at once.
void SignalThread() {
    const sigset_t signals = DaemonSignals();
    for (;;) {
        int s = 0;
        if (sigwait(&signals, &s) != 0) continue;
        if (HandledWhileRunning(s)) continue;
        g_stop.Request();
        sigset_t stops;
        sigemptyset(&stops);
        for (int stop : {SIGINT, SIGTERM, SIGHUP}) {
            ::signal(stop, SIG_DFL);
            sigaddset(&stops, stop);
        }
        pthread_sigmask(SIG_UNBLOCK, &stops, nullptr);
        break;
    }
    sigset_t others;
    sigemptyset(&others);
    sigaddset(&others, SIGUSR1);
    sigaddset(&others, SIGUSR2);
    for (;;) {
        int s = 0;
        if (sigwait(&others, &s) == 0) HandledWhileRunning(s);
    }
}

int RunDaemon(int, char**) {
    qzmd::QZMDaemon daemon(g_settings);
    std::string error;
    if (!daemon.Start(&error)) {
        std::cerr << kProgram << ": " << error << "\n";
        return 1;
    }
    SetRunningDaemon(&daemon);
    qz_platform::NotifyReady("serving 127.0.0.1:" + std::to_string(g_settings.port));
    g_stop.Wait();
    qz_platform::NotifyStopping();
    SetRunningDaemon(nullptr);
    daemon.Stop();
    return 0;
}

bool StopDaemon(int) {
    g_stop.Request();
    return true;
}

// False with the name of the file it could not open.
bool OpenLog(std::string* failed) {
    if (g_settings.logFile.empty())
        return qz_log::AddStdLogStream(GetAppLogger(), std::cout, qz_log::kFormatConsole, nullptr);
    std::string folder, name;
    LogPlace(&folder, &name);
    *failed = folder + "/" + name + ".log";
    g_logStream = GetAppLogger()->AddFileLogStream<0>(folder.c_str(), name.c_str(), kProgram, kProgram, false,
                                                      qz_log::kFormatFile);
    return g_logStream != 0;
}

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::cout << kUsage;
            return 0;
        }
        if (std::strcmp(argv[i], "--version") == 0 || std::strcmp(argv[i], "-v") == 0) {
            std::cout << kProgram << " " << qz_coreutils_ns::Version(nullptr).GetVRMF() << " (compiled " << __DATE__
                      << " " << __TIME__ << ")\n";
            return 0;
        }
    }
    if (kRouter) {
        for (int i = 1; i < argc; ++i)
            if (std::strcmp(argv[i], "-s") == 0) argv[i] = const_cast<char*>("--service");
    }
    g_settings.port = qzmd::DaemonSettings::PortFromEnvironment();
    std::string error;
    if (!g_settings.ParseArguments(argc, argv, &error)) {
        std::cerr << kProgram << ": " << error << " (see " << kProgram << " --help)\n";
        return 2;
    }
    const sigset_t signals = DaemonSignals();
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    ::signal(SIGPIPE, SIG_IGN);
    std::string logName;
    if (!OpenLog(&logName)) {
        std::cerr << kProgram << ": cannot open the log file " << logName << ": " << std::strerror(errno) << "\n";
        return 2;
    }
    // Under systemd the lines also go to standard error, which is the journal.
    if (!g_settings.logFile.empty() && qz_platform::RunBySystemd())
        qz_log::AddStdLogStream(GetAppLogger(), std::cerr, qz_log::kFormatConsole, nullptr);
    GetAppLogger()->SetSeverityThresholdClamped(qz_log::kSeverityInfo);
    std::thread(SignalThread).detach();

    int rc = 0;
    if (!g_settings.service) {
        rc = RunDaemon(argc, argv);
    } else {
        bool isService = true;
        rc = qz_coreutils_ns::RunService(kProgram, RunDaemon, &isService, StopDaemon,
                                         qz_coreutils_ns::kServiceFlagNoRegistryMarkers |
                                             qz_coreutils_ns::kServiceFlagNoStopWatchdog,
                                         argc, argv, 0);
        if (rc == -1)
            std::cerr << kProgram << ": --service: no service manager started this process as \"" << kProgram
                      << "\" (QZ_SCM_SOCKET="
                      << qz_platform::ServiceManagerSocketPath() << ")\n";
    }
    GetAppLogger()->WriteOut(true);
    GetAppLogger()->Stop();
    return rc;
}
