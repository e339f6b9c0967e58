#pragma once
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "coreutils/osabstraction/QZCriticalSection.h"

// The settings of one messaging daemon as read and completed from the configuration.
struct DaemonSettings {
    std::string address;         // the normalised Daemon-Address text, or "default"
    std::string port;            // the normalised Daemon-Port text, or "default"
    std::string interfaceText;   // the normalised Interface text, or "default"
    std::string multicastGroup;  // as read, or the key's default
    std::string connectString;   // "tcp:address:port,..."
    std::string networkString;   // "interface;group,..."
};

// Where the daemon settings come from: configuration strings (level code 1 effective, 5 the
// key's default) and host-name resolution.
class DaemonSettingsSource {
public:
    virtual ~DaemonSettingsSource() = default;
    virtual bool ReadString(const std::string& key, int levelCode, std::string& value) = 0;
    // The first IPv4 address of the name in dotted form; "" when it does not resolve.
    virtual std::string ResolveHost(const std::string& name) = 0;
};

// The configuration store and the system's resolver, which gives up after timeoutMs.
class ConfiguredDaemonSettingsSource : public DaemonSettingsSource {
public:
    explicit ConfiguredDaemonSettingsSource(int timeoutMs = 2000) : m_timeoutMs(timeoutMs) {}
    bool ReadString(const std::string& key, int levelCode, std::string& value) override;
    std::string ResolveHost(const std::string& name) override;

private:
    int m_timeoutMs;
};

// Every white-space character and ";" becomes ",", runs of commas become one.
std::string NormaliseListText(const std::string& text);
std::vector<std::string> SplitListText(const std::string& normalised);

// Reads and completes the settings of daemon 0 ("Local") or 1 ("Remote").
DaemonSettings ReadDaemonSettings(int daemon, DaemonSettingsSource& source);

// The messaging daemon settings of the process, the messaging service numbers and the
// simulation flag.
class CoreConfig {
public:
    static std::string GetDaemonAddress(int daemon);
    static std::string GetDaemonPort(int daemon);
    static std::string GetDaemonInterface(int daemon);
    static std::string GetDaemonMulticastGroup(int daemon);
    static std::string GetDaemonConnectString(int daemon);
    static std::string GetDaemonNetworkString(int daemon);
    // kind 0 "Default", 1 "Price", 2 "Status", 3 "Order".
    static std::string GetMessagingService(int kind);
    static bool IsSimLocal();
    // Reloads the configuration files and the exchange-id table, then the daemon settings.
    static bool Reload();
    static void LoadDaemonSettings();

private:
    static CoreConfig& Instance();
    void EnsureDaemonSettingsLoaded();
    std::string Get(std::string DaemonSettings::*field, int daemon);

    qz_coreutils_ns::QZCriticalSection m_lock{3000};
    std::once_flag m_loadOnce;
    std::once_flag m_simLocalOnce;
    bool m_simLocal = false;
    std::map<int, DaemonSettings> m_daemons;
};
