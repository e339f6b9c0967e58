#pragma once
// The user manager: logs users in against the login servers (the universal login), changes
// their passwords, keeps the login servers' Diffie-Hellman parameters, announces every login's
// outcome to the administration GUI and the local clients, and relays later updates of a user
// who logged in. The plain manager's start, stop and user-data handling do nothing; the server
// variant (CUserManagerPlv) runs the logins, the client variant (CUserManagerClt) keeps the user
// records a server publishes.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/DHParams.h"
#include "core/StatusPKT.h"
#include "coreutils/osabstraction/QZCriticalSection.h"
#include "users/LoginAttemptLimiter.h"

namespace qz_stream_ns {
class DOVmSession;
class Streamable;
}

namespace qz_core_ns {

class CCoreUser;
class WatchDog;

inline constexpr int32_t kGlobalExchangeId = 79;  // "QZGLOBAL"
inline constexpr const char* kLoginServersSubject = "DODOD.ZQ.CCoreUser";
inline constexpr const char* kToGuiSubject = "_LOCAL.DODOD.Palvoren2GUI";
inline constexpr const char* kToClientsSubject = "_LOCAL.DODOD.Palvoren2Client";
inline constexpr const char* kNotRecognizedText = "Username / Password not recognized,\nplease try again.";
inline constexpr const char* kTooManyAttemptsText = "Too many login attempts,\nplease wait a minute and try again.";
inline constexpr const char* kTooManyLoginsText = "Too many logins in progress,\nplease try again.";
inline constexpr const char* kNoAnswerText = "No login server answered,\nplease try again.";

// The site's login servers: the hosts whose status and Diffie-Hellman parameters are taken for
// exchange 79, read as SiteAllowsHost reads a host list (config/SiteHosts.h). Not set: any login
// server on the host it names, never one that claims this host.
inline constexpr const char* kLoginServersKey = "AConfig.Core.LoginServers";
// The services of the login servers in a status packet: the user-setup server and the universal
// login server.
inline constexpr int32_t kUserSetupService = 9;
inline constexpr int32_t kUniversalLoginService = 20;
inline bool IsLoginServerService(int32_t service) {
    return service == kUserSetupService || service == kUniversalLoginService;
}
// Whether a login server's status or parameters that name the address and came from the host
// (network byte order, as SendingHostOf gives it) are taken: only from the host they name, and
// only where the site allows that host. Why not, when they are not.
bool TakesLoginServer(uint32_t named, uint32_t from, std::string& why);

// The timing and the limits of the universal logins.
struct UniversalLoginSettings {
    int32_t retryPeriodMs = 2000;
    // Milliseconds the retry timer waits for each second of the wait for late answers.
    int32_t millisecondsPerSecond = 1000;
    // Seconds since 1970; the system clock when empty.
    std::function<uint32_t()> clock;
    // Logins and password changes in progress at a time.
    size_t maxLogins = 16;
    // Attempts of one user name within the window.
    int32_t attemptsPerWindow = 5;
    uint32_t attemptWindowSeconds = 60;
};

// Hears every user record the manager's listeners receive.
class CUserObserver {
public:
    virtual ~CUserObserver() = default;
    virtual void OnUser(const CCoreUser& user) = 0;
};

class CUserManager {
public:
    explicit CUserManager(UniversalLoginSettings settings = {});
    // Frees the user cache and ends the logins still in progress (Stop comes first).
    virtual ~CUserManager();
    CUserManager(const CUserManager&) = delete;
    CUserManager& operator=(const CUserManager&) = delete;

    // (session, two integers handed to the listeners, publish session).
    virtual void Start(qz_stream_ns::DOVmSession* session, int32_t first, int32_t second,
                       qz_stream_ns::DOVmSession* publishSession);
    virtual void Stop();
    virtual void HandleUserData(CCoreUser& user);
    // A login (newPassword null) or a password change of the user. Refused with
    // QZ_LOGIN_REJECT under key 165 when the user name has used its attempts of the window or
    // too many logins are in progress; a later request of a user whose login is in progress
    // replaces that login.
    virtual void RequestLogin(const char* user, const char* password, const char* newPassword, int32_t features,
                              const char* versions);
    // Outcomes of a login server's response.
    virtual void OnLoginSucceeded(CCoreUser& user, const std::string& notice, int32_t key, const std::string& text);
    virtual void OnLoginFailed(CCoreUser& user, int32_t code, const std::string& text);
    virtual void OnPasswordChanged(CCoreUser& user);
    virtual void OnPasswordChangeFailed(CCoreUser& user, const std::string& text);
    virtual void OnPasswordExpired(CCoreUser& user, const std::string& text);
    // Keeps a copy of the record in the user cache.
    virtual void OnUserInfo(const CCoreUser& user);

    CUserObserver* GetObserver();
    // A Reply without payload for exchange 79 on "_LOCAL.DODOD.Palvoren2GUI"; the second form
    // with the text as attachment under the key. A messaging failure is logged.
    void PublishGuiReply(int32_t trnCode);
    void PublishGuiReply(int32_t trnCode, int16_t key, const std::string& text);
    // Tells the GUI that a login or password change ended without a login server's decision:
    // QZ_LOGIN_PASSWORD_CHANGE_FAILED (key 159) for a change, QZ_LOGIN_REJECT (key 165) for a login.
    void AnswerFailedLogin(bool change, const char* text);
    // The same for a login whose wait for a decisive answer ran out, with its line.
    void AnswerUndecidedLogin(const std::string& user, bool change);

    // The login servers' Diffie-Hellman parameters, one entry per domain in the order of arrival.
    void StoreDHParams(const DHParam& params);
    int FindDHDomain(const std::string& domain);
    bool HasDHParams(int32_t exchange, uint32_t address);
    // Removes the first entry of the packet's server address.
    void ReleaseLoginServer(const StatusPKT& packet);
    // The next entry in round-robin order; false when there is none.
    bool GetDHParams(DHParam& params);
    int32_t LoginServerCount();

    // The request of a login in progress, sent with the next login server's key.
    void SendLoginRequest(WatchDog& login, const char* newPassword);
    // True while any login is in progress.
    bool HasLoginInProgress();
    // Whether the login is still in progress (not yet decided or ended).
    bool IsInProgress(const WatchDog* login);
    // Ends the login: it leaves the table and its timer closes (deleting it).
    void EndLogin(WatchDog* login);
    uint32_t Now() const;
    const UniversalLoginSettings& Settings() const { return m_settings; }

    // A copy of the cached record of the user; false when none is cached.
    bool FindUser(const std::string& name, CCoreUser& user);

protected:
    // The login whose answers carry the user name and request time; null when none.
    WatchDog* FindLogin(const std::string& user, uint32_t requestTime);
    // Ends every login in progress: their answers would come to an inbox that closes.
    void EndAllLogins();
    // Publishes on the subject through the publish session, else the session; nothing
    // without either. Messaging exceptions reach the caller.
    void Publish(const char* subject, const qz_stream_ns::Streamable& record);
    // A copy of the record without any password on "_LOCAL.DODOD.Palvoren2Client".
    void PublishToClients(const CCoreUser& user);

    UniversalLoginSettings m_settings;
    std::map<std::string, std::unique_ptr<CCoreUser>> m_mapUsers;
    std::vector<DHParam> m_vecDHParams;
    qz_stream_ns::DOVmSession* m_pSession = nullptr;
    qz_stream_ns::DOVmSession* m_pPublishSession = nullptr;
    CUserObserver* m_pObserver = nullptr;
    qz_coreutils_ns::QZCriticalSection m_csDHParams;
    uint32_t m_tRequestTime = 0;
    // The logins and password changes in progress (each owned through its self-deleting timer).
    std::vector<WatchDog*> m_logins;
    LoginAttemptLimiter m_attempts;
};

// The server variant: an inbox on which the login servers answer, the evaluation of their
// answers, and a broadcaster of later updates of the users who logged in.
class CUserManagerPlv : public CUserManager {
public:
    using CUserManager::CUserManager;
    ~CUserManagerPlv() override;

    void Start(qz_stream_ns::DOVmSession* session, int32_t first, int32_t second,
               qz_stream_ns::DOVmSession* publishSession) override;
    void Stop() override;
    // One login server's response: decides the login it answers or counts as open. It is taken
    // only from the host of a login server (by the daemon's sending-host stamp); one that would
    // decide the login only from the host of a login server its requests were enciphered for,
    // and a success or changed password only when every enciphered item was made with that
    // server's published key. Any other is dropped (logged as a repeat) and decides nothing.
    void HandleUserData(CCoreUser& user) override;
};

// The client variant: listens for the user records the server publishes to its clients.
class CUserManagerClt : public CUserManager {
public:
    using CUserManager::CUserManager;
    ~CUserManagerClt() override;

    void Start(qz_stream_ns::DOVmSession* session, int32_t first, int32_t second,
               qz_stream_ns::DOVmSession* publishSession) override;
    void Stop() override;
    void HandleUserData(CCoreUser& user) override;
};

// What a login server's response decides, by the first rule that applies: with m_bLoginOK set
// and the response deciphered, a success (or a changed password when attachment 158 is there);
// with it clear, an expired password (161), a failed password change (159) or a failed login
// (166, then 167). Anything else, a deciphering failure among it, is open.
struct LoginDecision {
    enum Verdict { kOpen, kSucceeded, kPasswordChanged, kPasswordExpired, kPasswordChangeFailed, kLoginFailed };
    Verdict verdict = kOpen;
    int32_t key = 0;  // the text's key: 160, 195 or 0 for a success; 166 or 167 for a failure
    std::string text;
    std::string notice;  // of a success: attachment 162
};
// Deciphers the response at most once; a success or a changed password only from items made
// with the server key given (the published key of the login server the request went to) whose
// password, and new password where the answer carries one, decipher as the ones asked.
LoginDecision DecideLoginResponse(CCoreUser& response, const std::string& serverKey, const std::string& password,
                                  const std::string& newPassword);

// A new manager of the type (1 server, 2 client, other values the plain manager); null when
// memory cannot be had. The caller owns it until GetUserManager takes it.
CUserManager* CreateUserManager(int type);

// The process-wide manager. The first call keeps the given instance, or creates a plain manager
// when none is given, and destroys it at process exit; later calls ignore the argument.
CUserManager* GetUserManager(CUserManager* instance = nullptr);

// The lock of the component's process-wide state.
qz_coreutils_ns::QZCriticalSection& GetUserManagerLock();

}  // namespace qz_core_ns
