// A program for the service host's tests:
//   servicehost_testservice <folder> <behaviour> <flags> <watchdog ms>
// Its standard error goes to <folder>/service.err, its application log to <folder>/service.log,
// its crash reports to <folder>; its run routine writes its arguments, the
// working directory and its thread's name to <folder>/run.txt, its stop routine each code.
// Behaviours: "stops=N" (the run routine returns 0 after N stop requests), "return=R" (returns
// R at once), "hang" (never returns).
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

#include "coreutils/log/LogStream.h"
#include "coreutils/log/QZLogger.h"
#include "coreutils/osabstraction/CrashReport.h"
#include "coreutils/osabstraction/SysThread.h"
#include "coreutils/service/ServiceHost.h"

using namespace qz_coreutils_ns;

namespace {
std::string g_folder;
std::string g_behaviour;
std::mutex g_lock;
std::condition_variable g_changed;
int g_stops = 0;

void Note(const std::string& text) {
    if (FILE* f = std::fopen((g_folder + "/run.txt").c_str(), "a")) {
        std::fprintf(f, "%s\n", text.c_str());
        std::fclose(f);
    }
}

int Run(int argc, char** argv) {
    Note("argc " + std::to_string(argc));
    for (int i = 0; i < argc; ++i) Note(std::string("arg ") + argv[i]);
    char cwd[4096];
    Note(std::string("cwd ") + (::getcwd(cwd, sizeof cwd) != nullptr ? cwd : "?"));
    Note("thread " + SysThreadGetName(SysGetCurrentThreadId()));
    if (g_behaviour.rfind("return=", 0) == 0) return std::atoi(g_behaviour.c_str() + 7);
    int wanted = g_behaviour.rfind("stops=", 0) == 0 ? std::atoi(g_behaviour.c_str() + 6) : -1;
    std::unique_lock<std::mutex> g(g_lock);
    g_changed.wait(g, [wanted] { return wanted > 0 && g_stops >= wanted; });
    return 0;
}

bool Stop(int code) {
    Note("stop " + std::to_string(code));
    std::lock_guard<std::mutex> g(g_lock);
    ++g_stops;
    g_changed.notify_all();
    return true;
}
}  // namespace

int main(int argc, char** argv) {
    if (argc < 5) return 2;
    g_folder = argv[1];
    g_behaviour = argv[2];
    if (std::freopen((g_folder + "/service.err").c_str(), "a", stderr) == nullptr) return 2;
    std::setvbuf(stderr, nullptr, _IONBF, 0);
    SetCrashReportDirectory(g_folder);
    if (GetAppLogger()->AddFileLogStream<0>(g_folder.c_str(), "service", "servicehost_testservice", "test", false,
                                            qz_log::kFormatFile) == 0)
        return 2;
    bool isService = true;
    int result = RunService("palvoren", Run, &isService, Stop, static_cast<uint32_t>(std::atoi(argv[3])), argc, argv,
                            static_cast<uint32_t>(std::atoi(argv[4])));
    Note("RunService " + std::to_string(result));
    qz_log::StopLoggers();
    return result;
}
