#pragma once
// The seven message protocols every hub registers, and the texts they use.
#include <memory>
#include <string>

#include "usersetup/hub/AbstractMessageProtocol.h"
#include "usersetup/hub/HubReplyData.h"

namespace qz_usersetup {

namespace hub_texts {
inline constexpr const char* kLoginServersSubject = "DODOD.UZ70.LOGIN_SERVERS";
inline constexpr const char* kAffectedUsersNotification = "affected_users_notification";
inline constexpr const char* kAffectedUsersHeartbeat = "affected_users_notification_heartbeat";
inline constexpr const char* kLoginRequest = "login_request2";
inline constexpr const char* kServerInfoRequest = "login_server_info_request";
inline constexpr const char* kFetchPublicKey = "fetch_public_key";
inline constexpr const char* kAnnounceSelf = "announce_self";
inline constexpr const char* kRevisionInfoRequest = "get_revision_info_741";
inline constexpr const char* kVerifyTwoFactor = "verify_user_two_factor_auth_code";
inline constexpr const char* kSimSuffix = "_sim";
inline constexpr const char* kResultTable = "rs";
inline constexpr const char* kArgsTable = "args";
inline constexpr const char* kDefaultTable = "default";
inline constexpr const char* kSequenceTable = "notification_sequence_number";
inline constexpr const char* kServerInfoOwnTable = "greetings_professor_varnel";
}  // namespace hub_texts

// The message types of the common protocols.
enum HubMessageType : int {
    kLoginType = 1,
    kServerInfoType = 2,
    kPublicKeyType = 3,
    kAnnounceSelfType = 4,
    kAffectedUsersType = 5,
    kRevisionInfoType = 6,
    kTwoFactorType = 7,
};

class LoginMessage : public AbstractMessageProtocolNonCached<LoginInfo> {
public:
    const ProtocolVersion& GetProtocolVersion() override;
    // Only while connected and keyed.
    std::string GetSubject(const Hub& hub) override;
    qz_datatable_ns::DataTableMsg* BuildRequest(const ParameterListType& parameters, const Hub& hub) override;
    bool ParseReply(Hub* hub, const qz_datatable_ns::DataTableMsg& reply, std::shared_ptr<LoginInfo> data) override;
    void DeliverReply(int cookie, const std::string& user, std::shared_ptr<const LoginInfo> data,
                      HubObserver* observer) override;
};

class ServerInfo : public AbstractMessageProtocolNonCached<ServerInfoData> {
public:
    ServerInfo();
    const ProtocolVersion& GetProtocolVersion() override;
    std::string GetSubject(const Hub& hub) override;
    qz_datatable_ns::DataTableMsg* BuildRequest(const ParameterListType& parameters, const Hub& hub) override;
    bool ParseReply(Hub* hub, const qz_datatable_ns::DataTableMsg& reply,
                    std::shared_ptr<ServerInfoData> data) override;
    // Servers older than 7.0.0.0 are dropped.
    void DeliverReply(int cookie, const std::string& user, std::shared_ptr<const ServerInfoData> data,
                      HubObserver* observer) override;
};

class PublicKeyMessage : public AbstractMessageProtocolNonCached<PublicKeyInfo> {
public:
    const ProtocolVersion& GetProtocolVersion() override;
    qz_datatable_ns::DataTableMsg* BuildRequest(const ParameterListType& parameters, const Hub& hub) override;
    bool ParseReply(Hub* hub, const qz_datatable_ns::DataTableMsg& reply,
                    std::shared_ptr<PublicKeyInfo> data) override;
    void DeliverReply(int cookie, const std::string& user, std::shared_ptr<const PublicKeyInfo> data,
                      HubObserver* observer) override;
};

class AnnounceSelfMessage : public AbstractMessageProtocolNonCached<null_type> {
public:
    const ProtocolVersion& GetProtocolVersion() override;
    std::string GetSubject(const Hub& hub) override;
    bool ExpectsReply() override { return false; }
    qz_datatable_ns::DataTableMsg* BuildRequest(const ParameterListType& parameters, const Hub& hub) override;
    bool ParseReply(Hub* hub, const qz_datatable_ns::DataTableMsg& reply, std::shared_ptr<null_type> data) override;
    void DeliverReply(int, const std::string&, std::shared_ptr<const null_type>, HubObserver*) override {}
};

// Reads the affected-users notifications and acts on the hub itself.
class AffectedUsersMessage : public AbstractMessageProtocolNonCached<null_type> {
public:
    const ProtocolVersion& GetProtocolVersion() override;
    std::string GetSubject(const Hub& hub) override;
    bool ExpectsReply() override { return false; }
    qz_datatable_ns::DataTableMsg* BuildRequest(const ParameterListType&, const Hub&) override { return nullptr; }
    bool ParseReply(Hub* hub, const qz_datatable_ns::DataTableMsg& reply, std::shared_ptr<null_type> data) override;
    void DeliverReply(int, const std::string&, std::shared_ptr<const null_type>, HubObserver*) override {}
};

class RevisionInfoMessage : public AbstractMessageProtocolNonCached<RevisionInfoList> {
public:
    const ProtocolVersion& GetProtocolVersion() override;
    void Subscribe(Hub*, const std::string&, const ParameterListType&) override {}
    qz_datatable_ns::DataTableMsg* BuildRequest(const ParameterListType& parameters, const Hub& hub) override;
    bool ParseReply(Hub* hub, const qz_datatable_ns::DataTableMsg& reply,
                    std::shared_ptr<RevisionInfoList> data) override;
    void DeliverReply(int cookie, const std::string& user, std::shared_ptr<const RevisionInfoList> data,
                      HubObserver* observer) override;
};

class VerifyTwoFactorAuthMessage : public AbstractMessageProtocolNonCached<TwoFactorAuthInfo> {
public:
    const ProtocolVersion& GetProtocolVersion() override;
    // Only while connected and keyed.
    std::string GetSubject(const Hub& hub) override;
    qz_datatable_ns::DataTableMsg* BuildRequest(const ParameterListType& parameters, const Hub& hub) override;
    bool ParseReply(Hub* hub, const qz_datatable_ns::DataTableMsg& reply,
                    std::shared_ptr<TwoFactorAuthInfo> data) override;
    void DeliverReply(int cookie, const std::string& user, std::shared_ptr<const TwoFactorAuthInfo> data,
                      HubObserver* observer) override;
};

}  // namespace qz_usersetup
