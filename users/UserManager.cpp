#include "users/UserManager.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <optional>
#include <thread>

#include "config/SiteHosts.h"
#include "core/BlindCarrier.h"
#include "core/LoginReq.h"
#include "core/RecordSupport.h"
#include "core/TransactionCodes.h"
#include "coreutils/log/QZLogger.h"
#include "coreutils/log/RepeatThrottle.h"
#include "coreutils/osabstraction/ProcessIdentity.h"
#include "messaging/QZMException.h"
#include "messaging/api/DOVmSender.h"
#include "messaging/api/DOVmSession.h"
#include "messaging/client/AdvisoryHandler.h"
#include "users/UMListeners.h"
#include "users/UserRecords.h"
#include "users/WatchDog.h"

namespace qz_core_ns {

using qz_coreutils_ns::QZCriticalSectionLock;

using qz_coreutils_ns::AddressText;

namespace {

std::atomic<int> g_managerState{0};  // 0 no instance, 1 being created, 2 ready
CUserManager* g_manager = nullptr;
// The round-robin position in the parameter vector, shared by every login of the process.
uint32_t g_nextDHIndex = 0;

[[maybe_unused]] qz_coreutils_ns::QZCriticalSection& g_lockAtStart = GetUserManagerLock();

void DestroyUserManager() {
    delete g_manager;
    g_manager = nullptr;
}

size_t Clamped(int32_t length, size_t capacity) {
    return length <= 0 ? 0 : std::min(static_cast<size_t>(length), capacity);
}

// The values a log line tells of a login server's parameters: its address, domain, group text
// and public key in hexadecimal.
struct ServerDescription {
    std::string address;
    std::string domain;
    std::string params;
    std::string key;
};

ServerDescription Describe(const DHParam& p) {
    const auto& b = p.BlockData();
    ServerDescription d{AddressText(b.iIPAddr), p.domainName, {}, {}};
    const size_t paramLength = Clamped(b.iPGParamsLen, sizeof b.szPGParams);
    d.params.assign(b.szPGParams, strnlen(b.szPGParams, paramLength));
    static const char kDigits[] = "0123456789ABCDEF";
    for (size_t i = 0; i < Clamped(b.iPubKeyLen, sizeof b.szPubKey); ++i) {
        d.key += kDigits[b.szPubKey[i] >> 4];
        d.key += kDigits[b.szPubKey[i] & 0x0F];
    }
    return d;
}

void LogErrorText(const char* text) {
    qz_log::QZLogger::Log(qz_log::GetCoreLogger(), qz_log::kSeverityError, 10000865, "%s", text);
}

// A text of an exchange login in its fixed-width field; a longer text is cut (and said so,
// without its value).
void CopyLoginText(char* field, size_t width, const std::string& text, const char* what, const std::string& user,
                   int32_t exchange) {
    if (text.size() > width)
        qz_log::QZLogger::Log(qz_log::GetCoreLogger(), qz_log::kSeverityWarning, 0,
                              "Exchange login %d of user %s: %s longer than %zu characters, cut", exchange, user.c_str(),
                              what, width);
    detail::CopyFieldText(field, width, text.data(), text.size(), width);
}

}  // namespace

bool TakesLoginServer(uint32_t named, uint32_t from, std::string& why) {
    return ComesFromHostItNames(named, from, why) && SiteAllowsHost(kLoginServersKey, named, why);
}

qz_coreutils_ns::QZCriticalSection& GetUserManagerLock() {
    static qz_coreutils_ns::QZCriticalSection lock(3000);
    return lock;
}

CUserManager::CUserManager(UniversalLoginSettings settings)
    : m_settings(std::move(settings)),
      m_csDHParams(3000),
      m_attempts(m_settings.attemptsPerWindow, m_settings.attemptWindowSeconds) {}

CUserManager::~CUserManager() {
    EndAllLogins();
    m_mapUsers.clear();
}

void CUserManager::Start(qz_stream_ns::DOVmSession*, int32_t, int32_t, qz_stream_ns::DOVmSession*) {}

void CUserManager::Stop() {}

void CUserManager::HandleUserData(CCoreUser&) {}

uint32_t CUserManager::Now() const {
    if (m_settings.clock) return m_settings.clock();
    return static_cast<uint32_t>(
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
}

CUserObserver* CUserManager::GetObserver() {
    QZCriticalSectionLock lock(GetUserManagerLock());
    return m_pObserver;
}

// ---- publishing ----

void CUserManager::Publish(const char* subject, const qz_stream_ns::Streamable& record) {
    qz_stream_ns::DOVmSession* session = m_pPublishSession != nullptr ? m_pPublishSession : m_pSession;
    if (session == nullptr) return;
    session->CreateSender(subject, 0).Send(record);
}

void CUserManager::PublishToClients(const CCoreUser& user) {
    // Assigned, not copy-constructed: surplus block bytes of a newer peer travel on.
    CCoreUser stripped;
    stripped = user;
    stripped.StripPasswords();
    Publish(kToClientsSubject, stripped);
}

void CUserManager::PublishGuiReply(int32_t trnCode) {
    try {
        Reply reply;
        reply.header.trnCode() = trnCode;
        reply.header.exchange() = kGlobalExchangeId;
        Publish(kToGuiSubject, reply);
    } catch (const QZMException& e) {
        LogQZMException(e);
    }
}

void CUserManager::PublishGuiReply(int32_t trnCode, int16_t key, const std::string& text) {
    try {
        Reply reply;
        reply.header.trnCode() = trnCode;
        reply.header.exchange() = kGlobalExchangeId;
        reply.SetAttachment(key, text);
        Publish(kToGuiSubject, reply);
    } catch (const QZMException& e) {
        LogQZMException(e);
    }
}

// ---- outcomes ----

void CUserManager::OnLoginSucceeded(CCoreUser& user, const std::string& notice, int32_t key, const std::string& text) {
    try {
        // One request serves every exchange login; each overwrites the fields.
        LoginReq login;
        auto& f = login.Fields();
        for (auto& [id, exchangeLogin] : user.m_mapLogins) {
            const auto& b = exchangeLogin.Fields();
            f.srvAddress = static_cast<uint32_t>(b.m_iPreferredServer);
            CopyLoginText(f.memberId, sizeof f.memberId, exchangeLogin.m_sMember, "member", user.m_sName, b.m_iId);
            CopyLoginText(f.groupId, sizeof f.groupId, exchangeLogin.m_sGroup, "group", user.m_sName, b.m_iId);
            CopyLoginText(f.traderId, sizeof f.traderId, exchangeLogin.m_sTrader, "trader", user.m_sName, b.m_iId);
            CopyLoginText(f.passwd, sizeof f.passwd, exchangeLogin.m_sPassword, "password", user.m_sName, b.m_iId);
            CopyLoginText(f.clearingFirm, sizeof f.clearingFirm, exchangeLogin.m_sClearingFirm, "clearing firm",
                          user.m_sName, b.m_iId);
            f.acct = b.account;
            f.timeStamp = b.m_bPrimary ? 1 : 0;
            Reply reply(&login);
            reply.header.trnCode() = QZ_EXCHANGE_LOGIN;
            reply.header.exchange() = b.m_iId;
            Publish(kToGuiSubject, reply);
        }
        PublishToClients(user);
        if (CUMBroadcaster* broadcaster = ProcessUserManagerListeners().broadcaster;
            broadcaster != nullptr && m_pSession != nullptr)
            broadcaster->StartListening(*m_pSession, user.m_sName);
        Reply accept;
        accept.header.trnCode() = QZ_LOGIN_ACCEPT;
        accept.header.exchange() = kGlobalExchangeId;
        if ((key & 0xFFFF) != 0) accept.SetAttachment(static_cast<int16_t>(key), text);
        if (!notice.empty()) accept.SetAttachment(kLoginNoticeKey, notice);
        Publish(kToGuiSubject, accept);
    } catch (const QZMException& e) {
        LogQZMException(e);
        return;
    } catch (const std::exception& e) {
        LogErrorText(e.what());
        return;
    }
    qz_log::QZLogger::Log(qz_log::GetCoreLogger(), qz_log::kSeverityInfo, 10001299, "Universal login for user %s successful",
                          user.m_sName.c_str());
}

void CUserManager::OnLoginFailed(CCoreUser& user, int32_t code, const std::string& text) {
    try {
        PublishGuiReply(QZ_LOGIN_REJECT, static_cast<int16_t>(code), text);
        std::string line = "Universal login for user " + user.m_sName + " failed";
        if (code == kInactiveTooLongKey) line += ", exceeded inactive period";
        if (code == kTooManyFailuresKey) line += ", too many successive failed attempts";
        qz_log::QZLogger::Log(qz_log::GetCoreLogger(), qz_log::kSeverityInfo, 10001300, "%s", line.c_str());
        PublishToClients(user);
    } catch (const QZMException& e) {
        LogQZMException(e);
    } catch (const std::exception& e) {
        LogErrorText(e.what());
    }
}

void CUserManager::OnPasswordChanged(CCoreUser& user) {
    PublishGuiReply(QZ_LOGIN_PASSWORD_CHANGE_OK);
    qz_log::QZLogger::Log(qz_log::GetCoreLogger(), qz_log::kSeverityInfo, 10001301,
                          "Change password request for user %s successful", user.m_sName.c_str());
}

void CUserManager::OnPasswordChangeFailed(CCoreUser& user, const std::string& text) {
    PublishGuiReply(QZ_LOGIN_PASSWORD_CHANGE_FAILED, kPasswordChangeFailedKey, text);
    qz_log::QZLogger::Log(qz_log::GetCoreLogger(), qz_log::kSeverityInfo, 10001302,
                          "Change password request for user %s failed", user.m_sName.c_str());
}

void CUserManager::OnPasswordExpired(CCoreUser& user, const std::string& text) {
    PublishGuiReply(QZ_LOGIN_REJECT, kPasswordExpiredKey, text);
    qz_log::QZLogger::Log(qz_log::GetCoreLogger(), qz_log::kSeverityInfo, 10001303,
                          "Universal login for user %s failed, password expired", user.m_sName.c_str());
}

void CUserManager::OnUserInfo(const CCoreUser& user) {
    auto it = m_mapUsers.find(user.m_sName);
    if (it == m_mapUsers.end()) {
        m_mapUsers.emplace(user.m_sName, std::make_unique<CCoreUser>(user));
    } else {
        *it->second = user;
    }
    qz_log::QZLogger::Log(qz_log::GetCoreLogger(), qz_log::kSeverityInfo, 10001298, "Received user info for %s",
                          user.m_sName.c_str());
}

bool CUserManager::FindUser(const std::string& name, CCoreUser& user) {
    QZCriticalSectionLock lock(GetUserManagerLock());
    auto it = m_mapUsers.find(name);
    if (it == m_mapUsers.end()) return false;
    user = *it->second;
    return true;
}

// ---- Diffie-Hellman parameters of the login servers ----

void CUserManager::StoreDHParams(const DHParam& params) {
    const DHParam copy(params);
    if (copy.domainName.empty()) {
        qz_log::QZLogger::Log(qz_log::GetCoreLogger(), qz_log::kSeverityInfo, 10001306, "%s",
                              "StoreDHParams: The domain name is empty!");
        return;
    }
    const int index = FindDHDomain(copy.domainName);
    const ServerDescription d = Describe(copy);
    QZCriticalSectionLock lock(m_csDHParams);
    if (index < 0 || static_cast<size_t>(index) >= m_vecDHParams.size()) {
        m_vecDHParams.push_back(copy);
        qz_log::QZLogger::Log(GetAppLogger(), qz_log::kSeverityInfo, 10001304,
                              "DH vector size incremented to %d, by login server %s, domain %s, PGparams %s, public key %s",
                              static_cast<int>(m_vecDHParams.size()), d.address.c_str(), d.domain.c_str(),
                              d.params.c_str(), d.key.c_str());
        return;
    }
    m_vecDHParams[static_cast<size_t>(index)] = copy;
    qz_log::QZLogger::Log(GetAppLogger(), qz_log::kSeverityInfo, 10001305,
                          "DH vector size remained at %d, index %d replaced by login server %s, domain %s, PGparams %s, "
                          "public key %s",
                          static_cast<int>(m_vecDHParams.size()), index, d.address.c_str(), d.domain.c_str(),
                          d.params.c_str(), d.key.c_str());
}

int CUserManager::FindDHDomain(const std::string& domain) {
    QZCriticalSectionLock lock(m_csDHParams);
    for (size_t i = 0; i < m_vecDHParams.size(); ++i)
        if (m_vecDHParams[i].domainName == domain) return static_cast<int>(i);
    return -1;
}

bool CUserManager::HasDHParams(int32_t exchange, uint32_t address) {
    QZCriticalSectionLock lock(m_csDHParams);
    return std::any_of(m_vecDHParams.begin(), m_vecDHParams.end(), [&](const DHParam& p) {
        return p.BlockData().iExchange == exchange && p.BlockData().iIPAddr == address;
    });
}

void CUserManager::ReleaseLoginServer(const StatusPKT& packet) {
    const uint32_t address = packet.BlockData().srvAddr;
    QZCriticalSectionLock lock(m_csDHParams);
    auto it = std::find_if(m_vecDHParams.begin(), m_vecDHParams.end(),
                           [&](const DHParam& p) { return p.BlockData().iIPAddr == address; });
    if (it == m_vecDHParams.end()) return;
    const std::string domain = it->domainName;
    m_vecDHParams.erase(it);
    qz_log::QZLogger::Log(GetAppLogger(), qz_log::kSeverityInfo, 10001308,
                          "ReleaseLoginServer: Deleting domain: %s  for LoginServer: %s, DH vector size decremented to %d",
                          domain.c_str(), AddressText(address).c_str(), static_cast<int>(m_vecDHParams.size()));
}

bool CUserManager::GetDHParams(DHParam& params) {
    QZCriticalSectionLock lock(m_csDHParams);
    if (m_vecDHParams.empty()) {
        qz_log::QZLogger::Log(qz_log::GetCoreLogger(), qz_log::kSeverityInfo, 10001307, "%s",
                              "GetDHParams: The DH-Param list is empty");
        return false;
    }
    uint32_t index = g_nextDHIndex;
    if (index >= m_vecDHParams.size()) index = 0;
    g_nextDHIndex = index + 1;
    params = m_vecDHParams[index];
    return true;
}

int32_t CUserManager::LoginServerCount() {
    QZCriticalSectionLock lock(m_csDHParams);
    return static_cast<int32_t>(m_vecDHParams.size());
}

// ---- logins ----

void CUserManager::RequestLogin(const char* user, const char* password, const char* newPassword, int32_t features,
                                const char* versions) {
    QZCriticalSectionLock lock(GetUserManagerLock());
    const std::string name = user != nullptr ? user : "";
    const uint32_t now = Now();
    const LoginAttemptLimiter::Result attempt = m_attempts.Attempt(name, now);
    // The GUI can ask for any number of logins at once: its refusals are logged as a repeat.
    static qz_log::RepeatThrottle refusals;
    enum : uint64_t { kTooManyAttempts = 1, kTooManyLogins };
    if (attempt != LoginAttemptLimiter::kAllowed) {
        if (attempt == LoginAttemptLimiter::kRefusedFirst)
            if (const uint64_t n = refusals.Admit(kTooManyAttempts))
                qz_log::QZLogger::Log(qz_log::GetCoreLogger(), qz_log::kSeverityWarning, 0,
                                      "%s for user %s refused: more than %d attempts within %u s%s",
                                      newPassword != nullptr ? "Change password request" : "Universal login",
                                      name.c_str(), m_settings.attemptsPerWindow, m_settings.attemptWindowSeconds,
                                      qz_log::RepeatThrottle::CountNote(n).c_str());
        PublishGuiReply(QZ_LOGIN_REJECT, kNotRecognizedKey, kTooManyAttemptsText);
        return;
    }
    m_tRequestTime = now;
    if (m_pSession == nullptr) {
        qz_log::QZLogger::Log(qz_log::GetCoreLogger(), qz_log::kSeverityInfo, 0,
                              "Universal login for user %s dropped: the user manager is not started", name.c_str());
        return;
    }
    const auto previous =
        std::find_if(m_logins.begin(), m_logins.end(), [&](const WatchDog* l) { return l->m_sUser == name; });
    if (previous != m_logins.end()) {
        qz_log::QZLogger::Log(GetAppLogger(), qz_log::kSeverityInfo, 0,
                              "Universal login for user %s replaces the one still in progress", name.c_str());
        EndLogin(*previous);
    }
    if (m_logins.size() >= m_settings.maxLogins) {
        if (const uint64_t n = refusals.Admit(kTooManyLogins))
            qz_log::QZLogger::Log(qz_log::GetCoreLogger(), qz_log::kSeverityWarning, 0,
                                  "%s for user %s refused: %zu logins in progress%s",
                                  newPassword != nullptr ? "Change password request" : "Universal login", name.c_str(),
                                  m_logins.size(), qz_log::RepeatThrottle::CountNote(n).c_str());
        PublishGuiReply(QZ_LOGIN_REJECT, kNotRecognizedKey, kTooManyLoginsText);
        return;
    }
    WatchDog* login = nullptr;
    try {
        login = new WatchDog(*this, *m_pSession, m_settings.retryPeriodMs, name, password != nullptr ? password : "",
                             newPassword, features, versions != nullptr ? versions : "", now, now);
    } catch (const QZMException& e) {
        LogQZMException(e);
        return;
    }
    m_logins.push_back(login);
    SendLoginRequest(*login, newPassword);
}

void CUserManager::SendLoginRequest(WatchDog& login, const char* newPassword) {
    QZCriticalSectionLock lock(GetUserManagerLock());
    if (!IsInProgress(&login) || m_pSession == nullptr) return;
    // The next login server's key, else the one after it: a request goes out as long as some
    // login server's parameters can encipher it.
    std::optional<CCoreUser> request;
    DHParam server;
    bool enciphered = false;
    bool any = false;
    const int32_t servers = LoginServerCount();
    for (int32_t tried = 0; !enciphered && (tried == 0 || tried < servers); ++tried) {
        if (!GetDHParams(server)) break;
        any = true;
        request.emplace(login.m_sUser, login.m_sPassword, login.m_tRequestTime, login.m_iFeatures, login.m_sVersions);
        if (newPassword != nullptr) request->SetAttachment(kNewPasswordKey, newPassword);
        const auto& b = server.BlockData();
        enciphered = request->Encrypt(b.szPGParams, static_cast<uint32_t>(Clamped(b.iPGParamsLen, sizeof b.szPGParams)),
                                     b.szPubKey, static_cast<uint32_t>(Clamped(b.iPubKeyLen, sizeof b.szPubKey)));
        if (!enciphered) {
            const ServerDescription d = Describe(server);
            qz_log::QZLogger::Log(GetAppLogger(), qz_log::kSeverityInfo, 10001294,
                                  "DHencrypt failed for user %s, using DH for login server %s, domain %s, PGparams %s, "
                                  "public key %s",
                                  login.m_sUser.c_str(), d.address.c_str(), d.domain.c_str(), d.params.c_str(),
                                  d.key.c_str());
        }
    }
    if (!enciphered) {
        const std::string user = login.m_sUser;
        const bool change = !login.m_sNewPassword.empty();
        const bool none = !any;
        EndLogin(&login);
        // Every GUI login can come here while no login server is known or usable: one line per kind.
        static qz_log::RepeatThrottle throttle;
        const uint32_t id = none ? 10001297 : 10001295;
        if (const uint64_t n = throttle.Admit(id))
            qz_log::QZLogger::Log(qz_log::GetCoreLogger(), qz_log::kSeverityError, id,
                                  "Request to login server for user %s aborted due to %s%s", user.c_str(),
                                  none ? "DH parameter availability" : "DH encrypt failure",
                                  qz_log::RepeatThrottle::CountNote(n).c_str());
        // The GUI gets the answer of a login (or password change) that failed, as it does when
        // no login server recognises the user.
        AnswerFailedLogin(change, kNotRecognizedText);
        return;
    }
    const ServerDescription d = Describe(server);
    {
        const auto& b = server.BlockData();
        // Only this login server's answer decides the login: from its host, under this key.
        login.AddTarget(b.iIPAddr, std::string(reinterpret_cast<const char*>(b.szPubKey),
                                               Clamped(b.iPubKeyLen, sizeof b.szPubKey)));
    }
    login.resetTimer(login.m_iPeriod);
    try {
        qz_stream_ns::DOVmSender sender = m_pSession->CreateSender(kLoginServersSubject, 0);
        CUMListener* inbox = ProcessUserManagerListeners().inbox;
        if (inbox != nullptr) {
            sender.SendWithReply(*request, inbox->GetSubject());
        } else {
            sender.Send(*request);
        }
    } catch (const QZMException& e) {
        LogQZMException(e);
        return;
    }
    qz_log::QZLogger::Log(GetAppLogger(), qz_log::kSeverityInfo, 10001296,
                          "Sent request to login server for user %s, using DH for login server %s, domain %s, PGparams "
                          "%s, public key %s",
                          login.m_sUser.c_str(), d.address.c_str(), d.domain.c_str(), d.params.c_str(), d.key.c_str());
}

bool CUserManager::HasLoginInProgress() {
    QZCriticalSectionLock lock(GetUserManagerLock());
    return !m_logins.empty();
}

bool CUserManager::IsInProgress(const WatchDog* login) {
    QZCriticalSectionLock lock(GetUserManagerLock());
    return std::find(m_logins.begin(), m_logins.end(), login) != m_logins.end();
}

WatchDog* CUserManager::FindLogin(const std::string& user, uint32_t requestTime) {
    for (WatchDog* login : m_logins)
        if (login->m_sUser == user && login->m_tRequestTime == requestTime) return login;
    return nullptr;
}

void CUserManager::AnswerFailedLogin(bool change, const char* text) {
    if (change) {
        PublishGuiReply(QZ_LOGIN_PASSWORD_CHANGE_FAILED, kPasswordChangeFailedKey, text);
    } else {
        PublishGuiReply(QZ_LOGIN_REJECT, kNotRecognizedKey, text);
    }
}

void CUserManager::AnswerUndecidedLogin(const std::string& user, bool change) {
    qz_log::QZLogger::Log(qz_log::GetCoreLogger(), qz_log::kSeverityInfo, 0,
                          "%s for user %s failed: no login server answered decisively in time",
                          change ? "Change password request" : "Universal login", user.c_str());
    AnswerFailedLogin(change, kNoAnswerText);
}

void CUserManager::EndLogin(WatchDog* login) {
    QZCriticalSectionLock lock(GetUserManagerLock());
    auto it = std::find(m_logins.begin(), m_logins.end(), login);
    if (it == m_logins.end()) return;
    m_logins.erase(it);
    login->Close();
}

void CUserManager::EndAllLogins() {
    std::vector<WatchDog*> logins;
    {
        QZCriticalSectionLock lock(GetUserManagerLock());
        logins.swap(m_logins);
    }
    // Outside the lock: a tick that waits for it is what closing its timer waits for.
    for (WatchDog* login : logins) login->Close();
}

// ---- the process-wide instance ----

CUserManager* CreateUserManager(int type) {
    try {
        switch (type) {
            case 1:
                return new (std::nothrow) CUserManagerPlv();
            case 2:
                return new (std::nothrow) CUserManagerClt();
            default:
                return new (std::nothrow) CUserManager();
        }
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

CUserManager* GetUserManager(CUserManager* instance) {
    while (true) {
        int state = g_managerState.load(std::memory_order_acquire);
        if (state == 2) return g_manager;
        if (state == 0 && g_managerState.compare_exchange_strong(state, 1, std::memory_order_acq_rel)) break;
        std::this_thread::yield();
    }
    try {
        g_manager = instance != nullptr ? instance : new CUserManager();
    } catch (...) {
        g_managerState.store(0, std::memory_order_release);
        throw;
    }
    std::atexit(&DestroyUserManager);
    g_managerState.store(2, std::memory_order_release);
    return g_manager;
}

}  // namespace qz_core_ns
