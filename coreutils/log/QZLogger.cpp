#include "coreutils/log/QZLogger.h"

#include <pthread.h>
#include <sched.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <set>
#include <thread>

#include "coreutils/log/EventLogStream.h"
#include "coreutils/log/LogStream.h"
#include "coreutils/log/LogText.h"
#include "coreutils/osabstraction/SysThreadId.h"
#include "coreutils/osabstraction/UnhandledExceptionHookChain.h"

namespace qz_log {

namespace {

constexpr int32_t kPreStartLimit = 250;
constexpr int kYieldEveryPasses = 50;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Skips an optional "<digits>$" (an argument named by its position).
const char* SkipPosition(const char* p) {
    const char* q = p;
    while (IsDigit(*q)) ++q;
    return q != p && *q == '$' ? q + 1 : p;
}

// A width or precision: digits, or '*' with an optional position.
const char* SkipCount(const char* p) {
    if (*p == '*') return SkipPosition(p + 1);
    while (IsDigit(*p)) ++p;
    return p;
}

// Whether every conversion of the format is complete and one the formatter knows, and none
// writes through its argument.
bool IsFormatSound(const char* format) {
    for (const char* p = format; *p != '\0'; ++p) {
        if (*p != '%') continue;
        ++p;
        if (*p == '%') continue;
        p = SkipPosition(p);
        while (*p != '\0' && std::strchr("-+ #0'I", *p) != nullptr) ++p;
        p = SkipCount(p);
        if (*p == '.') p = SkipCount(p + 1);
        if ((p[0] == 'h' && p[1] == 'h') || (p[0] == 'l' && p[1] == 'l')) {
            p += 2;
        } else if (*p != '\0' && std::strchr("hlLqjzZt", *p) != nullptr) {
            ++p;
        }
        if (*p == '\0' || std::strchr("diouxXeEfFgGaAcspCSm%", *p) == nullptr) return false;
    }
    return true;
}

// Counts a batch taken off the queue until it has been delivered and given back.
class BatchInHand {
public:
    explicit BatchInHand(std::atomic<int32_t>& count) : m_count(count) { m_count.fetch_add(1, std::memory_order_acq_rel); }
    ~BatchInHand() { m_count.fetch_sub(1, std::memory_order_acq_rel); }
    BatchInHand(const BatchInHand&) = delete;
    BatchInHand& operator=(const BatchInHand&) = delete;

private:
    std::atomic<int32_t>& m_count;
};

// ---------------------------------------------------------------------------------------------
// Clock
std::atomic<LogClockFunction> g_clock{nullptr};

void LocalClock(LogDateTime* now) {
    // The broken-down local time is computed once per second per thread.
    thread_local time_t cachedSecond = -1;
    thread_local struct tm cached {};
    struct timespec ts {};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    if (ts.tv_sec != cachedSecond) {
        if (::localtime_r(&ts.tv_sec, &cached) == nullptr) {
            *now = LogDateTime{};
            return;
        }
        cachedSecond = ts.tv_sec;
    }
    now->milliseconds = static_cast<uint16_t>(ts.tv_nsec / 1000000);
    now->seconds = static_cast<uint8_t>(cached.tm_sec);
    now->minutes = static_cast<uint8_t>(cached.tm_min);
    now->hours = static_cast<uint8_t>(cached.tm_hour);
    now->day = static_cast<uint8_t>(cached.tm_mday);
    now->month = static_cast<uint8_t>(cached.tm_mon + 1);
    now->year = static_cast<uint16_t>(cached.tm_year + 1900);
}

// ---------------------------------------------------------------------------------------------
// What the loggers share: the item pool, a lock and the set of live loggers.
struct LogItemReset {
    void operator()(LogItem& item) const {
        item.text.clear();
        item.m_pNext = nullptr;
    }
};
using LogItemPool = qz_coreutils_ns::LocklessStackBasedPoolWithResetableObjects<LogItem, LogItemReset>;

struct PoolMgr {
    PoolMgr() : items(20000, 2500, [](LogItem& item) { item.text.reserve(400); }), lock(3000) {}
    LogItemPool items;
    qz_coreutils_ns::QZCriticalSection lock;
    std::set<QZLogger*> loggers;
    uint32_t count = 0;
};

std::atomic<PoolMgr*> g_poolMgr{nullptr};
std::atomic<int> g_poolMgrFlag{0};  // 0 not built, 1 being built, 2 built

PoolMgr* GetPoolMgr() {
    for (;;) {
        int flag = g_poolMgrFlag.load(std::memory_order_acquire);
        if (flag == 2) return g_poolMgr.load(std::memory_order_acquire);
        if (flag == 0 && g_poolMgrFlag.compare_exchange_strong(flag, 1, std::memory_order_acq_rel)) {
            g_poolMgr.store(new PoolMgr(), std::memory_order_release);
            g_poolMgrFlag.store(2, std::memory_order_release);
            continue;
        }
        ::sched_yield();
    }
}

void DestroyPoolMgr() {
    PoolMgr* mgr = g_poolMgr.exchange(nullptr, std::memory_order_acq_rel);
    g_poolMgrFlag.store(0, std::memory_order_release);
    delete mgr;
}

std::string ExecutableBaseName() {
    std::string name = program_invocation_short_name;
    std::size_t dot = name.rfind('.');
    if (dot != std::string::npos && dot > 0) name.resize(dot);
    return name;
}

// Registered once per process in the unhandled-exception hook chain: every fatal event makes
// every live logger write out its queue.
void RegisterLoggerHook() {
    static std::atomic<bool> registered{false};
    if (registered.exchange(true)) return;
    qz_coreutils_ns::GetHookChain().AddHook(0, [](int32_t* state, const qz_coreutils_ns::HookEvent*) {
        if (state != nullptr && state[1] == 1) StopAllLoggers();
    });
}

// Stops the two process-wide loggers at exit, after every other static object is gone, so that
// their queues reach the streams. They are not freed: threads still running during exit may log.
// For the same reason nothing the loggers and streams share (pools, settings, preset storage)
// is a static object with a destructor: it would be gone before this write-out.
struct LoggerLifetime {
    LoggerLifetime() {
        GetCoreLogger();
        GetAppLogger();
    }
    ~LoggerLifetime() { StopLoggers(); }
};
__attribute__((init_priority(101))) LoggerLifetime g_loggerLifetime;

}  // namespace

void SetLogClock(LogClockFunction clock) { g_clock.store(clock, std::memory_order_release); }

void GetLogDateTime(LogDateTime* now) {
    LogClockFunction clock = g_clock.load(std::memory_order_acquire);
    if (clock != nullptr) {
        clock(now);
    } else {
        LocalClock(now);
    }
}

void LogItem::Fill(const char* message, int32_t sev, uint32_t id) {
    severity = sev;
    messageId = id;
    threadId = qz_coreutils_ns::SysGetCurrentThreadId();
    GetLogDateTime(&time);
    if (message != nullptr) {
        text.assign(message);
    } else {
        text.clear();
    }
}

const char* GetSeverityName(int32_t severity) {
    switch (severity) {
        case -2: return "CRITICAL ERROR";
        case -1: return "ERROR";
        case 0: return "WARNING";
        case 1: return "RISKINFO";
        case 2: return "INFO";
        case 3: return "AUDIT";
        case 4: return "DEBUG";
        default: return "Bad severity value";
    }
}

// ---------------------------------------------------------------------------------------------
QZLogger::QZLogger(int32_t threshold) : m_iSeverityThreshold(threshold), m_lock(3000) {
    try {
        qz_coreutils_ns::SysConditionInit(m_writerCondition, false);
    } catch (const std::exception&) {
        // Start refuses a logger without its writer condition.
    }
    RegisterLoggerHook();
    PoolMgr* mgr = GetPoolMgr();
    qz_coreutils_ns::QZCriticalSectionLock guard(mgr->lock, false);
    guard.LockDirect();
    mgr->loggers.insert(this);
    ++mgr->count;
}

QZLogger::~QZLogger() {
    if (GetState() != kStopped) Stop();
    for (int i = 0; i < 2 && ThreadAlive() && m_stopRequest.load() != 2; ++i) JoinFor(10000);
    if (m_threadContext.threadHandle && !ThreadAlive())
        qz_coreutils_ns::SysThreadJoinAndClose(&m_threadContext, nullptr, 0);
    LogBatch batch;
    TakeQueue(batch);
    GiveBack(batch);
    {
        qz_coreutils_ns::QZCriticalSectionLock guard(m_lock, false);
        guard.LockDirect();
        for (auto& stream : m_streams) stream->ReleaseOwner();
        m_streams.clear();
    }
    PoolMgr* mgr = GetPoolMgr();
    bool last;
    {
        qz_coreutils_ns::QZCriticalSectionLock guard(mgr->lock, false);
        guard.LockDirect();
        mgr->loggers.erase(this);
        last = --mgr->count == 0;
    }
    if (last) DestroyPoolMgr();
}

int32_t QZLogger::SetSeverityThresholdClamped(int32_t value) {
    int32_t v = value < kSeverityCritical ? kSeverityCritical : (value > kSeverityDebug ? kSeverityDebug : value);
    m_iSeverityThreshold.store(v, std::memory_order_relaxed);
    return value;
}

std::string QZLogger::GetApplicationName() const {
    qz_coreutils_ns::QZCriticalSectionLock guard(const_cast<qz_coreutils_ns::QZCriticalSection&>(m_lock), false);
    guard.LockDirect();
    return m_applicationName;
}

bool QZLogger::Log(QZLogger* logger, int32_t severity, uint32_t messageId, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const bool queued = LogV(logger, severity, messageId, format, args);
    va_end(args);
    return queued;
}

bool QZLogger::LogV(QZLogger* logger, int32_t severity, uint32_t messageId, const char* format, va_list args) {
    if (logger == nullptr || severity > logger->GetSeverityThreshold()) return true;
    if (format == nullptr) return logger->Enqueue("", severity, messageId);
    if (!IsFormatSound(format)) {
        logger->Queue(kFormatFaultNotice, severity, messageId);
        logger->Enqueue(format, severity, messageId);
        return false;
    }
    char buffer[2048];
    buffer[0] = '\0';
    int n = FormatLogText(buffer, sizeof buffer, format, args);
    if (n < 0 || n >= static_cast<int>(sizeof buffer)) std::memcpy(buffer + sizeof buffer - 4, "...", 4);
    return logger->Enqueue(buffer, severity, messageId);
}

bool QZLogger::LogText(const char* text, int32_t severity, uint32_t messageId) {
    return Enqueue(text, severity, messageId);
}

bool QZLogger::Enqueue(const char* text, int32_t severity, uint32_t messageId) {
    Queue(text, severity, messageId);
    if (severity == kSeverityCritical) {
        Stop();
        std::exit(messageId == 0 ? 1 : static_cast<int>(messageId));
    }
    return true;
}

void QZLogger::Queue(const char* text, int32_t severity, uint32_t messageId) {
    if (severity <= GetSeverityThreshold()) {
        PoolMgr* mgr = GetPoolMgr();
        LogItem* item = mgr->items.Take();
        if (item != nullptr) {
            item->Fill(text, severity, messageId);
            switch (GetState()) {
                case kNotStarted: {
                    int32_t before = m_iPreStartCount.fetch_add(1, std::memory_order_acq_rel);
                    if (before >= kPreStartLimit) {
                        mgr->items.GiveBack(item);
                        break;
                    }
                    m_queue.Push(item);
                    if (before + 1 == kPreStartLimit) {
                        if (LogItem* notice = mgr->items.Take()) {
                            notice->Fill("Queue Full, some messages have been dropped", kSeverityWarning, 2);
                            m_queue.Push(notice);
                        }
                    }
                    break;
                }
                case kStarting:
                case kRunning: {
                    m_queue.Push(item);
                    if (m_bSynchronous.load(std::memory_order_relaxed) || severity <= kSeverityError ||
                        m_backlogWake.ShouldWake(m_queue.Count()))
                        WakeWriter();
                    break;
                }
                default:
                    m_queue.Push(item);
                    if (!ThreadAlive()) WriteOutToStandardError();
                    break;
            }
        }
    }
}

// ---------------------------------------------------------------------------------------------
bool QZLogger::AttachLocked(const std::shared_ptr<LogStream>& stream) {
    if (!stream || !stream->ClaimOwner(&m_dropFlag)) return false;
    qz_coreutils_ns::QZCriticalSectionLock guard(m_lock, false);
    guard.LockDirect();
    m_streams.push_back(stream);
    if (stream->GetMutexType() == 1) m_bSynchronous.store(true, std::memory_order_relaxed);
    return true;
}

void QZLogger::RecomputeSynchronousMode() {
    bool synchronous = false;
    for (const auto& stream : m_streams) synchronous = synchronous || stream->GetMutexType() == 1;
    m_bSynchronous.store(synchronous, std::memory_order_relaxed);
}

int32_t QZLogger::AttachStream(const std::shared_ptr<LogStream>& stream) {
    return AttachLocked(stream) ? stream->GetId() : 0;
}

bool QZLogger::RemoveStream(int32_t streamId) {
    qz_coreutils_ns::QZCriticalSectionLock guard(m_lock, false);
    guard.LockDirect();
    for (auto it = m_streams.begin(); it != m_streams.end(); ++it) {
        if ((*it)->GetId() == streamId) {
            (*it)->ReleaseOwner();
            m_streams.erase(it);
            RecomputeSynchronousMode();
            return true;
        }
    }
    return false;
}

int32_t QZLogger::ReplaceStream(int32_t streamId, const std::shared_ptr<LogStream>& stream) {
    if (!stream) return 0;
    qz_coreutils_ns::QZCriticalSectionLock guard(m_lock, false);
    guard.LockDirect();
    const auto old = std::find_if(m_streams.begin(), m_streams.end(),
                                  [streamId](const std::shared_ptr<LogStream>& s) { return s->GetId() == streamId; });
    if (old == m_streams.end() || !stream->ClaimOwner(&m_dropFlag)) return 0;
    (*old)->ReleaseOwner();
    *old = stream;
    RecomputeSynchronousMode();
    return stream->GetId();
}

bool QZLogger::Start() {
    if (GetState() != kNotStarted) return false;
    if (ThreadAlive()) return true;
    if (!qz_coreutils_ns::SysConditionIsValid(m_writerCondition)) return false;
    LoggerSettings& settings = GetLoggerSettings();
    if (settings.logToEventLog != 0) {
        auto stream = std::make_shared<detail::WindowsEventLogLogStream>(m_applicationName.c_str(), settings);
        if (stream->HasEventSource()) {
            if (AttachStream(stream) == 0) return false;
        } else {
            Enqueue("Failed to initialize logging to the windows event Log", kSeverityError, 3);
        }
    }
    m_state.store(kStarting, std::memory_order_release);
    if (qz_coreutils_ns::SysThreadCreate(&m_threadContext, &QZLogger::ThreadEntry, this, "Logger Thread", 0, __FILE__,
                                         __LINE__) != 0) {
        m_state.store(kNotStarted, std::memory_order_release);
        return false;
    }
    return true;
}

int32_t QZLogger::StartWithStream(const std::shared_ptr<LogStream>& stream, const char* applicationName,
                                  const char* extraName) {
    if (!stream) return 0;
    qz_coreutils_ns::QZCriticalSectionLock guard(m_lock, false);
    guard.LockDirect();
    if (GetState() != kNotStarted || !AttachLocked(stream)) return 0;
    if (applicationName != nullptr && *applicationName != '\0') {
        m_applicationName = applicationName;
    } else {
        m_applicationName = ExecutableBaseName();
        if (m_applicationName.empty()) m_applicationName = "QZ Application";
    }
    if (extraName != nullptr && *extraName != '\0') m_extraName = extraName;
    return Start() ? stream->GetId() : 0;
}

// ---------------------------------------------------------------------------------------------
void QZLogger::TakeQueue(LogBatch& batch) {
    batch.clear();
    m_backlogWake.Taking();
    LogItem* head = m_queue.TakeAllUncounted();
    if (head == nullptr) return;
    // One walk of the chain, newest first, lays the batch out in the order the items were
    // queued and counts them; the links stay as they are until the items are given back.
    uint32_t n = 0;
    try {
        for (LogItem* p = head; p != nullptr; p = p->m_pNext, ++n) batch.push_front(p);
    } catch (const std::bad_alloc&) {
        // Nothing is lost: the chain goes back whole and the caller tries again later.
        batch.clear();
        LogItem* tail = head;
        for (n = 1; tail->m_pNext != nullptr; ++n) tail = tail->m_pNext;
        m_queue.Taken(n);
        m_queue.PushChain(head, tail, n);
        throw;
    }
    m_queue.Taken(n);
}

void QZLogger::ApplyHighWaterRule(LogBatch& batch) {
    if (batch.size() <= m_uHighWaterMark) return;
    m_uHighWaterMark = static_cast<uint32_t>(batch.size());
    if (LogItem* notice = GetPoolMgr()->items.Take()) {
        char text[64];
        std::snprintf(text, sizeof text, "Queue High Water Mark: %u", m_uHighWaterMark);
        notice->Fill(text, kSeverityInfo, 1);
        try {
            batch.push_back(notice);
        } catch (const std::bad_alloc&) {
            GetPoolMgr()->items.GiveBack(notice);
        }
    }
}

void QZLogger::Deliver(const LogBatch& batch) {
    qz_coreutils_ns::QZCriticalSectionLock guard(m_lock, false);
    guard.LockDirect();
    for (const auto& stream : m_streams) {
        stream->RewindBuffer();
        if (m_dropFlag.load(std::memory_order_acquire) != 0) {
            char text[96];
            std::snprintf(text, sizeof text, "Logger Shut down requested, dropping %d Messages.",
                          static_cast<int>(batch.size()));
            LogItem notice;
            notice.Fill(text, kSeverityWarning, 7);
            stream->WriteMessage(LogBatch{&notice}, m_applicationName, m_extraName);
        } else {
            stream->WriteMessage(batch, m_applicationName, m_extraName);
        }
    }
}

void QZLogger::GiveBack(LogBatch& batch) {
    GetPoolMgr()->items.GiveBackRange(batch.begin(), batch.end());
    batch.clear();
}

bool QZLogger::AwaitPendingWrites() {
    std::shared_ptr<LogStream> pending;
    {
        qz_coreutils_ns::QZCriticalSectionLock guard(m_lock, false);
        guard.LockDirect();
        for (const auto& stream : m_streams) {
            if (stream->GetPendingWrites() != 0) {
                pending = stream;
                break;
            }
        }
    }
    if (!pending) return false;
    // Outside the lock: a wait for the disk does not hold up deliveries.
    pending->AwaitPendingWrites(10);
    return true;
}

bool QZLogger::WriteOut(bool wait) {
    bool nonEmpty = false;
    {
        BatchInHand inHand(m_iBatchesInHand);
        LogBatch batch;
        try {
            TakeQueue(batch);
        } catch (const std::bad_alloc&) {
            return false;  // the queue is kept for a later write-out
        }
        nonEmpty = !batch.empty();
        if (nonEmpty) {
            ApplyHighWaterRule(batch);
            Deliver(batch);
            GiveBack(batch);
        }
    }
    if (wait) {
        // What the writer thread (or another caller) took off the queue before us is not
        // written out until it has been delivered too.
        for (;;) {
            if (m_iBatchesInHand.load(std::memory_order_acquire) != 0) {
                ::sched_yield();
            } else if (!AwaitPendingWrites()) {
                break;
            }
        }
    }
    return nonEmpty;
}

int QZLogger::ThreadEntry(void* self) {
    static_cast<QZLogger*>(self)->ThreadMain();
    return 0;
}

void QZLogger::ThreadMain() {
    m_state.store(kRunning, std::memory_order_release);
    m_bThreadStarted.store(true, std::memory_order_release);
    const int32_t waitMs = GetLoggerSettings().decreaseLoggingPerformance ? 500 : 10000;
    int passes = 0;
    LogBatch batch;
    for (;;) {
        bool starved = false;
        bool delivered = false;
        {
            BatchInHand inHand(m_iBatchesInHand);
            try {
                TakeQueue(batch);
            } catch (const std::bad_alloc&) {
                starved = true;
            }
            delivered = !starved && !batch.empty();
            if (delivered) {
                ApplyHighWaterRule(batch);
                Deliver(batch);
                GiveBack(batch);
            }
        }
        if (starved) {
            // No room for the batch: the queue stays as it is; try again shortly.
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
        }
        if (!delivered) {
            ::sched_yield();
            passes = 0;
        } else if (++passes > kYieldEveryPasses) {
            passes = 0;
            ::sched_yield();
        }
        if (m_stopRequest.load(std::memory_order_acquire) == 0)
            qz_coreutils_ns::SysConditionTimedWait(
                m_writerCondition, m_bSynchronous.load(std::memory_order_relaxed) ? qz_coreutils_ns::kSysInfinite
                                                                                  : static_cast<uint32_t>(waitMs));
        if (m_stopRequest.load(std::memory_order_acquire) != 0) {
            WriteOut(true);
            m_stopRequest.store(2, std::memory_order_release);
            break;
        }
    }
}

bool QZLogger::JoinFor(int32_t ms) {
    if (!m_threadContext.threadHandle) return true;
    return qz_coreutils_ns::SysThreadJoin(&m_threadContext, nullptr, ms) == 0;
}

bool QZLogger::OnLoggerThread() const {
    return m_threadContext.threadId != 0 && m_threadContext.threadId == qz_coreutils_ns::SysGetCurrentThreadId();
}

void QZLogger::WriteOutToStandardError() {
    qz_coreutils_ns::QZCriticalSectionLock guard(m_lock, false);
    guard.LockDirect();
    if (!m_streams.empty()) {
        WriteOut(true);
        return;
    }
    // A logger without streams (never started, then stopped) writes what it is given to
    // standard error rather than losing it.
    if (!AddStdLogStream(this, std::cerr, kFormatConsole, MakeLoggerConsoleMutexName().c_str())) return;
    WriteOut(true);
    for (auto& stream : m_streams) stream->ReleaseOwner();
    m_streams.clear();
    m_bSynchronous.store(false, std::memory_order_relaxed);
}

bool QZLogger::Stop() {
    const int32_t state = GetState();
    if (state == kStopped) return true;
    bool result = true;
    if (state == kNotStarted) {
        m_state.store(kStopped, std::memory_order_release);
        qz_coreutils_ns::QZCriticalSectionLock guard(m_lock, false);
        guard.LockDirect();
        for (auto& stream : m_streams) stream->ReleaseOwner();
        m_streams.clear();
        m_bSynchronous.store(false, std::memory_order_relaxed);
        if (!m_queue.Empty()) WriteOutToStandardError();
        return true;
    }
    const bool onOwnThread = OnLoggerThread();
    if (onOwnThread) {
        // Stopped from a stream's own code on the logger thread: write out here, no join.
        m_stopRequest.store(1, std::memory_order_release);
        WriteOut(true);
    } else if (state == kStarting || (state == kRunning && ThreadAlive())) {
        m_stopRequest.store(1, std::memory_order_release);
        WakeWriter();
        for (int i = 0; i < 20 && ThreadAlive() && m_stopRequest.load() != 2; ++i) JoinFor(500);
        if (m_stopRequest.load() != 2 && ThreadAlive()) {
            m_dropFlag.store(1, std::memory_order_release);
            if (!JoinFor(10000) && m_stopRequest.load() != 2) result = false;
        }
    } else {
        m_dropFlag.store(1, std::memory_order_release);
        {
            qz_coreutils_ns::QZCriticalSectionLock guard(m_lock, false);
            guard.LockDirect();
            for (auto& stream : m_streams) stream->ClearPendingWrites();
        }
        WriteOut(false);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    m_state.store(kStopped, std::memory_order_release);
    if (!onOwnThread && m_threadContext.threadHandle && !ThreadAlive())
        qz_coreutils_ns::SysThreadJoinAndClose(&m_threadContext, nullptr, 0);
    return result;
}

// ---------------------------------------------------------------------------------------------
QZLogger* GetCoreLogger() {
    static QZLogger* logger = new QZLogger(kSeverityInfo);
    return logger;
}

void StopLoggers() {
    GetCoreLogger()->Stop();
    GetAppLogger()->Stop();
}

bool StopAllLoggers() {
    PoolMgr* mgr = GetPoolMgr();
    qz_coreutils_ns::QZCriticalSectionLock guard(mgr->lock, false);
    guard.LockDirect();
    bool all = true;
    for (QZLogger* logger : mgr->loggers) all = logger->Stop() && all;
    return all;
}

bool AddStdLogStream(QZLogger* logger, std::ostream& out, int32_t formatMode, const char* consoleMutexName) {
    if (logger == nullptr) return false;
    try {
        return logger->AttachStream(std::make_shared<StdLogStream<1>>(out, formatMode, consoleMutexName)) != 0;
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace qz_log

qz_log::QZLogger* GetAppLogger() {
    static qz_log::QZLogger* logger = new qz_log::QZLogger(qz_log::kSeverityInfo);
    return logger;
}
