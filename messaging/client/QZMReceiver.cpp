#include "messaging/client/QZMReceiver.h"

#include <cstring>
#include <functional>

#include "messaging/sys/QZM_Log_Msg.h"

namespace qzm::api {

using namespace qz_smq_ns;
using qz_coreutils_ns::QZCriticalSectionLock;
using qzm::client::cReceiverObserver;
using qzm::ipc::kConnectedAllocator;
using qzm::ipc::kDisconnectedAllocator;
using qzm::ipc::kProxyAllocator;
using qzm::sys::QZMLog;

namespace {

constexpr uint32_t kItemWaitMs = 1000;
constexpr uint32_t kRawType = 0x00080000;

// The control item a handle holds, when its words are those of the kind.
template <class T>
T* ItemOf(PoolSlotHandle* message, uint32_t type, uint32_t version) {
    if (!message->HoldsRecord() || message->Header()->typeWord != type || message->Header()->versionWord != version)
        return nullptr;
    return reinterpret_cast<T*>(message->Payload());
}

}  // namespace

cQZMReceiver::cQZMReceiver(uint32_t wakeCount, uint32_t cacheSwitch, uint32_t cacheCutoff)
    : cReceiver(kDefaultLimit, "", wakeCount, cacheSwitch, cacheCutoff) {}

cQZMReceiver::~cQZMReceiver() {
    UnregisterFromDaemonMonitor();
    // Messages still queued are released with the queues; their cookies go here.
    std::lock_guard<std::mutex> g(m_cookieLock);
    m_cookies.clear();
}

std::shared_ptr<cQZMReceiver> cQZMReceiver::Create(bool startFlag, uint32_t wakeCount, uint32_t cacheSwitch,
                                                   uint32_t cacheCutoff) {
    auto receiver = std::make_shared<cQZMReceiver>(wakeCount, cacheSwitch, cacheCutoff);
    if (startFlag) RegisterReceiverWithDaemonMonitor(receiver.get());
    return receiver;
}

bool cQZMReceiver::AddListener(cReceiverObserver* listener) {
    if (listener == nullptr) return false;
    QZCriticalSectionLock lock(m_listenerLock);
    m_listeners.insert(listener);
    return true;
}

bool cQZMReceiver::RemoveListener(cReceiverObserver* listener) {
    QZCriticalSectionLock lock(m_listenerLock);
    return m_listeners.erase(listener) != 0;
}

template <class F>
void cQZMReceiver::ForEachListener(F f) {
    QZCriticalSectionLock lock(m_listenerLock);
    // A listener may remove itself while it is told: walk a copy, skipping those gone.
    const std::set<cReceiverObserver*> listeners = m_listeners;
    for (cReceiverObserver* l : listeners)
        if (m_listeners.count(l) != 0) f(l);
}

bool cQZMReceiver::SendDaemonConnected(const qzm::client::ResetCookiePtr& cookie) {
    std::shared_ptr<qzm::ipc::cQZMPool> pool = Pool();
    PoolSlotHandle item;
    if (!pool || !pool->Allocator(kConnectedAllocator).Allocate(&item, kItemWaitMs)) {
        QZMLog(0, 10119875,
               "Unable to retrieve a free DaemonConnectMessagePtr to notify the receiver that the daemon is back!");
        return false;
    }
    auto* body = reinterpret_cast<DaemonConnectedMessage*>(item.Payload());
    {
        std::lock_guard<std::mutex> g(m_cookieLock);
        const uint32_t handle = m_nextCookie++;
        m_cookies[handle] = cookie;
        body->cookie = handle;
    }
    const uint32_t handle = body->cookie;
    if (PostToQueue(&item) == kSmqOk) return true;
    {
        std::lock_guard<std::mutex> g(m_cookieLock);
        m_cookies.erase(handle);
    }
    item.Release();
    QZMLog(0, 10119876, "Unable to send Daemon Connect message to receiver thread!");
    return false;
}

bool cQZMReceiver::SendDaemonDisconnected() {
    std::shared_ptr<qzm::ipc::cQZMPool> pool = Pool();
    PoolSlotHandle item;
    if (!pool || !pool->Allocator(kDisconnectedAllocator).Allocate(&item, kItemWaitMs)) {
        QZMLog(0, 10119877,
               "Unable to retrieve a free DaemonDisconnectMessagePtr to notify the receiver that the daemon is back!");
        return false;
    }
    if (PostToQueue(&item) == kSmqOk) return true;
    item.Release();
    QZMLog(0, 10119878, "Unable to send Daemon Disconnect message to receiver thread!");
    return false;
}

bool cQZMReceiver::SendProxyAdvisory(const char* proxyName, int32_t number, int32_t kind) {
    std::shared_ptr<qzm::ipc::cQZMPool> pool = Pool();
    PoolSlotHandle item;
    if (!pool || !pool->Allocator(kProxyAllocator).Allocate(&item, kItemWaitMs)) {
        QZMLog(0, 10119906,
               "Unable to retrieve a free ProxyAdvisoryMessagePtr to notify the receiver that the proxy has changed "
               "state.");
        return false;
    }
    auto* body = reinterpret_cast<ProxyAdvisoryMessage*>(item.Payload());
    std::memset(body->name, 0, sizeof body->name);
    if (proxyName != nullptr) std::strncpy(body->name, proxyName, sizeof body->name - 1);
    body->number = number;
    body->kind = kind;
    if (PostToQueue(&item) == kSmqOk) return true;
    item.Release();
    QZMLog(0, 10119907, "Unable to send proxy advisory message to receiver thread.");
    return false;
}

bool cQZMReceiver::HandleControlMessage(PoolSlotHandle* message) {
    const uint32_t type = message->Header()->typeWord;
    const uint32_t version = message->Header()->versionWord;
    if (version == kDaemonDisconnectedVersion && (type == kDaemonDisconnectedType || type == kRawType)) {
        if (ItemOf<DaemonDisconnectedMessage>(message, type, version) == nullptr || type != kDaemonDisconnectedType) {
            QZMLog(0, 10119873, "Unable to transfer buffer to a Daemon Disconnect Message type!");
        } else {
            OnDaemonDisconnected();
        }
        message->Release();
        return true;
    }
    if (version == kDaemonConnectedVersion && (type == kDaemonConnectedType || type == kRawType)) {
        auto* body = type == kDaemonConnectedType
                         ? ItemOf<DaemonConnectedMessage>(message, kDaemonConnectedType, kDaemonConnectedVersion)
                         : nullptr;
        if (body == nullptr) {
            QZMLog(0, 10119872, "Unable to transfer buffer to a Daemon Connect Message type!");
            message->Release();
            return true;
        }
        const uint32_t handle = body->cookie;
        QZMLog(2, 10119879, "Receiver QID 0x%x reinitializing due to daemon reconnect.", Qid());
        // Publishers still on the old pool went on delivering into this queue after the
        // disconnect notice; what the move loses comes after those records: what is left on
        // the old queue, what reaches the old pool once this receiver has left it, what the new
        // daemon routes before the subscriptions are renewed there. When records came since
        // the listeners were last told (or the first notice could not be posted), they are
        // told of the disconnect again, between the last record before that gap and the first
        // after it.
        if (DataSinceDisconnectNotice()) OnDaemonDisconnected();
        Reinitialize();
        OnReinitialized();
        qzm::client::ResetCookiePtr cookie;
        {
            std::lock_guard<std::mutex> g(m_cookieLock);
            auto it = m_cookies.find(handle);
            if (it != m_cookies.end()) {
                cookie = std::move(it->second);
                m_cookies.erase(it);
            }
        }
        message->Release();
        cookie.reset();
        return true;
    }
    if (version == kProxyAdvisoryVersion && (type == kProxyAdvisoryType || type == kRawType)) {
        auto* body = type == kProxyAdvisoryType
                         ? ItemOf<ProxyAdvisoryMessage>(message, kProxyAdvisoryType, kProxyAdvisoryVersion)
                         : nullptr;
        if (body == nullptr) {
            QZMLog(0, 10119908, "Unable to transfer buffer to a Proxy Advisory Message type.");
        } else {
            char name[sizeof body->name];
            std::memcpy(name, body->name, sizeof name);
            name[sizeof name - 1] = '\0';
            const int32_t number = body->number;
            if (body->kind == kProxyConnected)
                ForEachListener([&](cReceiverObserver* l) { l->OnProxyConnected(name, number); });
            else if (body->kind == kProxyDisconnected)
                ForEachListener([&](cReceiverObserver* l) { l->OnProxyDisconnected(name, number); });
        }
        message->Release();
        return true;
    }
    QZMLog(0, 10119874, "QZMReceiver got an unsupported message type!");
    return false;
}

void cQZMReceiver::OnDaemonConnected() {
    QZMLog(2, 10119879, "Receiver QID 0x%x reinitializing due to daemon reconnect.", Qid());
    TellListenersConnected();
}

void cQZMReceiver::OnDaemonDisconnected() {
    QZMLog(2, 10119880, "Receiver QID 0x%x notified of daemon disconnect.", Qid());
    TellListenersDisconnected();
}

void cQZMReceiver::TellListenersConnected() {
    ForEachListener([](cReceiverObserver* l) { l->OnDaemonConnected(); });
}

void cQZMReceiver::TellListenersDisconnected() {
    NoteDisconnectNotice();
    ForEachListener([](cReceiverObserver* l) { l->OnDaemonDisconnected(); });
}

void cQZMReceiver::OnReinitialized() {
    ForEachListener([](cReceiverObserver* l) { l->OnReceiverReinitialized(); });
}

}  // namespace qzm::api
