#pragma once
#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "coreutils/log/LogItem.h"
#include "coreutils/osabstraction/QZCriticalSection.h"
#include "coreutils/osabstraction/SysThread.h"
#include "coreutils/osabstraction/SysThreadCondition.h"

namespace qz_log {

// Severities: a smaller number is more severe. A message is admitted when its severity is at
// or below the logger's threshold; -2 ends the process after the logger has written its queue.
enum : int32_t {
    kSeverityCritical = -2,
    kSeverityError = -1,
    kSeverityWarning = 0,
    kSeverityRiskInfo = 1,
    kSeverityInfo = 2,
    kSeverityAudit = 3,
    kSeverityDebug = 4,
};

// "CRITICAL ERROR" ... "DEBUG", or "Bad severity value" outside -2..4.
const char* GetSeverityName(int32_t severity);

class LogStream;

class QZLogger {
public:
    enum State : int32_t { kNotStarted = -1, kStarting = 0, kRunning = 1, kStopped = 2 };

    explicit QZLogger(int32_t threshold = kSeverityInfo);
    virtual ~QZLogger();
    QZLogger(const QZLogger&) = delete;
    QZLogger& operator=(const QZLogger&) = delete;

    // The one logging call: formats on the caller's stack and queues the text; true when the
    // message was queued or not admitted. Formats are checked against their arguments when the
    // call is compiled; at run time a format is formatted only when every conversion in it is
    // complete and known and none writes through an argument ("%n"). Any other format is not
    // formatted: the notice kFormatFaultNotice and then the format itself are queued, with the
    // call's severity and message id, and the call returns false. Severity -2 does not return.
    static bool Log(QZLogger* logger, int32_t severity, uint32_t messageId, const char* format, ...)
        __attribute__((format(printf, 4, 5)));
    // The same with the arguments as a list, for logging functions of other components.
    static bool LogV(QZLogger* logger, int32_t severity, uint32_t messageId, const char* format, va_list args)
        __attribute__((format(printf, 4, 0)));
    static constexpr const char* kFormatFaultNotice =
        "The next message is not formatted due to a mismatch between the format string and arguments or memory "
        "corruption.";

    // Queues a ready text as one message; the admission test is made by Enqueue.
    bool LogText(const char* text, int32_t severity, uint32_t messageId);
    // The queueing step of every logging call.
    bool Enqueue(const char* text, int32_t severity, uint32_t messageId);

    int32_t GetSeverityThreshold() const { return m_iSeverityThreshold.load(std::memory_order_relaxed); }
    // Stores the value clamped to -2..4 and returns it as requested.
    int32_t SetSeverityThresholdClamped(int32_t value);
    bool IsAdmitted(int32_t severity) const { return severity <= GetSeverityThreshold(); }

    bool Start();
    // The stream's id when it was attached and the logger started, 0 otherwise (state -1 only).
    int32_t StartWithStream(const std::shared_ptr<LogStream>& stream, const char* applicationName,
                            const char* extraName);
    bool StartWithSharedStream(const std::shared_ptr<LogStream>& stream, const char* applicationName,
                               const char* extraName) {
        return StartWithStream(stream, applicationName, extraName) != 0;
    }
    // Attaches without starting; the stream's id, or 0 when it belongs to a logger already.
    int32_t AttachStream(const std::shared_ptr<LogStream>& stream);
    bool RemoveStream(int32_t streamId);
    // Puts the stream in the place of the attached one of the id, in one step, so that no batch
    // goes to both or to neither (a log file opened anew after it was moved away); the new
    // stream's id, or 0 when no stream has that id or the new one belongs to a logger already.
    int32_t ReplaceStream(int32_t streamId, const std::shared_ptr<LogStream>& stream);
    // Builds a dated (FileLogStream<M>) or undated file stream and starts the logger with it.
    template <int M>
    int32_t AddFileLogStream(const char* directory, const char* fileBaseName, const char* applicationName,
                             const char* extraName, bool dated, int32_t formatMode);

    void WakeWriter() { qz_coreutils_ns::SysConditionSignal(m_writerCondition); }
    int32_t GetState() const { return m_state.load(std::memory_order_acquire); }
    std::string GetApplicationName() const;
    // False when the logger thread did not come to an end in time.
    bool Stop();

    // Takes the queue, delivers it and gives the items back; with wait, also waits for pending
    // writes of the streams. True when the batch was non-empty.
    bool WriteOut(bool wait);

    uint32_t GetHighWaterMark() const { return m_uHighWaterMark; }
    bool IsSynchronous() const { return m_bSynchronous.load(std::memory_order_relaxed); }

private:
    // Enqueue without the end of the process that severity -2 brings.
    void Queue(const char* text, int32_t severity, uint32_t messageId);
    friend bool StopAllLoggers();
    static int ThreadEntry(void* self);
    void ThreadMain();
    void WriteOutToStandardError();
    bool AttachLocked(const std::shared_ptr<LogStream>& stream);
    void RecomputeSynchronousMode();
    void TakeQueue(LogBatch& batch);
    void ApplyHighWaterRule(LogBatch& batch);
    void Deliver(const LogBatch& batch);
    void GiveBack(LogBatch& batch);
    // While a stream has pending writes, waits a little for them; false when none has any.
    bool AwaitPendingWrites();
    bool ThreadAlive() const { return qz_coreutils_ns::SysThreadIsAlive(&m_threadContext); }
    bool JoinFor(int32_t ms);
    bool OnLoggerThread() const;

    std::atomic<int32_t> m_iSeverityThreshold;
    std::atomic<int32_t> m_state{kNotStarted};
    qz_coreutils_ns::SYSThreadCondition m_writerCondition;
    std::atomic<uint8_t> m_stopRequest{0};
    std::atomic<bool> m_bThreadStarted{false};
    qz_coreutils_ns::SysThreadContext m_threadContext;
    std::atomic<uint8_t> m_dropFlag{0};
    qz_coreutils_ns::QZCriticalSection m_lock;
    std::vector<std::shared_ptr<LogStream>> m_streams;
    detail::LogItemStack m_queue;
    uint32_t m_uHighWaterMark = 2000;
    std::atomic<bool> m_bSynchronous{false};
    std::atomic<int32_t> m_iPreStartCount{0};
    std::atomic<int32_t> m_iBatchesInHand{0};  // taken off the queue, not yet delivered
    detail::BacklogWake m_backlogWake;
    std::string m_applicationName;
    std::string m_extraName;
};

// The core logger of the core library and the messaging client.
QZLogger* GetCoreLogger();
// Stops the core logger, then the application logger.
void StopLoggers();
// Stops every live logger (the crash path); true when all came to an end in time.
bool StopAllLoggers();

// Attaches a console stream (StdLogStream<1>) on out with the format mode and console mutex
// name; false when building or attaching fails.
bool AddStdLogStream(QZLogger* logger, std::ostream& out, int32_t formatMode, const char* consoleMutexName);

}  // namespace qz_log

// The application logger of the program.
qz_log::QZLogger* GetAppLogger();
