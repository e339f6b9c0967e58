#include <cryptopp/misc.h>
#include <exception>

#include "config/SiteHosts.h"
#include "coreutils/log/QZLogger.h"
#include "coreutils/log/RepeatThrottle.h"
#include "coreutils/osabstraction/ProcessIdentity.h"
#include "messaging/QZMException.h"
#include "messaging/api/DOVmSession.h"
#include "messaging/client/AdvisoryHandler.h"
#include "users/UMListeners.h"
#include "users/UserManager.h"
#include "users/UserRecords.h"
#include "users/WatchDog.h"

namespace qz_core_ns {

using qz_coreutils_ns::QZCriticalSectionLock;

namespace {

// Closes a listener of the manager; one whose close could not complete is left in place
// (logged) rather than deleted under a subscription that may still deliver to it.
template <class Listener>
void CloseListener(Listener*& slot) {
    Listener* listener = slot;
    slot = nullptr;
    if (listener == nullptr) return;
    listener->CancelTimer();
    if (!listener->Close())
        qz_log::QZLogger::Log(qz_log::GetCoreLogger(), qz_log::kSeverityWarning, 0,
                              "User manager listener could not be closed; it stays subscribed");
}

// What a response claims before anything of it is deciphered: a success (or changed password),
// a refusal that would decide the login, or nothing.
enum class Claim { kOpen, kSuccess, kRefusal };

Claim ClaimOf(const CCoreUser& response) {
    if (response.Fields().m_bLoginOK) return Claim::kSuccess;
    std::string text;
    for (int16_t key : {kPasswordExpiredKey, kPasswordChangeFailedKey, kInactiveTooLongKey, kTooManyFailuresKey})
        if (response.GetAttachment(key, text)) return Claim::kRefusal;
    return Claim::kOpen;
}

// Why a response is not taken, each a line of its own in the repeat throttle.
enum Refusal : uint64_t { kTaken = 0, kNoLogin, kNotALoginServerHost, kNotTheServerAsked, kNotTheServersKey };

const char* RefusalText(Refusal r) {
    switch (r) {
        case kNotALoginServerHost:
            return "no login server runs on that host";
        case kNotTheServerAsked:
            return "it would decide the login, but no login server its requests went to runs on that host";
        case kNotTheServersKey:
            return "its enciphered items were not made with the key of the login server the request went to";
        default:
            return "";
    }
}

// A response to the login is taken only from the host of a login server: one that decides it
// only from the host of a login server its requests were enciphered for, and a success only when
// every item it carries was made with that server's published key (which it then gives).
Refusal CheckResponse(CUserManager& manager, const WatchDog& login, const CCoreUser& response, uint32_t from,
                      std::string& serverKey) {
    const Claim claim = ClaimOf(response);
    if (claim == Claim::kOpen)
        return login.WentToHost(from) || manager.HasDHParams(kGlobalExchangeId, from) ? kTaken : kNotALoginServerHost;
    if (!login.WentToHost(from)) return kNotTheServerAsked;
    if (claim == Claim::kRefusal) return kTaken;
    for (const std::string& key : login.KeysAt(from)) {
        if (!response.EveryItemMadeWith(key)) continue;
        serverKey = key;
        return kTaken;
    }
    return kNotTheServersKey;
}

// A login server answers with the record it took, its passwords enciphered back: a program that
// only claims the server's key cannot make them decipher as the passwords asked (its cipher text
// deciphers now and then with good padding, into anything).
bool SameText(const std::string& a, const std::string& b) {
    return a.size() == b.size() &&
           CryptoPP::VerifyBufsEqual(reinterpret_cast<const CryptoPP::byte*>(a.data()),
                                     reinterpret_cast<const CryptoPP::byte*>(b.data()), a.size());
}

bool EchoesAsked(const CCoreUser& response, const std::string& password, const std::string& newPassword) {
    if (!SameText(response.m_sPassword, password)) return false;
    std::string echoed;
    if (!response.GetAttachment(kNewPasswordKey, echoed)) return true;
    const bool same = SameText(echoed, newPassword);
    CryptoPP::SecureWipeBuffer(echoed.data(), echoed.size());
    return same;
}

}  // namespace

LoginDecision DecideLoginResponse(CCoreUser& response, const std::string& serverKey, const std::string& password,
                                  const std::string& newPassword) {
    LoginDecision d;
    std::string text;
    if (response.Fields().m_bLoginOK) {
        if (!response.DecryptFrom(serverKey) || !EchoesAsked(response, password, newPassword)) return d;
        if (response.GetAttachment(kPasswordChangedKey, text)) {
            d.verdict = LoginDecision::kPasswordChanged;
            return d;
        }
        d.verdict = LoginDecision::kSucceeded;
        response.GetAttachment(kLoginNoticeKey, d.notice);
        if (response.GetAttachment(kLoginAcceptedTextKey, d.text)) {
            d.key = kLoginAcceptedTextKey;
        } else if (response.GetAttachment(kLoginAcceptedTextKey2, d.text)) {
            d.key = kLoginAcceptedTextKey2;
        }
        return d;
    }
    const struct {
        int16_t key;
        LoginDecision::Verdict verdict;
    } rules[] = {
        {kPasswordExpiredKey, LoginDecision::kPasswordExpired},
        {kPasswordChangeFailedKey, LoginDecision::kPasswordChangeFailed},
        {kInactiveTooLongKey, LoginDecision::kLoginFailed},
        {kTooManyFailuresKey, LoginDecision::kLoginFailed},
    };
    for (const auto& rule : rules) {
        if (!response.GetAttachment(rule.key, d.text)) continue;
        d.verdict = rule.verdict;
        d.key = rule.key;
        return d;
    }
    return d;
}

// ---- the server variant ----

CUserManagerPlv::~CUserManagerPlv() = default;

void CUserManagerPlv::Start(qz_stream_ns::DOVmSession* session, int32_t first, int32_t second,
                            qz_stream_ns::DOVmSession* publishSession) {
    QZCriticalSectionLock lock(GetUserManagerLock());
    m_pSession = session;
    m_pPublishSession = publishSession;
    UserManagerListeners& listeners = ProcessUserManagerListeners();
    if (listeners.inbox == nullptr && m_pSession != nullptr) listeners.inbox = new CUMListener(*m_pSession, first, second);
    if (listeners.broadcaster == nullptr) listeners.broadcaster = new CUMBroadcaster(first, second, m_pPublishSession);
}

void CUserManagerPlv::Stop() {
    {
        QZCriticalSectionLock lock(GetUserManagerLock());
        UserManagerListeners& listeners = ProcessUserManagerListeners();
        CloseListener(listeners.inbox);
        CloseListener(listeners.broadcaster);
    }
    EndAllLogins();
}

void CUserManagerPlv::HandleUserData(CCoreUser& response) {
    // The host the response came from, as the daemon tells it.
    const uint32_t from = HandledMessageHost();
    QZCriticalSectionLock lock(GetUserManagerLock());
    WatchDog* login = FindLogin(response.m_sName, response.Fields().requestTime);
    std::string serverKey;
    const Refusal refusal = login == nullptr ? kNoLogin : CheckResponse(*this, *login, response, from, serverKey);
    if (refusal != kTaken) {
        // Anyone on the bus can send these, as often as it likes.
        static qz_log::RepeatThrottle throttle;
        const uint64_t n = throttle.Admit(refusal);
        if (n == 0) return;
        if (refusal == kNoLogin) {
            qz_log::QZLogger::Log(GetAppLogger(), qz_log::kSeverityInfo, 0,
                                  "Response for user %s answers no login in progress, dropped%s",
                                  response.m_sName.c_str(), qz_log::RepeatThrottle::CountNote(n).c_str());
            return;
        }
        qz_log::QZLogger::Log(GetAppLogger(), qz_log::kSeverityWarning, 0,
                              "Response for user %s, LoginOK %d, from %s dropped: %s%s", response.m_sName.c_str(),
                              response.Fields().m_bLoginOK ? 1 : 0, qz_coreutils_ns::AddressText(from).c_str(),
                              RefusalText(refusal), qz_log::RepeatThrottle::CountNote(n).c_str());
        return;
    }
    qz_log::QZLogger::Log(GetAppLogger(), qz_log::kSeverityInfo, 10001293, "Received login server response for user %s, LoginOK %d",
                          response.m_sName.c_str(), response.Fields().m_bLoginOK ? 1 : 0);
    const LoginDecision d = DecideLoginResponse(response, serverKey, login->m_sPassword, login->m_sNewPassword);
    if (d.verdict != LoginDecision::kOpen) {
        ++login->m_iDecisiveResponses;
        EndLogin(login);
        switch (d.verdict) {
            case LoginDecision::kSucceeded:
                OnLoginSucceeded(response, d.notice, d.key, d.text);
                break;
            case LoginDecision::kPasswordChanged:
                OnPasswordChanged(response);
                break;
            case LoginDecision::kPasswordExpired:
                OnPasswordExpired(response, d.text);
                break;
            case LoginDecision::kPasswordChangeFailed:
                OnPasswordChangeFailed(response, d.text);
                break;
            default:
                OnLoginFailed(response, d.key, d.text);
                break;
        }
        return;
    }
    ++login->m_iOpenResponses;
    // Without parameters there is no number of login servers to count against: the answer
    // decides nothing more.
    const int32_t n = LoginServerCount();
    if (n == 0) return;
    const int32_t t = login->m_iOpenResponses + login->m_iDecisiveResponses;
    // Every login server has answered the last request: the next goes out at once.
    if (t % n == 0) login->resetTimer(0);
    if (t >= n * n && login->m_iDecisiveResponses == 0) {
        EndLogin(login);
        OnLoginFailed(response, kNotRecognizedKey, kNotRecognizedText);
    }
}

// ---- the client variant ----

CUserManagerClt::~CUserManagerClt() = default;

void CUserManagerClt::Start(qz_stream_ns::DOVmSession* session, int32_t first, int32_t second,
                            qz_stream_ns::DOVmSession* publishSession) {
    QZCriticalSectionLock lock(GetUserManagerLock());
    m_pSession = session;
    m_pPublishSession = publishSession;
    UserManagerListeners& listeners = ProcessUserManagerListeners();
    if (listeners.client == nullptr && m_pSession != nullptr)
        listeners.client = new CUMListener(*m_pSession, kToClientsSubject, first, second);
    m_pObserver = nullptr;
}

void CUserManagerClt::Stop() {
    {
        QZCriticalSectionLock lock(GetUserManagerLock());
        CloseListener(ProcessUserManagerListeners().client);
    }
    EndAllLogins();
}

void CUserManagerClt::HandleUserData(CCoreUser& user) {
    QZCriticalSectionLock lock(GetUserManagerLock());
    OnUserInfo(user);
}

}  // namespace qz_core_ns
