#include "messaging/util/QZMLogManager.h"

#include <cstdio>
#include <iostream>
#include <memory>

#include "coreutils/log/LogStream.h"
#include "coreutils/log/QZLogger.h"
#include "messaging/net/NetUtil.h"
#include "messaging/sys/QZMSettings.h"
#include "messaging/sys/QZM_Log_Msg.h"
#include "platform/CreationMode.h"

namespace qzm::util {

cQZMLogManager::cQZMLogManager() { m_lock.Init(3000); }

std::string cQZMLogManager::StreamBaseName(bool apiFlag, const std::string& name, int32_t number) {
    if (apiFlag) return "qzmapi";
    if (!name.empty()) return "qzmd_" + name;
    if (number > 0) return "qzmd_" + std::to_string(number);
    return "qzmd";
}

bool cQZMLogManager::Initialize(int32_t logType, int32_t tracingLevel, bool bOwnLogStreams, bool apiFlag,
                                int32_t severityThreshold, const std::string& name, int32_t number) {
    qz_coreutils_ns::QZCriticalSectionLock lock(m_lock);
    qzm::sys::QZM_Log_Msg* gate = qzm::sys::QZM_Log_Msg::Instance();
    gate->SetTracingLevel(tracingLevel);
    // Log type 0 silences every log call of the library.
    gate->SetEnabled(logType != qzm::sys::kLogTypeNone);
    m_logType = logType;
    m_tracingLevel = tracingLevel;
    if (bOwnLogStreams) OpenOwnStreams(logType, apiFlag, severityThreshold, name, number);
    bLogInitialized = 1;
    return true;
}

void cQZMLogManager::OpenOwnStreams(int32_t logType, bool apiFlag, int32_t severityThreshold, const std::string& name,
                                    int32_t number) {
    std::string application;
    if (!qzm::net::GetProcessBaseName(application)) application = "qzm";
    qz_log::QZLogger* core = qz_log::GetCoreLogger();
    if (core->GetState() == qz_log::QZLogger::kNotStarted) {
        core->StartWithSharedStream(std::make_shared<NullLogStream>(), application.c_str(), "mode");
    }
    const std::string baseName = StreamBaseName(apiFlag, name, number);
    qz_log::QZLogger* app = GetAppLogger();
    bool started = false;
    if ((logType & qzm::sys::kLogTypeFile) != 0) {
        const std::string& folder = qzm::sys::GetLogFolder();
        qz_platform::MakeFolders(folder);
        try {
            auto file = std::make_shared<qz_log::FileLogStream<1>>(folder.c_str(), baseName.c_str(), qz_log::kFormatFile);
            started = app->StartWithSharedStream(file, application.c_str(), "###");
        } catch (const std::exception& e) {
            std::fprintf(stderr, "cQZMLogManager: unable to open the log file %s in %s: %s\n", baseName.c_str(), folder.c_str(),
                         e.what());
        }
    }
    if ((logType & qzm::sys::kLogTypeStderr) != 0) {
        try {
            auto console = std::make_shared<qz_log::StdLogStream<1>>(std::cout, qz_log::kFormatConsole,
                                                                     qz_log::MakeLoggerConsoleMutexName().c_str());
            if (started) {
                app->AttachStream(console);
            } else {
                started = app->StartWithSharedStream(console, application.c_str(), "###");
            }
        } catch (const std::exception&) {
        }
    }
    if (!started) app->StartWithSharedStream(std::make_shared<NullLogStream>(), application.c_str(), "###");
    if (!apiFlag) {
        app->SetSeverityThresholdClamped(severityThreshold);
        core->Stop();
    }
}

void cQZMLogManager::Shutdown() {
    qz_coreutils_ns::QZCriticalSectionLock lock(m_lock);
    bLogInitialized = 0;
    bLogShutDown = 1;
    if (GetAppLogger() != nullptr) GetAppLogger()->Stop();
}

}  // namespace qzm::util
