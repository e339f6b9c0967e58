#include "coreutils/log/RepeatThrottle.h"

namespace qz_log {

namespace {
constexpr uint64_t kWrittenAtFirst = 20;
constexpr uint64_t kThenEvery = 1000;
}  // namespace

uint64_t RepeatThrottle::Admit(uint64_t key) {
    uint64_t n;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        n = ++m_counts[key];
    }
    return n <= kWrittenAtFirst || n % kThenEvery == 0 ? n : 0;
}

void RepeatThrottle::Reset() {
    std::lock_guard<std::mutex> guard(m_lock);
    m_counts.clear();
}

std::string RepeatThrottle::CountNote(uint64_t n) {
    if (n < kWrittenAtFirst) return std::string();
    return " [report " + std::to_string(n) + " of this line; every 1000th is logged]";
}

}  // namespace qz_log
