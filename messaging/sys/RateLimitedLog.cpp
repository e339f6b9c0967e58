#include "messaging/sys/RateLimitedLog.h"

#include <atomic>
#include <cstdio>

#include "messaging/sys/HighResTimer.h"
#include "messaging/sys/QZM_Log_Msg.h"

namespace qzm::sys {

namespace {
std::atomic<uint32_t> g_windowSeconds{60};
std::atomic<uint32_t> g_burst{50};
constexpr size_t kMaxText = 1000;

uint64_t HighResMs() { return HighResTimer::Now() / 1000000ull; }
}  // namespace

void SetRateLimitWindow(uint32_t seconds) { g_windowSeconds.store(seconds, std::memory_order_relaxed); }
void SetRateLimitBurst(uint32_t messages) { g_burst.store(messages, std::memory_order_relaxed); }
uint32_t GetRateLimitWindow() { return g_windowSeconds.load(std::memory_order_relaxed); }
uint32_t GetRateLimitBurst() { return g_burst.load(std::memory_order_relaxed); }

RateLimitedLog::RateLimitedLog(Clock clock) : m_clock(clock != nullptr ? clock : &HighResMs), m_windowStartMs(m_clock()) {}

uint64_t RateLimitedLog::NowMs() const { return m_clock(); }

uint32_t RateLimitedLog::Passed() const {
    std::lock_guard<std::mutex> g(m_lock);
    return m_passed;
}

uint32_t RateLimitedLog::Suppressed() const {
    std::lock_guard<std::mutex> g(m_lock);
    return m_suppressed;
}

RateLimitedLog::Decision RateLimitedLog::Decide(uint64_t nowMs, uint32_t windowSeconds, uint32_t burst) {
    std::lock_guard<std::mutex> g(m_lock);
    // A thread that read the clock before another one opened a new window is within it.
    const uint64_t elapsed = nowMs > m_windowStartMs ? nowMs - m_windowStartMs : 0;
    const uint64_t window = static_cast<uint64_t>(windowSeconds) * 1000;
    if (elapsed > window) {
        m_windowStartMs = nowMs;
        if (m_suppressed == 0) {
            m_passed = 0;
            return {Verdict::kCallerLogs, 0};
        }
        Decision d{Verdict::kCompressed, m_suppressed};
        if (elapsed > 4 * window) {
            d.verdict = Verdict::kReleased;
            m_passed = 0;
        }
        m_suppressed = 0;
        return d;
    }
    if (m_passed == burst) {
        ++m_passed;
        return {Verdict::kLimited, 0};
    }
    if (m_passed < burst) {
        ++m_passed;
        return {Verdict::kCallerLogs, 0};
    }
    ++m_suppressed;
    return {Verdict::kDropped, 0};
}

bool ComposeLimitedLine(const RateLimitedLog::Decision& decision, const char* format, va_list args, std::string* line) {
    char prefix[64];
    const bool limited = decision.verdict == RateLimitedLog::Verdict::kLimited;
    if (limited) {
        std::snprintf(prefix, sizeof prefix, "Limited ");
    } else if (decision.verdict == RateLimitedLog::Verdict::kReleased) {
        std::snprintf(prefix, sizeof prefix, "Limited released last # %d ", static_cast<int>(decision.suppressed));
    } else {
        std::snprintf(prefix, sizeof prefix, "Limited compressed # %d ", static_cast<int>(decision.suppressed));
    }
    char text[kMaxText];
    const int n = std::vsnprintf(text, sizeof text, format, args);
    if (n < 0 || static_cast<size_t>(n) >= sizeof text) {
        *line = limited ? "Limited log overrun" : "Limited compressed log overrun";
        return false;
    }
    *line = std::string(prefix) + text;
    return true;
}

bool RateLimitedLogCheck(RateLimitedLog& limiter, int32_t severity, uint32_t messageId, const char* format, ...) {
    const RateLimitedLog::Decision d = limiter.Decide();
    if (d.verdict == RateLimitedLog::Verdict::kCallerLogs) return true;
    if (d.verdict == RateLimitedLog::Verdict::kDropped) return false;
    std::string line;
    va_list args;
    va_start(args, format);
    const bool fits = ComposeLimitedLine(d, format, args, &line);
    va_end(args);
    QZMWrite(fits ? severity : -1, fits ? messageId : 99, line.c_str());
    return false;
}

}  // namespace qzm::sys
