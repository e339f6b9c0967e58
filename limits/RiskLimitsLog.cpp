#include "limits/RiskLimitsLog.h"

#include <atomic>
#include <string>
#include <thread>

#include "coreutils/Directories.h"
#include "coreutils/osabstraction/SysPaths.h"

namespace qz_deprecated_core_ns {

namespace {

// 0 not built, 1 building, 2 built.
std::atomic<int> g_built{0};

// The logger lives to the end of the process, when it is stopped.
struct RiskLimitsLogHolder {
    qz_log::QZLogger logger{qz_log::kSeverityInfo};
    ~RiskLimitsLogHolder() { logger.Stop(); }
};
RiskLimitsLogHolder& Holder() {
    static RiskLimitsLogHolder holder;
    return holder;
}

void Build() {
    qz_log::QZLogger& logger = Holder().logger;
    logger.SetSeverityThresholdClamped(qz_log::kSeverityInfo);
    // Eight bytes: at most 7 characters of the environment name.
    char environment[8] = {};
    char full[qz_coreutils_ns::kDirectoryBufferSize] = {};
    if (!qz_coreutils_ns::GetPalvEnvironmentName(full, sizeof full) || full[0] == '\0') return;
    std::string(full).copy(environment, sizeof environment - 1);
    const std::string app = qz_coreutils_ns::SysGetAppName();
    const std::string name = app + "_RiskLimits";
    logger.AddFileLogStream<1>(qz_coreutils_ns::GetLogfileDirectory(), name.c_str(), app.c_str(), environment, true, 0);
}

}  // namespace

qz_log::QZLogger* GetRiskLimitsLogger() {
    for (;;) {
        int state = g_built.load(std::memory_order_acquire);
        if (state == 2) return &Holder().logger;
        if (state == 0 && g_built.compare_exchange_strong(state, 1, std::memory_order_acq_rel)) {
            try {
                Build();
            } catch (...) {
                g_built.exchange(0);
                throw;
            }
            g_built.exchange(2);
            return &Holder().logger;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(0));
    }
}

}  // namespace qz_deprecated_core_ns
