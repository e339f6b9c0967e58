#include "messaging/api/DOVmSession.h"

#include "messaging/QZMException.h"
#include "messaging/api/DOVmCallback.h"
#include "messaging/api/DOVmSender.h"
#include "messaging/api/DOVmTimerCallbackBase.h"
#include "messaging/api/SessionReceiver.h"
#include "messaging/client/QZMReceiver.h"

namespace qz_stream_ns {

uint16_t DOVmSession::ParseServiceNumber(const char* text) {
    if (text == nullptr) return 0;
    bool negative = false;
    if (*text == '-') {
        negative = true;
        ++text;
    }
    uint32_t value = 0;
    for (; *text >= '0' && *text <= '9'; ++text) value = value * 10u + static_cast<uint32_t>(*text - '0');
    if (negative) value = 0u - value;
    return static_cast<uint16_t>(value & 0xFFFFu);
}

DOVmSession::DOVmSession(const char* name, const char* service, const char*, uint32_t options)
    : m_name(name != nullptr ? name : ""), m_service(ParseServiceNumber(service)), m_options(options) {
    Init(nullptr);
}

DOVmSession::DOVmSession(const DOVmSession& other)
    : m_name(other.m_name), m_service(other.m_service), m_options(other.m_options), m_receiver(other.GetReceiver()) {
    if (other.m_helper.Holds()) m_helper.Acquire();
}

DOVmSession& DOVmSession::operator=(const DOVmSession& other) {
    if (this == &other) return *this;
    m_name = other.m_name;
    m_service = other.m_service;
    m_options = other.m_options;
    std::shared_ptr<qzm::api::cQZMReceiver> receiver = other.GetReceiver();
    {
        std::lock_guard<std::mutex> guard(m_receiverLock);
        m_receiver = std::move(receiver);
    }
    MatchHolder(other);
    return *this;
}

void DOVmSession::MatchHolder(const DOVmSession& other) {
    if (!other.m_helper.Holds()) {
        m_helper.Release();
    } else if (!m_helper.Holds()) {
        m_helper.Acquire();
    }
}

DOVmSession::~DOVmSession() {
    if (GetReceiver()) ReleaseReceiver();
}

std::shared_ptr<qzm::api::cQZMReceiver> DOVmSession::GetReceiver() const {
    std::lock_guard<std::mutex> guard(m_receiverLock);
    return m_receiver;
}

void DOVmSession::Init(const std::shared_ptr<qzm::api::cQZMReceiver>& receiver) {
    const bool held = m_helper.Holds();
    if (!held && !m_helper.Acquire()) throw DOVmException("DOVmSession::Init failed to initialize QZM");
    if (GetReceiver()) {
        if (!held) m_helper.Release();
        throw DOVmException("DOVmSession::Init attempt to re-init a session");
    }
    std::shared_ptr<qzm::api::cQZMReceiver> made = receiver ? receiver : detail::CreateSessionReceiver();
    if (!made) {
        m_helper.Release();
        throw DOVmException("DOVmSession::Init unable to create receiver");
    }
    std::lock_guard<std::mutex> guard(m_receiverLock);
    m_receiver = std::move(made);
}

DOVmListenerHandle DOVmSession::CreateListener(const char* subject, DOVmCallback* callback) {
    return CreateListenerForService(subject, m_service, callback);
}

DOVmListenerHandle DOVmSession::CreateListenerForService(const char* subject, uint16_t service, DOVmCallback* callback) {
    if (callback == nullptr) throw DOVmException("DOVmSession::CreateListener unable to start listener" + std::string(subject != nullptr ? subject : ""));
    return callback->CreateListener(*this, subject, service, true);
}

DOVmListenerHandle DOVmSession::CreateInbox(DOVmCallback* callback) {
    if (callback == nullptr) throw DOVmException("DOVmDataCallbackBase::CreateInbox unable to start listener");
    return callback->CreateInbox(*this, m_service, true);
}

DOVmSender DOVmSession::CreateSenderForSubject(const DOVmSubject& subject, int32_t flagB) {
    return InternalCreateSender(subject.Get(), false, flagB);
}

DOVmSender DOVmSession::CreateSender(const char* subject, int32_t flagB) {
    return CreateSenderWithOptions(subject, false, flagB);
}

DOVmSender DOVmSession::CreateSenderFromString(const std::string& subject, int32_t flagB) {
    return CreateSenderWithOptions(subject.c_str(), false, flagB);
}

DOVmSender DOVmSession::CreateSenderWithOptions(const char* subject, bool flagA, int32_t flagB) {
    const qzm::message::cSubject target(subject, m_service, 1);
    return InternalCreateSender(&target, flagA, flagB);
}

DOVmSender DOVmSession::InternalCreateSender(const qzm::message::cSubject* subject, bool flagA, int32_t flagB) {
    if (!GetReceiver()) throw DOVmException("DOVmSession::InternalCreateSender called on an unitialized object");
    if (subject == nullptr || subject->IsEmpty()) {
        throw DOVmException("DOVmSession::InternalCreateSender called with an empty Subject");
    }
    return DOVmSender(*subject, flagA, flagB);
}

DOVmTimerHandle DOVmSession::CreateTimer(DOVmTimerCallbackBase* callback, int32_t intervalMs, bool repeat) {
    if (callback == nullptr) throw DOVmException("DOVmTimerCallbackBase::CreateTimer unable to Create timer");
    return callback->CreateTimer(*this, intervalMs, repeat, true);
}

void DOVmSession::ProcessEvents() {
    std::shared_ptr<qzm::api::cQZMReceiver> receiver = GetReceiver();
    if (!receiver) return;
    detail::RunEventLoop(receiver);
    ReleaseReceiver();
}

void DOVmSession::Stop() {
    std::shared_ptr<qzm::api::cQZMReceiver> receiver = GetReceiver();
    if (!receiver) return;
    if (!detail::StopReceiver(*receiver)) ReleaseReceiver();
}

void DOVmSession::ReleaseReceiver() {
    std::shared_ptr<qzm::api::cQZMReceiver> dropped;
    {
        std::lock_guard<std::mutex> guard(m_receiverLock);
        dropped.swap(m_receiver);
    }
    dropped.reset();
    m_helper.Release();
}

void ProcessEvents(DOVmSession& session) { session.ProcessEvents(); }

void ProcessEventsIfSession(DOVmSession* session) {
    if (session != nullptr) session->ProcessEvents();
}

}  // namespace qz_stream_ns
