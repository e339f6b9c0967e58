#include "plvsource/StartupLogs.h"

#include <cstdlib>
#include <mutex>
#include <sstream>
#include <string>

#include "config/CoreConfig.h"
#include "config/agile/ConfigLoader.h"
#include "coreutils/Directories.h"
#include "coreutils/Version.h"
#include "coreutils/log/QZLogger.h"
#include "coreutils/osabstraction/CrashReport.h"
#include "coreutils/osabstraction/ProcessIdentity.h"
#include "messaging/client/QZMInit.h"
#include "platform/SystemdNotify.h"

namespace {

constexpr const char* kBuildDate = __DATE__ " " __TIME__;
constexpr uint32_t kMsgServerUp = 10136402;

// The version numbers of the running executable under the program's name.
qz_coreutils_ns::Version ProgramVersion() {
    std::string numbers = qz_coreutils_ns::Version(nullptr).GetVRMF();
    std::istringstream parts(numbers);
    std::string field[4];
    for (std::string& f : field) std::getline(parts, f, '.');
    return qz_coreutils_ns::Version(field[0].c_str(), field[1].c_str(), field[2].c_str(), field[3].c_str(),
                                    kBuildDate, "PALVOREN", nullptr);
}

}  // namespace

std::string ProgramVersionLine() {
    return std::string("palvoren ") + qz_coreutils_ns::Version(nullptr).GetVRMF() + " (compiled " + kBuildDate + ")";
}

void LogServerUp() {
    static std::once_flag once;
    std::call_once(once, [] {
        AgileNS::ConfigLoader& loader = AgileNS::GetConfigLoader();
        const std::string configuration =
            loader.UsesBuiltInDefaults() ? "the built-in default configuration" : loader.GetConfigFilePath();
        const char* objectNamespace = std::getenv("QZ_OBJECT_NAMESPACE");
        const unsigned port = qzm::client::RequestPort(QZMInitSettings());
        qz_log::QZLogger::Log(
            GetAppLogger(), qz_log::kSeverityInfo, kMsgServerUp,
            "palvoren is up: messaging daemon on 127.0.0.1:%u, object namespace \"%s\", configuration %s, log folder %s",
            port, objectNamespace != nullptr ? objectNamespace : "", configuration.c_str(),
            qz_coreutils_ns::GetLogfileDirectory());
        qz_platform::NotifyReady("up: messaging daemon on 127.0.0.1:" + std::to_string(port));
    });
}

void LogVersionBanner() {
    qz_coreutils_ns::Version version = ProgramVersion();
    std::string banner;
    version.GetBannerText(banner);
    qz_coreutils_ns::SetCrashReportBanner(banner.c_str());
    qz_log::QZLogger::Log(GetAppLogger(), qz_log::kSeverityInfo, 10136116, "Process ID: %d",
                          qz_coreutils_ns::GetCachedProcessId());
    version.LogStartingUp();
}

void LogDaemonConfiguration() {
    struct Block {
        int daemon;
        const char* title;
        uint32_t firstId;
    };
    for (const Block& b : {Block{1, "[REMOTE_DAEMON]", 10136117}, Block{0, "[LOCAL_DAEMON]", 10136122}}) {
        qz_log::QZLogger* log = GetAppLogger();
        qz_log::QZLogger::Log(log, qz_log::kSeverityInfo, b.firstId, "%s", b.title);
        qz_log::QZLogger::Log(log, qz_log::kSeverityInfo, b.firstId + 1, "Address = %s",
                              CoreConfig::GetDaemonAddress(b.daemon).c_str());
        qz_log::QZLogger::Log(log, qz_log::kSeverityInfo, b.firstId + 2, "Port = %s",
                              CoreConfig::GetDaemonPort(b.daemon).c_str());
        qz_log::QZLogger::Log(log, qz_log::kSeverityInfo, b.firstId + 3, "Interface = %s",
                              CoreConfig::GetDaemonInterface(b.daemon).c_str());
        qz_log::QZLogger::Log(log, qz_log::kSeverityInfo, b.firstId + 4, "Mcast_group = %s",
                              CoreConfig::GetDaemonMulticastGroup(b.daemon).c_str());
    }
}
