#include "config/QZInit.h"

#include <cstdlib>
#include <memory>
#include <stdexcept>

#include <boost/regex.hpp>

#include "config/AConfig.h"
#include "config/InitHookRegistry.h"
#include "config/agile/ConfigLoader.h"
#include "coreutils/Directories.h"
#include "coreutils/MemoryDiagnostic.h"
#include "coreutils/Version.h"
#include "coreutils/log/LogFileSetup.h"
#include "coreutils/log/QZLogger.h"
#include "coreutils/osabstraction/CrashReport.h"
#include "coreutils/osabstraction/FailureHandlers.h"
#include "coreutils/osabstraction/QZCriticalSection.h"
#include "coreutils/osabstraction/SysPaths.h"
#include "messaging/client/DOVmFiniHelper.h"
#include "messaging/sys/CommandLine.h"

void BuildCoreVersionReport(std::string& report);

namespace QZ {

namespace {

constexpr size_t kOutOfMemoryReserve = 2097152;

struct CoreState {
    CoreState() : lock(3000), version(nullptr) {}
    qz_coreutils_ns::QZCriticalSection lock;
    int32_t coreUsers = 0;
    int32_t messagingUsers = 0;
    std::unique_ptr<qz_coreutils_ns::MemoryDiagnostic> diagnostic;  // the memory-diagnostic slot
    qz_coreutils_ns::Version version;  // the running executable
    qz_stream_ns::detail::DOVmFiniHelper messaging;
};

uint8_t g_statics = 0;

CoreState& State() {
    static CoreState* state = new CoreState();  // lives to process exit, past every static user
    return *state;
}

void CoreInitHook(qz_hook_ns::HookContext&, const qz_core_ns::QZInitHookArg& arg) {
    if (!arg.bStartup) return;
    qz_coreutils_ns::SysSetAppName(arg.appName.substr(0, qz_coreutils_ns::kAppNameCapacity).c_str());
    char buffer[20];
    if (qz_coreutils_ns::SysGetEnv("QZ_DIAG_P2P", buffer, sizeof buffer) > 0) {
        GetMessageHookRegistry()->RegisterP2PResendHook(qz_stream_ns::P2PResendHook(), 0);
    }
    if (qz_coreutils_ns::SysGetEnv("QZ_DIAG_LISTEN", buffer, sizeof buffer) > 0) {
        GetMessageHookRegistry()->RegisterDiagListenHook(qz_stream_ns::DiagListenHook(), 0);
    }
}

struct StaticInit {
    StaticInit() {
        State();
        GetInitHookRegistry()->Register(&CoreInitHook, 49);
        g_statics = 1;
    }
};
const StaticInit g_staticInit;

// The application log also reaches the core "QZ" log file, so that the failure the caller
// logs next is kept there.
void RouteAppLogToCoreLog() {
    qz_log::QZLogger* app = GetAppLogger();
    if (app == nullptr) return;
    qz_log::SetUpProcessSharedLogFile(app, "QZ", true, app->GetSeverityThreshold(), app->GetApplicationName());
    app->WakeWriter();
}

void StartMemoryDiagnostics(CoreState& s) {
    if (s.diagnostic) return;
    const std::optional<int32_t> interval = DiagIntervalFromCommandLine(qzm::sys::GetProcessCommandLine());
    if (!interval) return;
    std::string report;
    BuildCoreVersionReport(report);
    const std::string appName = qz_coreutils_ns::SysGetAppName();
    std::string bare = appName;
    if (const size_t dot = bare.find_last_of('.'); dot != std::string::npos) bare.erase(dot);
    s.diagnostic = std::make_unique<qz_coreutils_ns::MemoryDiagnostic>(qz_coreutils_ns::GetLogfileDirectory(), bare,
                                                                        appName, *interval, report);
    s.diagnostic->Start();
}

}  // namespace

std::optional<int32_t> DiagIntervalFromCommandLine(const std::string& commandLine) {
    static const boost::regex pattern(R"(.*?(-|/)(diag:|diag)(\s*)(\d+|.*?)(\s*).*?)",
                                      boost::regex::perl | boost::regex::icase);
    boost::smatch match;
    if (!boost::regex_match(commandLine, match, pattern)) return std::nullopt;
    const std::string digits = match[4].str();
    if (digits.empty()) return 1000;
    return static_cast<int32_t>(std::strtol(digits.c_str(), nullptr, 10));
}

int32_t CoreUsers() { return State().coreUsers; }
int32_t MessagingUsers() { return State().messagingUsers; }

bool Init(const std::string& appName, const char* const* texts, uint16_t count) {
    if (g_statics == 0) return false;
    QZInitArgs args;
    args.bStartMessaging = true;
    args.messaging.bOwnLogStreams = 0;
    args.messaging.usRequestPort = 10400;
    args.messaging.usReserved = 2;
    args.appName = appName;
    for (uint16_t i = 0; i < count; ++i) args.exchangeFilter.emplace_back(texts[i] != nullptr ? texts[i] : "");
    return InitCore(args) && InitMessaging(args);
}

bool InitCore(const QZInitArgs& args) {
    if (g_statics == 0) return false;
    CoreState& s = State();
    qz_coreutils_ns::QZCriticalSectionLock lock(s.lock);
    if (s.coreUsers++ != 0) return true;

    std::string banner;
    s.version.GetBannerText(banner);
    qz_coreutils_ns::SetCrashReportBanner(banner.c_str());
    qz_coreutils_ns::InstallPureCallHandler();
    qz_coreutils_ns::InstallInvalidParameterHandler();
    qz_coreutils_ns::InstallTerminateHandler();
    qz_coreutils_ns::InstallOutOfMemoryHandler(kOutOfMemoryReserve);

    AgileNS::EnumFilter filter;
    if (!args.exchangeFilter.empty()) filter["ExchIds"] = args.exchangeFilter;
    const std::string logAppName = args.exchangeFilter.empty() ? std::string() : args.exchangeFilter.front();
    AConfig config(filter, false);
    // A configuration file that does not parse leaves the process without any configuration:
    // that is the cause of the end, not the folder the next step could not set up.
    if (!config.IsLoaded()) {
        const AgileNS::ConfigLoader::ParseFailure failure = AgileNS::GetConfigLoader().LastParseFailure();
        if (!failure.path.empty())
            qz_log::QZLogger::Log(qz_log::GetCoreLogger(), qz_log::kSeverityCritical, 10000020,
                                  "AConfig error: parsing file [%s] %s: the process cannot run without its configuration",
                                  failure.path.c_str(), failure.what.c_str());
    }

    qz_coreutils_ns::SetCrashReportDirectory(qz_coreutils_ns::GetLogfileDirectory());
    int32_t severity = 2;
    if (!config.GetInt("AConfig.Core.LoggingSeverityLevel.QZLogFile", &severity)) severity = 2;
    qz_log::SetUpProcessSharedLogFile(qz_log::GetCoreLogger(), "QZ", true, severity, logAppName);
    int32_t miniDumpType = 0;
    if (!config.GetInt("AConfig.Core.MiniDumpType", &miniDumpType)) miniDumpType = 0;
    qz_coreutils_ns::SetMiniDumpType(miniDumpType);
    StartMemoryDiagnostics(s);
    return true;
}

bool InitMessaging(const QZInitArgs& args) {
    if (g_statics == 0) return false;
    CoreState& s = State();
    qz_coreutils_ns::QZCriticalSectionLock lock(s.lock);
    if (s.messagingUsers++ != 0) return true;
    try {
        if (!s.messaging.Init(args.bStartMessaging ? &args.messaging : nullptr)) {
            RouteAppLogToCoreLog();
            --s.messagingUsers;
            return false;
        }
        GetInitHookRegistry()->RunInMode(1, qz_core_ns::QZInitHookArg{true, args.appName});
    } catch (...) {
        RouteAppLogToCoreLog();
        throw;
    }
    return true;
}

void Shutdown() {
    CoreState& s = State();
    {
        qz_coreutils_ns::QZCriticalSectionLock lock(s.lock);
        if (s.coreUsers > 0) --s.coreUsers;
        if (s.coreUsers != 0) {
            if (s.messagingUsers > 0) --s.messagingUsers;
            return;
        }
        if (s.diagnostic) {
            s.diagnostic->Stop();
            s.diagnostic.reset();
        }
        if (s.messagingUsers > 0) {
            --s.messagingUsers;
            GetInitHookRegistry()->RunInMode(1, qz_core_ns::QZInitHookArg{false, std::string()});
            s.messaging.Release();
        }
    }
    qz_log::StopLoggers();
}

Context::Context(const std::string& appName) {
    const char* texts[] = {""};
    if (!Init(appName, texts, 1)) throw std::runtime_error("QZ::Context failed in QZ::Init");
}

Context::~Context() { Shutdown(); }

}  // namespace QZ
