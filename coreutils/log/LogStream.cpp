#include "coreutils/log/LogStream.h"

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>

#include "coreutils/log/LogFileSetup.h"
#include "coreutils/log/LogText.h"
#include "coreutils/log/LoggingMutex.h"
#include "coreutils/log/QZLogger.h"
#include "platform/CreationMode.h"

namespace qz_log {

namespace {

std::atomic<int32_t> g_streamIdCounter{0};

// Kept until exit: the loggers write out their queues after static objects are destroyed.
const std::string& PresetStorage() {
    static const std::string* preset = new std::string(256, '\0');
    return *preset;
}

void Yield() { ::sched_yield(); }

// Appends to a 128-byte prefix buffer, keeping at most 127 characters.
struct PrefixWriter {
    char* p;
    char* const end;
    void Put(char c) {
        if (p < end) *p++ = c;
    }
    void Put(const char* s, std::size_t n) {
        const std::size_t room = static_cast<std::size_t>(end - p);
        if (n > room) n = room;
        std::memcpy(p, s, n);
        p += n;
    }
    // Decimal with leading zeros up to width (at most 10), as "%0<width>u" prints it.
    void Number(uint32_t v, int width);
};

void PrefixWriter::Number(uint32_t v, int width) {
    char digits[10];
    const char* first = DecimalDigitsBefore(digits + sizeof digits, v);
    const int n = static_cast<int>(digits + sizeof digits - first);
    for (int i = n; i < width; ++i) Put('0');
    Put(first, static_cast<std::size_t>(n));
}

// "dd.mm.yyyy hh:mm:ss.mmm | " (26 characters) when every field has the width it is printed
// with; false otherwise.
bool FormatTimeStamp(char* p, const LogDateTime& t) {
    if (t.day > 99 || t.month > 99 || t.year > 9999 || t.hours > 99 || t.minutes > 99 || t.seconds > 99 ||
        t.milliseconds > 999)
        return false;
    TwoDigits(p, t.day);
    p[2] = '.';
    TwoDigits(p + 3, t.month);
    p[5] = '.';
    TwoDigits(p + 6, t.year / 100u);
    TwoDigits(p + 8, t.year % 100u);
    p[10] = ' ';
    TwoDigits(p + 11, t.hours);
    p[13] = ':';
    TwoDigits(p + 14, t.minutes);
    p[16] = ':';
    TwoDigits(p + 17, t.seconds);
    p[19] = '.';
    p[20] = static_cast<char>('0' + t.milliseconds / 100u);
    TwoDigits(p + 21, t.milliseconds % 100u);
    std::memcpy(p + 23, " | ", 3);
    return true;
}

// The line prefix of a mode: "%02d.%02d.%04d %02d:%02d:%02d.%03d | " then, in mode 0,
// "%s%s%s | " (application name, "/" when there is an extra name, extra name), then
// "%u | %s | " (thread id, severity name) and, in modes 0 and 3, "%08u | " (message id).
// Cut at 127 characters; returns the length.
std::size_t FormatPrefix(char (&prefix)[128], const LogItem& item, int32_t mode, const std::string& applicationName,
                         const std::string& extraName) {
    PrefixWriter w{prefix, prefix + sizeof prefix - 1};
    const LogDateTime& t = item.time;
    if (FormatTimeStamp(prefix, t)) {
        w.p += 26;
    } else {
        const struct {
            uint32_t value;
            int width;
            char after;
        } fields[] = {{t.day, 2, '.'},   {t.month, 2, '.'},   {t.year, 4, ' '},
                      {t.hours, 2, ':'}, {t.minutes, 2, ':'}, {t.seconds, 2, '.'}};
        for (const auto& f : fields) {
            w.Number(f.value, f.width);
            w.Put(f.after);
        }
        w.Number(t.milliseconds, 3);
        w.Put(" | ", 3);
    }
    if (mode == kFormatShared) {
        w.Put(applicationName.data(), applicationName.size());
        if (!extraName.empty()) w.Put('/');
        w.Put(extraName.data(), extraName.size());
        w.Put(" | ", 3);
    }
    w.Number(item.threadId, 0);
    w.Put(" | ", 3);
    const char* name = GetSeverityName(item.severity);
    w.Put(name, std::strlen(name));
    w.Put(" | ", 3);
    if (mode != kFormatConsole) {
        w.Number(item.messageId, 8);
        w.Put(" | ", 3);
    }
    *w.p = '\0';
    return static_cast<std::size_t>(w.p - prefix);
}

// Takes n ended writes off a pending count; never below 0 (the count may have been cleared).
void ReleasePendingWrites(std::atomic<int32_t>& pending, int32_t n) {
    int32_t now = pending.load(std::memory_order_acquire);
    while (!pending.compare_exchange_weak(now, now > n ? now - n : 0, std::memory_order_acq_rel)) {
    }
}

// A notice of the logging machinery, stamped with the current thread and time.
void FillNotice(LogItem& item, int32_t severity, uint32_t id, const char* text) { item.Fill(text, severity, id); }

}  // namespace

// ---------------------------------------------------------------------------------------------
LogStream::LogStream(int32_t formatMode)
    : m_buffer(PresetStorage()), m_iFormatMode(formatMode), m_iId(g_streamIdCounter.fetch_add(1) + 1) {}

LogStream::~LogStream() = default;

bool LogStream::AwaitPendingWrites(uint32_t) {
    Yield();
    return GetPendingWrites() == 0;
}

bool LogStream::ClaimOwner(std::atomic<uint8_t>* dropFlag) {
    std::atomic<uint8_t>* expected = nullptr;
    return m_pDropFlag.compare_exchange_strong(expected, dropFlag, std::memory_order_acq_rel);
}

bool LogStream::DropRequested() const {
    std::atomic<uint8_t>* flag = m_pDropFlag.load(std::memory_order_acquire);
    return flag != nullptr && flag->load(std::memory_order_acquire) != 0;
}

void LogStream::WriteString(const char* text, std::size_t length) {
    const std::size_t before = m_buffer.written_size();
    m_buffer.write(text, static_cast<std::streamsize>(length));
    if (m_buffer.fail() && m_buffer.written_size() - before != length) {
        Yield();
        m_buffer.clear();
        m_buffer.seekp(static_cast<std::streamoff>(before));
        m_buffer.write(text, static_cast<std::streamsize>(length));
    }
}

void LogStream::FormatMessage(const LogItem& item, const std::string& applicationName,
                              const std::string& extraName) {
    if (!m_buffer.good()) return;
    if (m_iFormatMode == kFormatCustom) {
        static const char kCustom[] = "When using a Custom Log Format, you must override this method";
        WriteString(kCustom, sizeof kCustom - 1);
        return;
    }
    char prefix[128];
    const std::size_t prefixLength = FormatPrefix(prefix, item, m_iFormatMode, applicationName, extraName);
    const std::size_t lineLength = prefixLength + item.text.size() + 2;
    if (char* out = m_buffer.rdbuf()->put_room(lineLength)) {
        // The storage has room for the whole line: one copy, no stream insertion.
        std::memcpy(out, prefix, prefixLength);
        std::memcpy(out + prefixLength, item.text.data(), item.text.size());
        std::memcpy(out + lineLength - 2, "\r\n", 2);
        m_buffer.rdbuf()->put_commit(lineLength);
        return;
    }
    WriteString(prefix, prefixLength);
    WriteString(item.text.data(), item.text.size());
    WriteString("\r\n", 2);
}

// ---------------------------------------------------------------------------------------------
bool LogStreamImplBase::PrepareItem(const LogItem&) { return true; }

void LogStreamImplBase::FormatEntry(const LogItem* item, const std::string& applicationName,
                                    const std::string& extraName) {
    if (item == nullptr) {
        LogItem notice;
        FillNotice(notice, kSeverityError, 2, "Log messages lost");
        FormatMessage(notice, applicationName, extraName);
    } else if (PrepareItem(*item)) {
        FormatMessage(*item, applicationName, extraName);
    }
}

void LogStreamImplBase::WriteChunk(int32_t count) {
    const bool wasGood = m_buffer.good();
    m_buffer.clear();
    WriteToSink();
    if (!wasGood) {
        m_buffer.seekp(0);
        Yield();
        char text[96];
        std::snprintf(text, sizeof text, "Memory allocation error, up to %d Messages Lost", count);
        LogItem notice;
        FillNotice(notice, kSeverityError, 8, text);
        const std::string empty;
        FormatMessage(notice, empty, empty);
        WriteToSink();
    }
}

void LogStreamImplBase::WriteMessage(const LogBatch& batch, const std::string& applicationName,
                                     const std::string& extraName) {
    int32_t n = static_cast<int32_t>(batch.size());
    std::size_t next = 0;
    while (n > 0) {
        if (DropRequested() && n > 1) {
            char text[96];
            std::snprintf(text, sizeof text, "Logger Shut down requested, dropping %d Messages.", n);
            LogItem notice;
            FillNotice(notice, kSeverityWarning, 7, text);
            FormatMessage(notice, applicationName, extraName);
            WriteChunk(1);
            break;
        }
        if (n < kLogChunkSize) {
            for (; next < batch.size(); ++next) FormatEntry(batch[next], applicationName, extraName);
            WriteChunk(n);
            break;
        }
        for (int32_t i = 0; i < kLogChunkSize; ++i, ++next) FormatEntry(batch[next], applicationName, extraName);
        WriteChunk(kLogChunkSize);
        m_buffer.rewind();
        n -= kLogChunkSize;
    }
    Flush();
}

// ---------------------------------------------------------------------------------------------
template <int M>
LogStreamImplBaseWithMutexType<M>::LogStreamImplBaseWithMutexType(int32_t formatMode)
    : LogStreamImplBase(formatMode) {}

template <int M>
LogStreamImplBaseWithMutexType<M>::~LogStreamImplBaseWithMutexType() = default;

template <int M>
bool LogStreamImplBaseWithMutexType<M>::OpenLoggingMutex(std::unique_ptr<detail::LoggingMutex>& holder,
                                                         const char* name) {
    if (name == nullptr || *name == '\0') throw std::invalid_argument("mutexName may not be nullptr");
    holder = detail::LoggingMutex::Open(std::string("Global\\") + name + ".logging.mutex");
    return holder != nullptr;
}

template <int M>
bool LogStreamImplBaseWithMutexType<M>::LockMutex() {
    return m_loggingMutex != nullptr && m_loggingMutex->Lock();
}

template <int M>
void LogStreamImplBaseWithMutexType<M>::UnlockMutex() {
    m_loggingMutex->Unlock();
}

template class LogStreamImplBaseWithMutexType<0>;
template class LogStreamImplBaseWithMutexType<1>;

// ---------------------------------------------------------------------------------------------
StdLogStream<1>::StdLogStream(std::ostream& out, int32_t formatMode, const char* mutexName)
    : LogStreamImplBaseWithMutexType<1>(formatMode), m_out(out) {
    if (mutexName != nullptr && *mutexName != '\0') OpenLoggingMutex(m_loggingMutex, mutexName);
}

void StdLogStream<1>::WriteToSink() {
    const std::size_t size = m_buffer.written_size();
    if (size == 0) return;
    const bool owned = LockMutex();
    m_out.write(m_buffer.written_data(), static_cast<std::streamsize>(size));
    if (owned) UnlockMutex();
}

void StdLogStream<1>::Flush() { m_out.flush(); }

std::string MakeLoggerConsoleMutexName() {
    return "QZLoggerConsoleMutex_" + std::to_string(static_cast<long>(::getpid()));
}

// ---------------------------------------------------------------------------------------------
namespace detail {

// The data syncs of one file stream, on a thread of its own. A request names the file and the
// chunks written to it since the last one; the thread syncs the file and then takes those
// chunks off the stream's pending writes, so one sync covers every chunk requested before it
// began. In a child forked from the process that started the thread, requests sync at once.
class FileSyncer {
public:
    explicit FileSyncer(std::atomic<int32_t>& pending)
        : m_pending(pending), m_pid(::getpid()), m_thread([this] { Run(); }) {}
    ~FileSyncer() {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_bStop = true;
        }
        m_wake.notify_one();
        m_thread.join();
    }
    FileSyncer(const FileSyncer&) = delete;
    FileSyncer& operator=(const FileSyncer&) = delete;

    // False in a child forked from the process that started the thread: the thread, and the
    // waiters the lock and the conditions may still count, are the parent's.
    bool InThisProcess() const { return m_pid == ::getpid(); }

    void Request(int fd, int32_t chunks) {
        if (!InThisProcess()) {
            ::fdatasync(fd);
            ReleasePendingWrites(m_pending, chunks);
            return;
        }
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_fd = fd;
            m_iChunks += chunks;
        }
        m_wake.notify_one();
    }

    bool Await(uint32_t ms) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_done.wait_for(lock, std::chrono::milliseconds(ms),
                               [this] { return m_pending.load(std::memory_order_acquire) == 0; });
    }

private:
    void Run() {
        ::pthread_setname_np(::pthread_self(), "Log File Sync");
        std::unique_lock<std::mutex> lock(m_mutex);
        for (;;) {
            m_wake.wait(lock, [this] { return m_iChunks != 0 || m_bStop; });
            if (m_iChunks == 0) return;  // stopped with nothing left to sync
            const int fd = m_fd;
            const int32_t chunks = std::exchange(m_iChunks, 0);
            lock.unlock();
            ::fdatasync(fd);
            lock.lock();
            ReleasePendingWrites(m_pending, chunks);
            m_done.notify_all();
        }
    }

    std::atomic<int32_t>& m_pending;
    const pid_t m_pid;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_done;
    int m_fd = -1;
    int32_t m_iChunks = 0;
    bool m_bStop = false;
    std::thread m_thread;  // last: it runs on the members above
};

}  // namespace detail

template <int M>
FileBasedLogStream<M>::FileBasedLogStream(int32_t formatMode) : LogStreamImplBaseWithMutexType<M>(formatMode) {}

template <int M>
FileBasedLogStream<M>::~FileBasedLogStream() {
    CloseFile(m_iHandle);
    // A forked child cannot end the parent's sync thread, nor destroy what it waits on.
    detail::FileSyncer* syncer = m_syncer.load(std::memory_order_acquire);
    if (syncer != nullptr && syncer->InThisProcess()) delete syncer;
}

template <int M>
bool FileBasedLogStream<M>::OpenFile(const char* name, int* handle, int openMode, uint64_t* offset) {
    if (name == nullptr || *name == '\0') return false;
    // Not opened write-through: every batch ends with Flush, which puts it on disk, so a
    // batch of many chunks costs one disk flush instead of one per chunk.
    // A file made here is 0660 whatever the umask; one that exists keeps its mode.
    const int fd = qz_platform::OpenCreating(name, O_WRONLY | O_CLOEXEC | (openMode == 1 ? O_APPEND : 0));
    if (fd < 0) return false;
    if (openMode == 0) {
        off_t end = ::lseek(fd, 0, SEEK_END);
        if (offset != nullptr) *offset = end < 0 ? 0 : static_cast<uint64_t>(end);
    }
    *handle = fd;
    return true;
}

template <int M>
bool FileBasedLogStream<M>::CloseFile(int& handle) {
    if (handle >= 0) {
        if (M == 0 && handle == m_iHandle) Flush();  // what was written goes on disk before the close
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(300);
        while (!AwaitPendingWrites(100) && std::chrono::steady_clock::now() < limit) {
        }
        ::close(handle);
        handle = -1;
    }
    return handle < 0;
}

template <int M>
bool FileBasedLogStream<M>::AwaitPendingWrites(uint32_t ms) {
    if (this->GetPendingWrites() == 0) return true;
    detail::FileSyncer* syncer = m_syncer.load(std::memory_order_acquire);
    return syncer != nullptr ? syncer->Await(ms) : LogStream::AwaitPendingWrites(ms);
}

namespace {
// Counted up by every reopen request; lock-free, so that a signal handler may count.
std::atomic<uint32_t> g_reopenRequests{0};
static_assert(std::atomic<uint32_t>::is_always_lock_free);
}  // namespace

void RequestLogFileReopen() { g_reopenRequests.fetch_add(1, std::memory_order_relaxed); }

template <int M>
bool FileBasedLogStream<M>::Open(const std::string& name) {
    m_fileName = name;
    m_uReopenRequest = g_reopenRequests.load(std::memory_order_relaxed);
    return OpenFile(name.c_str(), &m_iHandle, M == 1 ? 1 : 0, &m_uWriteOffset);
}

template <int M>
void FileBasedLogStream<M>::ReopenWhenAsked() {
    if (m_fileName.empty() || g_reopenRequests.load(std::memory_order_relaxed) == m_uReopenRequest) return;
    CloseFile(m_iHandle);
    if (!Open(m_fileName)) ReportWriteFailure(errno);
}

template <int M>
void FileBasedLogStream<M>::ThrowOpenFailure(const std::string& name, int error) {
    throw std::runtime_error("Unable to Open File: " + name + " error( " + std::strerror(error) + " )");
}

template <int M>
void FileBasedLogStream<M>::ReportWriteFailure(int error) {
    ++m_uFailedWrites;
    if (m_bFailureReported) return;
    m_bFailureReported = true;
    std::fprintf(stderr, "Log file write failed: %s error( %s ); lines are lost until writing succeeds again\n",
                 m_fileName.c_str(), error == 0 ? "short write" : std::strerror(error));
    std::fflush(stderr);
}

template <int M>
void FileBasedLogStream<M>::WriteToSink() {
    const std::size_t size = this->m_buffer.written_size();
    if (size == 0) return;
    ReopenWhenAsked();
    if (m_iHandle < 0) {
        ReportWriteFailure(EBADF);
        return;
    }
    const char* data = this->m_buffer.written_data();
    std::size_t done = 0;
    int error = 0;
    this->m_iPendingWrites.fetch_add(1, std::memory_order_acq_rel);
    const bool owned = M == 1 ? this->LockMutex() : false;
    while (done < size) {
        ssize_t w = M == 1 ? ::write(m_iHandle, data + done, size - done)
                           : ::pwrite(m_iHandle, data + done, size - done, static_cast<off_t>(m_uWriteOffset + done));
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            error = w < 0 ? errno : 0;
            break;
        }
        done += static_cast<std::size_t>(w);
    }
    if (owned) this->UnlockMutex();
    m_uWriteOffset += done;
    if (M == 0 && done == size) {
        ++m_iUnsyncedChunks;  // pending until the sync that Flush asks for
    } else {
        this->m_iPendingWrites.fetch_sub(1, std::memory_order_acq_rel);
    }
    if (done < size) {
        ReportWriteFailure(error);
    } else {
        m_bFailureReported = false;
    }
}

template <int M>
void FileBasedLogStream<M>::Flush() {
    if (m_iHandle < 0) return;
    if constexpr (M == 1) {
        ::fdatasync(m_iHandle);
    } else {
        if (m_iUnsyncedChunks == 0) return;
        detail::FileSyncer* syncer = m_syncer.load(std::memory_order_relaxed);
        if (syncer == nullptr) {
            syncer = new detail::FileSyncer(this->m_iPendingWrites);
            m_syncer.store(syncer, std::memory_order_release);
        }
        syncer->Request(m_iHandle, std::exchange(m_iUnsyncedChunks, 0));
    }
}

template class FileBasedLogStream<0>;
template class FileBasedLogStream<1>;

// ---------------------------------------------------------------------------------------------
template <int M>
FileLogStream<M>::FileLogStream(const char* directory, const char* baseName, int32_t formatMode)
    : FileBasedLogStream<M>(formatMode) {
    if (M == 1) this->OpenLoggingMutex(this->m_loggingMutex, baseName);
    std::string dir = directory != nullptr ? directory : "";
    std::string base = baseName != nullptr ? baseName : "";
    if (dir.size() > 1 && (dir.back() == '\\' || dir.back() == '/')) dir.pop_back();
    if (base.size() > 4 && base.compare(base.size() - 4, 4, ".log") == 0) base.resize(base.size() - 4);
    if (dir.empty() || base.empty()) throw std::invalid_argument("No filename or directory name was provided.");
    m_directory = dir;
    m_baseName = base;
    LogDateTime now;
    GetLogDateTime(&now);
    m_day = now.day;
    m_month = now.month;
    m_year = now.year;
    if (!OpenDated()) this->ThrowOpenFailure(this->m_fileName, errno);
}

template <int M>
std::string FileLogStream<M>::MakeDatedFileName(const std::string& directory, const std::string& baseName,
                                                uint16_t year, uint8_t month, uint8_t day) {
    char name[260];
    std::snprintf(name, sizeof name, "%s/%s_%4d-%02d-%02d.log", directory.c_str(), baseName.c_str(), year, month,
                  day);
    return name;
}

template <int M>
bool FileLogStream<M>::OpenDated() {
    if (!this->Open(MakeDatedFileName(m_directory, m_baseName, m_year, m_month, m_day))) return false;
    CleanUpOldLogs(m_directory, m_baseName);
    CleanUpOldMinidumps(m_directory);
    return true;
}

template <int M>
bool FileLogStream<M>::PrepareItem(const LogItem& item) {
    if (item.time.day == m_day && item.time.month == m_month && item.time.year == m_year) return true;
    m_day = item.time.day;
    m_month = item.time.month;
    m_year = item.time.year;
    this->WriteToSink();
    this->RewindBuffer();
    this->Flush();
    this->CloseFile(this->m_iHandle);
    return OpenDated();
}

template class FileLogStream<0>;
template class FileLogStream<1>;

// ---------------------------------------------------------------------------------------------
template <int M>
std::string NotDatedFileLogStream<M>::MakeFileName(const char* directory, const char* name) {
    if (directory == nullptr || *directory == '\0' || name == nullptr || *name == '\0')
        throw std::invalid_argument("No filename or directory name was provided.");
    char file[260];
    std::snprintf(file, sizeof file, std::strchr(name, '.') != nullptr ? "%s/%s" : "%s/%s.log", directory, name);
    return file;
}

template <int M>
NotDatedFileLogStream<M>::NotDatedFileLogStream(const char* directory, const char* name, int32_t formatMode)
    : FileBasedLogStream<M>(formatMode) {
    if (M == 1) this->OpenLoggingMutex(this->m_loggingMutex, name);
    std::string file = MakeFileName(directory, name);
    if (!this->Open(file)) this->ThrowOpenFailure(file, errno);
}

template class NotDatedFileLogStream<0>;
template class NotDatedFileLogStream<1>;

}  // namespace qz_log
