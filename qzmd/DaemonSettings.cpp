#include "qzmd/DaemonSettings.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <climits>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <type_traits>
#include <vector>

#include "messaging/ipc/DaemonRecords.h"
#include "messaging/ipc/QZMPool.h"
#include "messaging/smq/PoolLayout.h"
#include "messaging/stats/StatsLayout.h"

namespace qzmd {

using qzm::daemon::ConfigSetting;
using qzm::daemon::ConfigValues;

namespace {

bool ParseNumber(const std::string& text, long long low, long long high, long long* out) {
    if (text.empty()) return false;
    char* end = nullptr;
    errno = 0;
    const long long v = std::strtoll(text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || v < low || v > high) return false;
    *out = v;
    return true;
}

// "group:port", or without a port when portless.
bool ParseGroup(const std::string& text, DaemonSettings::MulticastGroup* out, bool portless = false) {
    const size_t colon = text.rfind(':');
    if (colon == std::string::npos && !portless) return false;
    in_addr a{};
    long long port = 0;
    if (::inet_pton(AF_INET, text.substr(0, colon).c_str(), &a) != 1 || !IN_MULTICAST(ntohl(a.s_addr)) ||
        (colon != std::string::npos && !ParseNumber(text.substr(colon + 1), 0, 65535, &port)))
        return false;
    out->group = a.s_addr;
    out->port = static_cast<uint16_t>(port);
    return true;
}

std::vector<std::string> SplitList(const std::string& v) {
    std::vector<std::string> parts;
    for (size_t start = 0; start <= v.size();) {
        const size_t comma = std::min(v.find(',', start), v.size());
        parts.push_back(v.substr(start, comma - start));
        start = comma + 1;
    }
    return parts;
}

// "ADDRESS:PORT" (dotted IPv4) or, with a default address, "PORT".
bool ParseEndpoint(const std::string& text, const char* defaultAddress, std::string* address, uint16_t* port) {
    const size_t colon = text.rfind(':');
    std::string host = colon == std::string::npos ? std::string(defaultAddress != nullptr ? defaultAddress : "")
                                                   : text.substr(0, colon);
    long long n;
    in_addr parsed{};
    if (host.empty() || ::inet_pton(AF_INET, host.c_str(), &parsed) != 1 ||
        !ParseNumber(colon == std::string::npos ? text : text.substr(colon + 1), 1, 65535, &n))
        return false;
    *address = host;
    *port = static_cast<uint16_t>(n);
    return true;
}

// Items of a list separated by ",", each one accepted by the parser; false for an empty item.
template <typename Item>
bool ParseList(const std::string& text, bool (*parse)(const std::string&, Item*), std::vector<Item>* out) {
    out->clear();
    for (const std::string& part : SplitList(text)) {
        Item item;
        if (!parse(part, &item)) return false;
        out->push_back(item);
    }
    return true;
}

bool ParseService(const std::string& text, uint32_t* service) {
    long long n;
    if (!ParseNumber(text, 1, 65535, &n)) return false;
    *service = static_cast<uint32_t>(n);
    return true;
}

bool ParseAddress(const std::string& text, uint32_t* address) {
    in_addr parsed{};
    if (::inet_pton(AF_INET, text.c_str(), &parsed) != 1) return false;
    *address = parsed.s_addr;
    return true;
}

}  // namespace

DaemonSettings::MulticastGroup DaemonSettings::GroupOf(uint16_t service) const {
    const auto it = serviceGroups.find(service);
    if (it != serviceGroups.end()) return it->second;
    return MulticastGroup{defaultGroup.group, service};
}

bool DaemonSettings::ServiceOf(uint32_t group, uint16_t port, uint16_t* service) const {
    for (const auto& [s, g] : serviceGroups) {
        if (g.group == group && g.port == port) {
            *service = s;
            return true;
        }
    }
    if (group != defaultGroup.group || serviceGroups.count(port) != 0) return false;
    *service = port;
    return true;
}

uint16_t DaemonSettings::PortFromEnvironment() {
    const char* text = std::getenv("QZM_SMQ_REQUEST_PORT");
    long long v = 0;
    if (text != nullptr && ParseNumber(text, 1, 65535, &v)) return static_cast<uint16_t>(v);
    return kDefaultRequestPort;
}

uint32_t DaemonSettings::StackEntries() const {
    if (extraEntries) return *extraEntries;
    constexpr uint64_t kQueuesPerClient = 3;
    constexpr uint64_t kBuffersPerSharedKind = 2;
    qz_smq_ns::BankGeometry geometry;
    if (!qz_smq_ns::ComputeBankGeometry(0, 0, 1, bufferSize, false, &geometry)) return 0;
    // The entries one buffer of the record kind is cut into, beside the buffer's own (as the
    // record allocators cut it: offsets within 16 bits).
    const auto cut = [&geometry](uint32_t typeWord) -> uint64_t {
        const uint32_t element = qz_smq_ns::ElementSize(typeWord >> 16);
        uint64_t records = geometry.usable / element;
        if (records > 0 && (records - 1) * element > 0xFFFFu) records = 0xFFFFu / element + 1;
        return records > 0 ? records - 1 : 0;
    };
    uint64_t need = queuesPerBank / kQueuesPerClient * (cut(qz_smq_ns::kExecRequestType) + cut(qz_smq_ns::kCallableType));
    for (const auto& kind : qzm::ipc::kGlobalAllocators) need += kBuffersPerSharedKind * cut(kind.typeWord);
    for (const auto& kind : qzm::stats::kStatsRecordKinds) need += kBuffersPerSharedKind * cut(kind.typeWord);
    for (const auto& kind : {qzm::daemon::kCrossConnectKind, qzm::daemon::kDestinationBlockKind})
        need += kBuffersPerSharedKind * cut(kind.typeWord);
    need += buffers;
    // Within what a list counts, beside the buffers of every bank the pool may grow to; the
    // bank pads its stack entries to its area alignment, and the padded count must fit.
    const uint64_t most = qz_smq_ns::kListCountMask, others = static_cast<uint64_t>(buffers) * maxBanks;
    uint64_t entries = std::min(need, most - std::min(others, most));
    while (entries > 0 && qz_smq_ns::ComputeBankGeometry(queuesPerBank, static_cast<uint32_t>(entries), buffers,
                                                         bufferSize, false, &geometry)) {
        const uint64_t held = geometry.stackEntries - geometry.buffers + others;
        if (held <= most) break;
        entries -= std::min(entries, held - most);
    }
    return static_cast<uint32_t>(entries);
}

qz_smq_ns::PoolParameters DaemonSettings::Pool() const {
    qz_smq_ns::PoolParameters parameters;
    parameters.queues = queuesPerBank;
    parameters.extraEntries = StackEntries();
    parameters.buffers = buffers;
    parameters.bufferSize = bufferSize;
    parameters.maxBanks = maxBanks;
    return parameters;
}

bool DaemonSettings::ParseArguments(int argc, char** argv, std::string* error) {
    using Setter = std::function<bool(const std::string&)>;
    auto number = [](auto* field, long long low, long long high) -> Setter {
        return [field, low, high](const std::string& v) {
            long long n;
            if (!ParseNumber(v, low, high, &n)) return false;
            *field = static_cast<std::remove_pointer_t<decltype(field)>>(n);
            return true;
        };
    };
    const std::map<std::string, Setter> options = {
        {"port", number(&port, 1, 65535)},
        {"log", [this](const std::string& v) { return logFile = v, true; }},
        {"buffers", number(&buffers, 16, 1 << 20)},
        {"buffer-size", number(&bufferSize, 256, 1 << 20)},
        {"entries", number(&extraEntries, 0, 1 << 18)},
        {"banks", number(&maxBanks, 1, 255)},
        {"queue-limit",
         [this](const std::string& v) {
             long long n;
             if (!ParseNumber(v, 1, 1 << 24, &n)) return false;
             client.Set(ConfigSetting::kClientReceiverQueueLimit, static_cast<int32_t>(n));
             return true;
         }},
        {"grace-ms", number(&disconnectGraceMs, 0, 600000)},
        {"multicast-interface",
         [this](const std::string& v) {
             in_addr a{};
             if (::inet_pton(AF_INET, v.c_str(), &a) != 1) return false;
             multicastInterface = v;
             return true;
         }},
        {"multicast-group", [this](const std::string& v) { return ParseGroup(v, &defaultGroup, true); }},
        {"multicast-services",
         [this](const std::string& v) {
             for (const std::string& part : SplitList(v)) {
                 const size_t colon = part.find(':');
                 long long service;
                 MulticastGroup g;
                 if (colon == std::string::npos || !ParseNumber(part.substr(0, colon), 0, 65535, &service) ||
                     !ParseGroup(part.substr(colon + 1), &g))
                     return false;
                 serviceGroups[static_cast<uint16_t>(service)] = g;
             }
             return true;
         }},
        {"repair-store", number(&repairStorePackets, 16, 1 << 20)},
        {"pgm-resolve-delay-ms", number(&resolveDelayMs, 0, 60000)},
        {"pgm-drop",
         [this](const std::string& v) {
             for (const std::string& part : SplitList(v)) {
                 long long n;
                 if (!ParseNumber(part, 0, UINT32_MAX, &n)) return false;
                 dropSequences.insert(static_cast<uint32_t>(n));
             }
             return true;
         }},
        {"identify-ms", number(&identifyTimeoutMs, 100, 600000)},
        {"port-buffer-bytes", number(&portBufferBytes, 1 << 16, 1ll << 40)},
        {"port-unidentified", number(&portUnidentified, 1, 4096)},
        {"port-per-pid", number(&portConnectionsPerPid, 1, 4096)},
        {"proxy-services",
         [this](const std::string& v) {
             std::vector<uint32_t> services;
             if (!ParseList(v, ParseService, &services)) return false;
             client.SetProxyServices(std::move(services));
             return true;
         }},
        {"proxy-peer",
         [this](const std::string& v) { return ParseEndpoint(v, nullptr, &proxy.peerAddress, &proxy.peerPort); }},
        {"proxy-listen",
         [this](const std::string& v) {
             return ParseEndpoint(v, "127.0.0.1", &proxy.listenAddress, &proxy.listenPort);
         }},
        {"proxy-accept", [this](const std::string& v) { return ParseList(v, ParseAddress, &proxy.acceptFrom); }},
        {"proxy-retry-ms", number(&proxy.retryMs, 10, 600000)},
        {"proxy-hold-ms", number(&proxy.holdMs, 0, 600000)},
        {"proxy-queue-limit", number(&proxyQueueLimit, 1, 1 << 24)},
    };
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--service") {
            service = true;
            continue;
        }
        const size_t eq = arg.find('=');
        if (arg.rfind("--", 0) != 0 || eq == std::string::npos) {
            *error = "unknown argument " + arg;
            return false;
        }
        if (arg.substr(2, eq - 2) == "multicast-key-file") {
            std::string why;
            if (!multicastKey.AddFile(arg.substr(eq + 1), &why)) {
                *error = "multicast key file " + arg.substr(eq + 1) + " refused: it " + why;
                return false;
            }
            continue;
        }
        const auto it = options.find(arg.substr(2, eq - 2));
        if (it == options.end() || !it->second(arg.substr(eq + 1))) {
            *error = "bad option " + arg;
            return false;
        }
    }
    return true;
}

std::string BuildConfigString(const DaemonSettings& s, bool canExpandPool) {
    ConfigValues values = s.client;
    values.Set(ConfigSetting::kCanExpandPoolOnDemand, canExpandPool ? 1 : 0);
    if (s.MulticastOn()) {
        // Subjects of other services than the host's own reach the other hosts; publishers
        // send their packets themselves once their streams are resolved.
        values.Set(ConfigSetting::kLocal, 0);
        values.Set(ConfigSetting::kDisableDirectSendApi, 0);
    }
    return values.ToConfigString();
}

}  // namespace qzmd
