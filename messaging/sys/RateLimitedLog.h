#pragma once
#include <cstdarg>
#include <cstdint>
#include <mutex>
#include <string>

namespace qzm::sys {

// The process-wide window (seconds) and burst (messages per window) of the rate limiter; each
// call site sets them just before it asks. The burst is 50 until a site sets it.
void SetRateLimitWindow(uint32_t seconds);
void SetRateLimitBurst(uint32_t messages);
uint32_t GetRateLimitWindow();
uint32_t GetRateLimitBurst();

// The limiter of one call site; the threads that pass the site share it.
class RateLimitedLog {
public:
    // A clock in milliseconds; the default is the high-resolution tick.
    using Clock = uint64_t (*)();
    explicit RateLimitedLog(Clock clock = nullptr);

    enum class Verdict {
        kCallerLogs,  // the caller logs its text itself
        kLimited,     // the limiter logs "Limited " + text: the burst was reached
        kCompressed,  // the limiter logs "Limited compressed # n " + text
        kReleased,    // the limiter logs "Limited released last # n " + text
        kDropped,     // counted, nothing logged
    };
    struct Decision {
        Verdict verdict;
        uint32_t suppressed;  // the count reported by a compressed or released line
    };

    // Advances the limiter by one message at the given time.
    Decision Decide(uint64_t nowMs, uint32_t windowSeconds, uint32_t burst);
    Decision Decide() { return Decide(NowMs(), GetRateLimitWindow(), GetRateLimitBurst()); }
    uint64_t NowMs() const;

    uint32_t Passed() const;
    uint32_t Suppressed() const;

private:
    mutable std::mutex m_lock;  // the counts and the window's start
    Clock m_clock;
    uint64_t m_windowStartMs;
    uint32_t m_passed = 0;
    uint32_t m_suppressed = 0;
};

// The line the limiter logs itself for a decision other than kCallerLogs / kDropped. Returns
// false when the formatted text would pass 999 characters; the text is then the overrun text
// ("Limited compressed log overrun" or "Limited log overrun"), logged at severity -1, id 99.
bool ComposeLimitedLine(const RateLimitedLog::Decision& decision, const char* format, va_list args,
                        std::string* line);

// True when the caller should log the message itself; false when the limiter has logged or
// dropped it.
bool RateLimitedLogCheck(RateLimitedLog& limiter, int32_t severity, uint32_t messageId, const char* format, ...)
    __attribute__((format(printf, 4, 5)));

}  // namespace qzm::sys
