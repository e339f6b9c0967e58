#include "messaging/client/DaemonMonitor.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "messaging/client/AdminMessage.h"
#include "messaging/client/ClientRoadHooks.h"
#include "messaging/client/LowPriorityWorker.h"
#include "messaging/client/PGMPublisherManager.h"
#include "messaging/client/QZMClientConfigInfo.h"
#include "messaging/client/SubscriptionManagerProxy.h"
#include "messaging/ipc/PoolManager.h"
#include "messaging/stats/QZMClientStatsManager.h"
#include "messaging/sys/QZM_Log_Msg.h"
#include "messaging/util/ThreadUtil.h"
#include "messaging/util/TimerManager.h"
#include "platform/ServiceControl.h"

namespace qzm::api::detail {

using qz_coreutils_ns::QZCriticalSectionLock;
using qzm::sys::QZMLog;
using qzm::sys::QZMTrace;

namespace {

std::atomic<uint8_t> g_daemonConnected{0};

constexpr size_t kPoolNameReply = 129;
constexpr size_t kConfigChunk = 1024;
constexpr size_t kSettingsLine = 500;

bool SendAll(int fd, const uint8_t* data, size_t size) {
    // One send; a short send on a fresh local link is treated as a failure.
    const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
    return n == static_cast<ssize_t>(size);
}

int ErrorOf(ssize_t n) { return n < 0 ? errno : 0; }

using Clock = std::chrono::steady_clock;

// One receive of the link set-up, waiting until the deadline at most: a program on the port
// that accepts and never answers must not hold the caller for ever. -1 with ETIMEDOUT when
// nothing came in time.
ssize_t ReceiveBy(int fd, void* data, size_t size, Clock::time_point deadline) {
    for (;;) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        pollfd waiting{fd, POLLIN, 0};
        const int ready = left > 0 ? ::poll(&waiting, 1, static_cast<int>(left)) : 0;
        if ((ready < 0 && errno == EINTR) || (ready == 0 && Clock::now() < deadline)) continue;
        if (ready < 0) return -1;
        if (ready == 0) {
            errno = ETIMEDOUT;
            return -1;
        }
        return ::recv(fd, data, size, 0);
    }
}

// While no daemon answers, the first failed attempt of a cycle is logged, then every 100th
// (attempts are 2 to 6 s apart).
constexpr int kSilentAttemptsLoggedEvery = 100;

void LogNoDaemon(uint16_t port, int failedAttempts, const std::string& silentAnswer) {
    if (failedAttempts != 1 && failedAttempts % kSilentAttemptsLoggedEvery != 0) return;
    if (!silentAnswer.empty()) {
        QZMLog(0, 10119953, "%s; attempt %d, trying again", silentAnswer.c_str(), failedAttempts);
        return;
    }
    QZMLog(0, 10119950, "No messaging daemon answers on 127.0.0.1:%u (QZM_SMQ_REQUEST_PORT); attempt %d, trying again",
           static_cast<unsigned>(port), failedAttempts);
}

}  // namespace

bool IsDaemonConnected() { return g_daemonConnected.load(std::memory_order_acquire) != 0; }

std::string ProcessModuleName() {
    std::vector<char> path(4096);
    const ssize_t n = ::readlink("/proc/self/exe", path.data(), path.size() - 1);
    if (n <= 0) return {};
    std::string name(path.data(), static_cast<size_t>(n));
    const size_t slash = name.find_last_of('/');
    if (slash != std::string::npos) name.erase(0, slash + 1);
    const size_t dot = name.find_last_of('.');
    if (dot != std::string::npos && dot > 0) name.erase(dot);
    return name;
}

int StartDaemonService() {
    const char* env = std::getenv("QZM_DAEMON_SVC_NAME");
    const std::string name = env != nullptr ? env : "qzmd";
    qz_platform::ServiceManagerClient manager;
    qz_platform::ServiceProcessStatus status;
    if (!manager.Query(name, &status)) return -1;
    if (!manager.Start(name)) return -1;
    if (!manager.Query(name, &status)) return -1;
    uint32_t checkPoint = status.status.checkPoint;
    auto since = std::chrono::steady_clock::now();
    while (status.status.currentState == qz_platform::kServiceStartPending) {
        ::usleep(1000 * 1000);
        if (!manager.Query(name, &status)) break;
        if (status.status.checkPoint > checkPoint) {
            checkPoint = status.status.checkPoint;
            since = std::chrono::steady_clock::now();
        } else if (std::chrono::steady_clock::now() - since >= std::chrono::milliseconds(10000)) {
            break;
        }
    }
    return status.status.currentState == qz_platform::kServiceRunning ? 0 : -1;
}

cDaemonMonitor::cDaemonMonitor() : m_receiverLock(3000) { g_daemonConnected.store(0); }

cDaemonMonitor::~cDaemonMonitor() { Stop(); }

void cDaemonMonitor::SetSleepFunction(SleepFunction sleep) {
    std::lock_guard<std::mutex> g(m_stopLock);
    m_sleep = std::move(sleep);
}

void cDaemonMonitor::Sleep(uint32_t ms) {
    SleepFunction sleep;
    {
        std::lock_guard<std::mutex> g(m_stopLock);
        sleep = m_sleep;
    }
    if (sleep) {
        sleep(ms);
        return;
    }
    std::unique_lock<std::mutex> g(m_stopLock);
    m_stopSignal.wait_for(g, std::chrono::milliseconds(ms), [this] { return bStop != 0; });
}

void cDaemonMonitor::SetConnected(bool connected) {
    const uint8_t value = connected ? 1 : 0;
    bConnected.store(value, std::memory_order_release);
    g_daemonConnected.store(value, std::memory_order_release);
}

std::string cDaemonMonitor::PoolName() const {
    std::lock_guard<std::mutex> g(m_linkLock);
    return strPoolName;
}

void cDaemonMonitor::CloseSocket() {
    std::lock_guard<std::mutex> g(m_socketLock);
    if (m_socket >= 0) {
        ::close(m_socket);
        m_socket = -1;
    }
}

std::string cDaemonMonitor::SilentAnswer() const {
    std::lock_guard<std::mutex> g(m_linkLock);
    return m_silentAnswer;
}

void cDaemonMonitor::NoteSilentAnswer(uint16_t port, const char* what) {
    std::string text = "The program on 127.0.0.1:" + std::to_string(port) +
                       " (QZM_SMQ_REQUEST_PORT) accepted the link but sent " + what + " within " +
                       std::to_string(kHandshakeWaitMs / 1000) + " s: it is not a messaging daemon";
    std::lock_guard<std::mutex> g(m_linkLock);
    m_silentAnswer = std::move(text);
}

bool cDaemonMonitor::ReceiveConfiguration(int fd, std::chrono::steady_clock::time_point deadline, bool* timedOut) {
    uint8_t countBytes[4];
    ssize_t n = ReceiveBy(fd, countBytes, sizeof(countBytes), deadline);
    *timedOut = n < 0 && errno == ETIMEDOUT;
    if (n != static_cast<ssize_t>(sizeof(countBytes))) {
        QZMTrace(0, 10119862, "Failed to receive configuration string length from daemon, error: %d", ErrorOf(n));
        return false;
    }
    const uint32_t length = static_cast<uint32_t>(countBytes[0]) | (static_cast<uint32_t>(countBytes[1]) << 8) |
                            (static_cast<uint32_t>(countBytes[2]) << 16) | (static_cast<uint32_t>(countBytes[3]) << 24);
    std::string text;
    text.reserve(std::min<size_t>(length, kConfigChunk * 16));  // the length is the peer's word: grown as bytes come
    char chunk[kConfigChunk];
    while (text.size() < length) {
        const size_t want = std::min(kConfigChunk, static_cast<size_t>(length) - text.size());
        n = ReceiveBy(fd, chunk, want, deadline);
        *timedOut = n < 0 && errno == ETIMEDOUT;
        if (n <= 0) {
            QZMTrace(0, 10119863, "Failed to receive configuration sting from daemon, error: %d", ErrorOf(n));
            return false;
        }
        text.append(chunk, static_cast<size_t>(n));
    }
    if (!qzm::client::cQZMClientConfigHolder::Instance()->Rebuild(text.c_str())) {
        QZMLog(0, 10119864,
               "cQZMClientConfigInfo::buildInstanceInfo Failed to parse configuration information from the daemon!");
        return false;
    }
    return true;
}

bool cDaemonMonitor::OpenLink(uint16_t port) {
    CloseSocket();
    SetConnected(false);
    {
        std::lock_guard<std::mutex> g(m_linkLock);
        m_silentAnswer.clear();
    }

    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    {
        // A stop that came before the socket was here found nothing to shut down.
        std::lock_guard<std::mutex> g(m_socketLock);
        m_socket = fd;
        if (bStop != 0) return false;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) return false;
    const int bufferSize = 65536;
    if (::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &bufferSize, sizeof(bufferSize)) != 0 ||
        ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &bufferSize, sizeof(bufferSize)) != 0) {
        return false;
    }

    AdminMessage message;
    message.Add("QZMNG_PROTOCOL_VERSION", std::to_string(kApiMajorVersion) + "." + std::to_string(kApiMinorVersion));
    if (!SendAll(fd, message.Data(), message.Size())) {
        QZMLog(0, 10119855, "Failed sending QZMNG_PROTOCOL_VERSION admin message to the daemon, error: %d", errno);
        return false;
    }

    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(kHandshakeWaitMs);
    char poolName[kPoolNameReply + 1] = {};
    ssize_t n = ReceiveBy(fd, poolName, kPoolNameReply, deadline);
    if (n <= 0) {
        const int error = ErrorOf(n);
        QZMLog(0, 10119856, "Failed to receive IPC Pool name from daemon, error: %d", error);
        if (error == ETIMEDOUT) NoteSilentAnswer(port, "no pool name");
        return false;
    }
    poolName[kPoolNameReply - 1] = '\0';
    {
        std::lock_guard<std::mutex> g(m_linkLock);
        strPoolName = poolName;
    }

    bool timedOut = false;
    if (!ReceiveConfiguration(fd, deadline, &timedOut)) {
        QZMLog(0, 10119857, "Failed to receive configuration information from the daemon!");
        if (timedOut) NoteSilentAnswer(port, "its pool name but not its whole configuration");
        return false;
    }

    const qzm::client::ConfigSnapshot config = qzm::client::cQZMClientConfigInfo::Current();
    QZMTrace(2, 10119858, "QZMNG_PROTOCOL_VERSION info: daemon version %d.%d, api version %d.%d", config->iDaemonMajor,
             config->iDaemonMinor, kApiMajorVersion, kApiMinorVersion);
    if (config->iDaemonMajor != kApiMajorVersion) {
        QZMLog(0, 10119859, "Protocol major version mismatch, daemon version %d.%d, api version %d.%d",
               config->iDaemonMajor, config->iDaemonMinor, kApiMajorVersion, kApiMinorVersion);
        return false;
    }
    if (config->iDaemonMinor != kApiMinorVersion) {
        QZMLog(2, 10119860, "Protocol minor version mismatch, daemon version %d.%d, api version %d.%d",
               config->iDaemonMajor, config->iDaemonMinor, kApiMajorVersion, kApiMinorVersion);
    }

    message.Reset();
    const std::string procName = ProcessModuleName();
    if (!procName.empty()) message.Add("procName", procName);
    message.Add("pid", static_cast<int64_t>(::getpid()));
    if (!SendAll(fd, message.Data(), message.Size())) {
        QZMLog(0, 10119861, "Failed sending TCP admin message to the daemon, error: %d", errno);
        return false;
    }

    usPort.store(port, std::memory_order_relaxed);
    SetConnected(true);
    return true;
}

bool cDaemonMonitor::Connect(uint16_t port) {
    m_poolRefused.store(false, std::memory_order_release);
    for (int attempt = 0; attempt < kConnectAttempts && !IsConnected() && bStop == 0; ++attempt) {
        if (OpenLink(port)) break;
        // What holds the port and does not answer will not become a daemon by waiting.
        if (!SilentAnswer().empty()) return false;
        StartDaemonService();
        Sleep(1000);
    }
    if (!IsConnected()) return false;

    const bool expand = qzm::client::cQZMClientConfigInfo::Current()->bCanExpandPoolOnDemand != 0;
    const std::string poolName = PoolName();
    if (!qzm::ipc::cPoolManager::Instance()->Connect(poolName, expand)) {
        QZMLog(0, 10119850, "Unable to connect to IPC pool %s", poolName.c_str());
        m_poolRefused.store(true, std::memory_order_release);
        SetConnected(false);
        return false;
    }

    if (!m_threadRunning) {
        if (qzm::util::StartQZMThread(&m_thread, &cDaemonMonitor::ThreadMain, this, "DaemonMonitorThread", false) != 0) {
            QZMLog(0, 10119851, "Unable to spawn daemon monitor thread!");
            return false;
        }
        m_threadRunning = true;
    }
    QZMLog(2, 10119852, "SMQ Application successfully connected to the daemon! Pool Name: %s", poolName.c_str());
    return true;
}

uint32_t cDaemonMonitor::ThreadMain(void* argument) {
    static_cast<cDaemonMonitor*>(argument)->Run();
    return 0;
}

void cDaemonMonitor::Run() {
    char line[kSettingsLine + 1];
    while (bStop == 0) {
        int fd;
        {
            std::lock_guard<std::mutex> g(m_socketLock);
            fd = m_socket;
        }
        const ssize_t n = fd >= 0 ? ::recv(fd, line, kSettingsLine, 0) : -1;
        if (bStop != 0) return;
        if (n > 0) {
            line[n] = '\0';
            HandleSettingsLine(line, static_cast<size_t>(n));
            continue;
        }

        int counter = 0;
        for (;;) {
            ++counter;
            // The daemon's request port: the link's own end names nothing an operator can look up.
            QZMLog(0, 10119853, "SMQ Application disconnected from daemon on port %d. Reconnecting %d times",
                   static_cast<int>(Port()), counter);
            SetConnected(false);
            ForEachReceiver([](cQZMReceiver* r) { return r->SendDaemonDisconnected(); });
            int failedAttempts = 0;
            while (!IsConnected()) {
                if (bStop != 0) return;
                StartDaemonService();
                Sleep(1000);
                if (bStop != 0) return;
                if (!OpenLink(Port())) {
                    LogNoDaemon(Port(), ++failedAttempts, SilentAnswer());
                    Sleep(1000 + static_cast<uint32_t>(std::rand() % 4000));
                }
            }
            if (bStop != 0) return;
            if (Reconnect()) {
                QZMLog(2, 10119854, "Application successfully reconnected to the daemon! Pool Name: %s.",
                       PoolName().c_str());
                break;
            }
            Sleep(static_cast<uint32_t>(std::rand() % 1000));
            if (bStop != 0) return;
        }
    }
}

template <class F>
void cDaemonMonitor::ForEachReceiver(F f) {
    QZCriticalSectionLock lock(m_receiverLock);
    for (cQZMReceiver* r : m_receivers) f(r);
}

bool cDaemonMonitor::Reconnect() {
    qzm::client::ResetCookiePtr cookie =
        std::make_shared<qzm::client::cResetCookie>(qzm::ipc::cPoolManager::Instance()->GetPool(),
                                                    qzm::client::cResetCookie::Origin::kTakenAwayByDaemon);
    const qzm::client::ConfigSnapshot config = qzm::client::cQZMClientConfigInfo::Current();
    const std::string poolName = PoolName();
    if (!qzm::ipc::cPoolManager::Instance()->Connect(poolName, config->bCanExpandPoolOnDemand != 0)) {
        QZMLog(0, 10119865, "Unable to reconnect to IPC pool %s.", poolName.c_str());
        SetConnected(false);
        {
            // Shut the link down so that the next receive fails and a new cycle starts.
            std::lock_guard<std::mutex> g(m_socketLock);
            if (m_socket >= 0) ::shutdown(m_socket, SHUT_RDWR);
        }
        return false;
    }

    qzm::client::ClientRoadHooks& hooks = qzm::client::GetClientRoadHooks();
    bool ok = true;
    ok = qzm::client::RunRoadStep(hooks.restartLocalPublisherManager) && ok;
    ok = qzm::client::cSubscriptionManagerProxy::Instance()->Restart() && ok;
    ok = qzm::pgm::cPGMPublisherManager::Instance()->Reinitialize(config->iPGMPublisherQueueLimit) && ok;
    ok = qzm::client::RunRoadStep(hooks.reinitializeAllPublishers) && ok;

    {
        QZCriticalSectionLock lock(m_receiverLock);
        for (cQZMReceiver* r : m_receivers) ok = r->SendDaemonConnected(cookie) && ok;
    }

    qzm::pgm::cPGMPublisherManager::Instance()->DeleteRetired();
    if (qzm::client::cLowPriorityWorker::Exists()) ok = qzm::client::cLowPriorityWorker::Instance()->Restart() && ok;
    if (qzm::util::cTimerManager::Exists()) qzm::util::cTimerManager::Instance()->GetHeap().RebindAll();
    if (qzm::stats::cQZMClientStatsManager::Exists())
        ok = qzm::stats::cQZMClientStatsManager::Instance()->Reinitialize() && ok;
    return ok;
}

void cDaemonMonitor::HandleSettingsLine(const char* text, size_t size) {
    const std::string line(text, strnlen(text, size));
    if (line.find("RequestMinidump=") != std::string::npos) {
        if (qzm::client::cLowPriorityWorker::Exists()) qzm::client::cLowPriorityWorker::Instance()->RequestMinidump();
        return;
    }
    struct Key {
        const char* key;
        int32_t kind;
    };
    for (const Key& k : {Key{"ProxyConnect=", cQZMReceiver::kProxyConnected},
                         Key{"ProxyDisconnect=", cQZMReceiver::kProxyDisconnected}}) {
        const size_t at = line.find(k.key);
        if (at == std::string::npos) continue;
        const size_t nameStart = at + std::strlen(k.key);
        const size_t colon = line.find(':', nameStart);
        if (colon == std::string::npos) return;
        const std::string name = line.substr(nameStart, colon - nameStart);
        const int32_t number = std::atoi(line.c_str() + colon + 1);
        ForEachReceiver([&](cQZMReceiver* r) { return r->SendProxyAdvisory(name.c_str(), number, k.kind); });
        return;
    }
}

void cDaemonMonitor::RegisterReceiver(cQZMReceiver* receiver) {
    QZCriticalSectionLock lock(m_receiverLock);
    m_receivers.insert(receiver);
}

void cDaemonMonitor::UnregisterReceiver(cQZMReceiver* receiver) {
    QZCriticalSectionLock lock(m_receiverLock);
    m_receivers.erase(receiver);
}

size_t cDaemonMonitor::ReceiverCount() {
    QZCriticalSectionLock lock(m_receiverLock);
    return m_receivers.size();
}

void cDaemonMonitor::Interrupt() {
    {
        std::lock_guard<std::mutex> g(m_stopLock);
        bStop = 1;
    }
    m_stopSignal.notify_all();
    // Shutting the socket down breaks a blocking receive; it is closed only by its user or by
    // Stop, so that its descriptor cannot be reused under a receive.
    std::lock_guard<std::mutex> g(m_socketLock);
    if (m_socket >= 0) ::shutdown(m_socket, SHUT_RDWR);
}

bool cDaemonMonitor::Stop() {
    Interrupt();
    if (m_threadRunning) {
        qzm::util::WaitForThreadEnd(m_thread);
        m_threadRunning = false;
    }
    CloseSocket();
    SetConnected(false);
    return true;
}

}  // namespace qzm::api::detail

namespace qzm::api {

void cQZMReceiver::UnregisterFromDaemonMonitor() {
    if (detail::cDaemonMonitor::Exists()) detail::cDaemonMonitor::Instance()->UnregisterReceiver(this);
}

void RegisterReceiverWithDaemonMonitor(cQZMReceiver* receiver) {
    detail::cDaemonMonitor::Instance()->RegisterReceiver(receiver);
}

}  // namespace qzm::api
