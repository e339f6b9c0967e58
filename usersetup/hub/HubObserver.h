#pragma once
// What the hub tells the callers of its requests; every operation has a default.
#include <memory>
#include <string>

#include "usersetup/hub/AbstractMessageProtocol.h"
#include "usersetup/hub/HubReplyData.h"

namespace qz_usersetup {

class HubObserver {
public:
    HubObserver() = default;
    HubObserver(const HubObserver&) = default;
    HubObserver& operator=(const HubObserver&) = default;
    virtual ~HubObserver() = default;

    virtual void OnLogin(int cookie, const std::string& user, std::shared_ptr<const LoginInfo> info);
    virtual void OnTwoFactorInfo(int cookie, const std::string& user, std::shared_ptr<const TwoFactorAuthInfo> info);
    virtual void OnServerInfo(int cookie, const std::string& user, std::shared_ptr<const ServerInfoData> info);
    virtual void OnPublicKey(int cookie, const std::string& user, std::shared_ptr<const PublicKeyInfo> info);
    // True asks for the request to be sent again.
    virtual bool OnTimeout(int cookie, const std::string& user, int sentId);
    // Calls the three-argument form.
    virtual bool OnTimeout(int cookie, const std::string& user, int sentId, int messageType);
    virtual void OnSendMessageError(int cookie, const AbstractMessageProtocol::ParameterListType& parameters,
                                    int messageType, int errorCode);
    virtual void OnServerUp(ServerInfoData& server);
    virtual void OnServerDown(ServerInfoData& server);
    virtual void OnAffectedUser(const std::string& user, int changedBits);
    virtual void OnRevisionInfo(int cookie, const std::string& user, std::shared_ptr<const RevisionInfoList> info);
};

}  // namespace qz_usersetup
