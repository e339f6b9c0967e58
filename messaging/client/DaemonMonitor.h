#pragma once
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <set>
#include <string>

#include "coreutils/osabstraction/QZCriticalSection.h"
#include "messaging/client/QZMReceiver.h"
#include "messaging/util/Singleton.h"

namespace qzm::api::detail {

// The API's protocol version, announced to the daemon.
constexpr int32_t kApiMajorVersion = 2;
constexpr int32_t kApiMinorVersion = 0;
constexpr uint16_t kDefaultRequestPort = 10400;
constexpr int kConnectAttempts = 5;
// The longest wait for the daemon's answers during one link set-up (a daemon answers at once).
constexpr int kHandshakeWaitMs = 5000;

// Owns the TCP link to the local daemon, the thread that watches it, the reconnection policy
// and the registry of receivers that hear of daemon and proxy events.
class cDaemonMonitor : public qzm::util::Singleton<cDaemonMonitor, 1> {
public:
    // Waits the given milliseconds, or less when the monitor is being stopped.
    using SleepFunction = std::function<void(uint32_t ms)>;

    cDaemonMonitor();
    ~cDaemonMonitor() override;
    cDaemonMonitor(const cDaemonMonitor&) = delete;
    cDaemonMonitor& operator=(const cDaemonMonitor&) = delete;

    bool OpenLink(uint16_t port);
    // Up to kConnectAttempts link set-ups; gives up at the first one whose peer accepted the
    // link but did not answer within kHandshakeWaitMs (SilentAnswer says so).
    bool Connect(uint16_t port);
    bool Stop();
    // Makes a link set-up under way on another thread give up at once, and every later one:
    // Stop without waiting for the monitor thread (a program stopped during its start).
    void Interrupt();
    // Why the last link set-up met a program on the port that is not a daemon: it accepted the
    // link and did not answer in time (names the port and what did come); empty otherwise.
    std::string SilentAnswer() const;
    bool IsConnected() const { return bConnected.load(std::memory_order_acquire) != 0; }
    // The last Connect found a daemon but could not open its pool.
    bool PoolRefused() const { return m_poolRefused.load(std::memory_order_acquire); }

    void RegisterReceiver(cQZMReceiver* receiver);
    void UnregisterReceiver(cQZMReceiver* receiver);
    size_t ReceiverCount();

    void HandleSettingsLine(const char* text, size_t size);

    // The link's pool name and port, rewritten by every link set-up on the monitor thread.
    std::string PoolName() const;
    uint16_t Port() const { return usPort.load(std::memory_order_relaxed); }

    // Replaces the waits between connection attempts (tests shorten them); also while the
    // monitor runs.
    void SetSleepFunction(SleepFunction sleep);

private:
    static uint32_t ThreadMain(void* argument);
    void Run();
    bool Reconnect();
    void SetConnected(bool connected);
    void CloseSocket();
    void Sleep(uint32_t ms);
    // *timedOut: the daemon's answer did not come by the deadline.
    bool ReceiveConfiguration(int fd, std::chrono::steady_clock::time_point deadline, bool* timedOut);
    void NoteSilentAnswer(uint16_t port, const char* what);
    template <class F>
    void ForEachReceiver(F f);

    std::mutex m_socketLock;  // guards replacing the socket against Stop's shutdown
    int m_socket = -1;
    pthread_t m_thread{};
    bool m_threadRunning = false;
    std::atomic<uint8_t> bConnected{0};
    std::atomic<uint8_t> bStop{0};
    std::atomic<bool> m_poolRefused{false};
    std::atomic<uint16_t> usPort{kDefaultRequestPort};
    mutable std::mutex m_linkLock;  // guards strPoolName and m_silentAnswer
    std::string strPoolName;
    std::string m_silentAnswer;
    std::set<cQZMReceiver*> m_receivers;
    qz_coreutils_ns::QZCriticalSection m_receiverLock;
    SleepFunction m_sleep;  // under m_stopLock
    std::mutex m_stopLock;
    std::condition_variable m_stopSignal;
};

// The process-wide daemon-connected flag the publishers read.
bool IsDaemonConnected();

// Starts the daemon's service ("QZM_DAEMON_SVC_NAME", else "qzmd") through the service manager:
// 0 when it runs, -1 otherwise.
int StartDaemonService();

// The process's module file name without folder and extension; empty when unreadable.
std::string ProcessModuleName();

}  // namespace qzm::api::detail
