#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>

#include "config/agile/ConfigLoader.h"
#include "coreutils/log/LogStream.h"
#include "coreutils/log/QZLogger.h"

namespace config_test {

// Collects what the core and the application logger write, one "SEVERITY | id | text" line
// per message. The loggers are not started: Take delivers their queues on the calling thread.
class LogCapture {
public:
    LogCapture() {
        qz_log::GetCoreLogger()->AttachStream(std::make_shared<Stream>(*this));
        GetAppLogger()->AttachStream(std::make_shared<Stream>(*this));
    }
    std::string Take() {
        qz_log::GetCoreLogger()->WriteOut(true);
        GetAppLogger()->WriteOut(true);
        std::lock_guard<std::mutex> guard(m_lock);
        std::string text;
        text.swap(m_text);
        return text;
    }
    void Clear() { Take(); }

private:
    class Stream : public qz_log::LogStream {
    public:
        explicit Stream(LogCapture& owner) : qz_log::LogStream(qz_log::kFormatCustom), m_owner(owner) {}
        void WriteMessage(const qz_log::LogBatch& batch, const std::string&, const std::string&) override {
            std::lock_guard<std::mutex> guard(m_owner.m_lock);
            for (const qz_log::LogItem* item : batch) {
                if (item == nullptr) continue;
                m_owner.m_text += std::string(qz_log::GetSeverityName(item->severity)) + " | " +
                                  std::to_string(item->messageId) + " | " + item->text + "\n";
            }
        }

    private:
        LogCapture& m_owner;
    };
    std::mutex m_lock;
    std::string m_text;
};

// The test process's capture, attached to both loggers on first use.
inline LogCapture& Log() {
    static LogCapture* capture = new LogCapture();  // the loggers keep its streams until exit
    return *capture;
}

inline std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void WriteFile(const std::filesystem::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

inline int CountOf(const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + 1)) ++n;
    return n;
}

// The main file of the tests: a port key 1..65535 with default 10400, the "ExchIds"
// enumeration A, B (10), C, and the port set to 20000.
inline std::string MainFile(const std::string& extraSpecs = "", const std::string& values =
                                "    <config-value dn=\"AConfig.Test.Port\"><value>20000</value></config-value>\n") {
    return R"(<?xml version="1.0"?>
<agile-config>
  <config-definitions>
    <value-specs>
      <value-spec dn_spec="AConfig.Test.Port">
        <description>Port of the test service</description>
        <scope><global-scope/></scope>
        <value-type><int-type min_limit="1" max_limit="65535"/></value-type>
        <default-value>10400</default-value>
      </value-spec>
      <value-spec dn_spec="AConfig.Meta.RevisionCount">
        <description>Revision</description>
        <scope><global-scope/></scope>
        <value-type><int-type min_limit="0" max_limit="none"/></value-type>
        <default-value>0</default-value>
      </value-spec>
      <value-spec dn_spec="AConfig.Test.Name">
        <description>A local text</description>
        <value-type><string-type/></value-type>
        <default-value>plain</default-value>
      </value-spec>
      <value-spec dn_spec="AConfig.Test.Flag">
        <description>A local switch</description>
        <scope><local-scope/></scope>
        <sources><source>file</source><source>gui</source></sources>
        <value-type><bool-type/></value-type>
        <default-value>false</default-value>
      </value-spec>
)" + extraSpecs + R"(    </value-specs>
    <enum-specs>
      <enum name="ExchIds">
        <entry auxstr="A"/>
        <entry auxstr="B" value="10"/>
        <entry auxstr="C"/>
      </enum>
    </enum-specs>
    <relationship-specs>
      <relationship name="ExchGroups"><pair lhs="3" rhs="7"/></relationship>
    </relationship-specs>
  </config-definitions>
  <config-values>
)" + values + R"(  </config-values>
</agile-config>
)";
}

inline std::string LocalFile(const std::string& values) {
    return "<?xml version=\"1.0\"?>\n<config-values>\n" + values + "</config-values>\n";
}

inline std::string Entry(const std::string& dn, const std::string& value) {
    return "    <config-value dn=\"" + dn + "\"><value>" + value + "</value></config-value>\n";
}

// A private configuration folder, registry root and object namespace; the module's loader is
// pointed at the folder through the command line it sees, with no waiting between retries.
class ConfigFolder {
public:
    ConfigFolder() {
        char pattern[] = "/tmp/config_test_XXXXXX";
        dir = mkdtemp(pattern);
        setenv("QZ_REGISTRY_ROOT", (dir / "registry").c_str(), 1);
        setenv("QZ_OBJECT_NAMESPACE", ("config-test-" + std::to_string(getpid()) + "-").c_str(), 1);
    }
    ~ConfigFolder() {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    std::filesystem::path Main() const { return dir / "aconfig.xml"; }
    std::filesystem::path Local() const { return dir / "aconfig_local.xml"; }

    AgileNS::ConfigSources Sources(const std::string& commandLine) const {
        AgileNS::ConfigSources s;
        s.commandLine = [commandLine] { return commandLine; };
        s.registry = AgileNS::DefaultConfigSources().registry;
        s.expandEnvironment = [](const std::string& t) { return t; };
        s.openRetries = 0;
        s.retryDelayMs = 0;
        return s;
    }
    // Points the module's loader at this folder.
    void UseForModule() const { AgileNS::GetConfigLoader().SetSources(Sources("prog -aconfigpath " + dir.string())); }

    std::filesystem::path dir;
};

}  // namespace config_test
