// qzmd: the host's messaging daemon. Runs in the foreground until SIGINT, SIGTERM or SIGHUP
// (a second one while it stops ends it at once), or with --service as the service "qzmd" of
// the stand-in service manager, which stops it with its stop or shutdown control. SIGUSR1 asks
// every linked client for a minidump. "qzmd --help" lists the options.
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
#include <iostream>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "coreutils/log/LogStream.h"
#include "coreutils/log/QZLogger.h"
#include "coreutils/service/ServiceHost.h"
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
    "  --help              this text\n"
    "Named objects go to /dev/shm under the prefix QZ_OBJECT_NAMESPACE. Exit codes: 0 stopped,\n"
    "1 the pool or the request port could not be set up, 2 bad options or no log, 255 --service\n"
    "without a service manager.\n";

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

sigset_t DaemonSignals() {
    sigset_t signals;
    sigemptyset(&signals);
    for (int s : {SIGINT, SIGTERM, SIGHUP, SIGUSR1}) sigaddset(&signals, s);
    return signals;
}

// Reads the signals on a thread of its own. After the first stop signal the stop signals get
// their own action back, so a second one ends the process at once.
void SignalThread() {
    const sigset_t signals = DaemonSignals();
    for (;;) {
        int s = 0;
        if (sigwait(&signals, &s) != 0) continue;
        if (s == SIGUSR1) {
            RequestMinidumps();
            continue;
        }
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
    sigset_t minidumps;
    sigemptyset(&minidumps);
    sigaddset(&minidumps, SIGUSR1);
    for (;;) {
        int s = 0;
        if (sigwait(&minidumps, &s) == 0) RequestMinidumps();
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
    g_stop.Wait();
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
    const std::filesystem::path path(g_settings.logFile);
    const std::string folder = path.has_parent_path() ? path.parent_path().string() : std::string(".");
    const std::string name = path.stem().string();
    *failed = folder + "/" + name + ".log";
    return GetAppLogger()->AddFileLogStream<0>(folder.c_str(), name.c_str(), kProgram, kProgram, false,
                                               qz_log::kFormatFile) != 0;
}

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0) {
            std::cout << kUsage;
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
