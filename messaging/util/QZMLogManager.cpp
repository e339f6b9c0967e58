#include "messaging/util/QZMLogManager.h"

#include <system_error>
#include <filesystem>

#include "coreutils/log/QZLogger.h"
#include "messaging/sys/QZMSettings.h"
#include "messaging/sys/QZM_Log_Msg.h"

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
    if (bOwnLogStreams) {
        if ((logType & qzm::sys::kLogTypeFile) != 0) {
            std::error_code ec;
            std::filesystem::create_directories(qzm::sys::GetLogFolder(), ec);
        }
        (void)StreamBaseName(apiFlag, name, number);
        if (!apiFlag && GetAppLogger() != nullptr) GetAppLogger()->SetSeverityThresholdClamped(severityThreshold);
    }
    bLogInitialized = 1;
    return true;
}

void cQZMLogManager::Shutdown() {
    qz_coreutils_ns::QZCriticalSectionLock lock(m_lock);
    bLogInitialized = 0;
    bLogShutDown = 1;
}

}  // namespace qzm::util
