#pragma once
#include <cstdint>
#include <string>

#include "coreutils/osabstraction/QZCriticalSection.h"
#include "messaging/util/Singleton.h"

namespace qzm::util {

// Sets up the library's logging: the tracing level of the log gate and, when the library owns
// its log streams, the file and console streams of the application logger.
class cQZMLogManager : public Singleton<cQZMLogManager, 14> {
public:
    cQZMLogManager();

    bool Initialize(int32_t logType, int32_t tracingLevel, bool bOwnLogStreams, bool apiFlag, int32_t severityThreshold,
                    const std::string& name, int32_t number);
    void Shutdown();

    // "qzmapi" for the API, else "qzmd" with "_" and the name (or the number when above 0).
    static std::string StreamBaseName(bool apiFlag, const std::string& name, int32_t number);

    bool IsInitialized() const { return bLogInitialized != 0; }
    bool IsShutDown() const { return bLogShutDown != 0; }
    int32_t GetLogType() const { return m_logType; }
    int32_t GetTracingLevel() const { return m_tracingLevel; }

private:
    void OpenOwnStreams(int32_t logType, bool apiFlag, int32_t severityThreshold, const std::string& name, int32_t number);

    uint8_t bLogInitialized = 0;
    uint8_t bLogShutDown = 0;
    int32_t m_logType = 1;
    int32_t m_tracingLevel = 1;
    qz_coreutils_ns::QZCriticalSection m_lock;
};

}  // namespace qzm::util
