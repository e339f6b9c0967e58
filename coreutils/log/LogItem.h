#pragma once
#include <atomic>
#include <cstdint>
#include <deque>
#include <string>

#include "coreutils/log/LocklessStack.h"

namespace qz_log {

// Local date and time to the millisecond, as a log line shows it.
struct LogDateTime {
    uint16_t milliseconds = 0;
    uint8_t seconds = 0;
    uint8_t minutes = 0;
    uint8_t hours = 0;
    uint8_t day = 0;
    uint8_t month = 0;
    uint16_t year = 0;
};

// The clock that stamps log items and dates log files: the local time by default. Tests install
// a clock of their own (nullptr restores the default).
using LogClockFunction = void (*)(LogDateTime* now);
void SetLogClock(LogClockFunction clock);
void GetLogDateTime(LogDateTime* now);

// One queued message; pooled, its text keeps its storage between uses. The items the pool is
// filled with at its creation reserve 400 characters; one made when the pool is empty takes
// the room of its first text.
struct LogItem : qz_coreutils_ns::LocklessNode<LogItem> {
    int32_t severity = 0;
    uint32_t messageId = 0;
    uint32_t threadId = 0;
    std::string text;
    LogDateTime time;

    // Fills the item with the calling thread's id and the current time.
    void Fill(const char* message, int32_t sev, uint32_t id);
};

// A batch taken from a queue, in the order the items were queued; an absent entry stands for a
// message whose item could not be had.
using LogBatch = std::deque<LogItem*>;

namespace detail {
using LogItemStack = qz_coreutils_ns::LocklessStack<LogItem>;

// When a push wakes the writer for the lines waiting: when the queue holds 250 or more, once
// until the writer next takes the queue. The count a push reads may pass 250 without ever
// being 250 (pushes while the writer walks the chain it took, pushes of several threads).
class BacklogWake {
public:
    static constexpr uint32_t kQueueLength = 250;
    bool ShouldWake(uint32_t queued) {
        return queued >= kQueueLength && !m_bWoken.load() && !m_bWoken.exchange(true);
    }
    // Before the writer takes the queue: a push after the take may wake it again.
    void Taking() { m_bWoken.store(false); }

private:
    std::atomic<bool> m_bWoken{false};
};
}

}  // namespace qz_log
