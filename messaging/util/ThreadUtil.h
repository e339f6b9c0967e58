#pragma once
#include <pthread.h>

#include <atomic>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <string>

#include "messaging/net/NetUtil.h"

namespace qz_smq_ns {
class PoolSlotHandle;
}

namespace qzm::util {

// The entry of a thread started by StartQZMThread; its result is the thread's exit code.
using QZMThreadFunction = uint32_t (*)(void* argument);

// Creates the thread held back, raises its priority when asked (where the system refuses the
// rights to raise it, it keeps the normal priority), names it, then lets it run.
// 0 on success, non-zero on failure (the thread then never runs the function).
int StartQZMThread(pthread_t* handle, QZMThreadFunction function, void* argument, const char* name, bool raisePriority);
// Waits without a time limit for the thread to end.
void WaitForThreadEnd(pthread_t handle);

void SleepSeconds(uint32_t seconds);
// Sleeps seconds x 1000 + microseconds / 1000 milliseconds.
void SleepTimeOfDay(const qzm::net::TimeOfDay& duration);

// The calling thread's tick value (the tick at which its current data callback began),
// created on first use; nullptr when it cannot be created.
uint64_t* GetThreadTicksSlot();

// The calling thread's current message: the shared-memory message its data handler works on
// while message time-stamping keeps it for the handler (empty otherwise); created on first
// use, nullptr when it cannot be created.
qz_smq_ns::PoolSlotHandle* GetThreadIPCMessage();
// Gives the calling thread's current message back to its pool, if it holds one.
void ReleaseThreadIPCMessage();

#pragma pack(push, 4)
// The per-thread record of the stages a message passed, with their ticks.
class cTimingCollector {
public:
    static constexpr uint16_t kCapacity = 256;
    struct Stamp {
        uint64_t tick;
        uint32_t code;
        uint32_t unused;
    };

    cTimingCollector();
    // Appends a stamp with the current tick while the collector has room.
    void AddStamp(uint32_t code);
    void AddStamp(uint32_t code, uint64_t tick);
    void Clear();
    uint16_t GetCount() const;
    const Stamp& GetStamp(uint16_t index) const { return m_stamps[index]; }

    // Writes the trailer of the stored stamps: per stamp a label ("T" + the code in lower-case
    // hexadecimal + NUL, or for a code whose low byte is 0 its bytes 1 to 3 + NUL) and the tick,
    // 8 bytes little-endian. Only codes whose low byte lies in [lower, upper) when both bounds
    // are given. Returns the bytes written.
    size_t WriteStamps(uint8_t* out, size_t size, int32_t lower = -1, int32_t upper = -1) const;

private:
    uint16_t m_capacity;
    uint16_t m_count;
    Stamp m_stamps[kCapacity];
};
#pragma pack(pop)
static_assert(sizeof(cTimingCollector) == 4100);

// Whether the command line holds "-enableMessageTimestamping" or "/enableMessageTimestamping"
// (letter case as written).
bool HasMessageTimestampingSwitch(const std::string& commandLine);
// Reads the process's command line and switches both time-stamping flags on when it holds the
// switch. Called once when the library starts, before its threads.
void CheckMessageTimestampingSwitch();
void SetMessageTimestamping(bool on);
namespace detail {
// The two time-stamping flags, read on every message: only SetMessageTimestamping writes them.
extern std::atomic<uint8_t> g_stampFlag;
extern std::atomic<uint8_t> g_collectorFlag;
cTimingCollector* ThreadTimingCollector();
}  // namespace detail
inline bool IsMessageTimestampingOn() { return detail::g_stampFlag.load(std::memory_order_relaxed) != 0; }
// The calling thread's collector while time-stamping is on, else nullptr.
inline cTimingCollector* GetTimingCollectorIfEnabled() {
    return detail::g_collectorFlag.load(std::memory_order_relaxed) == 0 ? nullptr : detail::ThreadTimingCollector();
}

// The system's text for the calling thread's last error (errno).
std::string FormatLastError();
// 0 with the text, or -1 with an empty string when the system has no text for the code.
int FormatSystemError(int code, std::string& text);

struct Guid {
    uint8_t bytes[16];
};
Guid CreateGuid();

// printf-style text into the buffer, always terminated; returns the characters stored.
int FormatToBuffer(char* buffer, size_t size, const char* format, ...) __attribute__((format(printf, 3, 4)));

}  // namespace qzm::util
