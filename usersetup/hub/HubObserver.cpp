#include "usersetup/hub/HubObserver.h"

namespace qz_usersetup {

void HubObserver::OnLogin(int, const std::string&, std::shared_ptr<const LoginInfo>) {}
void HubObserver::OnTwoFactorInfo(int, const std::string&, std::shared_ptr<const TwoFactorAuthInfo>) {}
void HubObserver::OnServerInfo(int, const std::string&, std::shared_ptr<const ServerInfoData>) {}
void HubObserver::OnPublicKey(int, const std::string&, std::shared_ptr<const PublicKeyInfo>) {}
bool HubObserver::OnTimeout(int, const std::string&, int) { return true; }
bool HubObserver::OnTimeout(int cookie, const std::string& user, int sentId, int /*messageType*/) {
    return OnTimeout(cookie, user, sentId);
}
void HubObserver::OnSendMessageError(int, const AbstractMessageProtocol::ParameterListType&, int, int) {}
void HubObserver::OnServerUp(ServerInfoData&) {}
void HubObserver::OnServerDown(ServerInfoData&) {}
void HubObserver::OnAffectedUser(const std::string&, int) {}
void HubObserver::OnRevisionInfo(int, const std::string&, std::shared_ptr<const RevisionInfoList>) {}

}  // namespace qz_usersetup
