#pragma once
// The optional diagnostic worker: a thread ("Memory Diagnostics") that wakes at a fixed
// interval and hands every registered diagnostic a tick, with a dated log file of its own,
// "<base>_Diagnostic_<pid>_<yyyy-mm-dd>.log". The core library runs one when the command line
// asks for it ("-diag" or "/diag", with an optional interval in milliseconds).
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "coreutils/log/LogStream.h"

namespace qz_log {
class QZLogger;
}

namespace qz_coreutils_ns {

// The diagnostic log: a dated file written by this process alone.
class MemoryDiagnosticLogStream : public qz_log::FileLogStream<0> {
public:
    using qz_log::FileLogStream<0>::FileLogStream;
};

// Why a diagnostic is called: one of the two request events, or a tick of the interval.
enum : int32_t { kDiagnosticRequest0 = 0, kDiagnosticRequest1 = 1, kDiagnosticTick = 2 };

// A diagnostic: (diagnostic logger, reason, wait time in ms (-1: no interval), tick count).
// The tick count starts at 1 and grows with every wake-up of any kind.
using DiagnosticCallable = std::function<void(qz_log::QZLogger* logger, int32_t reason, int32_t waitMs, int32_t tick)>;

// The memory tracker: one line per call with the tick, the reason and the process's resident
// and virtual sizes.
class MemoryTrackerImpl {
public:
    void Track(qz_log::QZLogger* logger, int32_t reason, int32_t waitMs, int32_t tick);
};

// A diagnostic over an object that does the work.
template <class Tracker>
class DiagnosticFunctor {
public:
    explicit DiagnosticFunctor(std::shared_ptr<Tracker> tracker) : m_tracker(std::move(tracker)) {}
    void operator()(qz_log::QZLogger* logger, int32_t reason, int32_t waitMs, int32_t tick) const {
        m_tracker->Track(logger, reason, waitMs, tick);
    }

private:
    std::shared_ptr<Tracker> m_tracker;
};

class MemoryDiagnostic {
public:
    // How long Stop (and the destructor) wait for the thread to end.
    static constexpr uint32_t kStopWaitMs = 15000;

    // Opens the log in the directory (throws std::invalid_argument or std::runtime_error when
    // it cannot, std::runtime_error when an event cannot be made), logs "Starting Diagnostic
    // Log: <application> (<banner>)" on the core logger and registers the memory tracker. An
    // interval of 0 (or less) gives no ticks.
    MemoryDiagnostic(const std::string& directory, const std::string& baseName, const std::string& applicationName,
                     int32_t intervalMs, const std::string& banner, uint32_t stopWaitMs = kStopWaitMs);
    // Stops the thread, writes "End Diagnostic Log" and closes the log. A thread that does not
    // end in time is left running with what it uses: that is never freed under it.
    ~MemoryDiagnostic();
    MemoryDiagnostic(const MemoryDiagnostic&) = delete;
    MemoryDiagnostic& operator=(const MemoryDiagnostic&) = delete;

    // Starts the thread and waits until it runs; false when one runs already or it could not
    // be started.
    bool Start();
    // True when the thread ended within the wait, or none was running.
    bool Stop();
    // Adds a diagnostic, called after those registered before it; its registration id (from 1).
    int32_t Register(DiagnosticCallable callable);

    class Implementation;

private:
    std::unique_ptr<Implementation> m_impl;
};

}  // namespace qz_coreutils_ns
