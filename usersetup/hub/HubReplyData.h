#pragma once
// The reply data the hub's message protocols hand to observers, and their text forms.
#include <cstdint>
#include <string>
#include <vector>

namespace qz_usersetup {

struct ServerInfoData {
    std::string m_userData;
    std::string m_version;
    std::string m_useQzusRisk;
    // The replying server's reply subject: requests for this server are published to it.
    std::string m_inbox;
    std::string m_ipAddress;
    std::string m_masterOrSlave;
    std::string m_db;
    std::string m_exePath;
    std::string m_runningSince;
    std::string m_timeNow;
    // 0 when the server sent none.
    int32_t m_maxInFlight = 0;
    int32_t m_sendDelay = 0;
    int32_t m_timeout = 0;
    bool m_multibrokerMode = false;
    bool m_fromOwnTable = false;
    bool m_atLeast7310 = false;
    // 0 "prod", 1 "beta", 2 "alpha", 3 anything else.
    int32_t m_appState = 3;
};

struct LoginInfo {
    std::string m_userData;
    std::string m_message;
    int32_t m_resultCode = 0;
    int32_t m_userId = 0;
    int32_t m_userType = 0;
    std::string m_vrmf;
    std::string m_url;
    std::string m_msg;
    std::string m_email;
    std::string m_problemContact;
    std::string m_randomChars;
};

struct PublicKeyInfo {
    std::string m_userData;
    std::string m_spare;
    std::string m_publicKey;
    std::string m_senderAddress;
    uint32_t m_originalMessageId = 0;
};

struct TwoFactorAuthInfo {
    bool m_success = false;
    bool m_persist = true;
    std::string m_token;
    std::string m_message;
};

struct RevisionInfo {
    int32_t m_rowCount = 0;
    std::string m_maxDate;
    std::string m_userLogin;
    std::string m_tableName;
};

using RevisionInfoList = std::vector<RevisionInfo>;

struct null_type {};

// "ServerInfo(ip|version|master or slave|multibroker|own table|use risk|at least 7.3.1.0|running
// since|user data|time now|app state)", truth values as 1 or 0.
std::string ServerDescription(const ServerInfoData& data);
// "LoginInfo(user data|message|result code|user id|user type|vrmf)".
std::string LoginDescription(const LoginInfo& data);
// "PublicKeyInfo(user data|sender address|original message id|spare|public key)".
std::string PublicKeyDescription(const PublicKeyInfo& data);

}  // namespace qz_usersetup
