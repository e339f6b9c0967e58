#pragma once
// The rule for log lines that outside input causes and may repeat without end: per key (a
// message id or a line number), the first 20 reports are written, then every 1000th, the
// latter with its count.
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

namespace qz_log {

class RepeatThrottle {
public:
    // Counts one report of the key: its number when its line is to be written, else 0.
    uint64_t Admit(uint64_t key);
    // Starts every count afresh.
    void Reset();
    // " [report N of this line; every 1000th is logged]" from the 20th report on, else "".
    static std::string CountNote(uint64_t n);

private:
    std::mutex m_lock;
    std::map<uint64_t, uint64_t> m_counts;
};

}  // namespace qz_log
