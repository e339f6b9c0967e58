#pragma once
// The hub of the version snapshot: takes the first user-setup server of version 7.4 or later
// that answers, asks it for the two version lists and hands what it hears to the snapshot.
#include <memory>
#include <string>

#include "usersetup/hub/Hub.h"
#include "usersetup/palvoren_hub/PalvorenHubHandler.h"
#include "usersetup/palvoren_hub/VersionMessages.h"

namespace qz_usersetup::detail {

class PalvorenHubVersionImpl : public Hub, public PalvorenHubObserver, public HubOwnerCallback {
public:
    // Lists, errors and the end of the shutdown go to the handler.
    explicit PalvorenHubVersionImpl(PalvorenHubHandler& handler);
    ~PalvorenHubVersionImpl() override;
    PalvorenHubVersionImpl(const PalvorenHubVersionImpl&) = delete;
    PalvorenHubVersionImpl& operator=(const PalvorenHubVersionImpl&) = delete;

    // Starts the hub on the session (send thread, 40 requests in flight, 20 ms between sends)
    // with the two version protocols; false, logged, when it cannot. A null callback and a
    // second call throw std::logic_error.
    bool Initialize(qz_stream_ns::FastSessionThreadBase& session, PalvorenHubCallback* callback,
                    qz_stream_ns::FastDataHandler::OnDataType type);
    // Shuts the hub down; the handler hears OnShutdownComplete. A callback other than the one
    // of Initialize throws std::logic_error.
    void Shutdown(PalvorenHubCallback* callback);
    using Hub::Shutdown;

    // HubOwnerCallback
    void OnShutdownComplete(Hub& hub) override;
    void ExecuteAction(Hub& hub, qz_stream_ns::detail::FastDataHandlerAction& action) override;

    // HubObserver
    void OnServerInfo(int cookie, const std::string& user, std::shared_ptr<const ServerInfoData> info) override;
    bool OnTimeout(int cookie, const std::string& user, int sentId) override;
    // Logged, handled by the hub, told to the handler; true: the request is sent again.
    bool OnTimeout(int cookie, const std::string& user, int sentId, int messageType) override;
    void OnSendMessageError(int cookie, const ParameterListType& parameters, int messageType,
                            int errorCode) override;
    void OnServerUp(ServerInfoData& server) override;
    void OnServerDown(ServerInfoData& server) override;
    void OnAffectedUser(const std::string& user, int changedBits) override;
    using Hub::OnAffectedUser;

    // PalvorenHubObserver
    void OnServerVersionList(int cookie, std::shared_ptr<const ServerVersionList> list) override;
    void OnClientVersionList(int cookie, std::shared_ptr<const ClientVersionList> list) override;

private:
    PalvorenHubHandler& m_handler;
    PalvorenHubCallback* m_callback = nullptr;
};

}  // namespace qz_usersetup::detail
