#include "messaging/util/ThreadUtil.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>
#include <uuid/uuid.h>

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>

#include "coreutils/log/TLSItem.h"
#include "coreutils/osabstraction/SysError.h"
#include "coreutils/osabstraction/SysThread.h"
#include "messaging/sys/CommandLine.h"
#include "messaging/smq/PoolSlotHandle.h"
#include "messaging/sys/HighResTimer.h"

namespace qzm::util {

namespace {

struct StartRecord {
    StartRecord(QZMThreadFunction f, void* a) : function(f), argument(a) {}
    QZMThreadFunction function;
    void* argument;
    std::mutex lock;
    std::condition_variable changed;
    pid_t tid = 0;
    int verdict = 0;  // 0 held back, 1 run, 2 end without running
};

void* ThreadEntry(void* raw) {
    std::unique_ptr<StartRecord> record(static_cast<StartRecord*>(raw));
    int verdict;
    {
        std::unique_lock<std::mutex> guard(record->lock);
        record->tid = static_cast<pid_t>(::syscall(SYS_gettid));
        record->changed.notify_all();
        record->changed.wait(guard, [&] { return record->verdict != 0; });
        verdict = record->verdict;
    }
    if (verdict != 1) return nullptr;
    const uint32_t result = record->function(record->argument);
    return reinterpret_cast<void*>(static_cast<uintptr_t>(result));
}

}  // namespace

namespace detail {
std::atomic<uint8_t> g_stampFlag{0};
std::atomic<uint8_t> g_collectorFlag{0};
}  // namespace detail

int StartQZMThread(pthread_t* handle, QZMThreadFunction function, void* argument, const char* name, bool raisePriority) {
    if (handle == nullptr || function == nullptr) return EINVAL;
    StartRecord* record = new (std::nothrow) StartRecord(function, argument);
    if (record == nullptr) return ENOMEM;
    pthread_t thread;
    const int created = pthread_create(&thread, nullptr, &ThreadEntry, record);
    if (created != 0) {
        delete record;
        return created;
    }
    int failure = 0;
    {
        std::unique_lock<std::mutex> guard(record->lock);
        record->changed.wait(guard, [&] { return record->tid != 0; });
        if (raisePriority) {
            errno = 0;
            const int nice = getpriority(PRIO_PROCESS, static_cast<id_t>(record->tid));
            if (setpriority(PRIO_PROCESS, static_cast<id_t>(record->tid), nice - 2) != 0 && errno != EACCES &&
                errno != EPERM) {
                failure = errno != 0 ? errno : -1;
            }
        }
        if (failure == 0 && name != nullptr) qz_coreutils_ns::SysThreadSetName(name, static_cast<uint32_t>(record->tid));
        record->verdict = failure == 0 ? 1 : 2;
        record->changed.notify_all();
    }
    if (failure != 0) {
        pthread_join(thread, nullptr);
        return failure;
    }
    *handle = thread;
    return 0;
}

void WaitForThreadEnd(pthread_t handle) { pthread_join(handle, nullptr); }

void SleepSeconds(uint32_t seconds) {
    timespec ts{static_cast<time_t>(seconds), 0};
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

void SleepTimeOfDay(const qzm::net::TimeOfDay& duration) {
    const uint64_t ms = static_cast<uint64_t>(duration.seconds) * 1000 + duration.microseconds / 1000;
    timespec ts{static_cast<time_t>(ms / 1000), static_cast<long>((ms % 1000) * 1000000)};
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

// A kind of its own, so that no other per-thread 64-bit item shares the slot.
struct ThreadTicks {
    uint64_t value = 0;
};

uint64_t* GetThreadTicksSlot() {
    ThreadTicks* slot = nullptr;
    return NTLSStorage::TLSItem<ThreadTicks>::Instance().GetOrCreate(&slot) ? &slot->value : nullptr;
}

qz_smq_ns::PoolSlotHandle* GetThreadIPCMessage() {
    qz_smq_ns::PoolSlotHandle* holder = nullptr;
    return NTLSStorage::TLSItem<qz_smq_ns::PoolSlotHandle>::Instance().GetOrCreate(&holder) ? holder : nullptr;
}

void ReleaseThreadIPCMessage() {
    // A fresh handle: an emptied one would keep its pool for the rest of the thread's life.
    if (qz_smq_ns::PoolSlotHandle* holder = GetThreadIPCMessage()) *holder = qz_smq_ns::PoolSlotHandle();
}

cTimingCollector::cTimingCollector() : m_capacity(kCapacity), m_count(0) { std::memset(m_stamps, 0, sizeof m_stamps); }

void cTimingCollector::AddStamp(uint32_t code) { AddStamp(code, qzm::sys::HighResTimer::Now()); }

void cTimingCollector::AddStamp(uint32_t code, uint64_t tick) {
    std::atomic_ref<uint16_t> count(m_count);
    uint16_t index = count.load(std::memory_order_relaxed);
    do {
        if (index >= m_capacity) return;
    } while (!count.compare_exchange_weak(index, static_cast<uint16_t>(index + 1), std::memory_order_relaxed));
    m_stamps[index].tick = tick;
    m_stamps[index].code = code;
}

void cTimingCollector::Clear() { std::atomic_ref<uint16_t>(m_count).store(0, std::memory_order_relaxed); }

uint16_t cTimingCollector::GetCount() const {
    return std::atomic_ref<uint16_t>(const_cast<uint16_t&>(m_count)).load(std::memory_order_relaxed);
}

size_t cTimingCollector::WriteStamps(uint8_t* out, size_t size, int32_t lower, int32_t upper) const {
    const bool ranged = lower != -1 && upper != -1 && lower < upper;
    const uint16_t count = GetCount() < m_capacity ? GetCount() : m_capacity;
    size_t written = 0;
    for (uint16_t i = 0; i < count; ++i) {
        const uint32_t code = m_stamps[i].code;
        const int32_t low = static_cast<int32_t>(code & 0xFF);
        if (ranged && (low < lower || low >= upper)) continue;
        const size_t room = size - written;
        if (room < 13) break;
        char label[16];
        size_t labelLength;
        if (low != 0) {
            labelLength = static_cast<size_t>(std::snprintf(label, sizeof label, "T%02x", code)) + 1;
        } else {
            label[0] = static_cast<char>((code >> 8) & 0xFF);
            label[1] = static_cast<char>((code >> 16) & 0xFF);
            label[2] = static_cast<char>((code >> 24) & 0xFF);
            label[3] = '\0';
            labelLength = 4;
        }
        if (labelLength + 8 > room) break;
        std::memcpy(out + written, label, labelLength);
        written += labelLength;
        const uint64_t tick = m_stamps[i].tick;
        for (int b = 0; b < 8; ++b) out[written + b] = static_cast<uint8_t>(tick >> (8 * b));
        written += 8;
    }
    return written;
}

bool HasMessageTimestampingSwitch(const std::string& commandLine) {
    return qzm::sys::HasSwitch(commandLine, "enableMessageTimestamping", true);
}

void CheckMessageTimestampingSwitch() {
    if (HasMessageTimestampingSwitch(qzm::sys::GetProcessCommandLine())) SetMessageTimestamping(true);
}

void SetMessageTimestamping(bool on) {
    detail::g_stampFlag.store(on ? 1 : 0);
    detail::g_collectorFlag.store(on ? 1 : 0);
}

cTimingCollector* detail::ThreadTimingCollector() {
    cTimingCollector* collector = nullptr;
    return NTLSStorage::TLSItem<cTimingCollector>::Instance().GetOrCreate(&collector) ? collector : nullptr;
}

std::string FormatLastError() { return qz_coreutils_ns::FormatLastError(); }

int FormatSystemError(int code, std::string& text) {
    text = qz_coreutils_ns::FormatErrorText(code);
    return text.empty() ? -1 : 0;
}

Guid CreateGuid() {
    Guid guid;
    uuid_t id;
    uuid_generate(id);
    std::memcpy(guid.bytes, id, sizeof guid.bytes);
    return guid;
}

int FormatToBuffer(char* buffer, size_t size, const char* format, ...) {
    if (buffer == nullptr || size == 0) return 0;
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(buffer, size, format, args);
    va_end(args);
    if (n < 0) {
        buffer[0] = '\0';
        return 0;
    }
    return static_cast<size_t>(n) < size ? n : static_cast<int>(size - 1);
}

}  // namespace qzm::util
