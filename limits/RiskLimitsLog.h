#pragma once
#include "coreutils/log/QZLogger.h"

namespace qz_deprecated_core_ns {

// The "<App>_RiskLimits" log of the limit client: threshold 2, a dated file in the log folder,
// silent when no environment name is configured. Built on the first call from any thread.
qz_log::QZLogger* GetRiskLimitsLogger();

}  // namespace qz_deprecated_core_ns
