#include "coreutils/MemoryDiagnostic.h"

#include <unistd.h>

#include <atomic>
#include <fstream>
#include <utility>
#include <vector>

#include "coreutils/log/QZLogger.h"
#include "coreutils/osabstraction/QZCriticalSection.h"
#include "coreutils/osabstraction/SysThread.h"
#include "coreutils/osabstraction/SysThreadCondition.h"

namespace qz_coreutils_ns {

namespace {

constexpr const char* kThreadName = "Memory Diagnostics";
constexpr uint32_t kLockSpinCount = 3000;
enum : uint32_t { kEventRequest0 = 0, kEventRequest1 = 1, kEventStop = 2, kEventCount = 3 };

// The owner of one worker thread: the thread's context, empty until it is started and
// cleared once it has been joined.
template <class Owner>
class BasicWorkerThread {
public:
    bool HasThread() const { return m_thread.threadHandle != nullptr; }

protected:
    SysThreadContext m_thread;
};

}  // namespace

void MemoryTrackerImpl::Track(qz_log::QZLogger* logger, int32_t reason, int32_t, int32_t tick) {
    unsigned long long pages = 0, residentPages = 0;
    std::ifstream("/proc/self/statm") >> pages >> residentPages;
    const unsigned long long pageKb = static_cast<unsigned long long>(::sysconf(_SC_PAGESIZE)) / 1024;
    qz_log::QZLogger::Log(logger, qz_log::kSeverityInfo, 0, "Memory tracker: tick %d, reason %d, resident %llu kB, virtual %llu kB",
                          tick, reason, residentPages * pageKb, pages * pageKb);
}

class MemoryDiagnostic::Implementation : public BasicWorkerThread<MemoryDiagnostic::Implementation> {
public:
    Implementation(const std::string& directory, const std::string& baseName, const std::string& applicationName,
                   int32_t intervalMs, const std::string& banner, uint32_t stopWaitMs)
        : m_intervalMs(intervalMs > 0 ? intervalMs : 0), m_stopWaitMs(stopWaitMs), m_lock(kLockSpinCount) {
        for (SYSThreadCondition& event : m_events) SysConditionInit(event, false);
        const std::string fileBase = baseName + "_Diagnostic_" + std::to_string(::getpid()) + ".log";
        auto stream =
            std::make_shared<MemoryDiagnosticLogStream>(directory.c_str(), fileBase.c_str(), qz_log::kFormatShared);
        qz_log::QZLogger::Log(qz_log::GetCoreLogger(), qz_log::kSeverityInfo, 10000354,
                              "Starting Diagnostic Log: %s (%s)", applicationName.c_str(), banner.c_str());
        m_logger.StartWithStream(stream, applicationName.c_str(), "MEM");
    }
    // Called once the thread has ended (or was never started).
    virtual ~Implementation() {
        qz_log::QZLogger::Log(&m_logger, qz_log::kSeverityInfo, 0, "End Diagnostic Log");
        m_logger.Stop();
    }

    bool Start() {
        if (HasThread()) return false;
        auto record = std::make_unique<StartRecord>();
        record->owner = this;
        SysConditionInit(record->started, false);
        SYSThreadCondition started = record->started;  // a handle of its own: the thread frees the record
        if (SysThreadCreate(&m_thread, &Entry, record.get(), kThreadName, 0, __FILE__, __LINE__) != 0) return false;
        record.release();
        SysConditionWait(started, kSysInfinite);
        return true;
    }

    bool Stop() {
        if (!HasThread()) return true;
        SysConditionSignal(m_events[kEventStop]);
        // A thread that does not end in time keeps its handle, so that a later stop waits again.
        return SysThreadJoinAndCloseIfJoined(&m_thread, nullptr, static_cast<int>(m_stopWaitMs)) == 0;
    }

    int32_t Register(DiagnosticCallable callable) {
        QZCriticalSectionLock lock(m_lock);
        const int32_t id = ++m_lastId;
        m_diagnostics.emplace_back(id, std::move(callable));
        return id;
    }

private:
    struct StartRecord {
        Implementation* owner = nullptr;
        SYSThreadCondition started;
    };

    static int Entry(void* argument) {
        std::unique_ptr<StartRecord> record(static_cast<StartRecord*>(argument));
        Implementation* owner = record->owner;
        SysConditionSignal(record->started);
        record.reset();
        return owner->Loop();
    }

    int Loop() {
        const uint32_t wait = m_intervalMs != 0 ? static_cast<uint32_t>(m_intervalMs) : kSysInfinite;
        const int32_t waitReported = m_intervalMs != 0 ? m_intervalMs : -1;
        for (int32_t tick = 1;; ++tick) {
            const uint32_t woken = SysWaitForMultiple(kEventCount, m_events, 0, wait);
            if (woken == kSysWaitObject0 + kEventRequest0) CallDiagnostics(kDiagnosticRequest0, waitReported, tick);
            else if (woken == kSysWaitObject0 + kEventRequest1) CallDiagnostics(kDiagnosticRequest1, waitReported, tick);
            else if (woken == kSysWaitObject0 + kEventStop) return 0;
            else if (woken == kSysWaitTimeout) CallDiagnostics(kDiagnosticTick, waitReported, tick);
        }
    }

    void CallDiagnostics(int32_t reason, int32_t waitMs, int32_t tick) {
        QZCriticalSectionLock lock(m_lock);
        for (const auto& diagnostic : m_diagnostics) diagnostic.second(&m_logger, reason, waitMs, tick);
    }

    SYSThreadCondition m_events[kEventCount];
    qz_log::QZLogger m_logger{qz_log::kSeverityInfo};
    const int32_t m_intervalMs;
    const uint32_t m_stopWaitMs;
    std::vector<std::pair<int32_t, DiagnosticCallable>> m_diagnostics;
    std::atomic<int32_t> m_lastId{0};
    QZCriticalSection m_lock;
};

MemoryDiagnostic::MemoryDiagnostic(const std::string& directory, const std::string& baseName,
                                   const std::string& applicationName, int32_t intervalMs, const std::string& banner,
                                   uint32_t stopWaitMs)
    : m_impl(std::make_unique<Implementation>(directory, baseName, applicationName, intervalMs, banner, stopWaitMs)) {
    Register(DiagnosticFunctor<MemoryTrackerImpl>(std::make_shared<MemoryTrackerImpl>()));
}

MemoryDiagnostic::~MemoryDiagnostic() {
    if (!m_impl->Stop()) {
        // The thread still runs on the implementation: it is left to it rather than freed.
        (void)m_impl.release();
    }
}

bool MemoryDiagnostic::Start() { return m_impl->Start(); }
bool MemoryDiagnostic::Stop() { return m_impl->Stop(); }
int32_t MemoryDiagnostic::Register(DiagnosticCallable callable) { return m_impl->Register(std::move(callable)); }

}  // namespace qz_coreutils_ns
