#include "users/WatchDog.h"

#include <cryptopp/misc.h>

#include "coreutils/log/QZLogger.h"
#include "messaging/QZMException.h"
#include "users/UserManager.h"

namespace qz_core_ns {

namespace {

// Requests per login server, and the seconds after the start until which requests go out and
// answers are waited for.
constexpr int32_t kRequestsPerServer = 3;
constexpr int64_t kSendingSeconds = 18;
constexpr int64_t kWaitingSeconds = 20;

void Wipe(std::string& text) {
    if (!text.empty()) CryptoPP::SecureWipeBuffer(text.data(), text.size());
}

}  // namespace

WatchDog::WatchDog(CUserManager& manager, qz_stream_ns::DOVmSession& session, int32_t period, const std::string& user,
                   const std::string& password, const char* newPassword, int32_t features, const std::string& versions,
                   uint32_t requestTime, uint32_t startTime)
    : qz_stream_ns::DOVmTimerCallback(session, period, false, true),
      m_iPeriod(period),
      m_sUser(user),
      m_sPassword(password),
      m_sNewPassword(newPassword != nullptr ? newPassword : ""),
      m_iFeatures(features),
      m_sVersions(versions),
      m_tStartTime(startTime),
      m_tRequestTime(requestTime),
      m_manager(manager) {
    if (newPassword != nullptr) {
        qz_log::QZLogger::Log(qz_log::GetCoreLogger(), qz_log::kSeverityInfo, 10001288,
                              "Change password request for user %s started", m_sUser.c_str());
    } else {
        qz_log::QZLogger::Log(qz_log::GetCoreLogger(), qz_log::kSeverityInfo, 10001287,
                              "Universal login request for user %s started", m_sUser.c_str());
    }
}

WatchDog::~WatchDog() {
    qz_log::QZLogger::Log(GetAppLogger(), qz_log::kSeverityInfo, 10001289,
                          "Retry timer deleted for user %s after processing %d responses from %d login servers",
                          m_sUser.c_str(), m_iOpenResponses + m_iDecisiveResponses, m_manager.LoginServerCount());
    Wipe(m_sPassword);
    Wipe(m_sNewPassword);
}

void WatchDog::HandleTimer(qz_stream_ns::DOVmSession&, qz_stream_ns::DOVmTimerHandle&) { OnTimer(); }

void WatchDog::OnTimer() {
    qz_coreutils_ns::QZCriticalSectionLock lock(GetUserManagerLock());
    // A login ended by the manager meanwhile (its stop) waits here for nothing more.
    if (!m_manager.IsInProgress(this)) return;
    ++m_iRequests;
    const int32_t n = m_manager.LoginServerCount();
    const int64_t now = m_manager.Now();
    if (m_iRequests < kRequestsPerServer * n && now - m_tStartTime < kSendingSeconds) {
        qz_log::QZLogger::Log(GetAppLogger(), qz_log::kSeverityInfo, 10001310,
                              "Received %d responses from %d login servers for user %s. Retrying",
                              m_iOpenResponses + m_iDecisiveResponses, n, m_sUser.c_str());
        // Retries are plain logins when the new password is empty; the request may end this
        // login (and this object with it).
        std::string newPassword = m_sNewPassword;
        m_manager.SendLoginRequest(*this, newPassword.empty() ? nullptr : newPassword.c_str());
        Wipe(newPassword);
        return;
    }
    const int64_t wait = static_cast<int64_t>(m_tStartTime) + kWaitingSeconds - now;
    if (wait > 0) {
        resetTimer(static_cast<int32_t>(wait * m_manager.Settings().millisecondsPerSecond));
        qz_log::QZLogger::Log(GetAppLogger(), qz_log::kSeverityInfo, 10001311,
                              "Either limit of %d requests, or total time, has been exceeded, waiting %lld more seconds "
                              "for any slow responses",
                              m_iRequests, static_cast<long long>(wait));
        return;
    }
    // No login server decided within the wait: the GUI is told that the login (or password
    // change) failed rather than left without an answer. Ending the login deletes this object:
    // nothing of it is read after that.
    CUserManager& manager = m_manager;
    const std::string user = m_sUser;
    const bool change = !m_sNewPassword.empty();
    manager.EndLogin(this);
    manager.AnswerUndecidedLogin(user, change);
}

void WatchDog::resetTimer(int32_t periodMs) {
    try {
        ResetTimer(periodMs, false);
    } catch (const QZMException& e) {
        qz_log::QZLogger::Log(qz_log::GetCoreLogger(), qz_log::kSeverityError, 10001290,
                              "QZM exception during WatchDog::resetTimer() %s", e.what().c_str());
    }
}

void WatchDog::AddTarget(uint32_t host, const std::string& publicKey) {
    for (const Target& t : m_targets)
        if (t.host == host && t.publicKey == publicKey) return;
    m_targets.push_back({host, publicKey});
}

bool WatchDog::WentToHost(uint32_t host) const {
    for (const Target& t : m_targets)
        if (t.host == host) return true;
    return false;
}

std::vector<std::string> WatchDog::KeysAt(uint32_t host) const {
    std::vector<std::string> keys;
    for (const Target& t : m_targets)
        if (t.host == host) keys.push_back(t.publicKey);
    return keys;
}

}  // namespace qz_core_ns
