#include "platform/ServiceControl.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/LastError.h"
#include "platform/ServiceProtocol.h"
#include "platform/SystemdNotify.h"
#include "platform/SystemdUnits.h"

namespace qz_platform {

using namespace scm_protocol;

namespace {

constexpr int kDispatchReplyTimeoutMs = 30000;
constexpr int kClientReplyTimeoutMs = 120000;
constexpr ServiceStatusHandle kStatusHandle = 1;  // one service per process

// The connection of this process's running dispatcher.
struct Dispatcher {
    std::mutex lock;  // guards the fields and serialises writes on the socket
    int fd = -1;
    int wake[2] = {-1, -1};
    std::string serviceName;
    ServiceHandlerFunction handler = nullptr;
    bool stopped = false;
};

Dispatcher& TheDispatcher() {
    static Dispatcher* d = new Dispatcher();  // used by threads that may outlive exit handlers
    return *d;
}

bool Fail(uint32_t code) {
    SetLastError(code);
    return false;
}

}  // namespace

std::string ServiceManagerSocketPath() {
    const char* path = std::getenv("QZ_SCM_SOCKET");
    return path != nullptr ? path : "";
}

std::string WhyNotAServiceProcess() {
    const std::string path = ServiceManagerSocketPath();
    if (path.empty()) return "QZ_SCM_SOCKET is not set";
    std::vector<ServiceProcessStatus> services;
    if (!ServiceManagerClient(path).Enumerate(kServiceActive, &services))
        return "no service manager answers on QZ_SCM_SOCKET=" + path;
    for (const ServiceProcessStatus& s : services)
        if (s.processId == static_cast<uint32_t>(::getpid())) return std::string();
    return "the service manager on QZ_SCM_SOCKET=" + path + " did not start it";
}

bool StartServiceCtrlDispatcher(const std::vector<ServiceTableEntry>& table) {
    Dispatcher& d = TheDispatcher();
    {
        std::lock_guard<std::mutex> g(d.lock);
        if (d.fd >= 0) return Fail(kErrorServiceAlreadyRunning);
    }
    std::string path = ServiceManagerSocketPath();
    if (path.empty() || table.empty()) return Fail(kErrorFailedServiceControllerConnect);
    int fd = ConnectUnix(path);
    if (fd < 0) return Fail(kErrorFailedServiceControllerConnect);
    std::vector<std::string> request{"dispatch"};
    for (const auto& e : table) request.push_back(e.name);
    LineReader reader(fd);
    std::string line;
    std::vector<std::string> reply;
    if (!WriteAll(fd, JoinLine(request)) || !reader.ReadLine(&line, kDispatchReplyTimeoutMs) ||
        !SplitLine(line, &reply) || reply.size() < 2 || reply[0] != "ok") {
        ::close(fd);
        return Fail(kErrorFailedServiceControllerConnect);
    }
    ServiceMainFunction serviceMain = nullptr;
    for (const auto& e : table)
        if (e.name == reply[1]) serviceMain = e.main;
    if (serviceMain == nullptr && table.size() == 1) serviceMain = table[0].main;  // a process of its own
    if (serviceMain == nullptr) {
        ::close(fd);
        return Fail(kErrorFailedServiceControllerConnect);
    }
    {
        std::lock_guard<std::mutex> g(d.lock);
        if (::pipe2(d.wake, O_CLOEXEC) != 0) {
            ::close(fd);
            return Fail(kErrorNotEnoughMemory);
        }
        d.fd = fd;
        d.serviceName = reply[1];
        d.handler = nullptr;
        d.stopped = false;
    }

    // The service's arguments, its name first, live as long as its main may run.
    auto args = std::make_shared<std::vector<std::string>>(reply.begin() + 1, reply.end());
    auto mainDone = std::make_shared<std::atomic<bool>>(false);
    std::thread mainThread([args, mainDone, serviceMain] {
        std::vector<char*> argv;
        for (auto& a : *args) argv.push_back(a.data());
        argv.push_back(nullptr);
        serviceMain(static_cast<int>(args->size()), argv.data());
        mainDone->store(true);
        Dispatcher& dd = TheDispatcher();
        std::lock_guard<std::mutex> g(dd.lock);
        if (dd.wake[1] >= 0) (void)!::write(dd.wake[1], "m", 1);
    });

    bool stopped = false;
    while (true) {
        {
            std::lock_guard<std::mutex> g(d.lock);
            stopped = d.stopped;
        }
        if (stopped || mainDone->load()) break;
        if (reader.HasLine()) {
            reader.ReadLine(&line, 0);
        } else {
        pollfd p[2] = {{fd, POLLIN, 0}, {d.wake[0], POLLIN, 0}};
        int r = ::poll(p, 2, -1);
        if (r < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (p[1].revents != 0) {
            char c;
            (void)!::read(d.wake[0], &c, 1);
            continue;
        }
        if (!reader.ReadLine(&line, 5000)) break;  // the manager went away
        }
        std::vector<std::string> tokens;
        uint32_t code = 0;
        if (!SplitLine(line, &tokens) || tokens.size() != 3 || tokens[0] != "control" || !ParseUnsigned(tokens[2], &code))
            continue;
        ServiceHandlerFunction handler;
        {
            std::lock_guard<std::mutex> g(d.lock);
            handler = d.handler;
        }
        if (handler != nullptr) handler(code);
        std::lock_guard<std::mutex> g(d.lock);
        WriteAll(fd, JoinLine({"ack", tokens[1], handler != nullptr ? "0" : std::to_string(kErrorServiceCannotAcceptCtrl)}));
    }

    // A main that has reported its service stopped is given a moment to return.
    for (int i = 0; i < 500 && !mainDone->load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (mainDone->load())
        mainThread.join();
    else
        mainThread.detach();
    {
        std::lock_guard<std::mutex> g(d.lock);
        ::close(d.fd);
        ::close(d.wake[0]);
        ::close(d.wake[1]);
        d.fd = d.wake[0] = d.wake[1] = -1;
        d.handler = nullptr;
    }
    SetLastError(kErrorSuccess);
    return true;
}

ServiceStatusHandle RegisterServiceCtrlHandler(const std::string& serviceName, ServiceHandlerFunction handler) {
    Dispatcher& d = TheDispatcher();
    std::lock_guard<std::mutex> g(d.lock);
    // One service per process: its name is not checked, as for every service of its own process.
    (void)serviceName;
    if (d.fd < 0 || handler == nullptr) {
        SetLastError(d.fd < 0 ? kErrorServiceNotInExe : kErrorInvalidParameter);
        return 0;
    }
    d.handler = handler;
    return kStatusHandle;
}

bool SetServiceStatus(ServiceStatusHandle handle, const ServiceStatus& status) {
    Dispatcher& d = TheDispatcher();
    std::lock_guard<std::mutex> g(d.lock);
    if (handle != kStatusHandle || d.fd < 0) return Fail(kErrorInvalidHandle);
    std::vector<std::string> tokens{"status"};
    AppendStatus(status, &tokens);
    if (!WriteAll(d.fd, JoinLine(tokens))) return Fail(kErrorFailedServiceControllerConnect);
    if (status.currentState == kServiceStopped) {
        d.stopped = true;
        (void)!::write(d.wake[1], "s", 1);
    }
    return true;
}

// ---- controllers ----

ServiceManagerClient::ServiceManagerClient() : m_socketPath(ServiceManagerSocketPath()) {}
ServiceManagerClient::ServiceManagerClient(std::string socketPath) : m_socketPath(std::move(socketPath)) {}

bool ServiceManagerClient::Request(const std::string& line, std::vector<std::string>* reply,
                                   std::vector<std::string>* extraLines) {
    int fd = ConnectUnix(m_socketPath);
    if (fd < 0) return Fail(kErrorRpcServerUnavailable);
    LineReader reader(fd);
    std::string answer;
    bool ok = WriteAll(fd, line) && reader.ReadLine(&answer, kClientReplyTimeoutMs) && SplitLine(answer, reply) &&
              !reply->empty();
    uint32_t code = kErrorRpcServerUnavailable;
    if (ok && (*reply)[0] == "error") {
        if (reply->size() < 2 || !ParseUnsigned((*reply)[1], &code)) code = kErrorInvalidData;
        ok = false;
    } else if (ok && (*reply)[0] == "ok") {
        reply->erase(reply->begin());
        uint32_t count = 0;
        if (extraLines != nullptr) {
            ok = !reply->empty() && ParseUnsigned((*reply)[0], &count);
            for (uint32_t i = 0; ok && i < count; ++i) {
                ok = reader.ReadLine(&answer, kClientReplyTimeoutMs);
                if (ok) extraLines->push_back(answer);
            }
            if (!ok) code = kErrorInvalidData;
        }
    } else {
        ok = false;
        code = kErrorInvalidData;
    }
    ::close(fd);
    if (!ok) return Fail(code);
    SetLastError(kErrorSuccess);
    return true;
}

bool ServiceManagerClient::Start(const std::string& name, const std::vector<std::string>& args) {
    std::vector<std::string> tokens{"start", name};
    tokens.insert(tokens.end(), args.begin(), args.end());
    std::vector<std::string> reply;
    return Request(JoinLine(tokens), &reply, nullptr);
}

bool ServiceManagerClient::Control(const std::string& name, uint32_t control, ServiceStatus* status) {
    std::vector<std::string> reply;
    if (!Request(JoinLine({"control", name, std::to_string(control)}), &reply, nullptr)) return false;
    ServiceStatus s;
    if (!ParseStatus(reply, 0, &s)) return Fail(kErrorInvalidData);
    if (status != nullptr) *status = s;
    return true;
}

bool ServiceManagerClient::AsksSystemd() const { return m_socketPath.empty() && RunBySystemd(); }

bool ServiceManagerClient::Query(const std::string& name, ServiceProcessStatus* status) {
    if (AsksSystemd()) return systemd_units::Query(name, status);
    std::vector<std::string> reply;
    if (!Request(JoinLine({"query", name}), &reply, nullptr)) return false;
    uint32_t pid = 0;
    if (!ParseStatus(reply, 0, &status->status) || reply.size() != kStatusFields + 2 ||
        !ParseUnsigned(reply[kStatusFields], &pid))
        return Fail(kErrorInvalidData);
    status->serviceName = name;
    status->processId = pid;
    status->waitStatus = std::atoi(reply[kStatusFields + 1].c_str());
    return true;
}

bool ServiceManagerClient::History(const std::string& name, std::vector<ServiceStatus>* reports) {
    reports->clear();
    std::vector<std::string> reply, lines;
    if (!Request(JoinLine({"history", name}), &reply, &lines)) return false;
    for (const auto& l : lines) {
        std::vector<std::string> tokens;
        ServiceStatus s;
        if (!SplitLine(l, &tokens) || !ParseStatus(tokens, 0, &s)) return Fail(kErrorInvalidData);
        reports->push_back(s);
    }
    return true;
}

bool ServiceManagerClient::Enumerate(uint32_t stateFilter, std::vector<ServiceProcessStatus>* services) {
    if (AsksSystemd()) return systemd_units::Enumerate(stateFilter, services);
    services->clear();
    std::vector<std::string> reply, lines;
    if (!Request(JoinLine({"enum", std::to_string(stateFilter)}), &reply, &lines)) return false;
    for (const auto& l : lines) {
        std::vector<std::string> tokens;
        ServiceProcessStatus s;
        if (!SplitLine(l, &tokens) || tokens.size() != kStatusFields + 2 || !ParseStatus(tokens, 1, &s.status) ||
            !ParseUnsigned(tokens[kStatusFields + 1], &s.processId))
            return Fail(kErrorInvalidData);
        s.serviceName = tokens[0];
        services->push_back(std::move(s));
    }
    return true;
}

bool ServiceManagerClient::QueryConfig(const std::string& name, ServiceConfig* config) {
    if (AsksSystemd()) return systemd_units::QueryConfig(name, config);
    std::vector<std::string> reply;
    if (!Request(JoinLine({"config", name}), &reply, nullptr)) return false;
    uint32_t startType = 0;
    if (reply.size() != 2 || !ParseUnsigned(reply[0], &startType)) return Fail(kErrorInvalidData);
    config->startType = startType;
    config->displayName = reply[1];
    return true;
}

bool ServiceManagerClient::ChangeStartType(const std::string& name, uint32_t startType) {
    std::vector<std::string> reply;
    return Request(JoinLine({"starttype", name, std::to_string(startType)}), &reply, nullptr);
}

}  // namespace qz_platform
