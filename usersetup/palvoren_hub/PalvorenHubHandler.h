#pragma once
// The version snapshot of a support collection: a short-lived hub on a fast session of its own
// finds a user-setup server of version 7.4 or later, asks it for the server and client versions
// it has seen recently, and writes both lists into "VersionSnapshot.csv" in the given folder.
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>

#include "coreutils/osabstraction/SysThreadCondition.h"
#include "usersetup/FastDataHandler.h"
#include "usersetup/FastHandlerBase.h"
#include "usersetup/FastSession.h"
#include "usersetup/palvoren_hub/VersionMessages.h"

namespace qz_usersetup {

class Hub;
class PalvorenHubHandler;

namespace detail {
class PalvorenHubVersionImpl;
}

// What the version hub tells the snapshot; OnShutdownComplete signals the shutdown event.
class PalvorenHubCallback : public qz_handler_ns::BlockingShutdownCallback<PalvorenHubHandler> {
public:
    ~PalvorenHubCallback() override;
    void OnShutdownComplete(PalvorenHubHandler& handler) override;
    virtual void ExecuteAction(Hub& hub, qz_stream_ns::detail::FastDataHandlerAction& action) = 0;
    virtual void OnServerVersionList(std::shared_ptr<const ServerVersionList> list) = 0;
    virtual void OnClientVersionList(std::shared_ptr<const ClientVersionList> list) = 0;
    // The request of the message type could not be sent, or its reply did not come in time.
    virtual void OnSendMessageError(int messageType) = 0;
    virtual void OnTimeout(int messageType) = 0;
};

// The fast session of the version hub: the remote daemon and the default messaging service of
// the configuration. Throws std::runtime_error "Unable to Initialize Session for
// FastSessionThreadBase" when it cannot be set up.
class HubFastSession : public qz_stream_ns::FastSessionThreadBase {
public:
    HubFastSession();
};

class PalvorenHubHandler : public PalvorenHubCallback {
public:
    static constexpr const char* kFileName = "VersionSnapshot.csv";
    // What the first line carries after "Customer ID: " in multibroker mode.
    static constexpr const char* kMultibrokerCustomer = "Multibroker mode (no single customer)";
    static constexpr const char* kTimeoutLine =
        "Unable to get server and client version snapshot, please make sure a QZ User Setup server is running and "
        "above version 7.4";
    static constexpr uint32_t kDefaultWaitMs = 30000;

    // Opens (or empties) the file in the folder and writes the customer-id line; a file that
    // cannot be opened is logged and the snapshot runs without it. Throws when the session
    // cannot be set up. waitMs bounds the wait for the two lists.
    PalvorenHubHandler(const std::string& folder, const std::string& customerId, bool multibroker,
                       uint32_t waitMs = kDefaultWaitMs);
    ~PalvorenHubHandler() override;
    PalvorenHubHandler(const PalvorenHubHandler&) = delete;
    PalvorenHubHandler& operator=(const PalvorenHubHandler&) = delete;

    // Called once: true when the version hub started and both lists were settled (written, or
    // given up after a send error or time-out) within the wait. A time-out ends the file with
    // the time-out line. The hub and its session are shut down before it returns.
    bool GetVersionSnapshot();

    void ExecuteAction(Hub& hub, qz_stream_ns::detail::FastDataHandlerAction& action) override;
    void OnServerVersionList(std::shared_ptr<const ServerVersionList> list) override;
    void OnClientVersionList(std::shared_ptr<const ClientVersionList> list) override;
    void OnSendMessageError(int messageType) override;
    void OnTimeout(int messageType) override;

private:
    static constexpr uint16_t kServerListSettled = 1;
    static constexpr uint16_t kClientListSettled = 2;

    void Write(const std::string& text);
    // Sets the bit; the done event once both are set.
    void Settle(uint16_t bit);
    void SettleByType(int messageType);

    struct FileCloser {
        void operator()(std::FILE* file) const { std::fclose(file); }
    };
    // Written from the session's thread and, on a time-out, from the caller's.
    std::mutex m_fileLock;
    std::unique_ptr<std::FILE, FileCloser> m_file;
    qz_coreutils_ns::SYSThreadCondition m_done;
    std::unique_ptr<detail::PalvorenHubVersionImpl> m_versionHub;
    // Lists and time-outs settle on the session's thread, send errors on the hub's send thread.
    std::atomic<uint16_t> m_listFlags{0};
    HubFastSession m_session;
    uint32_t m_waitMs;
};

}  // namespace qz_usersetup
