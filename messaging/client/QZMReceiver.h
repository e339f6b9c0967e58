#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <set>

#include "coreutils/osabstraction/QZCriticalSection.h"
#include "messaging/client/Receiver.h"
#include "messaging/client/ReceiverObserver.h"
#include "messaging/client/ResetCookie.h"
#include <mutex>

namespace qzm::api {

// The control messages the daemon monitor posts into a receiver's own queue. Each is a record
// of the pool (type word = item payload × 65536 + 1), taken from a free list of the receiver.
struct DaemonDisconnectedMessage {
    uint8_t unused;
};
struct DaemonConnectedMessage {
    uint32_t cookie;  // the receiver's handle of the reconnection's cookie
};
struct ProxyAdvisoryMessage {
    char name[128];
    int32_t number;
    int32_t kind;  // 1 connected, 2 disconnected
};
static_assert(sizeof(ProxyAdvisoryMessage) == 136 && offsetof(ProxyAdvisoryMessage, number) == 128);
constexpr uint32_t kDaemonDisconnectedType = 0x00010001, kDaemonDisconnectedVersion = 2050;
constexpr uint32_t kDaemonConnectedType = 0x00040001, kDaemonConnectedVersion = 2051;
constexpr uint32_t kProxyAdvisoryType = 0x00880001, kProxyAdvisoryVersion = 2053;
static_assert(qz_smq_ns::RecordTypeWord(sizeof(DaemonDisconnectedMessage)) == kDaemonDisconnectedType);
static_assert(qz_smq_ns::RecordTypeWord(sizeof(DaemonConnectedMessage)) == kDaemonConnectedType);
static_assert(qz_smq_ns::RecordTypeWord(sizeof(ProxyAdvisoryMessage)) == kProxyAdvisoryType);

// The API receiver: a cReceiver that hears of daemon and proxy events through control messages
// in its own queue and tells its listeners of them on its own thread.
class cQZMReceiver : public qzm::client::cReceiver {
public:
    enum : int32_t { kProxyConnected = 1, kProxyDisconnected = 2 };

    // The receiver with the default queue limit, an empty name and the given wake count, cache
    // switch and cache cutoff.
    explicit cQZMReceiver(uint32_t wakeCount = 1, uint32_t cacheSwitch = kDefaultCacheSwitch,
                          uint32_t cacheCutoff = kDefaultCacheCutoff);
    ~cQZMReceiver() override;

    // A new receiver; with startFlag it registers with the daemon monitor at once.
    static std::shared_ptr<cQZMReceiver> Create(bool startFlag, uint32_t wakeCount, uint32_t cacheSwitch,
                                                uint32_t cacheCutoff);

    bool AddListener(qzm::client::cReceiverObserver* listener);
    bool RemoveListener(qzm::client::cReceiverObserver* listener);

    // For the daemon monitor (its thread): post a control message into the receiver's queue.
    virtual bool SendDaemonConnected(const qzm::client::ResetCookiePtr& cookie);
    virtual bool SendDaemonDisconnected();
    virtual bool SendProxyAdvisory(const char* proxyName, int32_t number, int32_t kind);

    bool HandleControlMessage(qz_smq_ns::PoolSlotHandle* message) override;
    void OnDaemonConnected() override;
    void OnDaemonDisconnected() override;
    void OnReinitialized() override;
    void TellListenersDisconnected() override;
    void TellListenersConnected() override;

    // Removes the receiver from the daemon monitor's registry when the monitor exists.
    void UnregisterFromDaemonMonitor();

private:
    template <class F>
    void ForEachListener(F f);

    std::set<qzm::client::cReceiverObserver*> m_listeners;
    qz_coreutils_ns::QZCriticalSection m_listenerLock{3000};
    std::mutex m_cookieLock;
    // The cookies that daemon-connected messages in the queue carry, by the handle in the item.
    std::map<uint32_t, qzm::client::ResetCookiePtr> m_cookies;
    uint32_t m_nextCookie = 1;
};

// Registers the receiver with the daemon monitor, creating the monitor when needed.
void RegisterReceiverWithDaemonMonitor(cQZMReceiver* receiver);

}  // namespace qzm::api
