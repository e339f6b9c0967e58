#include "plvsource/status/ExchangeStatusTable.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <exception>

#include "config/agile/Enumerations.h"
#include "config/agile/ExchangeIdTable.h"
#include "core/CatalogueReplies.h"
#include "core/TransactionCodes.h"
#include "coreutils/log/QZLogger.h"
#include "coreutils/osabstraction/ConfigLookup.h"
#include "plvsource/status/ServerStatusEnvironment.h"

namespace palvoren_status {

using qz_core_ns::Reply;
using qz_core_ns::SAR_StatusPKT;
using qz_core_ns::StatusPKT;
using qz_coreutils_ns::QZCriticalSectionLock;

namespace {

constexpr size_t kClientLogTextLimit = 128;

__attribute__((format(printf, 2, 3))) void Info(uint32_t id, const char* format, ...) {
    va_list args;
    va_start(args, format);
    qz_log::QZLogger::LogV(qz_log::GetCoreLogger(), qz_log::kSeverityInfo, id, format, args);
    va_end(args);
}
__attribute__((format(printf, 2, 3))) void Warning(uint32_t id, const char* format, ...) {
    va_list args;
    va_start(args, format);
    qz_log::QZLogger::LogV(qz_log::GetCoreLogger(), qz_log::kSeverityWarning, id, format, args);
    va_end(args);
}

std::string Dotted(uint32_t networkOrder) {
    in_addr a{networkOrder};
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &a, text, sizeof text);
    return text;
}

// An address as a number whose least significant byte is its first octet.
uint32_t LastOctetWeighsMost(uint32_t networkOrder) {
    const auto* b = reinterpret_cast<const uint8_t*>(&networkOrder);
    return static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 | static_cast<uint32_t>(b[2]) << 16 |
           static_cast<uint32_t>(b[3]) << 24;
}

std::string ServiceName(int32_t service) {
    std::string name;
    GetServiceName(service, name);
    return name;
}

std::string ClientName(int32_t client) {
    std::string name;
    GetClientApplicationName(client, name);
    return name;
}

std::string ExchangeName(int32_t exchange) { return ExchangeIdTable::GetName(exchange); }

// The service that client-application id needs to work.
int32_t RequiredService(int client) {
    switch (client) {
        case 0: return 7;
        case 1: return 1;
        case 2: return 2;
        case 4: return 5;
        default: return 0;
    }
}

bool SameServer(const StatusPKT& a, const StatusPKT& b) {
    const auto& x = a.BlockData();
    const auto& y = b.BlockData();
    return x.appOrService == y.appOrService && x.pid == y.pid && x.srvAddr == y.srvAddr;
}

bool SameClient(const StatusPKT& a, const StatusPKT& b) {
    const auto& x = a.BlockData();
    const auto& y = b.BlockData();
    return x.pid == y.pid && x.appOrService == y.appOrService && x.iCltCode == y.iCltCode &&
           x.connectionId == y.connectionId;
}

// The packets of a status reply that its header says are filled. A count above the array's
// size takes the array's size; a payload of another class gives none. Both are logged.
uint32_t FilledPackets(const Reply& reply, SAR_StatusPKT& packets) {
    const auto* array = dynamic_cast<const SAR_StatusPKT*>(reply.Payload());
    if (array == nullptr) {
        Warning(10000933, "Status reply without status packets dropped. Exch:%d", reply.header.exchange());
        return 0;
    }
    packets = *array;
    const int32_t claimed = reply.header.nElements();
    if (claimed <= 0) return 0;
    if (static_cast<uint32_t>(claimed) > packets.Size()) {
        Warning(10000933, "Status reply of exchange %d claims %d packets but holds %u; the %u are taken.",
                reply.header.exchange(), claimed, packets.Size(), packets.Size());
        return packets.Size();
    }
    return static_cast<uint32_t>(claimed);
}

}  // namespace

std::string ExchangeSubject(const std::string& prefix, int32_t exchange) {
    if (!prefix.empty() && prefix.back() == '.') return prefix + std::to_string(exchange);
    return prefix;
}

ExchangeStatusTable::Environment ExchangeStatusTable::DefaultEnvironment() {
    Environment e;
    e.now = [] { return static_cast<int32_t>(std::time(nullptr)); };
    e.isProcessAlive = [](int32_t pid) { return IsProcessAlive(pid); };
    e.regenerationAllowance = [] {
        int allowance = 0;
        return qz_coreutils_ns::ConfigGetInt(kRegenerationAllowanceKey, &allowance) ? allowance : 0;
    };
    return e;
}

ExchangeStatusTable::ExchangeStatusTable(Environment environment) : m_environment(std::move(environment)) {
    m_lock.Init(4000);
}

void ExchangeStatusTable::SetLoginServerRelease(std::function<void(const StatusPKT&)> release) {
    m_environment.releaseLoginServer = std::move(release);
}

int32_t ExchangeStatusTable::RegenerationAllowance() const {
    if (!m_environment.regenerationAllowance) return 0;
    return std::max<int32_t>(m_environment.regenerationAllowance(), 0);
}

int32_t ExchangeStatusTable::CountServices() {
    AgileNS::RuntimeAgileEnumCollection* services = GetServicesCollection();
    if (services == nullptr || !services->IsLoaded()) return kBuiltInServiceCount;
    qz_core_ns::AEnum_Services::AddBuiltInValues();
    return static_cast<int32_t>(services->Count(AgileNS::ServicesNameTable()));
}

// ---- changing the table ----

int ExchangeStatusTable::ClearExchangeStatusTable() {
    QZCriticalSectionLock guard(m_lock);
    m_records.clear();
    return 1;
}

int ExchangeStatusTable::SetStatusPublisher(std::shared_ptr<StatusSender> session, const std::string& subject) {
    if (session == nullptr || !session->HasReceiver() || subject.empty()) return 0;
    m_publisher = std::move(session);
    m_publisherSubject = subject;
    m_bPublisher = true;
    return 1;
}

ExchangeStatusRecord* ExchangeStatusTable::FindRecord(int32_t exchange) {
    for (auto& record : m_records) {
        if (record->exchange == exchange) return record.get();
    }
    return nullptr;
}

ExchangeStatusRecord* ExchangeStatusTable::AppendExchangeStatusRecord(int32_t exchange) {
    QZCriticalSectionLock guard(m_lock);
    auto record = std::make_unique<ExchangeStatusRecord>();
    record->exchange = exchange;
    m_records.push_back(std::move(record));
    return m_records.back().get();
}

ExchangeStatusRecord* ExchangeStatusTable::FindExchangeStatus(int32_t exchange) {
    if (!ExchangeIdTable::IsValid(exchange)) return nullptr;
    QZCriticalSectionLock guard(m_lock);
    if (ExchangeStatusRecord* record = FindRecord(exchange)) return record;
    return AppendExchangeStatusRecord(exchange);
}

int ExchangeStatusTable::HandleServerStatus(const Reply& reply, const std::string& senderName, int quiet) {
    QZCriticalSectionLock guard(m_lock);
    ExchangeStatusRecord* record = FindExchangeStatus(reply.header.exchange());
    if (record == nullptr) {
        Info(10000924, "Bad server status ignored Exch:%d Srv:%d.", reply.header.exchange(), -1);
        return 0;
    }
    SAR_StatusPKT packets(0);
    const uint32_t n = FilledPackets(reply, packets);
    const int32_t services = CountServices();
    for (uint32_t i = 0; i < n; ++i) {
        const StatusPKT& packet = packets[i];
        const auto& b = packet.BlockData();
        if (b.appOrService >= 0 && b.appOrService < services && ExchangeIdTable::IsValid(b.exchange)) {
            UpdateServerEntry(*record, senderName, quiet, packet);
        } else {
            Info(10000924, "Bad server status ignored Exch:%d Srv:%d.", b.exchange, b.appOrService);
        }
    }
    return 1;
}

void ExchangeStatusTable::UpdateServerEntry(ExchangeStatusRecord& record, const std::string& name, int quiet,
                                            const StatusPKT& packet) {
    const int32_t now = m_environment.now();
    for (ServerStatusEntry& entry : record.servers) {
        if (!SameServer(entry.packet, packet)) continue;
        entry.packet = packet;
        if (!name.empty()) entry.name = name;
        entry.lastUpdate = now;
        return;
    }
    ServerStatusEntry entry;
    entry.lastUpdate = now;
    entry.packet = packet;
    entry.name = name;
    record.servers.push_back(std::move(entry));
    if (m_bPublisher) PublishServerChange(packet, qz_core_ns::QZ_APPL_SERVER_UP);
    if (quiet == 0) {
        const auto& b = packet.BlockData();
        Info(10000927, "%s is up. Exch:%s IP:%s Pid:%d [%d]", ServiceName(b.appOrService).c_str(),
             ExchangeName(record.exchange).c_str(), Dotted(b.srvAddr).c_str(), b.pid,
             static_cast<int>(record.servers.size()));
    }
}

void ExchangeStatusTable::PublishServerChange(const StatusPKT& packet, int32_t code) {
    SAR_StatusPKT packets(1);
    packets[0] = packet;
    Reply reply(&packets);
    reply.header.trnCode() = code;
    reply.header.nElements() = 1;
    try {
        m_publisher->Send(m_publisherSubject, reply, std::string());
    } catch (const std::exception& e) {
        LogSendFailure(e);
    }
}

int ExchangeStatusTable::ExpireServerEntries(int32_t exchange, int quiet) {
    QZCriticalSectionLock guard(m_lock);
    ExchangeStatusRecord* record = FindExchangeStatus(exchange);
    if (record == nullptr) return 0;
    const int32_t now = m_environment.now();
    for (size_t i = 0; i < record->servers.size();) {
        if (now <= record->servers[i].lastUpdate + kServerStaleSeconds) {
            ++i;
            continue;
        }
        const StatusPKT packet = record->servers[i].packet;
        const auto& b = packet.BlockData();
        if (quiet == 0) {
            Info(10000928, "Server %s is down. Exch:%s IP:%s Pid:%d [%d]", ServiceName(b.appOrService).c_str(),
                 ExchangeName(record->exchange).c_str(), Dotted(b.srvAddr).c_str(), b.pid,
                 static_cast<int>(record->servers.size()) - 1);
        }
        if (b.appOrService == kLoginServerService && m_environment.releaseLoginServer) {
            m_environment.releaseLoginServer(packet);
        }
        if (m_bPublisher) PublishServerChange(packet, qz_core_ns::QZ_APPL_SERVER_DOWN);
        record->servers.erase(record->servers.begin() + static_cast<std::ptrdiff_t>(i));
        i = 0;
    }
    return 1;
}

int ExchangeStatusTable::HandleClientStatus(int /*kind*/, const Reply& reply) {
    QZCriticalSectionLock guard(m_lock);
    ExchangeStatusRecord* record = FindExchangeStatus(reply.header.exchange());
    if (record == nullptr) {
        Info(10000923, "Bad client status ignored Exch:%d App:%d Api:%d.", reply.header.exchange(), -1, -1);
        return 1;
    }
    SAR_StatusPKT packets(0);
    const uint32_t n = FilledPackets(reply, packets);
    for (uint32_t i = 0; i < n; ++i) {
        if (ValidateStatusPacket(packets[i])) UpdateClientEntry(*record, packets[i]);
    }
    return 1;
}

bool ExchangeStatusTable::ValidateStatusPacket(const StatusPKT& packet) {
    const auto& b = packet.BlockData();
    if (b.appOrService >= 0 && b.appOrService < kClientApplicationCount && b.iCltCode >= 0 &&
        ExchangeIdTable::IsValid(b.exchange))
        return true;
    Info(10000923, "Bad client status ignored Exch:%d App:%d Api:%d.", b.exchange, b.appOrService, b.iCltCode);
    return false;
}

void ExchangeStatusTable::UpdateClientEntry(ExchangeStatusRecord& record, const StatusPKT& packet) {
    const int32_t now = m_environment.now();
    for (ClientStatusEntry& entry : record.clients) {
        if (!SameClient(entry.packet, packet)) continue;
        entry.kind = 0;
        entry.allowance = RegenerationAllowance();
        entry.lastUpdate = now;
        entry.packet = packet;
        return;
    }
    ClientStatusEntry entry;
    entry.allowance = RegenerationAllowance();
    entry.lastUpdate = now;
    entry.packet = packet;
    record.clients.push_back(std::move(entry));
    const auto& b = packet.BlockData();
    char text[256];
    std::snprintf(text, sizeof text, "%s is up. Exch:%s Api:%d Pid:%d ConnId:%d", ClientName(b.appOrService).c_str(),
                  ExchangeName(record.exchange).c_str(), b.iCltCode, b.pid, b.connectionId);
    Info(10000925, "%s [%d]", text, static_cast<int>(record.clients.size()));
}

int ExchangeStatusTable::ExpireClientEntries() {
    QZCriticalSectionLock guard(m_lock);
    for (auto& record : m_records) {
        for (size_t i = 0; i < record->clients.size();) {
            const ClientStatusEntry& entry = record->clients[i];
            const auto& b = entry.packet.BlockData();
            if (m_environment.isProcessAlive(b.pid) == 0 && entry.allowance >= 0) {
                ++i;
                continue;
            }
            char text[kClientLogTextLimit + 1];
            std::snprintf(text, sizeof text, "Client %s is down. Exch:%s Api:%d Pid:%d ConnId:%d",
                          ClientName(b.appOrService).c_str(), ExchangeName(record->exchange).c_str(), b.iCltCode,
                          b.pid, b.connectionId);
            Info(10000926, "%s [%d]", text, static_cast<int>(record->clients.size()));
            record->clients.erase(record->clients.begin() + static_cast<std::ptrdiff_t>(i));
            i = 0;
        }
        record->processes.clear();
    }
    return 1;
}

int ExchangeStatusTable::UpdateAvailability(int32_t exchange) {
    QZCriticalSectionLock guard(m_lock);
    ExchangeStatusRecord* record = FindExchangeStatus(exchange);
    if (record == nullptr) return 0;
    for (int client = 0; client < kClientApplicationCount; ++client) {
        const int32_t service = RequiredService(client);
        const bool active = std::any_of(record->servers.begin(), record->servers.end(), [&](const ServerStatusEntry& s) {
            return s.packet.BlockData().appOrService == service && s.packet.BlockData().status == kServerActiveStatus;
        });
        AvailabilityPair& pair = record->availability[client];
        if (active && pair.available != 1) {
            pair.available = 1;
            pair.changed = 1;
            if (client != 0)
                Info(10000929, "%s is available for %s", ExchangeName(exchange).c_str(), ClientName(client).c_str());
        } else if (!active && pair.available == 1) {
            pair.available = 0;
            pair.changed = 1;
            if (client != 0)
                Info(10000930, "%s is not available for %s", ExchangeName(exchange).c_str(), ClientName(client).c_str());
        }
    }
    return 1;
}

bool ExchangeStatusTable::TakeAvailabilityChanges(int32_t exchange) {
    QZCriticalSectionLock guard(m_lock);
    ExchangeStatusRecord* record = FindExchangeStatus(exchange);
    if (record == nullptr) return false;
    bool changed = false;
    for (AvailabilityPair& pair : record->availability) {
        if (pair.changed == 1) changed = true;
        pair.changed = 0;
    }
    return changed;
}

// ---- reading ----

int32_t ExchangeStatusTable::GetFirstExchange(int32_t& cursor) {
    QZCriticalSectionLock guard(m_lock);
    if (m_records.empty()) return -1;
    cursor = 1;
    return m_records[0]->exchange;
}

int32_t ExchangeStatusTable::GetNextExchange(int32_t& cursor) {
    QZCriticalSectionLock guard(m_lock);
    if (cursor < 0 || static_cast<size_t>(cursor) >= m_records.size()) return -1;
    return m_records[static_cast<size_t>(cursor++)]->exchange;
}

int32_t ExchangeStatusTable::GetExchangeLoginFlag(int32_t exchange) {
    QZCriticalSectionLock guard(m_lock);
    const ExchangeStatusRecord* record = FindRecord(exchange);
    return record == nullptr ? 0 : record->loginFlag;
}

bool ExchangeStatusTable::GetExchangeLoginRequest(int32_t exchange, qz_core_ns::LoginReq& request) {
    QZCriticalSectionLock guard(m_lock);
    const ExchangeStatusRecord* record = FindRecord(exchange);
    if (record == nullptr) return false;
    request = record->loginRequest;
    return true;
}

uint32_t ExchangeStatusTable::FirstServerAddress(int32_t exchange) {
    QZCriticalSectionLock guard(m_lock);
    const ExchangeStatusRecord* record = FindRecord(exchange);
    if (record == nullptr || record->servers.empty()) return 0;
    return record->servers.front().packet.BlockData().srvAddr;
}

int ExchangeStatusTable::CountServers(int32_t exchange) {
    QZCriticalSectionLock guard(m_lock);
    const ExchangeStatusRecord* record = FindRecord(exchange);
    return record == nullptr ? 0 : static_cast<int>(record->servers.size());
}

int ExchangeStatusTable::FindLowestServer(int32_t exchange, uint32_t& address, std::string& name) {
    QZCriticalSectionLock guard(m_lock);
    const ExchangeStatusRecord* record = nullptr;
    if (exchange != 0) {
        record = FindExchangeStatus(exchange);
    } else {
        for (const auto& r : m_records) {
            if (!r->servers.empty()) {
                record = r.get();
                break;
            }
        }
    }
    if (record == nullptr) return 0;
    uint32_t lowest = 0xFFFFFFFFu;
    for (const ServerStatusEntry& entry : record->servers) {
        const uint32_t srvAddr = entry.packet.BlockData().srvAddr;
        if (LastOctetWeighsMost(srvAddr) < lowest) {
            lowest = LastOctetWeighsMost(srvAddr);
            address = srvAddr;
            name = entry.name;
        }
    }
    return lowest != 0xFFFFFFFFu ? 1 : 0;
}

int ExchangeStatusTable::FindServerName(int32_t exchange, int32_t service, uint32_t address, std::string& name) {
    QZCriticalSectionLock guard(m_lock);
    name.clear();
    auto search = [&](const ExchangeStatusRecord& record) {
        for (const ServerStatusEntry& entry : record.servers) {
            const auto& b = entry.packet.BlockData();
            if (b.appOrService == service && b.srvAddr == address) {
                name = entry.name;
                return true;
            }
        }
        return false;
    };
    if (exchange != 0) {
        const ExchangeStatusRecord* record = FindExchangeStatus(exchange);
        return record != nullptr && search(*record) ? 1 : 0;
    }
    for (const auto& record : m_records) {
        if (search(*record)) return 1;
    }
    return 0;
}

bool ExchangeStatusTable::HasServer(int32_t service, uint32_t address, const std::string& name) {
    QZCriticalSectionLock guard(m_lock);
    for (const auto& record : m_records) {
        for (const ServerStatusEntry& entry : record->servers) {
            const auto& b = entry.packet.BlockData();
            if (b.appOrService == service && b.srvAddr == address && entry.name == name) return true;
        }
    }
    return false;
}

bool ExchangeStatusTable::HasServerAt(int32_t service, uint32_t address, bool live) {
    QZCriticalSectionLock guard(m_lock);
    const int32_t now = m_environment.now();
    for (const auto& record : m_records) {
        for (const ServerStatusEntry& entry : record->servers) {
            const auto& b = entry.packet.BlockData();
            if ((service != -1 && b.appOrService != service) || b.srvAddr != address) continue;
            if (!live || now <= entry.lastUpdate + kServerStaleSeconds) return true;
        }
    }
    return false;
}

bool ExchangeStatusTable::HasLiveServer(int32_t exchange, uint32_t address, const std::vector<int32_t>& services) {
    QZCriticalSectionLock guard(m_lock);
    const ExchangeStatusRecord* record = FindRecord(exchange);
    if (record == nullptr) return false;
    const int32_t now = m_environment.now();
    for (const ServerStatusEntry& entry : record->servers) {
        const auto& b = entry.packet.BlockData();
        if (b.srvAddr != address || now > entry.lastUpdate + kServerStaleSeconds) continue;
        if (services.empty() || std::find(services.begin(), services.end(), b.appOrService) != services.end())
            return true;
    }
    return false;
}

bool ExchangeStatusTable::HasLiveServerNamed(int32_t exchange, int32_t service, const std::string& name) {
    if (name.empty()) return false;
    QZCriticalSectionLock guard(m_lock);
    const ExchangeStatusRecord* record = FindRecord(exchange);
    if (record == nullptr) return false;
    const int32_t now = m_environment.now();
    for (const ServerStatusEntry& entry : record->servers) {
        if (entry.name == name && entry.packet.BlockData().appOrService == service &&
            now <= entry.lastUpdate + kServerStaleSeconds)
            return true;
    }
    return false;
}

int ExchangeStatusTable::FillExchangeStatus(int32_t exchange, Reply& reply) {
    QZCriticalSectionLock guard(m_lock);
    const ExchangeStatusRecord* record = FindExchangeStatus(exchange);
    auto* status = dynamic_cast<qz_core_ns::ExchangeStatus*>(reply.Payload());
    if (record == nullptr || status == nullptr) return 0;
    if (status->bService.size() < static_cast<size_t>(kClientApplicationCount))
        status->bService.resize(kClientApplicationCount, 0);
    for (int client = 0; client < kClientApplicationCount; ++client)
        status->bService[client] = record->availability[client].available;
    return 1;
}

// ---- answers and broadcasts ----

int ExchangeStatusTable::ReplyServerStatus(StatusSender& session, int32_t code, int32_t requestId,
                                           const std::string& replySubject) {
    QZCriticalSectionLock guard(m_lock);
    try {
        for (const auto& record : m_records) {
            SAR_StatusPKT packets(static_cast<uint32_t>(record->servers.size()));
            for (size_t i = 0; i < record->servers.size(); ++i) packets[static_cast<uint32_t>(i)] = record->servers[i].packet;
            Reply reply(&packets);
            reply.header.trnCode() = code;
            reply.header.requestId() = requestId;
            reply.header.nElements() = static_cast<int32_t>(record->servers.size());
            session.Send(replySubject, reply, std::string());
        }
    } catch (const std::exception& e) {
        LogSendFailure(e);
        return 0;
    }
    return 1;
}

int ExchangeStatusTable::BroadcastCollectedStatus(StatusSender& session, const std::string& prefix,
                                                  const std::string& replyAddress, const qz_core_ns::Header& header,
                                                  int mode) {
    BroadcastClientStatus(header, session, prefix, replyAddress, mode);
    BroadcastProcessNames(header, session, prefix);
    return 1;
}

int ExchangeStatusTable::BroadcastClientStatus(const qz_core_ns::Header& header, StatusSender& session,
                                               const std::string& prefix, const std::string& replyAddress, int mode) {
    QZCriticalSectionLock guard(m_lock);
    for (const auto& record : m_records) {
        if (record->clients.empty()) continue;
        Reply reply;
        reply.header = header;
        reply.header.exchange() = record->exchange;
        int32_t filled = 0;
        SAR_StatusPKT packets(static_cast<uint32_t>(record->clients.size()));
        const int32_t now = m_environment.now();
        for (ClientStatusEntry& entry : record->clients) {
            if (now < entry.lastUpdate + kClientFreshSeconds) {
                packets[static_cast<uint32_t>(filled++)] = entry.packet;
            } else if (m_environment.isProcessAlive(entry.packet.BlockData().pid) == 0) {
                if (entry.allowance > 0) {
                    packets[static_cast<uint32_t>(filled++)] = entry.packet;
                    if (mode == 1) {
                        --entry.allowance;
                        const auto& b = entry.packet.BlockData();
                        char text[256];
                        std::snprintf(text, sizeof text, "%s status generated. Exch:%s Api:%d Pid:%d ConnId:%d",
                                      ClientName(b.appOrService).c_str(), ExchangeName(record->exchange).c_str(),
                                      b.iCltCode, b.pid, b.connectionId);
                        Warning(10000931, "%s [%d]", text, entry.allowance);
                    }
                } else if (mode == 1) {
                    --entry.allowance;
                }
            }
        }
        reply.header.nElements() = filled;
        reply.SetPayload(&packets, false);
        try {
            session.Send(ExchangeSubject(prefix, record->exchange), reply, replyAddress);
        } catch (const std::exception& e) {
            LogSendFailure(e);
        }
    }
    return 1;
}

int ExchangeStatusTable::BroadcastProcessNames(const qz_core_ns::Header& header, StatusSender& session,
                                               const std::string& prefix) {
    QZCriticalSectionLock guard(m_lock);
    for (const auto& record : m_records) {
        if (record->processes.empty()) continue;
        qz_core_ns::SAR_ProcessInfo infos(static_cast<uint32_t>(record->processes.size()));
        for (size_t i = 0; i < record->processes.size(); ++i) infos[static_cast<uint32_t>(i)] = record->processes[i];
        Reply reply;
        reply.header = header;
        reply.header.trnCode() = qz_core_ns::QZ_PROC_NAME_REPLY;
        reply.header.exchange() = record->exchange;
        reply.header.nElements() = static_cast<int32_t>(record->processes.size());
        reply.SetPayload(&infos, false);
        try {
            session.Send(ExchangeSubject(prefix, record->exchange), reply, std::string());
        } catch (const std::exception& e) {
            LogSendFailure(e);
        }
    }
    return 1;
}

ExchangeStatusTable& GetExchangeStatusTable() {
    static ExchangeStatusTable table;
    return table;
}

}  // namespace palvoren_status
