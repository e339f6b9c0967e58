#include "config/CoreConfig.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <cctype>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <thread>

#include "config/AConfig.h"
#include "config/agile/ConfigMessages.h"
#include "config/agile/ExchangeIdTable.h"
#include "coreutils/log/QZLogger.h"

namespace {

constexpr const char* kMessagingPrefix = "AConfig.Core.Messaging.";
constexpr const char* kProximityPrefix = "AConfig.Core.Messaging.Proximity-Specific.";
constexpr const char* kServiceKinds[] = {"Default", "Price", "Status", "Order"};

using AgileNS::kMsgAddressPortMismatch;
using AgileNS::kMsgBadPort;
using AgileNS::kMsgNoMulticastGroup;
using AgileNS::kMsgNoSchemaDefault;
using AgileNS::kMsgPortOutOfRange;

void LogError(uint32_t id, const char* format, const char* argument = nullptr) {
    if (argument == nullptr) {
        qz_log::QZLogger::Log(qz_log::GetCoreLogger(), qz_log::kSeverityError, id, "%s", format);
    } else {
        qz_log::QZLogger::Log(qz_log::GetCoreLogger(), qz_log::kSeverityError, id, format, argument);
    }
}

// Dotted-address parsing with the short forms ("127.1", "0").
bool ParseIPv4(const std::string& text, in_addr& address) { return ::inet_aton(text.c_str(), &address) != 0; }

bool IsAnyAddress(const std::string& text) {
    in_addr address{};
    return ParseIPv4(text, address) && address.s_addr == 0;
}

// The key's default value; logs "no schema default" when it has none.
bool ReadDefault(DaemonSettingsSource& source, const std::string& key, std::string& value) {
    if (source.ReadString(key, kLevelDefault, value)) return true;
    qz_log::QZLogger::Log(qz_log::GetCoreLogger(), qz_log::kSeverityError, kMsgNoSchemaDefault,
                          "no schema default for %s", key.c_str());
    return false;
}

std::string JoinAndTrim(const std::string& text) {
    if (text.empty() || text == "default") return text;
    return text.substr(0, text.size() - 1);
}

}  // namespace

std::string NormaliseListText(const std::string& text) {
    std::string out;
    for (char c : text) {
        char d = (std::isspace(static_cast<unsigned char>(c)) || c == ';') ? ',' : c;
        if (d == ',' && !out.empty() && out.back() == ',') continue;
        out += d;
    }
    return out;
}

std::vector<std::string> SplitListText(const std::string& normalised) {
    std::vector<std::string> tokens;
    size_t start = 0;
    while (start <= normalised.size()) {
        size_t comma = normalised.find(',', start);
        if (comma == std::string::npos) comma = normalised.size();
        if (comma > start) tokens.push_back(normalised.substr(start, comma - start));
        start = comma + 1;
    }
    return tokens;
}

DaemonSettings ReadDaemonSettings(int daemon, DaemonSettingsSource& source) {
    const std::string base = std::string(kProximityPrefix) + (daemon == 0 ? "Local" : "Remote");
    const std::string addressKey = base + ".Daemon-Address";
    const std::string portKey = base + ".Daemon-Port";
    const std::string interfaceKey = base + ".Interface";
    const std::string groupKey = base + ".Multicast-Group";
    DaemonSettings s;
    std::string text;

    // 1. Addresses.
    std::vector<std::string> addresses;
    if (!source.ReadString(addressKey, kLevelEffective, text)) {
        s.address = "default";
        addresses.emplace_back();
    } else {
        s.address = NormaliseListText(text);
        std::vector<std::string> tokens = SplitListText(s.address);
        if (tokens.empty()) {
            s.address = "default";
            addresses.emplace_back();
        }
        for (const std::string& token : tokens) {
            in_addr parsed{};
            if (token == "default") {
                addresses.emplace_back();
            } else if (token == "loopback") {
                addresses.emplace_back("127.0.0.1");
            } else if (ParseIPv4(token, parsed)) {
                addresses.push_back(token);
            } else {
                addresses.push_back(source.ResolveHost(token));
            }
        }
    }

    // 2. Ports: decimal 1..65535; "default", 0 and anything else give the key's default.
    std::vector<std::string> ports;
    if (!source.ReadString(portKey, kLevelEffective, text)) {
        s.port = "default";
    } else {
        s.port = NormaliseListText(text);
        for (const std::string& token : SplitListText(s.port)) {
            bool digits = token.find_first_not_of("0123456789") == std::string::npos && token.size() <= 10;
            unsigned long long value = digits ? std::stoull(token) : 0;
            if (digits && value > 4294967295ULL) digits = false;
            if (digits && value >= 1 && value <= 65535) {
                ports.push_back(token);
                continue;
            }
            if (token != "default" && !(digits && value == 0)) {
                if (digits) {
                    qz_log::QZLogger::Log(qz_log::GetCoreLogger(), qz_log::kSeverityError, kMsgPortOutOfRange,
                                          "coreconfig parsed invalid daemon port: %u", static_cast<unsigned>(value));
                } else {
                    LogError(kMsgBadPort, "coreconfig didn't understand daemon port");
                }
            }
            std::string fallback;
            if (ReadDefault(source, portKey, fallback)) ports.push_back(fallback);
        }
    }

    // 3. Interfaces.
    std::vector<std::string> interfaces;
    if (!source.ReadString(interfaceKey, kLevelEffective, text)) {
        s.interfaceText = "default";
        interfaces.emplace_back();
    } else {
        s.interfaceText = NormaliseListText(text);
        for (const std::string& token : SplitListText(s.interfaceText)) {
            if (token == "default" || IsAnyAddress(token)) {
                interfaces.emplace_back();
            } else if (token == "loopback") {
                interfaces.emplace_back("127.0.0.1");
            } else {
                interfaces.push_back(token);
            }
        }
    }

    // 4. Multicast group.
    if (!source.ReadString(groupKey, kLevelEffective, text)) {
        LogError(kMsgNoMulticastGroup, "cannot get a default mcast group");
    } else {
        s.multicastGroup = text;
        if (text == "default" || IsAnyAddress(text)) {
            std::string fallback;
            s.multicastGroup = ReadDefault(source, groupKey, fallback) ? fallback : std::string();
        }
    }

    // 5. One port per address.
    const size_t a = addresses.size();
    const size_t p = ports.size();
    if (p < a && p == 0) {
        ports.assign(a, std::string());
    } else if (p < a && p == 1) {
        ports.assign(a, ports.front());
    } else if (p != a) {
        qz_log::QZLogger::Log(qz_log::GetCoreLogger(), qz_log::kSeverityError, kMsgAddressPortMismatch,
                              "Invalid configuration %lu Daemon-Address entries and %lu Daemon-Ports entries. Only "
                              "using the first entries: \"%s\":\"%s\"",
                              static_cast<unsigned long>(a), static_cast<unsigned long>(p),
                              addresses.front().c_str(), ports.front().c_str());
        addresses.resize(1);
        ports.resize(1);
    }

    // 6. Connect string.
    std::string connect;
    for (size_t i = 0; i < addresses.size(); ++i) {
        if (!addresses[i].empty() && !ports[i].empty()) {
            connect += "tcp:" + addresses[i] + ":" + ports[i] + ",";
        } else if (!ports[i].empty()) {
            connect += "tcp:" + ports[i] + ",";
        } else {
            connect += addresses[i] + ",";
        }
    }
    s.connectString = JoinAndTrim(connect);

    // 7. Network string.
    std::string network;
    for (const std::string& interface : interfaces) {
        if (s.interfaceText == "127.0.0.1") {
            network += interface + ",";
        } else if (!s.multicastGroup.empty()) {
            network += interface + ";" + s.multicastGroup + ",";
        } else if (!s.interfaceText.empty()) {
            network += interface + ",";
        }
    }
    s.networkString = JoinAndTrim(network);
    return s;
}

bool ConfiguredDaemonSettingsSource::ReadString(const std::string& key, int levelCode, std::string& value) {
    return AConfig().GetString(key, &value, levelCode);
}

std::string ConfiguredDaemonSettingsSource::ResolveHost(const std::string& name) {
    // The look-up runs on a thread of its own, so a resolver that hangs never holds the caller
    // longer than the time-out; a late answer is dropped.
    struct Shared {
        std::mutex lock;
        std::condition_variable done;
        bool finished = false;
        std::string address;
    };
    auto shared = std::make_shared<Shared>();
    std::thread([shared, name] {
        addrinfo hints{};
        hints.ai_family = AF_INET;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* result = nullptr;
        std::string found;
        if (::getaddrinfo(name.c_str(), nullptr, &hints, &result) == 0 && result != nullptr) {
            char text[INET_ADDRSTRLEN];
            auto* in = reinterpret_cast<sockaddr_in*>(result->ai_addr);
            if (::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text) != nullptr) found = text;
        }
        if (result != nullptr) ::freeaddrinfo(result);
        std::lock_guard<std::mutex> guard(shared->lock);
        shared->address = found;
        shared->finished = true;
        shared->done.notify_all();
    }).detach();
    std::unique_lock<std::mutex> guard(shared->lock);
    shared->done.wait_for(guard, std::chrono::milliseconds(m_timeoutMs), [&] { return shared->finished; });
    return shared->finished ? shared->address : std::string();
}

CoreConfig& CoreConfig::Instance() {
    static CoreConfig* instance = new CoreConfig();  // read by sessions until the process ends
    return *instance;
}

void CoreConfig::LoadDaemonSettings() {
    CoreConfig& self = Instance();
    qz_coreutils_ns::QZCriticalSectionLock guard(self.m_lock);
    ConfiguredDaemonSettingsSource source;
    self.m_daemons[0] = ReadDaemonSettings(0, source);
    self.m_daemons[1] = ReadDaemonSettings(1, source);
}

void CoreConfig::EnsureDaemonSettingsLoaded() {
    std::call_once(m_loadOnce, [] { LoadDaemonSettings(); });
}

std::string CoreConfig::Get(std::string DaemonSettings::*field, int daemon) {
    EnsureDaemonSettingsLoaded();
    qz_coreutils_ns::QZCriticalSectionLock guard(m_lock);
    auto it = m_daemons.find(daemon);
    return it == m_daemons.end() ? std::string() : it->second.*field;
}

std::string CoreConfig::GetDaemonAddress(int daemon) { return Instance().Get(&DaemonSettings::address, daemon); }
std::string CoreConfig::GetDaemonPort(int daemon) { return Instance().Get(&DaemonSettings::port, daemon); }
std::string CoreConfig::GetDaemonInterface(int daemon) {
    return Instance().Get(&DaemonSettings::interfaceText, daemon);
}
std::string CoreConfig::GetDaemonMulticastGroup(int daemon) {
    return Instance().Get(&DaemonSettings::multicastGroup, daemon);
}
std::string CoreConfig::GetDaemonConnectString(int daemon) {
    return Instance().Get(&DaemonSettings::connectString, daemon);
}
std::string CoreConfig::GetDaemonNetworkString(int daemon) {
    return Instance().Get(&DaemonSettings::networkString, daemon);
}

std::string CoreConfig::GetMessagingService(int kind) {
    std::string environment;
    AConfig().GetString("AConfig.Core.Palv.Environment", &environment);
    // Exactly "SIM" selects the simulation numbers; any other text, "sim" too, production.
    std::string key = std::string(kMessagingPrefix) + (environment == "SIM" ? "Service.Simulation." : "Service.Production.");
    if (kind >= 0 && kind < 4) key += kServiceKinds[kind];
    std::string service;
    if (!AConfig().GetString(key, &service)) return std::string();
    return service;
}

bool CoreConfig::IsSimLocal() {
    CoreConfig& self = Instance();
    std::call_once(self.m_simLocalOnce, [&self] {
        bool value = false;
        if (AConfig().GetBool("AConfig.Core.SimLocal", &value)) self.m_simLocal = value;
    });
    return self.m_simLocal;
}

bool CoreConfig::Reload() {
    const bool result = ExchangeIdTable::Reload();
    LoadDaemonSettings();
    return result;
}
