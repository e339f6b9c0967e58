// qzscm: the stand-in service control manager.
//   qzscm --config <file> [--control-timeout-ms N] [--start-timeout-ms N] [--shutdown-timeout-ms N]
// The configuration names one service per line:
//   "<name> [start=auto|demand|disabled] [display=<display name>] <program> [<argument>...]"
// (blank lines and lines starting with '#' are skipped; the start type is demand and the display
// name the service's name when not given). Services of start type auto are started when the
// manager starts; a disabled service is not started. Start types changed through the manager
// hold until it ends. The manager listens on the Unix socket of
// QZ_SCM_SOCKET (mode 0660), starts services as child processes, passes them control codes,
// records every status report they make and answers start, control, query, history and
// enumeration requests (platform/ServiceProtocol.h). SIGTERM or SIGINT sends every running
// service the shutdown control, waits for them to end (killing those that do not within the
// shutdown time-out) and ends the manager.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/LastError.h"
#include "platform/ServiceControl.h"
#include "platform/ServiceProtocol.h"
#include "platform/tools/ToolSwitches.h"

extern char** environ;

using namespace qz_platform;
using namespace qz_platform::scm_protocol;
using Clock = std::chrono::steady_clock;

namespace {

int g_signalPipe[2] = {-1, -1};

void OnSignal(int sig) {
    int saved = errno;
    char c = static_cast<char>(sig);
    (void)!::write(g_signalPipe[1], &c, 1);
    errno = saved;
}

struct Connection {
    uint64_t id = 0;
    int fd = -1;
    std::string in;
    std::string out;
    std::string dispatcherOf;  // the service whose dispatcher this is, or empty
    bool closeWhenFlushed = false;
};

struct PendingControl {
    uint64_t clientId;
    Clock::time_point deadline;
};

struct Service {
    std::string name;
    std::string program;
    std::vector<std::string> arguments;
    std::string displayName;
    uint32_t startType = kServiceDemandStart;
    pid_t pid = 0;
    uint64_t dispatcherId = 0;  // 0: no dispatcher connected
    std::vector<std::string> startArgs;
    uint64_t startClientId = 0;  // a start request waiting for the dispatcher
    Clock::time_point startDeadline;
    ServiceStatus status{kServiceWin32OwnProcess, kServiceStopped, 0, 0, 0, 0, 0};
    std::vector<ServiceStatus> history;
    int lastExitStatus = -1;
    uint64_t nextControlId = 1;
    std::map<uint64_t, PendingControl> pending;
};

class ServiceManager {
public:
    ServiceManager(int controlTimeoutMs, int startTimeoutMs, int shutdownTimeoutMs)
        : m_controlTimeout(controlTimeoutMs), m_startTimeout(startTimeoutMs), m_shutdownTimeout(shutdownTimeoutMs) {}

    bool LoadConfig(const std::string& path);
    bool Listen(const std::string& path);
    // Starts the services of start type auto, as a booting host does.
    void StartAutomaticServices();
    int Run();

private:
    Connection* Find(uint64_t id) {
        auto it = m_connections.find(id);
        return it == m_connections.end() ? nullptr : &it->second;
    }
    Service* FindService(const std::string& name) {
        for (auto& s : m_services)
            if (s->name == name) return s.get();
        return nullptr;
    }
    void Send(uint64_t id, const std::vector<std::string>& tokens) {
        if (Connection* c = Find(id)) c->out += JoinLine(tokens);
    }
    void SendError(uint64_t id, uint32_t code) { Send(id, {"error", std::to_string(code)}); }
    void SendStatus(uint64_t id, const Service& s) {
        std::vector<std::string> tokens{"ok"};
        AppendStatus(s.status, &tokens);
        Send(id, tokens);
    }

    void Accept();
    void Read(Connection& c);
    void Handle(Connection& c, const std::vector<std::string>& t);
    void HandleDispatch(Connection& c);
    void HandleDispatcherLine(Connection& c, const std::vector<std::string>& t);
    // clientId 0: nobody waits for the answer.
    void StartService(uint64_t clientId, Service& s, const std::vector<std::string>& args);
    void Close(uint64_t id);
    void ReapChildren();
    void ExpireTimeouts();
    bool PeerAllowed(int fd, pid_t* pid);

    int m_controlTimeout;
    int m_startTimeout;
    int m_shutdownTimeout;
    int m_listen = -1;
    std::string m_socketPath;
    uint64_t m_nextId = 1;
    std::map<uint64_t, Connection> m_connections;
    std::vector<std::unique_ptr<Service>> m_services;
};

bool ServiceManager::LoadConfig(const std::string& path) {
    std::ifstream in(path);
    if (!in) {
        std::fprintf(stderr, "qzscm: cannot read %s\n", path.c_str());
        return false;
    }
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string name, program, arg;
        if (!(words >> name) || name[0] == '#') continue;
        if (!(words >> program)) {
            std::fprintf(stderr, "qzscm: service %s has no program\n", name.c_str());
            return false;
        }
        if (FindService(name) != nullptr) {
            std::fprintf(stderr, "qzscm: service %s named twice\n", name.c_str());
            return false;
        }
        auto s = std::make_unique<Service>();
        s->name = name;
        s->displayName = name;
        for (bool option = true; option;) {
            if (program.rfind("start=", 0) == 0) {
                const std::string type = program.substr(6);
                if (type == "auto")
                    s->startType = kServiceAutoStart;
                else if (type == "demand")
                    s->startType = kServiceDemandStart;
                else if (type == "disabled")
                    s->startType = kServiceDisabled;
                else {
                    std::fprintf(stderr, "qzscm: service %s: unknown start type %s\n", name.c_str(), type.c_str());
                    return false;
                }
            } else if (program.rfind("display=", 0) == 0 && program.size() > 8) {
                s->displayName = program.substr(8);
            } else {
                option = false;
                continue;
            }
            if (!(words >> program)) {
                std::fprintf(stderr, "qzscm: service %s has no program\n", name.c_str());
                return false;
            }
        }
        s->program = program;
        while (words >> arg) s->arguments.push_back(arg);
        m_services.push_back(std::move(s));
    }
    return true;
}

bool ServiceManager::Listen(const std::string& path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof addr.sun_path) {
        std::fprintf(stderr, "qzscm: QZ_SCM_SOCKET is not set or too long\n");
        return false;
    }
    int probe = ConnectUnix(path);
    if (probe >= 0) {
        ::close(probe);
        std::fprintf(stderr, "qzscm: a manager already listens on %s\n", path.c_str());
        return false;
    }
    ::unlink(path.c_str());
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    m_listen = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    mode_t old = ::umask(0117);  // the socket is 0660
    int rc = ::bind(m_listen, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::umask(old);
    if (rc != 0 || ::listen(m_listen, 64) != 0) {
        std::fprintf(stderr, "qzscm: cannot listen on %s: %s\n", path.c_str(), std::strerror(errno));
        return false;
    }
    m_socketPath = path;
    return true;
}

// Only the manager's own user, root, or a member of its group may speak to it.
bool ServiceManager::PeerAllowed(int fd, pid_t* pid) {
    ucred cred{};
    socklen_t len = sizeof cred;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
    *pid = cred.pid;
    return cred.uid == 0 || cred.uid == ::geteuid() || cred.gid == ::getegid();
}

void ServiceManager::Accept() {
    while (true) {
        int fd = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) return;
        pid_t pid = 0;
        if (!PeerAllowed(fd, &pid)) {
            ::close(fd);
            continue;
        }
        Connection c;
        c.id = m_nextId++;
        c.fd = fd;
        m_connections[c.id] = std::move(c);
    }
}

void ServiceManager::StartService(uint64_t clientId, Service& s, const std::vector<std::string>& args) {
    if (s.pid != 0) return SendError(clientId, kErrorServiceAlreadyRunning);
    if (s.startType == kServiceDisabled) return SendError(clientId, kErrorServiceDisabled);
    std::vector<std::string> argv{s.program};
    argv.insert(argv.end(), s.arguments.begin(), s.arguments.end());
    std::vector<char*> cargv;
    for (auto& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    // The manager's own signal settings are not the service's.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGUSR1);
    sigaddset(&defaults, SIGUSR2);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
    pid_t pid = 0;
    int rc = ::posix_spawn(&pid, s.program.c_str(), nullptr, &attr, cargv.data(), environ);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) {
        if (clientId == 0) std::fprintf(stderr, "qzscm: cannot start %s: %s\n", s.program.c_str(), std::strerror(rc));
        return SendError(clientId, kErrorFileNotFound);
    }
    s.pid = pid;
    s.startArgs = args;
    s.startClientId = clientId;
    s.startDeadline = Clock::now() + std::chrono::milliseconds(m_startTimeout);
    s.status = ServiceStatus{kServiceWin32OwnProcess, kServiceStartPending, 0, 0, 0, 0, 0};
    s.lastExitStatus = -1;
}

void ServiceManager::StartAutomaticServices() {
    for (auto& s : m_services)
        if (s->startType == kServiceAutoStart) StartService(0, *s, {});
}

void ServiceManager::HandleDispatch(Connection& c) {
    pid_t pid = 0;
    PeerAllowed(c.fd, &pid);
    for (auto& s : m_services) {
        // A process of its own runs one service whatever its table calls it.
        if (s->pid != pid || s->dispatcherId != 0) continue;
        s->dispatcherId = c.id;
        c.dispatcherOf = s->name;
        std::vector<std::string> reply{"ok", s->name};
        reply.insert(reply.end(), s->startArgs.begin(), s->startArgs.end());
        Send(c.id, reply);
        if (s->startClientId != 0) Send(s->startClientId, {"ok"});
        s->startClientId = 0;
        return;
    }
    // Not a process this manager started for one of those services.
    SendError(c.id, kErrorFailedServiceControllerConnect);
    c.closeWhenFlushed = true;
}

void ServiceManager::HandleDispatcherLine(Connection& c, const std::vector<std::string>& t) {
    Service* s = FindService(c.dispatcherOf);
    if (s == nullptr) return;
    ServiceStatus status;
    if (t[0] == "status" && t.size() == 1 + kStatusFields && ParseStatus(t, 1, &status)) {
        s->status = status;
        s->history.push_back(status);
        return;
    }
    uint64_t controlId = 0;
    uint32_t error = 0, idPart = 0;
    if (t[0] == "ack" && t.size() == 3 && ParseUnsigned(t[1], &idPart) && ParseUnsigned(t[2], &error)) {
        controlId = idPart;
        auto it = s->pending.find(controlId);
        if (it == s->pending.end()) return;
        if (error != 0)
            SendError(it->second.clientId, error);
        else
            SendStatus(it->second.clientId, *s);
        s->pending.erase(it);
    }
}

void ServiceManager::Handle(Connection& c, const std::vector<std::string>& t) {
    if (!c.dispatcherOf.empty()) return HandleDispatcherLine(c, t);
    const std::string& verb = t[0];
    if (verb == "dispatch") return HandleDispatch(c);
    if (verb == "enum" && t.size() == 2) {
        uint32_t filter = 0;
        if (!ParseUnsigned(t[1], &filter) || filter == 0 || filter > kServiceStateAll)
            return SendError(c.id, kErrorInvalidParameter);
        std::vector<std::string> lines;
        for (auto& s : m_services) {
            bool active = s->status.currentState != kServiceStopped;
            if (!((active && (filter & kServiceActive)) || (!active && (filter & kServiceInactive)))) continue;
            std::vector<std::string> tokens{s->name};
            AppendStatus(s->status, &tokens);
            tokens.push_back(std::to_string(s->pid));
            lines.push_back(JoinLine(tokens));
        }
        Send(c.id, {"ok", std::to_string(lines.size())});
        for (auto& l : lines) c.out += l;
        return;
    }
    if (t.size() < 2) return SendError(c.id, kErrorInvalidParameter);
    Service* s = FindService(t[1]);
    if (s == nullptr) return SendError(c.id, kErrorServiceDoesNotExist);
    if (verb == "start") return StartService(c.id, *s, std::vector<std::string>(t.begin() + 2, t.end()));
    if (verb == "config" && t.size() == 2) return Send(c.id, {"ok", std::to_string(s->startType), s->displayName});
    uint32_t startType = 0;
    if (verb == "starttype" && t.size() == 3 && ParseUnsigned(t[2], &startType)) {
        if (startType < kServiceAutoStart || startType > kServiceDisabled) return SendError(c.id, kErrorInvalidParameter);
        s->startType = startType;
        return Send(c.id, {"ok"});
    }
    if (verb == "query" && t.size() == 2) {
        std::vector<std::string> tokens{"ok"};
        AppendStatus(s->status, &tokens);
        tokens.push_back(std::to_string(s->pid));
        tokens.push_back(std::to_string(s->lastExitStatus));
        return Send(c.id, tokens);
    }
    if (verb == "history" && t.size() == 2) {
        Send(c.id, {"ok", std::to_string(s->history.size())});
        for (const auto& h : s->history) {
            std::vector<std::string> tokens;
            AppendStatus(h, &tokens);
            c.out += JoinLine(tokens);
        }
        return;
    }
    uint32_t code = 0;
    if (verb == "control" && t.size() == 3 && ParseUnsigned(t[2], &code)) {
        if (s->dispatcherId == 0 || s->status.currentState == kServiceStopped)
            return SendError(c.id, kErrorServiceNotActive);
        uint32_t needed = 0;
        if (code == kServiceControlStop) needed = kServiceAcceptStop;
        if (code == kServiceControlShutdown) needed = kServiceAcceptShutdown;
        if (code == kServiceControlPause || code == kServiceControlContinue) needed = kServiceAcceptPauseContinue;
        if (needed != 0 && (s->status.controlsAccepted & needed) == 0)
            return SendError(c.id, kErrorInvalidServiceControl);
        uint64_t controlId = s->nextControlId++;
        s->pending[controlId] = PendingControl{c.id, Clock::now() + std::chrono::milliseconds(m_controlTimeout)};
        Send(s->dispatcherId, {"control", std::to_string(controlId), std::to_string(code)});
        return;
    }
    SendError(c.id, kErrorInvalidParameter);
}

void ServiceManager::Read(Connection& c) {
    char buf[8192];
    while (true) {
        ssize_t n = ::read(c.fd, buf, sizeof buf);
        if (n > 0) {
            c.in.append(buf, static_cast<size_t>(n));
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) break;
        c.closeWhenFlushed = true;  // end of file or error
        c.in += "\n";  // handles a last line without its end
        break;
    }
    uint64_t id = c.id;
    size_t nl;
    while (Find(id) != nullptr && (nl = Find(id)->in.find('\n')) != std::string::npos) {
        Connection& conn = *Find(id);
        std::string line = conn.in.substr(0, nl);
        conn.in.erase(0, nl + 1);
        if (line.empty()) continue;
        std::vector<std::string> tokens;
        if (!SplitLine(line, &tokens) || tokens.empty()) {
            conn.closeWhenFlushed = true;
            continue;
        }
        Handle(conn, tokens);
    }
    if (Connection* conn = Find(id); conn != nullptr && conn->in.size() > kMaxLineLength) conn->closeWhenFlushed = true;
}

void ServiceManager::Close(uint64_t id) {
    Connection* c = Find(id);
    if (c == nullptr) return;
    if (Service* s = FindService(c->dispatcherOf); s != nullptr && s->dispatcherId == id) {
        s->dispatcherId = 0;
        for (auto& p : s->pending) SendStatus(p.second.clientId, *s);  // the process is ending
        s->pending.clear();
    }
    ::close(c->fd);
    m_connections.erase(id);
}

void ServiceManager::ReapChildren() {
    int status = 0;
    pid_t pid;
    while ((pid = ::waitpid(-1, &status, WNOHANG)) > 0) {
        for (auto& s : m_services) {
            if (s->pid != pid) continue;
            s->pid = 0;
            s->lastExitStatus = status;
            if (s->dispatcherId != 0) {
                // What the process wrote before it ended (its last status report) comes first.
                if (Connection* c = Find(s->dispatcherId)) Read(*c);
                Close(s->dispatcherId);
            }
            if (s->status.currentState != kServiceStopped) {
                // Ended without reporting itself stopped.
                s->status = ServiceStatus{kServiceWin32OwnProcess, kServiceStopped, 0, kErrorProcessAborted, 0, 0, 0};
            }
            if (s->startClientId != 0) SendError(s->startClientId, kErrorServiceRequestTimeout);
            s->startClientId = 0;
        }
    }
}

void ServiceManager::ExpireTimeouts() {
    auto now = Clock::now();
    for (auto& s : m_services) {
        if (s->startClientId != 0 && now >= s->startDeadline) {
            SendError(s->startClientId, kErrorServiceRequestTimeout);
            s->startClientId = 0;
        }
        for (auto it = s->pending.begin(); it != s->pending.end();) {
            if (now >= it->second.deadline) {
                SendError(it->second.clientId, kErrorServiceRequestTimeout);
                it = s->pending.erase(it);
            } else {
                ++it;
            }
        }
    }
}

int ServiceManager::Run() {
    bool stopping = false;
    Clock::time_point stopDeadline;
    while (true) {
        ReapChildren();
        ExpireTimeouts();
        if (stopping) {
            bool anyRunning = false;
            for (auto& s : m_services) anyRunning |= s->pid != 0;
            if (!anyRunning) break;
            if (Clock::now() >= stopDeadline) {
                for (auto& s : m_services)
                    if (s->pid != 0) ::kill(s->pid, SIGKILL);
            }
        }
        std::vector<pollfd> fds{{g_signalPipe[0], POLLIN, 0}, {m_listen, POLLIN, 0}};
        std::vector<uint64_t> ids;
        for (auto& [id, c] : m_connections) {
            short events = POLLIN;
            if (!c.out.empty()) events |= POLLOUT;
            fds.push_back({c.fd, events, 0});
            ids.push_back(id);
        }
        int r = ::poll(fds.data(), fds.size(), 50);
        if (r < 0 && errno != EINTR) return 1;
        if (fds[0].revents & POLLIN) {
            char sig = 0;
            while (::read(g_signalPipe[0], &sig, 1) == 1) {
                if ((sig == SIGTERM || sig == SIGINT) && !stopping) {
                    stopping = true;
                    stopDeadline = Clock::now() + std::chrono::milliseconds(m_shutdownTimeout);
                    for (auto& s : m_services)
                        if (s->dispatcherId != 0)
                            Send(s->dispatcherId, {"control", std::to_string(s->nextControlId++),
                                                   std::to_string(kServiceControlShutdown)});
                }
            }
        }
        if (fds[1].revents & POLLIN) Accept();
        for (size_t i = 0; i < ids.size(); ++i) {
            Connection* c = Find(ids[i]);
            if (c == nullptr) continue;
            short re = fds[i + 2].revents;
            if (re & (POLLIN | POLLHUP | POLLERR)) Read(*c);
            c = Find(ids[i]);
            if (c != nullptr && !c->out.empty()) {
                ssize_t n = ::send(c->fd, c->out.data(), c->out.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
                if (n > 0) c->out.erase(0, static_cast<size_t>(n));
                if (n < 0 && errno != EAGAIN && errno != EINTR) c->closeWhenFlushed = true, c->out.clear();
            }
            if (c != nullptr && c->closeWhenFlushed && c->out.empty()) Close(ids[i]);
        }
    }
    ::unlink(m_socketPath.c_str());
    return 0;
}

}  // namespace

constexpr const char* kUsage =
    "usage: qzscm --config <file> [--control-timeout-ms N] [--start-timeout-ms N] [--shutdown-timeout-ms N]\n"
    "       qzscm --version\n"
    "The stand-in service manager: it listens on the Unix socket QZ_SCM_SOCKET (mode 0660), starts\n"
    "the services of <file> as its child processes and answers qzsc and the services' own requests.\n"
    "<file> has one service a line (blank lines and lines starting with # are skipped):\n"
    "  <name> [start=auto|demand|disabled] [display=<display name>] <program> [<argument>...]\n"
    "  e.g. qzmd start=auto /opt/palvoren/bin/qzmd --service --log=/var/log/palvoren/qzmd.log\n"
    "The start type is demand and the display name the service's name when not given; auto services\n"
    "start with the manager, a disabled one is refused; start types changed through qzsc last until\n"
    "the manager ends. Time-outs (ms, default 30000, 30000, 20000): a control's answer, a service's\n"
    "connection after its start, the services' end at shutdown (then they are killed).\n"
    "SIGTERM or SIGINT: every running service gets the shutdown control, then the manager ends.\n"
    "Exit codes: 0 stopped (and --help, --version), 1 bad usage, a configuration file it cannot read\n"
    "or a socket it cannot listen on (standard error says which).\n";

int main(int argc, char** argv) {
    if (qz_platform_tools::AnswerQuestion(argc, argv, "qzscm", kUsage)) return 0;
    std::string config;
    int controlTimeout = 30000, startTimeout = 30000, shutdownTimeout = 20000;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto next = [&](int* value) {
            if (i + 1 >= argc) return false;
            *value = std::atoi(argv[++i]);
            return *value > 0;
        };
        bool ok = true;
        if (a == "--config" && i + 1 < argc)
            config = argv[++i];
        else if (a == "--control-timeout-ms")
            ok = next(&controlTimeout);
        else if (a == "--start-timeout-ms")
            ok = next(&startTimeout);
        else if (a == "--shutdown-timeout-ms")
            ok = next(&shutdownTimeout);
        else
            ok = false;
        if (!ok) {
            std::fprintf(stderr, "qzscm: the argument \"%s\" is not understood\n%s", a.c_str(), kUsage);
            return 1;
        }
    }
    if (config.empty()) {
        std::fprintf(stderr, "qzscm: --config is required\n");
        return 1;
    }
    if (::pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return 1;
    struct sigaction sa{};
    sa.sa_handler = OnSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    for (int sig : {SIGTERM, SIGINT, SIGCHLD}) ::sigaction(sig, &sa, nullptr);
    // Signals that mean nothing to the manager do not end it; its services get them back.
    for (int sig : {SIGPIPE, SIGUSR1, SIGUSR2}) ::signal(sig, SIG_IGN);

    ServiceManager manager(controlTimeout, startTimeout, shutdownTimeout);
    if (!manager.LoadConfig(config) || !manager.Listen(ServiceManagerSocketPath())) return 1;
    manager.StartAutomaticServices();
    return manager.Run();
}
