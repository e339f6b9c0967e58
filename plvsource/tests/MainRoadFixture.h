#pragma once
// The fixture of the end-to-end tests of the server's roads: a listening server process, the
// stand-in daemon and helpers for the peers (client applications, Palv servers, the GUI) in the
// test process.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/BlindCarrier.h"
#include "core/Header.h"
#include "core/LoginReq.h"
#include "core/StatusPKT.h"
#include "core/TransactionCodes.h"
#include "coreutils/osabstraction/ProcessIdentity.h"
#include "plvsource/tests/PalvorenProcess.h"
#include "plvsource/tests/SitePeer.h"

namespace palvoren_testing {

inline constexpr const char* kPing = "DODOD.QZ_Ping";
inline constexpr const char* kClientRequests = "_LOCAL.DODOD.Client2Palvoren";
inline constexpr const char* kToClients = "_LOCAL.DODOD.Palvoren2Client";
inline constexpr const char* kToPalvServers = "DODOD.PV.PW.0";
inline constexpr const char* kToGui = "_LOCAL.DODOD.Palvoren2GUI";
inline constexpr const char* kGuiCommands = "_LOCAL.DODOD.GUI2Palvoren";
inline constexpr int kQuietMs = 600;  // how long a peer waits to be sure nothing comes

inline uint32_t Address(const char* dotted) {
    in_addr a{};
    inet_pton(AF_INET, dotted, &a);
    return a.s_addr;
}

inline uint32_t OwnHostAddress() {
    uint32_t address = 0;
    qz_coreutils_ns::SysGetIPAddress(&address, std::string());
    return address;
}

// This host's address in dotted form: where every peer of a one-host test really is.
inline std::string OwnHostDotted() { return qz_coreutils_ns::AddressText(OwnHostAddress()); }

// The setting that names the site's login servers.
inline constexpr const char* kLoginServersSetting = "AConfig.Core.LoginServers";

// A site whose login servers run on this host: the setting names it, so that a login server
// played by the test process is taken.
inline SiteConfig LocalLoginServerSite(SiteConfig config = {}) {
    config.settings.emplace_back(kLoginServersSetting, OwnHostDotted());
    return config;
}

// The setting that names the hosts of the site's Palv servers.
inline constexpr const char* kPalvServersSetting = "AConfig.Core.PalvServers";

// A site whose Palv server runs on this host: the setting names it (and only it), so that a
// Palv server played by the test process on this host is taken.
inline SiteConfig LocalPalvServerSite(SiteConfig config = {}) {
    config.settings.emplace_back(kPalvServersSetting, OwnHostDotted());
    return config;
}

inline qz_core_ns::StatusPKT ServerPacket(int32_t exchange, int32_t service, const char* address) {
    qz_core_ns::StatusPKT p;
    auto& b = p.BlockData();
    b.exchange = exchange;
    b.appOrService = service;
    b.pid = 4242;
    b.srvAddr = Address(address);
    b.status = 4;
    return p;
}

// A server-status reply of the exchange with the packets; nElements as given or their number.
inline qz_core_ns::Reply ServerStatusReply(int32_t exchange, const std::vector<qz_core_ns::StatusPKT>& packets,
                                           int32_t nElements = -1) {
    qz_core_ns::SAR_StatusPKT array(static_cast<uint32_t>(packets.size()));
    for (uint32_t i = 0; i < packets.size(); ++i) array[i] = packets[i];
    qz_core_ns::Reply reply;
    reply.SetPayload(&array, true);
    reply.header.trnCode() = qz_core_ns::QZ_SRV_STAT_REPLY;
    reply.header.exchange() = exchange;
    reply.header.nElements() = nElements < 0 ? static_cast<int32_t>(packets.size()) : nElements;
    return reply;
}
inline std::string ServerStatusSubject(int32_t exchange) { return "DODOD.SrvSts." + std::to_string(exchange); }

// The reply sent by the peer, with its first inbox as reply address.
inline void SendServerStatus(SitePeer& palv, int32_t exchange, const std::vector<qz_core_ns::StatusPKT>& packets,
                      int32_t nElements = -1) {
    palv.SendWithReply(ServerStatusSubject(exchange), ServerStatusReply(exchange, packets, nElements), palv.Inbox());
}

// The GUI's universal login (QZ_LOGIN_REQUEST) or password change (QZ_LOGIN_CHANGE_PASSWORD,
// with the new password) for exchange 79, from the client at the address.
inline qz_core_ns::Request GuiLoginRequest(int32_t trnCode, const char* user, const char* password, uint32_t client,
                                           const char* newPassword = nullptr) {
    qz_core_ns::LoginReq login;
    std::strcpy(login.Fields().traderId, user);
    std::strcpy(login.Fields().passwd, password);
    if (newPassword != nullptr) std::strcpy(login.Fields().chgPasswd, newPassword);
    login.Fields().cltAddress = client;
    login.SetAttachment(194, "GuiVRMF=1.2.3.4");
    qz_core_ns::Request request;
    request.SetPayload(&login, true);
    request.header.trnCode() = trnCode;
    request.header.exchange() = 79;
    return request;
}

// The GUI's login of a trader to an exchange other than 79 (QZ_LOGIN_REQUEST), naming the risk
// server at the address (0: any), with the request id.
inline qz_core_ns::Request ExchangeLoginRequest(int32_t exchange, uint32_t server, const char* trader,
                                                const char* password, int32_t requestId = 77) {
    qz_core_ns::LoginReq login;
    std::strcpy(login.Fields().traderId, trader);
    std::strcpy(login.Fields().passwd, password);
    login.Fields().srvAddress = server;
    qz_core_ns::Request request;
    request.SetPayload(&login, true);
    request.header.trnCode() = qz_core_ns::QZ_LOGIN_REQUEST;
    request.header.exchange() = exchange;
    request.header.requestId() = requestId;
    return request;
}

class MainRoad : public ::testing::Test {
protected:
    explicit MainRoad(const SiteConfig& extra = {}) : site(extra) {}
    // The server takes part once it answers a ping: its subscriptions, made in turn before the
    // ping listeners', are then in place at the daemon.
    void SetUp() override {
        ASSERT_TRUE(site.DaemonUp());
        site.Start();
        ASSERT_TRUE(site.WaitListening());
        m_prober = std::make_unique<SitePeer>(site.DaemonPort(), std::vector<std::string>{});
        ASSERT_TRUE(m_prober->Up());
        ASSERT_TRUE(qz_platform_testing::WaitUntil(
            [&] {
                qz_core_ns::Header ping;
                ping.trnCode() = qz_core_ns::QZ_PING_ALL;
                m_prober->SendWithReply("DODOD.QZ_Ping", ping, m_prober->Inbox());
                return !m_prober->Wait(m_prober->InboxText(), 2, 1, 200).empty();
            },
            5000));
    }
    std::string Logs() const { return AllLogs(site.Env().Dir() + "/logs"); }
    bool LogsHave(const std::string& text, int timeoutMs = 4000) const {
        return qz_platform_testing::WaitUntil([&] { return Logs().find(text) != std::string::npos; }, timeoutMs);
    }
    // The server has taken a status reply: its exchange answers a client's exchange request.
    bool ServerKnows(SitePeer& client, int32_t exchange) {
        return qz_platform_testing::WaitUntil(
            [&] {
                qz_core_ns::Header request;
                request.trnCode() = qz_core_ns::QZ_EXCH_REQUEST;
                client.SendWithReply(kClientRequests, request, client.Inbox(1));
                qz_platform_testing::WaitUntil([] { return false; }, 100);
                for (const HeardMessage& m : client.Heard(client.InboxText(1), qz_core_ns::QZ_EXCHANGE_STATUS))
                    if (m.exchange == exchange) return true;
                return false;
            },
            4000);
    }
    PalvorenSite site;
    std::unique_ptr<SitePeer> m_prober;
};

// The roads of a site whose Palv server runs on this host.
class LocalPalvServerRoad : public MainRoad {
protected:
    LocalPalvServerRoad() : MainRoad(LocalPalvServerSite()) {}
};

}  // namespace palvoren_testing
