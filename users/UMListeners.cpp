#include "users/UMListeners.h"

#include <exception>

#include "coreutils/log/QZLogger.h"
#include "messaging/QZMException.h"
#include "messaging/api/DOVmSender.h"
#include "messaging/client/AdvisoryHandler.h"
#include "users/UserManager.h"
#include "users/UserRecords.h"

namespace qz_core_ns {

namespace {

constexpr uint16_t kCCoreUserClassCode = 297;

// The record when it is a user record with a name.
CCoreUser* NamedUser(qz_stream_ns::Streamable* object) {
    if (object == nullptr || object->GetVerClsId().GetClassCode() != kCCoreUserClassCode) return nullptr;
    auto* user = dynamic_cast<CCoreUser*>(object);
    return user != nullptr && !user->m_sName.empty() ? user : nullptr;
}

}  // namespace

UserManagerListeners& ProcessUserManagerListeners() {
    static UserManagerListeners listeners;
    return listeners;
}

// ---- CUMListener ----

CUMListener::CUMListener(qz_stream_ns::DOVmSession& session, int32_t first, int32_t second)
    : m_iFirst(first), m_iSecond(second) {
    m_handle = session.CreateInbox(this);
}

CUMListener::CUMListener(qz_stream_ns::DOVmSession& session, const char* subject, int32_t first, int32_t second)
    : m_iFirst(first), m_iSecond(second) {
    m_handle = session.CreateListener(subject, this);
}

CUMListener::~CUMListener() = default;

void CUMListener::HandleData(qz_stream_ns::DOVmSession&, const qz_stream_ns::DOVmSubject&, qz_stream_ns::DOVmSender*,
                             qz_stream_ns::Streamable* object, const qz_stream_ns::DOVmListenerHandle&) {
    CCoreUser* user = NamedUser(object);
    if (user == nullptr) return;
    CUserManager* manager = GetUserManager();
    if (manager->HasLoginInProgress()) manager->HandleUserData(*user);
    if (CUserObserver* observer = manager->GetObserver()) observer->OnUser(*user);
}

// ---- CUMBroadcaster ----

CUMBroadcaster::CUMBroadcaster(int32_t first, int32_t second, qz_stream_ns::DOVmSession* publishSession)
    : m_iFirst(first), m_iSecond(second), m_pPublishSession(publishSession) {}

CUMBroadcaster::~CUMBroadcaster() = default;

void CUMBroadcaster::StartListening(qz_stream_ns::DOVmSession& session, const std::string& user) {
    const std::string subject = "DODOD.User." + user;
    for (const qz_stream_ns::DOVmListenerHandle& handle : m_subjects)
        if (handle.subject.GetText() == subject) return;
    qz_stream_ns::DOVmListenerHandle handle = session.CreateListener(subject.c_str(), this);
    if (handle.subject.Get() != nullptr) m_subjects.push_back(handle);
    qz_log::QZLogger::Log(qz_log::GetCoreLogger(), qz_log::kSeverityInfo, 10001291, "Start listening for updates for user %s",
                          user.c_str());
}

std::vector<std::string> CUMBroadcaster::Subjects() const {
    std::vector<std::string> texts;
    for (const qz_stream_ns::DOVmListenerHandle& handle : m_subjects) texts.push_back(handle.subject.GetText());
    return texts;
}

void CUMBroadcaster::HandleData(qz_stream_ns::DOVmSession& session, const qz_stream_ns::DOVmSubject&,
                                qz_stream_ns::DOVmSender*, qz_stream_ns::Streamable* object,
                                const qz_stream_ns::DOVmListenerHandle&) {
    const CCoreUser* user = NamedUser(object);
    if (user == nullptr) return;
    // Clients never get a password in the clear.
    // Assigned, not copy-constructed: surplus block bytes of a newer peer travel on.
    CCoreUser update;
    update = *user;
    update.StripPasswords();
    try {
        qz_stream_ns::DOVmSession& publisher = m_pPublishSession != nullptr ? *m_pPublishSession : session;
        publisher.CreateSender(kToClientsSubject, 0).Send(update);
    } catch (const QZMException& e) {
        LogQZMException(e);
        return;
    }
    qz_log::QZLogger::Log(qz_log::GetCoreLogger(), qz_log::kSeverityInfo, 10001292,
                          "Broadcasting update for user %s to all clients", user->m_sName.c_str());
}

}  // namespace qz_core_ns
