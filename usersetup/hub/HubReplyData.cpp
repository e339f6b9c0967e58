#include "usersetup/hub/HubReplyData.h"

namespace qz_usersetup {

namespace {

std::string Joined(const std::string& head, std::initializer_list<std::string> parts) {
    std::string out = head + "(";
    bool first = true;
    for (const std::string& p : parts) {
        if (!first) out += "|";
        out += p;
        first = false;
    }
    return out + ")";
}

std::string Bit(bool value) { return value ? "1" : "0"; }

}  // namespace

std::string ServerDescription(const ServerInfoData& d) {
    return Joined("ServerInfo", {d.m_ipAddress, d.m_version, d.m_masterOrSlave, Bit(d.m_multibrokerMode),
                                 Bit(d.m_fromOwnTable), d.m_useQzusRisk, Bit(d.m_atLeast7310), d.m_runningSince,
                                 d.m_userData, d.m_timeNow, std::to_string(d.m_appState)});
}

std::string LoginDescription(const LoginInfo& d) {
    return Joined("LoginInfo", {d.m_userData, d.m_message, std::to_string(d.m_resultCode), std::to_string(d.m_userId),
                                std::to_string(d.m_userType), d.m_vrmf});
}

std::string PublicKeyDescription(const PublicKeyInfo& d) {
    return Joined("PublicKeyInfo", {d.m_userData, d.m_senderAddress, std::to_string(d.m_originalMessageId), d.m_spare,
                                    d.m_publicKey});
}

}  // namespace qz_usersetup
