#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/BlindCarrier.h"
#include "core/Header.h"
#include "core/LoginReq.h"
#include "core/ProcessInfo.h"
#include "core/StatusPKT.h"
#include "coreutils/osabstraction/QZCriticalSection.h"
#include "plvsource/status/StatusSender.h"

// The server's picture of the trading site: per exchange, the servers and local client
// applications that are up, and which kinds of client application can therefore work.
namespace palvoren_status {

inline constexpr int kClientApplicationCount = 54;  // client-application ids 0 to 53
inline constexpr int32_t kServerStaleSeconds = 30;
inline constexpr int32_t kClientFreshSeconds = 10;
inline constexpr int32_t kServerActiveStatus = 4;    // QZ_SERVER_ACTIVE
inline constexpr int32_t kLoginServerService = 9;
inline constexpr int32_t kBuiltInServiceCount = 24;  // service ids when "Services" is not loaded
// The setting of the regeneration allowance (default 0: a stale packet is not sent again).
inline constexpr const char* kRegenerationAllowanceKey = "AConfig.Core.Palv.Palvoren.ClientStatusRegeneration";

struct ServerStatusEntry {
    int32_t lastUpdate = 0;  // seconds since 1970
    qz_core_ns::StatusPKT packet;
    std::string name;  // the server's own subject; empty when none was given
};

struct ClientStatusEntry {
    int32_t kind = 0;       // 0: a client application
    int32_t allowance = 0;  // broadcasts left after the packet went stale
    int32_t lastUpdate = 0;
    qz_core_ns::StatusPKT packet;
};

struct AvailabilityPair {
    int32_t changed = 0;
    int32_t available = 0;
};

struct ExchangeStatusRecord {
    int32_t exchange = 0;
    int32_t loginFlag = 0;
    qz_core_ns::LoginReq loginRequest;
    std::array<AvailabilityPair, kClientApplicationCount> availability{};
    std::vector<ServerStatusEntry> servers;
    std::vector<ClientStatusEntry> clients;
    std::vector<qz_core_ns::ProcessInfo> processes;
};

class ExchangeStatusTable {
public:
    // What the table asks of its surroundings.
    struct Environment {
        std::function<int32_t()> now;                   // seconds since 1970
        std::function<int(int32_t pid)> isProcessAlive;  // 0 while the process runs
        // Hands a login server that went away to the user manager; may be empty.
        std::function<void(const qz_core_ns::StatusPKT&)> releaseLoginServer;
        // How many client-status broadcasts may still take a client's packet after it went
        // stale while its process runs; empty or negative is 0.
        std::function<int32_t()> regenerationAllowance;
    };
    // The system clock, the process-alive test of the status environment and the regeneration
    // allowance of the configuration.
    static Environment DefaultEnvironment();

    explicit ExchangeStatusTable(Environment environment = DefaultEnvironment());
    ExchangeStatusTable(const ExchangeStatusTable&) = delete;
    ExchangeStatusTable& operator=(const ExchangeStatusTable&) = delete;

    void SetLoginServerRelease(std::function<void(const qz_core_ns::StatusPKT&)> release);

    // ---- changing the table ----
    int ClearExchangeStatusTable();
    // 1 when kept; 0 when the session holds no receiver or the subject is empty.
    int SetStatusPublisher(std::shared_ptr<StatusSender> session, const std::string& subject);
    // The exchange's record, appended when missing; null for an unknown exchange id.
    ExchangeStatusRecord* FindExchangeStatus(int32_t exchange);
    // A QZ_SRV_STAT_REPLY: 0 when its exchange is unknown (logged and dropped), else 1.
    int HandleServerStatus(const qz_core_ns::Reply& reply, const std::string& senderName, int quiet);
    // A QZ_CLT_STAT_REPLY of a local client application: 1.
    int HandleClientStatus(int kind, const qz_core_ns::Reply& reply);
    int ExpireServerEntries(int32_t exchange, int quiet);
    int ExpireClientEntries();
    int UpdateAvailability(int32_t exchange);
    bool TakeAvailabilityChanges(int32_t exchange);

    // ---- reading ----
    int32_t GetFirstExchange(int32_t& cursor);
    int32_t GetNextExchange(int32_t& cursor);
    int32_t GetExchangeLoginFlag(int32_t exchange);
    bool GetExchangeLoginRequest(int32_t exchange, qz_core_ns::LoginReq& request);
    // srvAddr (network byte order) of the exchange's first server; 0 when none.
    uint32_t FirstServerAddress(int32_t exchange);
    int CountServers(int32_t exchange);
    // The server with the lowest address, the last octet weighing most; exchange 0: the first
    // record that has servers. 1 when found.
    int FindLowestServer(int32_t exchange, uint32_t& address, std::string& name);
    // The name of the first server of the service at the address; exchange 0: in any record.
    int FindServerName(int32_t exchange, int32_t service, uint32_t address, std::string& name);
    // True when some exchange has a server of the service at the address under that name.
    bool HasServer(int32_t service, uint32_t address, const std::string& name);
    // Whether some exchange has a server entry of the service (-1: of any service) at the
    // address; with live, one heard within the last 30 s.
    bool HasServerAt(int32_t service, uint32_t address, bool live);
    // Whether the exchange (exactly that one) has a server entry at the address, heard within
    // the last 30 s, of one of the services (of any service when none is given).
    bool HasLiveServer(int32_t exchange, uint32_t address, const std::vector<int32_t>& services);
    // Whether the exchange (exactly that one) has a server entry of the service under that
    // (non-empty) name, heard within the last 30 s.
    bool HasLiveServerNamed(int32_t exchange, int32_t service, const std::string& name);
    // The availability of each client-application id into the reply's ExchangeStatus payload.
    int FillExchangeStatus(int32_t exchange, qz_core_ns::Reply& reply);

    // ---- answers and broadcasts ----
    int ReplyServerStatus(StatusSender& session, int32_t code, int32_t requestId, const std::string& replySubject);
    int BroadcastCollectedStatus(StatusSender& session, const std::string& prefix, const std::string& replyAddress,
                                 const qz_core_ns::Header& header, int mode);
    int BroadcastClientStatus(const qz_core_ns::Header& header, StatusSender& session, const std::string& prefix,
                              const std::string& replyAddress, int mode);
    int BroadcastProcessNames(const qz_core_ns::Header& header, StatusSender& session, const std::string& prefix);

    // The number of service ids.
    static int32_t CountServices();

private:
    ExchangeStatusRecord* FindRecord(int32_t exchange);
    ExchangeStatusRecord* AppendExchangeStatusRecord(int32_t exchange);
    void UpdateServerEntry(ExchangeStatusRecord& record, const std::string& name, int quiet,
                           const qz_core_ns::StatusPKT& packet);
    bool ValidateStatusPacket(const qz_core_ns::StatusPKT& packet);
    void UpdateClientEntry(ExchangeStatusRecord& record, const qz_core_ns::StatusPKT& packet);
    void PublishServerChange(const qz_core_ns::StatusPKT& packet, int32_t code);
    int32_t RegenerationAllowance() const;

    Environment m_environment;
    qz_coreutils_ns::QZCriticalSection m_lock;
    std::vector<std::unique_ptr<ExchangeStatusRecord>> m_records;
    std::shared_ptr<StatusSender> m_publisher;
    std::string m_publisherSubject;
    bool m_bPublisher = false;
};

// The process-wide table.
ExchangeStatusTable& GetExchangeStatusTable();

// A subject prefix completed with the exchange id when it ends with a full stop.
std::string ExchangeSubject(const std::string& prefix, int32_t exchange);

}  // namespace palvoren_status
