#pragma once
// The subject listeners of the listener thread, one class per subject of the server. Those whose
// handling is not built yet log each message at DEBUG and drop it.
#include <atomic>
#include <cstdint>
#include <string>

#include "core/BlindCarrier.h"
#include "plvsource/ListenerCallback.h"

// Seconds of the last bare client-status header on the client-status subject; 0 before any.
// The GUI counts as present while the time is less than 30 s past it.
extern std::atomic<uint32_t> GuiStatusTime;
inline constexpr uint32_t kGuiPresenceSeconds = 30;

// What the user-setup server of QZGLOBAL asks the log collection to do.
struct LogCollectionSettings {
    std::string text;
    bool flag = false;
};
LogCollectionSettings GetLogCollectionSettings();

// The server's pending currency-table request: the Palv server it went to. Its answer on the
// server inbox is taken once, only from that server while it is live and the request holds.
void NoteCurrencyTableRequest(int32_t exchange, uint32_t server);
bool TakeCurrencyTableAnswer(uint32_t sender);

// The keys by which lines about refused peer input without an id of their own are throttled
// (LogPeerInput).
enum PeerLineKey : uint64_t {
    kRefusedLoginServerStatus = 1,
    kRefusedDHParams = 2,
    kUnusableDHParams = 3,
    kRefusedPalvServerStatus = 4,
    kRefusedServerStatus = 5,
    kRefusedExchangeLoginAnswer = 16,
};

// The site's Palv servers: the hosts whose Palv servers (service 7) are taken, their status and
// their Diffie-Hellman parameters, read as SiteAllowsHost reads a host list (config/SiteHosts.h).
// Not set: a Palv server on the host it names, never one that claims this host.
inline constexpr const char* kPalvServersKey = "AConfig.Core.PalvServers";
// Whether a Palv server's status or parameters that name the address and came from the host
// (network byte order, as SendingHostOf gives it) are taken: only from the host they name, and
// only where the site allows that host. Why not, when they are not.
bool TakesPalvServer(uint32_t named, uint32_t from, std::string& why);

// A listener that logs and drops what it hears.
class DroppingListener : public ListenerCallback {
public:
    using ListenerCallback::ListenerCallback;

protected:
    void HandleMessage(const ListenerMessage& message) override;
    virtual const char* Name() const = 0;
};

// The server's own inbox (the reply address of its requests to the risk servers): login
// accepts and rejects, account lockouts and Diffie-Hellman parameters.
class LSInbox : public ListenerCallback {
public:
    explicit LSInbox(qz_stream_ns::DOVmSession& session) : ListenerCallback(session) {}

protected:
    void HandleMessage(const ListenerMessage& message) override;
};

// The risk servers' traffic to this server ("DODOD.PW.PV.>").
class LSPalvSrvr : public ListenerCallback {
public:
    using ListenerCallback::ListenerCallback;

protected:
    void HandleMessage(const ListenerMessage& message) override;
};

// One server-status subject ("DODOD.SrvSts." + exchange).
class LSSrvSts : public ListenerCallback {
public:
    using ListenerCallback::ListenerCallback;

protected:
    void HandleMessage(const ListenerMessage& message) override;
};

// The messages the risk servers exchange among themselves ("DODOD.PW.PW.>"): an account lockout
// of a user of this host becomes an e-mail alert for the GUI.
class LSServerStat : public ListenerCallback {
public:
    using ListenerCallback::ListenerCallback;

protected:
    void HandleMessage(const ListenerMessage& message) override;
};

// The client applications' requests ("_LOCAL.DODOD.Client2Palvoren").
class LSClient : public ListenerCallback {
public:
    using ListenerCallback::ListenerCallback;

protected:
    void HandleMessage(const ListenerMessage& message) override;

private:
    void HandleTraderLimitRequest(qz_stream_ns::DOVmSession& session, qz_core_ns::Request& request,
                                  const qz_stream_ns::DOVmSubject& replySubject);
};

// The local client applications' status ("_LOCAL.DODOD.CltSts").
class LSLocalCltSts : public ListenerCallback {
public:
    using ListenerCallback::ListenerCallback;

protected:
    void HandleMessage(const ListenerMessage& message) override;
};

// Pings ("DODOD.QZ_Ping") on the "Default" (m_iPort 1) or "Price" (2) service.
class LSQZPing : public ListenerCallback {
public:
    using ListenerCallback::ListenerCallback;
    int32_t m_iPort = 0;

protected:
    void HandleMessage(const ListenerMessage& message) override;
};

// Log-file collection requests ("DODOD.PW.PV.>" on the "Status" service) addressed to this
// host. The logs go only to a reply address that is an address inbox of this host or of a live
// server of the status table.
class LSLogfileReq : public ListenerCallback {
public:
    using ListenerCallback::ListenerCallback;

protected:
    void HandleMessage(const ListenerMessage& message) override;
};

// WAN status requests ("QZLOCALDOV.Palvoren.>" on the "Status" service): QZ_REFRESH_WAN_STATUS
// addressed to this host (its address as the request id) gets the router's configuration file,
// "<messaging configuration folder>/qzmrd.cfg", over the file transfer.
class LSWanStatReq : public ListenerCallback {
public:
    using ListenerCallback::ListenerCallback;

protected:
    void HandleMessage(const ListenerMessage& message) override;

private:
    static constexpr size_t kWanConfigPathSize = 260;  // 259 characters and the terminator
};
