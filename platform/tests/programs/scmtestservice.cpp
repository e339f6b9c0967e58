// A service for the service manager's tests: reports itself running, appends every argument
// and control code it gets to the file named by its first command-line argument, reports the
// status again for every control (with the code as check point), and stops on stop or
// shutdown. Started from a console it exits with 3.
#include <cstdio>
#include <mutex>
#include <condition_variable>
#include <string>

#include "platform/LastError.h"
#include "platform/ServiceControl.h"

using namespace qz_platform;

namespace {
std::string g_log;
ServiceStatusHandle g_handle = 0;
std::mutex g_lock;
std::condition_variable g_changed;
bool g_stop = false;

void Note(const std::string& text) {
    if (FILE* f = std::fopen(g_log.c_str(), "a")) {
        std::fprintf(f, "%s\n", text.c_str());
        std::fclose(f);
    }
}

ServiceStatus Status(uint32_t state, uint32_t checkPoint) {
    return ServiceStatus{kServiceWin32OwnProcess, state, kServiceAcceptStop | kServiceAcceptShutdown, 0, 0, checkPoint, 0};
}

void Handler(uint32_t code) {
    Note("control " + std::to_string(code));
    if (code == kServiceControlStop || code == kServiceControlShutdown) {
        SetServiceStatus(g_handle, Status(kServiceStopPending, 0));
        std::lock_guard<std::mutex> g(g_lock);
        g_stop = true;
        g_changed.notify_all();
    } else {
        SetServiceStatus(g_handle, Status(kServiceRunning, code));
    }
}

void Main(int argc, char** argv) {
    for (int i = 0; i < argc; ++i) Note(std::string("arg ") + argv[i]);
    g_handle = RegisterServiceCtrlHandler(argv[0], Handler);
    SetServiceStatus(g_handle, Status(kServiceRunning, 0));
    std::unique_lock<std::mutex> g(g_lock);
    g_changed.wait(g, [] { return g_stop; });
    SetServiceStatus(g_handle, Status(kServiceStopped, 0));
}
}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    g_log = argv[1];
    if (!StartServiceCtrlDispatcher({{"svc", Main}, {"other", Main}})) {
        Note("dispatcher failed " + std::to_string(GetLastError()));
        return 3;
    }
    Note("dispatcher returned");
    return 0;
}
