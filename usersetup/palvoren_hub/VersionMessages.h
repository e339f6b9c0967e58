#pragma once
// The two requests of the version snapshot: the server versions and the client versions the
// user-setup server has seen recently, their list entries, and the observer that hears them.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "usersetup/hub/AbstractMessageProtocol.h"
#include "usersetup/hub/HubObserver.h"

namespace qz_usersetup {

inline constexpr int kRecentServerVersionsType = 8;
inline constexpr int kRecentClientVersionsType = 9;

namespace version_texts {
inline constexpr const char* kServerVersionsRequest = "get_recently_used_server_versions_for_pmfc";
inline constexpr const char* kClientVersionsRequest = "get_recently_used_client_versions_for_pmfc";
}  // namespace version_texts

struct ServerVersionEntry {
    std::string m_marketName;
    std::string m_gatewayName;
    std::string m_productName;
    std::string m_version;
    std::string m_lastSeen;
    // -1 when the reply had no language column, or the entry was left unfilled.
    int m_languageId = -1;
};

struct ClientVersionEntry {
    std::string m_productName;
    std::string m_version;
    std::string m_lastSeen;
    int m_languageId = -1;
};

using ServerVersionList = std::vector<ServerVersionEntry>;
using ClientVersionList = std::vector<ClientVersionEntry>;

// "None" for 0, "English" for 9 and 1033, "Japanese" for 17 and 1041, else "Unknown".
const char* LanguageName(int languageId);

// An observer of the hub that also hears the two version lists.
class PalvorenHubObserver : public virtual HubObserver {
public:
    virtual void OnServerVersionList(int cookie, std::shared_ptr<const ServerVersionList> list);
    virtual void OnClientVersionList(int cookie, std::shared_ptr<const ClientVersionList> list);
};

// Both answer every reply: an empty or broken one still reaches the observer, with the entries
// read before the fault.
class GetRecentServerVersionsMessage : public AbstractMessageProtocolNonCached<ServerVersionList> {
public:
    const ProtocolVersion& GetProtocolVersion() override;
    qz_datatable_ns::DataTableMsg* BuildRequest(const ParameterListType& parameters, const Hub& hub) override;
    bool ParseReply(Hub* hub, const qz_datatable_ns::DataTableMsg& reply,
                    std::shared_ptr<ServerVersionList> data) override;
    void DeliverReply(int cookie, const std::string& user, std::shared_ptr<const ServerVersionList> data,
                      HubObserver* observer) override;
};

class GetRecentClientVersionsMessage : public AbstractMessageProtocolNonCached<ClientVersionList> {
public:
    const ProtocolVersion& GetProtocolVersion() override;
    qz_datatable_ns::DataTableMsg* BuildRequest(const ParameterListType& parameters, const Hub& hub) override;
    bool ParseReply(Hub* hub, const qz_datatable_ns::DataTableMsg& reply,
                    std::shared_ptr<ClientVersionList> data) override;
    void DeliverReply(int cookie, const std::string& user, std::shared_ptr<const ClientVersionList> data,
                      HubObserver* observer) override;
};

}  // namespace qz_usersetup
