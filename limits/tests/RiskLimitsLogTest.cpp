// The "_RiskLimits" logger is built once, whichever thread asks first.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "limits/RiskLimitsLog.h"

using namespace qz_deprecated_core_ns;

TEST(RiskLimitsLog, OneLoggerForEveryThread) {
    std::vector<qz_log::QZLogger*> seen(8, nullptr);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < seen.size(); ++i) threads.emplace_back([&seen, i] { seen[i] = GetRiskLimitsLogger(); });
    for (auto& t : threads) t.join();
    for (auto* logger : seen) EXPECT_EQ(logger, seen[0]);
    ASSERT_NE(seen[0], nullptr);
    EXPECT_EQ(seen[0]->GetSeverityThreshold(), qz_log::kSeverityInfo);
    EXPECT_FALSE(seen[0]->IsAdmitted(qz_log::kSeverityDebug));
}
