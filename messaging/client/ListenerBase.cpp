#include "messaging/client/ListenerBase.h"

#include <cstdlib>
#include <stdexcept>

#include "messaging/client/Receiver.h"
#include "messaging/client/Subscriber.h"
#include "messaging/sys/QZM_Log_Msg.h"

namespace qzm::client {

using qz_coreutils_ns::QZCriticalSectionLock;
using qzm::sys::QZMLog;

namespace {
constexpr size_t kMaxSubscriptions = 1073741822;
}

void EndProcessForUnexpectedCall() { std::_Exit(-1); }

cListenerBase::cListenerBase() = default;

cListenerBase::~cListenerBase() {
    QZCriticalSectionLock lock(m_listLock);
    // Subscriptions still listed were never stopped: they lose their owner, their receiver
    // deletes them when it closes.
    for (cSubscriber* s : m_subscriptions) delete s;
    m_subscriptions.clear();
    m_sharedCallback.reset();
    m_sharedReceiver.reset();
}

size_t cListenerBase::SubscriptionCount() {
    QZCriticalSectionLock lock(m_listLock);
    return m_subscriptions.size();
}

cSubscriber* cListenerBase::Start(const std::shared_ptr<cReceiver>& receiver, qzm::message::cSubject* subject,
                                  bool resubscribe, bool wait, uint32_t passThrough1, uint32_t passThrough2) {
    return StartRoutine(receiver, subject, resubscribe, wait, false, 0, passThrough1, passThrough2);
}

cSubscriber* cListenerBase::StartSingleCallback(const std::shared_ptr<cReceiver>& receiver,
                                                qzm::message::cSubject* subject, bool resubscribe, bool wait,
                                                uint8_t requestFlag, uint32_t passThrough1, uint32_t passThrough2) {
    return StartRoutine(receiver, subject, resubscribe, wait, true, requestFlag, passThrough1, passThrough2);
}

cSubscriber* cListenerBase::StartRoutine(const std::shared_ptr<cReceiver>& receiver, qzm::message::cSubject* subject,
                                         bool resubscribe, bool wait, bool single, uint8_t requestFlag,
                                         uint32_t passThrough1, uint32_t passThrough2) {
    if (!receiver || subject == nullptr) return nullptr;
    auto* subscription =
        new cSubscriber(receiver, *subject, this, resubscribe, single ? requestFlag : 0, passThrough1, passThrough2);
    CallbackPtr callback;
    if (single) {
        if (!m_sharedCallback) {
            QZCriticalSectionLock lock(m_sharedLock);
            if (!m_sharedCallback) {
                CallbackPtr shared(new cSharedCallback(this));
                m_sharedReceiver = receiver;
                if (!shared->Register(receiver)) {
                    delete subscription;
                    return nullptr;
                }
                m_sharedCallback = shared;
            }
        }
        if (!m_sharedCallback->Register(m_sharedReceiver) || subscription->GetReceiver() != m_sharedReceiver) {
            delete subscription;
            return nullptr;
        }
        callback = m_sharedCallback;
    } else {
        callback.reset(new cCallback(this, subscription));
        if (!callback->Register(receiver)) {
            delete subscription;
            return nullptr;
        }
    }
    if (!subscription->Start(callback, wait, true)) {
        delete subscription;
        return nullptr;
    }
    {
        QZCriticalSectionLock lock(m_listLock);
        if (m_subscriptions.size() >= kMaxSubscriptions) throw std::length_error("list<T> too long");
        m_subscriptions.push_back(subscription);
    }
    if (subject->GetKind() == qzm::message::cSubject::kAddressInbox) subject->Assign(*subscription->Subject());
    return subscription;
}

bool cListenerBase::StopListening() {
    {
        QZCriticalSectionLock lock(m_listLock);
        if (m_subscriptions.empty() && m_pendingStops.load() == 0) {
            lock.LeaveAll();
            onClose();
            return true;
        }
    }
    bool closeNow = false;
    for (;;) {
        cSubscriber* subscription = nullptr;
        bool last = false;
        {
            QZCriticalSectionLock lock(m_listLock);
            if (m_subscriptions.empty()) break;
            m_pendingStops.fetch_add(1);
            subscription = m_subscriptions.front();
            m_subscriptions.pop_front();
            last = m_subscriptions.empty();
        }
        if (!subscription->IsActive()) {
            // Its renewal after a reconnect failed: the daemon does not know it, so no stop
            // request goes and no completion will come. The pending stop is counted back and
            // the subscription deleted here; the last one closes the listener.
            delete subscription;
            QZCriticalSectionLock lock(m_listLock);
            closeNow = m_pendingStops.fetch_sub(1) == 1 && m_subscriptions.empty();
            continue;
        }
        subscription->SetActive(false);
        if (CallbackPtr callback = subscription->GetCallback()) callback->ResetFlag();
        if (!subscription->Unsubscribe(false)) {
            subscription->SetActive(true);
            if (CallbackPtr callback = subscription->GetCallback()) callback->SetActive(true);
            QZCriticalSectionLock lock(m_listLock);
            m_pendingStops.fetch_sub(1);
            m_subscriptions.push_back(subscription);
            return false;
        }
        // A stop that completed at once (no receive loop to run it) may have closed the
        // listener, and a self-deleting one is gone: nothing of it is touched after the last.
        if (last) return true;
        closeNow = false;
    }
    if (closeNow) onClose();
    return true;
}

void cListenerBase::ReleaseSubscription(cSubscriber* subscription) {
    bool last;
    {
        QZCriticalSectionLock lock(m_listLock);
        last = m_pendingStops.fetch_sub(1) == 1 && m_subscriptions.empty();
    }
    if (last) onClose();
    else OnSubscriptionStopped(subscription);
}

void cListenerBase::Resubscribe() {
    QZCriticalSectionLock lock(m_listLock);
    if (m_sharedCallback) m_sharedCallback->Renew();
    for (cSubscriber* s : m_subscriptions) {
        CallbackPtr callback = s->GetCallback();
        if (callback && callback != m_sharedCallback) callback->Register(s->GetReceiver());
        bool renewed = false;
        if (s->Resubscribes() && callback) {
            s->SetActive(true);
            callback->SetActive(true);
            renewed = s->Subscribe(true, true);
            if (!renewed) {
                callback->ResetFlag();
                s->SetActive(false);
            }
        }
        if (!renewed) QZMLog(0, 10118505, "Unable to resubscribe to subject %s!", s->SubjectText());
    }
    OnDaemonConnected();
}

}  // namespace qzm::client
