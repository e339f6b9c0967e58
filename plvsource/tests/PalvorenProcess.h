#pragma once
// The server as a child process of a test: its own messaging daemon, registry root, object
// namespace, configuration and log folders.
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/Registry.h"
#include "messaging/testing/DaemonProcess.h"
#include "platform/testing/TestEnvironment.h"

namespace palvoren_testing {

using qz_platform_testing::ChildProcess;
using qz_platform_testing::Slurp;
using qz_platform_testing::TestEnvironment;
using qz_platform_testing::WaitUntil;

inline const std::string kPalvoren = QZ_TEST_BINARY_DIR "/plvsource/palvoren";

// What a test adds to the site's configuration: exchange-id entries (e.g.
// `<entry auxstr="XEUR" value="5"/>`) and the file's revision.
struct SiteConfig {
    std::string exchangeEntries;
    int revision = 0;
    // The messaging service of the status subjects (0: the built-in one).
    uint16_t statusService = 0;
    // Options of the site's own daemon beyond the test defaults (e.g. its multicast interface).
    std::vector<std::string> daemonOptions = {};
    // Text settings of the site: (key, value).
    std::vector<std::pair<std::string, std::string>> settings = {};
};

// A configuration file with the log folder, the configuration folder (where the server writes
// its files and its product tables) and the site environment; a status service number when one
// is given.
inline std::string ConfigFile(const std::string& logDir, const std::string& configDir, const SiteConfig& extra = {}) {
    const uint16_t statusService = extra.statusService;
    const std::string statusSpec =
        statusService == 0 ? std::string()
                           : R"(      <value-spec dn_spec="AConfig.Core.Messaging.Service.Production.Status">
        <description>Messaging service number of the status subjects</description>
        <scope><global-scope/></scope>
        <value-type><string-type/></value-type>
        <default-value>)" + std::to_string(statusService) + R"(</default-value>
      </value-spec>
)";
    std::string settingSpecs, settingValues;
    for (const auto& [key, value] : extra.settings) {
        settingSpecs += "      <value-spec dn_spec=\"" + key +
                        "\">\n        <description>Setting</description>\n        <scope><global-scope/></scope>\n"
                        "        <value-type><string-type/></value-type>\n      </value-spec>\n";
        settingValues += "    <config-value dn=\"" + key + "\"><value>" + value + "</value></config-value>\n";
    }
    return R"(<?xml version="1.0"?>
<agile-config>
  <config-definitions>
    <value-specs>
      <value-spec dn_spec="AConfig.Meta.RevisionCount">
        <description>Revision of this file</description>
        <scope><global-scope/></scope>
        <value-type><int-type min_limit="0" max_limit="none"/></value-type>
        <default-value>)" + std::to_string(extra.revision) + R"(</default-value>
      </value-spec>
      <value-spec dn_spec="AConfig.Core.LogfileDir">
        <description>Log folder</description>
        <scope><global-scope/></scope>
        <value-type><string-type/></value-type>
        <default-value>.</default-value>
      </value-spec>
      <value-spec dn_spec="AConfig.Core.ConfigDir">
        <description>Configuration folder</description>
        <scope><global-scope/></scope>
        <value-type><string-type/></value-type>
        <default-value>.</default-value>
      </value-spec>
      <value-spec dn_spec="AConfig.Core.Palv.ConfigDir">
        <description>Folder of the product-table files</description>
        <scope><global-scope/></scope>
        <value-type><string-type/></value-type>
        <default-value>.</default-value>
      </value-spec>
      <value-spec dn_spec="AConfig.Core.Palv.Environment">
        <description>Environment</description>
        <scope><global-scope/></scope>
        <value-type><string-type/></value-type>
        <default-value>TEST</default-value>
      </value-spec>
)" + statusSpec + settingSpecs + R"(    </value-specs>
    <enum-specs>
      <enum name="ExchIds">
        <entry auxstr="A"/>
)" + extra.exchangeEntries + R"(
      </enum>
    </enum-specs>
    <relationship-specs>
    </relationship-specs>
  </config-definitions>
  <config-values>
    <config-value dn="AConfig.Core.LogfileDir"><value>)" +
           logDir + R"(</value></config-value>
    <config-value dn="AConfig.Core.ConfigDir"><value>)" +
           configDir + R"(</value></config-value>
    <config-value dn="AConfig.Core.Palv.ConfigDir"><value>)" +
           configDir + R"(/</value></config-value>
)" + settingValues + R"(  </config-values>
</agile-config>
)";
}

// What a site runs its messaging on: a daemon process of its own, or services of the service
// manager that the test starts itself (on Port()).
enum class SiteDaemon { kOwnProcess, kServices };

class PalvorenSite {
public:
    explicit PalvorenSite(const SiteConfig& extra = {}) : PalvorenSite(SiteDaemon::kOwnProcess, extra) {}
    explicit PalvorenSite(SiteDaemon daemon, uint16_t statusService = 0)
        : PalvorenSite(daemon, SiteConfig{std::string(), 0, statusService}) {}
    PalvorenSite(SiteDaemon daemon, const SiteConfig& extra) {
        m_configDir = m_env.Dir() + "/config";
        m_logDir = m_env.Dir() + "/logs";
        std::filesystem::create_directories(m_configDir);
        std::filesystem::create_directories(m_logDir);
        std::ofstream(m_configDir + "/aconfig.xml") << ConfigFile(m_logDir, m_configDir, extra);
        // The loggers write every 500 ms instead of every 10 s.
        qz_platform::RegKey logger;
        logger.Create(qz_platform::RegistryHive::LocalMachine, "SOFTWARE\\Quenmark\\QZLogger", qz_platform::kKeyAllAccess);
        logger.SetDword("DecreaseLoggingPerformance", 1);
        m_port = qzmd_testing::FreePort();
        if (daemon == SiteDaemon::kOwnProcess)
            m_daemon = std::make_unique<qzmd_testing::Daemon>(m_env, m_port, "qzmd", extra.daemonOptions);
        ::setenv("QZM_SMQ_REQUEST_PORT", std::to_string(m_port).c_str(), 1);
        ::setenv("QZM_DAEMON_SVC_NAME", "no_such_daemon", 1);
    }
    ~PalvorenSite() {
        m_server.reset();
        ::unsetenv("QZM_SMQ_REQUEST_PORT");
        ::unsetenv("QZM_DAEMON_SVC_NAME");
    }

    bool DaemonUp() const { return m_daemon && m_daemon->Up(); }
    uint16_t DaemonPort() const { return m_port; }
    // Stops the messaging daemon cleanly and starts a new one on the same port.
    bool RestartDaemon() {
        const uint16_t port = m_daemon->Port();
        if (!m_daemon->Stop()) return false;
        m_daemon = std::make_unique<qzmd_testing::Daemon>(m_env, port, "qzmd2");
        return m_daemon->Up();
    }
    const TestEnvironment& Env() const { return m_env; }
    const std::string& ConfigDir() const { return m_configDir; }
    const std::string& LogDir() const { return m_logDir; }
    std::string OutputFile() const { return m_env.Dir() + "/palvoren.out"; }
    std::string Output() const { return Slurp(OutputFile()); }

    // Starts "palvoren <args...>"; the standard options for a quick console start when none are given.
    ChildProcess& Start(std::vector<std::string> args = {}) {
        if (args.empty()) args = {"NOSVC", "-SLEEP", "0", "-aconfigpath", m_configDir};
        args.insert(args.begin(), kPalvoren);
        m_server = std::make_unique<ChildProcess>(args, OutputFile());
        return *m_server;
    }
    ChildProcess& Server() { return *m_server; }

    // The dated application log files, concatenated; CoreLog the same for the core log.
    std::string AppLog() const { return DatedLogs("PALVOREN_"); }
    std::string CoreLog() const { return DatedLogs("QZ_"); }
    bool AppLogHas(const std::string& text, int timeoutMs = 5000, int count = 1) const {
        return WaitUntil([&] { return CountOf(AppLog(), text) >= count; }, timeoutMs);
    }
    static int CountOf(const std::string& text, const std::string& what) {
        int n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
        return n;
    }
    // The listener thread has logged its daemon settings, just before it enters its event loop.
    bool WaitListening(int timeoutMs = 8000) const { return AppLogHas("[LOCAL_DAEMON]", timeoutMs); }

    bool WaitExit(int timeoutMs, int* status) { return m_server->Wait(timeoutMs, status); }

private:
    std::string DatedLogs(const std::string& prefix) const {
        std::string text;
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator(m_logDir, ec))
            if (e.path().filename().string().rfind(prefix, 0) == 0) text += Slurp(e.path().string());
        return text;
    }

    TestEnvironment m_env;
    std::string m_configDir;
    std::string m_logDir;
    uint16_t m_port = 0;
    std::unique_ptr<qzmd_testing::Daemon> m_daemon;
    std::unique_ptr<ChildProcess> m_server;
};

}  // namespace palvoren_testing
