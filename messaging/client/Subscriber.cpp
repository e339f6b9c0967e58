#include "messaging/client/Subscriber.h"

#include <unistd.h>

#include <atomic>
#include <cstring>

#include "messaging/client/ListenerBase.h"
#include "messaging/client/Receiver.h"
#include "messaging/client/SubscriptionManagerProxy.h"
#include "messaging/ipc/Callable.h"
#include "messaging/ipc/PoolManager.h"
#include "messaging/sys/QZM_Log_Msg.h"

namespace qzm::client {

using namespace qz_smq_ns;
using qzm::daemon::RecordRefs;
using qzm::daemon::StartListenRequest;
using qzm::daemon::StopListenRequest;
using qzm::ipc::kStartListenAllocator;
using qzm::ipc::kStopListenAllocator;
using qzm::sys::QZMLog;

namespace {

constexpr uint32_t kRecordWaitMs = 1000;
constexpr int64_t kAnswerWaitMs = 10000;
constexpr int kUnsubscribeRetries = 10;

RecordRefs RefsOf(const std::shared_ptr<qzm::ipc::cQZMPool>& pool) { return RecordRefs(pool->Pool().get()); }

// An execution request for a member of the subscription, made on the receiver's pool.
bool MakeRequest(const std::shared_ptr<qzm::ipc::cQZMPool>& pool, const qzm::ipc::detail::cCallable& callable,
                 PoolSlotHandle* request) {
    std::shared_ptr<qzm::ipc::cExecutionRequestManager> manager =
        qzm::ipc::cPoolManager::Instance()->GetExecutionRequestManager();
    if (!manager || !pool || manager->Pool() != pool) return false;
    PoolSlotHandle item;
    if (!manager->CreateCallable(callable, &item, kRecordWaitMs)) return false;
    qzm::ipc::cCallableItem(item).Arm();
    const bool ok = manager->MakeExecutionRequest(item, request, kRecordWaitMs);
    item.Release();
    return ok;
}

}  // namespace

// ---- cSubscriber ----

cSubscriber::cSubscriber(const std::shared_ptr<cReceiver>& receiver, const qzm::message::cSubject& subject,
                         cListenerBase* owner, bool resubscribe, uint8_t requestFlag, uint32_t passThrough1,
                         uint32_t passThrough2)
    : m_receiver(receiver),
      m_owner(owner),
      m_subject(std::make_shared<qzm::message::cSubject>(subject)),
      m_resubscribe(resubscribe ? 1 : 0),
      m_requestFlag(requestFlag),
      m_passThrough1(passThrough1),
      m_passThrough2(passThrough2) {}

cSubscriber::~cSubscriber() {
    if (m_callback && m_callback->Subscription() == this) m_callback->SetSubscription(nullptr);
    m_callback.reset();
    m_pool.reset();
    m_subject.reset();
    m_receiver.reset();
}

const char* cSubscriber::SubjectText() const { return m_subject ? m_subject->GetText() : ""; }

const qzm::message::cSubject& GetCallbackSubject(const cSubscriber* subscription) {
    if (subscription == nullptr || !subscription->Subject()) return qzm::message::GetEmptySubject();
    return *subscription->Subject();
}

bool cSubscriber::Start(const CallbackPtr& callback, bool wait, bool flag) {
    if (m_active != 0) return false;
    m_active = 1;
    m_callback = callback;
    if (m_callback) m_callback->SetActive(true);
    if (m_callback && Subscribe(wait, flag)) return true;
    m_active = 0;
    m_callback.reset();
    return false;
}

void cSubscriber::CloseResponse(QueueRef* response) {
    if (response->IsOpen()) response->Close();
}

bool cSubscriber::Subscribe(bool wait, bool flag) {
    if (m_receiver) m_pool = m_receiver->Pool();
    PoolSlotHandle record;
    if (!m_pool || !m_pool->Allocator(kStartListenAllocator).Allocate(&record, kRecordWaitMs)) {
        QZMLog(0, 10118570, "Unable to retrieve a free StartListenRequestPtr to subscribe to subject %s!",
               SubjectText());
        return false;
    }
    RecordRefs refs = RefsOf(m_pool);
    auto* request = reinterpret_cast<StartListenRequest*>(record.Payload());
    std::memset(request, 0, sizeof *request);
    RecordRefs::Clear(&request->destination);
    request->responseQueue = qzm::daemon::kNoQueue;
    QueueRef response;
    if (wait) {
        if (!response.Create(m_pool->Pool(), "", kQueueCreating, 0xFFFFFFFFu)) {
            QZMLog(0, 10118571, "Unable to generate a response queue while subscribing to subject %s!",
                   SubjectText());
            return false;
        }
        response.SetState(kQueueOpen);
        request->responseQueue = response.Id();
        request->kind = qzm::daemon::kListenAnswer;
    } else {
        request->kind = qzm::daemon::kListenNoAnswer;
    }
    std::memcpy(request->subject, m_subject.get(), sizeof request->subject);
    request->pid = ::getpid();
    request->passThrough1 = m_passThrough1;
    request->passThrough2 = m_passThrough2;
    request->requestFlag = m_requestFlag;
    request->notFinal = flag ? 1 : 0;
    if (!m_callback || !m_callback->CopyDestination(&request->destination)) {
        QZMLog(0, 10118572, "Could not duplicate listener destination pointer.");
        CloseResponse(&response);
        return false;
    }
    m_callback->SetActive(true);
    cSubscriptionManagerProxy* proxy = cSubscriptionManagerProxy::Instance();
    if (proxy->Post(&record) != kSmqOk) {
        QZMLog(0, 10118573, "Failed to send subscription request for subject %s", SubjectText());
        CloseResponse(&response);
        refs.Release(&request->destination);
        return false;
    }
    if (!wait) return true;

    PoolSlotHandle answer;
    QueueEventPtr event;
    if (!QueueReader::PopWait(m_pool->Pool(), response.Entry(), &answer, &event, kAnswerWaitMs)) {
        QZMLog(0, 10118577, "Timed out waiting for daemon's response while subscribing to subject %s",
               SubjectText());
        CloseResponse(&response);
        return false;
    }
    auto* reply = reinterpret_cast<StartListenRequest*>(RecordRefs::Body(answer, qzm::daemon::kStartListenKind));
    if (reply == nullptr) {
        const BufferHeader* h = answer.IsValid() ? answer.Header() : nullptr;
        const long long type = h != nullptr ? static_cast<long long>(RecordType64(h->typeWord, h->versionWord)) : 0;
        QZMLog(0, 10118574, "Invalid Message type %lld received while subscribing to subject %s", type, SubjectText());
        CloseResponse(&response);
        return false;
    }
    const bool ok = reply->kind == qzm::daemon::kListenSucceeded;
    if (ok) {
        if (m_subject->GetKind() == qzm::message::cSubject::kAddressInbox)
            std::memcpy(static_cast<void*>(m_subject.get()), reply->subject, sizeof reply->subject);
    } else {
        QZMLog(0, 10118575, "Failed to subscribe to subject %s", SubjectText());
    }
    refs.Release(&reply->destination);
    answer.Release();
    CloseResponse(&response);
    return ok;
}

bool cSubscriber::Unsubscribe(bool flag) {
    if (!cSubscriptionManagerProxy::Exists()) {
        QZMLog(0, 10118578, "Unable to retrieve cSubscriptionManagerProxy to unsubscribe from subject %s!",
               SubjectText());
        return false;
    }
    cSubscriptionManagerProxy* proxy = cSubscriptionManagerProxy::Instance();
    if (m_receiver) m_pool = m_receiver->Pool();
    PoolSlotHandle record;
    if (!m_pool || !m_pool->Allocator(kStopListenAllocator).Allocate(&record, kRecordWaitMs)) {
        QZMLog(0, 10118579, "Unable to retrieve a free StopListenRequestPtr to unsubscribe from subject %s!",
               SubjectText());
        return false;
    }
    if (!m_callback || !m_callback->ClearDestination()) {
        QZMLog(0, 10118580, "Unable to access to listener destination data to unsubscribe from subject %s!",
               SubjectText());
        return false;
    }
    RecordRefs refs = RefsOf(m_pool);
    auto* request = reinterpret_cast<StopListenRequest*>(record.Payload());
    std::memset(request, 0, sizeof *request);
    RecordRefs::Clear(&request->destination);
    request->responseQueue = qzm::daemon::kNoQueue;
    request->kind = qzm::daemon::kStopListenRequest;
    std::memcpy(request->subject, m_subject.get(), sizeof request->subject);
    request->pid = ::getpid();
    request->requestFlag = m_requestFlag;
    request->finalStop = flag ? 0 : 1;
    if (!m_callback->CopyDestination(&request->destination)) {
        QZMLog(0, 10118581, "Could not duplicate listener destination pointer for stop listen request.");
        return false;
    }
    int rc = proxy->Post(&record);
    if (rc == kSmqFull) {
        QZMLog(0, 10118582, "Retrying unsubscribe request for subject %s because SubscriptionManager queue is full",
               SubjectText());
        for (int retry = 0; retry < kUnsubscribeRetries && rc == kSmqFull; ++retry) {
            ::usleep(1000);
            rc = proxy->Post(&record);
        }
    }
    if (rc != kSmqOk) {
        refs.Release(&request->destination);
        record.Release();
        // A replaced manager queue no longer knows the subscription: the stop is done.
        if (rc != kSmqDisconnected) {
            QZMLog(0, 10118583, "Failed to send unsubscribe request for subject %s; retVal=%d", SubjectText(), rc);
            return false;
        }
    }

    PoolSlotHandle request2;
    if (!MakeRequest(m_pool, qzm::ipc::cCallableWithNoArg<cSubscriber, &cSubscriber::OnStopComplete>(this),
                     &request2)) {
        QZMLog(0, 10118584, "Failed to setup execution request for StopComplete on subject %s", SubjectText());
        return false;
    }
    if (m_receiver->TryPushRequestWhileReaderAlive(&request2)) return true;
    if (m_receiver->RunState() == cReceiver::kRunning && m_receiver->IsReaderAlive()) {
        if (m_receiver->PostToQueue(&request2) == kSmqOk) return true;
        request2.Release();
        return false;
    }
    if (m_receiver->PushRequest(&request2)) return true;
    request2.Release();
    OnStopComplete();
    return true;
}

void cSubscriber::OnStopComplete() {
    if (cListenerBase* owner = m_owner) {
        m_owner = nullptr;
        owner->ReleaseSubscription(this);
    }
    if (TryDestroy()) return;
    std::shared_ptr<cReceiver> receiver = m_receiver;
    if (receiver && receiver->AddTerminatingSubscriber(this)) return;
    delete this;
}

bool cSubscriber::TryDestroy() {
    if (m_callback && !m_callback->IsIdle()) return false;
    PoolSlotHandle request;
    if (!m_receiver ||
        !MakeRequest(m_receiver->Pool(), qzm::ipc::cCallableWithNoArg<cSubscriber, &cSubscriber::OnDestroy>(this),
                     &request)) {
        QZMLog(0, 10118585, "Failed to setup execution request for OnDestroy on subject %s", SubjectText());
        delete this;
        return true;
    }
    if (m_receiver->TryPushRequestWhileReaderAlive(&request)) return true;
    if (m_receiver->RunState() == cReceiver::kRunning && m_receiver->IsReaderAlive()) {
        request.Release();
        return false;
    }
    if (m_receiver->PushRequest(&request)) return true;
    request.Release();
    delete this;
    return true;
}

void cSubscriber::OnDestroy() { delete this; }

void cSubscriber::Sterilize() {
    if (m_callback) m_callback->ReleaseDestination();
    m_callback.reset();
    m_pool.reset();
    m_subject.reset();
    m_receiver.reset();
}

}  // namespace qzm::client
