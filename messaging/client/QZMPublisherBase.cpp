#include "messaging/client/QZMPublisherBase.h"

#include <cstring>
#include <string>

#include "messaging/QZMException.h"
#include "messaging/client/PublishLog.h"
#include "messaging/client/PublisherManager.h"
#include "messaging/ipc/PoolManager.h"
#include "messaging/smq/MMSharedPool.h"
#include "messaging/sys/QZM_Log_Msg.h"
#include "messaging/util/ThreadUtil.h"

namespace qzm::client {

using qz_stream_ns::DOVmException;
using qzm::message::cSubject;
using qzm::message::sIPCMessagePtr;

namespace {
constexpr uint32_t kBufferWaitMs = 1000;
}

bool InitIPCDataMessage(const qz_smq_ns::MMSharedPoolPtr& pool, sIPCMessagePtr* message, uint32_t timeoutMs) {
    if (!pool || !pool->AllocateSlot(message, timeoutMs)) return false;
    qzm::message::InitDataBuffer(message->Buffer(), pool->UsableBufferSize());
    return true;
}

cQZMPublisherBase::~cQZMPublisherBase() { HandBack(); }

cQZMPublisherBase& cQZMPublisherBase::operator=(const cQZMPublisherBase& other) {
    if (this != &other) {
        cPublisherPtr keep = other.m_publisher;
        HandBack();
        m_publisher = std::move(keep);
    }
    return *this;
}

void cQZMPublisherBase::HandBack() {
    if (!m_publisher) return;
    if (cPublisherManager::Exists()) cPublisherManager::Instance()->HandBack(&m_publisher);
    else m_publisher.reset();
}

bool cQZMPublisherBase::Initialize(const cSubject& subject, bool unrecoverable, bool daemonConnected, int32_t channel) {
    cSubject copy;
    copy.Assign(subject);
    const char* text = copy.GetText();
    for (size_t i = 0; i < cSubject::kTextSize && text[i] != '\0'; ++i) {
        if (text[i] == '*' || text[i] == '>') {
            qzm::sys::QZMLog(0, 10118507, "Cannot create publisher on wildcard subject: %s", text);
            return false;
        }
    }
    if (copy.GetKind() == cSubject::kAddressInbox && copy.GetAddress() == 0) {
        qzm::sys::QZMLog(0, 10118508, "Cannot create publisher on an unitialized inbox subject: %s", text);
        return false;
    }
    cPublisherPtr publisher = cPublisherManager::Instance()->GetPublisher(copy, unrecoverable, channel, daemonConnected);
    HandBack();
    m_publisher = std::move(publisher);
    if (m_publisher) m_publisher->SetTouched(true);
    return static_cast<bool>(m_publisher);
}

void cQZMPublisherBase::PrepareMessage(sIPCMessagePtr* message, cSubject* reply) {
    if (!m_publisher) throw DOVmException("Can not send on an uninitialized Sender");
    if (reply != nullptr && reply->IsEmpty()) reply = nullptr;
    std::shared_ptr<qzm::ipc::cQZMPool> pool = qzm::ipc::cPoolManager::Instance()->GetPool();
    if (!pool || !InitIPCDataMessage(pool->Pool(), message, kBufferWaitMs))
        throw DOVmException("Unable to acquire a free buffer");
    qzm::util::cTimingCollector* collector = qzm::util::GetTimingCollectorIfEnabled();
    if (collector != nullptr && collector->GetCount() != 0) collector->AddStamp(52);
    const bool ok = m_publisher->InitializeMessage(message, reply, collector);
    if (collector != nullptr) collector->Clear();
    if (!ok) {
        message->Release();
        throw DOVmException("Unable to initialize message for sending");
    }
}

void cQZMPublisherBase::PublishPrepared(sIPCMessagePtr* message, int line) {
    StampMessage(105);
    const uint32_t size = message->IsValid() ? qzm::message::OptionBlockOf(message->Buffer())->currentLength : 0;
    const PublishResult result = m_publisher ? m_publisher->PublishData(message, false, true) : kPublishFailed;
    message->Release();
    if (result == kPublishOk) return;
    cSubject shown;  // GetText writes: not on the shared publisher's own subject
    if (m_publisher) shown.Assign(m_publisher->Subject());
    const std::string subject = m_publisher ? shown.GetText() : "";
    throw DOVmException("Send from DOVMessaging:" + std::to_string(line) + " Failed; sendResult=" +
                        std::to_string(static_cast<int>(result)) + " msgSize=" + std::to_string(size) + " subj=" + subject);
}

}  // namespace qzm::client
