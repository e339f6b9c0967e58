#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "LogCapture.h"
#include "messaging/sys/RateLimitedLog.h"

using qzm::sys::RateLimitedLog;
using qzm::sys::RateLimitedLogCheck;

namespace {
std::atomic<uint64_t> g_ms{5000};
uint64_t FakeMs() { return g_ms.load(); }

// What reaches the log for one message: the caller's own line when the check says so.
void Send(RateLimitedLog& limiter, int i) {
    if (RateLimitedLogCheck(limiter, 0, 4711, "line %d", i)) {
        const std::string text = "line " + std::to_string(i);
        qzm::sys::QZMWrite(0, 4711, text.c_str());
    }
}
}  // namespace

TEST(RateLimitedLog, WindowOf60AndBurstOf10) {
    LogCapture capture;
    g_ms = 5000;
    RateLimitedLog limiter(&FakeMs);
    qzm::sys::SetRateLimitWindow(60);
    qzm::sys::SetRateLimitBurst(10);
    for (int i = 1; i <= 100; ++i) {
        Send(limiter, i);
        g_ms += 100;  // 100 lines within 10 seconds
    }
    auto lines = capture.Take();
    ASSERT_EQ(lines.size(), 11u);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(lines[static_cast<size_t>(i)].text, "line " + std::to_string(i + 1));
    EXPECT_EQ(lines[10].text, "Limited line 11");
    EXPECT_EQ(lines[10].id, 4711u);
    EXPECT_EQ(limiter.Suppressed(), 89u);

    g_ms += 60000;  // the next window
    Send(limiter, 101);
    lines = capture.Take();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].text, "Limited compressed # 89 line 101");
    EXPECT_EQ(lines[0].severity, 0);
    // Still compressed in that window: the pass count was not reset.
    Send(limiter, 102);
    EXPECT_TRUE(capture.Take().empty());
    // Four quiet windows later the limiter releases.
    g_ms += 4 * 60000 + 1;
    Send(limiter, 103);
    lines = capture.Take();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].text, "Limited released last # 1 line 103");
    Send(limiter, 104);
    lines = capture.Take();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].text, "line 104");
}

TEST(RateLimitedLog, QuietWindowRestartsWithoutAReport) {
    g_ms = 0;
    RateLimitedLog limiter(&FakeMs);
    EXPECT_EQ(limiter.Decide(10, 1, 2).verdict, RateLimitedLog::Verdict::kCallerLogs);
    EXPECT_EQ(limiter.Decide(20, 1, 2).verdict, RateLimitedLog::Verdict::kCallerLogs);
    EXPECT_EQ(limiter.Decide(30, 1, 2).verdict, RateLimitedLog::Verdict::kLimited);
    EXPECT_EQ(limiter.Decide(1001, 1, 2).verdict, RateLimitedLog::Verdict::kCallerLogs);  // nothing suppressed
    EXPECT_EQ(limiter.Passed(), 0u);
}

TEST(RateLimitedLog, OverrunTexts) {
    LogCapture capture;
    g_ms = 0;
    RateLimitedLog limiter(&FakeMs);
    const std::string big(1200, 'x');
    qzm::sys::SetRateLimitWindow(60);
    qzm::sys::SetRateLimitBurst(0);
    EXPECT_FALSE(RateLimitedLogCheck(limiter, 0, 1, "%s", big.c_str()));  // reaches the burst at once
    EXPECT_FALSE(RateLimitedLogCheck(limiter, 0, 1, "%s", big.c_str()));  // suppressed
    g_ms = 61000;
    EXPECT_FALSE(RateLimitedLogCheck(limiter, 0, 1, "%s", big.c_str()));
    const auto lines = capture.Take();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].text, "Limited log overrun");
    EXPECT_EQ(lines[0].severity, -1);
    EXPECT_EQ(lines[0].id, 99u);
    EXPECT_EQ(lines[1].text, "Limited compressed log overrun");
    EXPECT_EQ(lines[1].id, 99u);
    qzm::sys::SetRateLimitBurst(50);
}
