// qzsc: asks the stand-in service manager (QZ_SCM_SOCKET) to start, stop or control a
// service, or shows its status.
//   qzsc start <name> [<argument>...]
//   qzsc stop <name>
//   qzsc control <name> <code>
//   qzsc query <name>
//   qzsc history <name>
//   qzsc enum
//   qzsc config <name>                          prints "<start type> <display name>"
//   qzsc starttype <name> auto|demand|disabled
// Status lines: "<state> <controls accepted> <win32 exit> <service exit> <check point> <wait hint>".
// Exit status 0 on success, otherwise 1 with the manager's error code on standard error.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/LastError.h"
#include "platform/ServiceControl.h"
#include "platform/tools/ToolSwitches.h"

using namespace qz_platform;

namespace {

void Print(const ServiceStatus& s) {
    std::printf("%u %u %u %u %u %u\n", s.currentState, s.controlsAccepted, s.win32ExitCode, s.serviceSpecificExitCode,
                s.checkPoint, s.waitHint);
}

// Names the service and the manager's socket it asked.
int Failed(const char* what, const std::string& service = std::string()) {
    uint32_t code = GetLastError();
    std::string text = SystemErrorText(code);
    const std::string socket = ServiceManagerSocketPath();
    std::fprintf(stderr, "qzsc: %s%s%s failed (service manager at QZ_SCM_SOCKET=%s): error %u %s\n", what,
                 service.empty() ? "" : " ", service.c_str(), socket.empty() ? "(not set)" : socket.c_str(), code,
                 text.c_str());
    return 1;
}

constexpr const char* kUsage =
    "usage: qzsc start <name> [<argument>...]   start a service (returns once it has connected)\n"
    "       qzsc stop <name>                     stop it (control code 1)\n"
    "       qzsc control <name> <code>           pass it a control code\n"
    "       qzsc query <name>                    \"<pid> <status>\"\n"
    "       qzsc history <name>                  every status it reported, oldest first\n"
    "       qzsc enum                            \"<name> <pid> <status>\" of every service\n"
    "       qzsc config <name>                   \"<start type> <display name>\"\n"
    "       qzsc starttype <name> auto|demand|disabled\n"
    "A status is \"<state> <controls accepted> <win32 exit> <service exit> <check point> <wait hint>\".\n"
    "       qzsc --version                       its version\n"
    "The service manager (qzscm) is the one listening on QZ_SCM_SOCKET. Exit codes: 0 done (and\n"
    "--help, --version), 1 the manager refused or did not answer (its error code on standard\n"
    "error), or bad usage.\n";

int Usage() {
    std::fputs(kUsage, stderr);
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (qz_platform_tools::AnswerQuestion(argc, argv, "qzsc", kUsage)) return 0;
    if (argc < 2) return Usage();
    std::string command = argv[1];
    ServiceManagerClient client;
    if (command == "enum" && argc == 2) {
        std::vector<ServiceProcessStatus> services;
        if (!client.Enumerate(kServiceStateAll, &services)) return Failed("enum");
        for (const auto& s : services) {
            std::printf("%s %u ", s.serviceName.c_str(), s.processId);
            Print(s.status);
        }
        return 0;
    }
    if (argc < 3) return Usage();
    std::string name = argv[2];
    if (command == "start") {
        return client.Start(name, std::vector<std::string>(argv + 3, argv + argc)) ? 0 : Failed("start", name);
    }
    if (command == "stop" || (command == "control" && argc == 4)) {
        uint32_t code = kServiceControlStop;
        if (command == "control") {
            char* end = nullptr;
            unsigned long v = std::strtoul(argv[3], &end, 10);
            if (*end != '\0' || v > 0xFFFFFFFFul) return Usage();
            code = static_cast<uint32_t>(v);
        }
        ServiceStatus status;
        if (!client.Control(name, code, &status)) return Failed("control", name);
        Print(status);
        return 0;
    }
    if (command == "query" && argc == 3) {
        ServiceProcessStatus s;
        if (!client.Query(name, &s)) return Failed("query", name);
        std::printf("%u ", s.processId);
        Print(s.status);
        return 0;
    }
    if (command == "history" && argc == 3) {
        std::vector<ServiceStatus> reports;
        if (!client.History(name, &reports)) return Failed("history", name);
        for (const auto& r : reports) Print(r);
        return 0;
    }
    if (command == "config" && argc == 3) {
        ServiceConfig config;
        if (!client.QueryConfig(name, &config)) return Failed("config", name);
        const char* type = config.startType == kServiceAutoStart     ? "auto"
                           : config.startType == kServiceDisabled    ? "disabled"
                           : config.startType == kServiceDemandStart ? "demand"
                                                                     : "?";
        std::printf("%s %s\n", type, config.displayName.c_str());
        return 0;
    }
    if (command == "starttype" && argc == 4) {
        const std::string type = argv[3];
        uint32_t startType = 0;
        if (type == "auto") startType = kServiceAutoStart;
        else if (type == "demand") startType = kServiceDemandStart;
        else if (type == "disabled") startType = kServiceDisabled;
        if (startType == 0) return Usage();
        return client.ChangeStartType(name, startType) ? 0 : Failed("starttype", name);
    }
    return Usage();
}
