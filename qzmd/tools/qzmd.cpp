// qzmd: the host's messaging daemon. Runs in the foreground until SIGINT, SIGTERM or SIGHUP;
// SIGUSR1 asks every linked client for a minidump.
//   qzmd [--port=N] [--log=FILE] [--buffers=N] [--buffer-size=N] [--entries=N] [--banks=N]
//        [--queue-limit=N] [--grace-ms=N] [--proxy-services=N,N,...]
// The proxy services are only announced in the client configuration: no proxy connects here.
#include <signal.h>

#include <filesystem>
#include <iostream>
#include <string>

#include "coreutils/log/LogStream.h"
#include "coreutils/log/QZLogger.h"
#include "qzmd/QZMDaemon.h"

int main(int argc, char** argv) {
    qzmd::DaemonSettings settings;
    settings.port = qzmd::DaemonSettings::PortFromEnvironment();
    std::string error;
    if (!settings.ParseArguments(argc, argv, &error)) {
        std::cerr << "qzmd: " << error << "\n";
        return 2;
    }
    sigset_t signals;
    sigemptyset(&signals);
    for (int s : {SIGINT, SIGTERM, SIGHUP, SIGUSR1}) sigaddset(&signals, s);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    ::signal(SIGPIPE, SIG_IGN);

    bool logging;
    if (settings.logFile.empty()) {
        logging = qz_log::AddStdLogStream(GetAppLogger(), std::cout, qz_log::kFormatConsole, nullptr);
    } else {
        const std::filesystem::path path(settings.logFile);
        const std::string folder = path.has_parent_path() ? path.parent_path().string() : std::string(".");
        logging = GetAppLogger()->AddFileLogStream<0>(folder.c_str(), path.stem().string().c_str(), "qzmd", "qzmd",
                                                      false, qz_log::kFormatFile) != 0;
    }
    if (!logging) {
        std::cerr << "qzmd: cannot open the log\n";
        return 2;
    }
    GetAppLogger()->SetSeverityThresholdClamped(qz_log::kSeverityInfo);

    int rc = 0;
    {
        qzmd::QZMDaemon daemon(settings);
        if (!daemon.Start(&error)) {
            std::cerr << "qzmd: " << error << "\n";
            rc = 1;
        } else {
            for (;;) {
                int s = 0;
                if (sigwait(&signals, &s) != 0) continue;
                if (s == SIGUSR1) daemon.RequestMinidumps();
                else break;
            }
        }
    }
    GetAppLogger()->WriteOut(true);
    GetAppLogger()->Stop();
    return rc;
}
