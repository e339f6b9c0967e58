#pragma once
// The log streams: how a log item becomes a line and where batches of lines are written.
#include <atomic>
#include <cstdint>
#include <memory>
#include <ostream>
#include <string>

#include "coreutils/log/LogItem.h"
#include "coreutils/log/ReusableStringStream.h"

namespace qz_log {

namespace detail {
class LoggingMutex;
class FileSyncer;
}

// Format modes: the line prefix a stream writes before each text.
enum : int32_t {
    kFormatShared = 0,   // files shared by processes, event log: with application and extra name
    kFormatCustom = 1,   // streams with a format of their own
    kFormatConsole = 2,  // console: no message id
    kFormatFile = 3,     // the application's own files
};

// The chunk size of a batch written with one system call.
constexpr int32_t kLogChunkSize = 250;

class LogStream {
public:
    explicit LogStream(int32_t formatMode);
    virtual ~LogStream();
    LogStream(const LogStream&) = delete;
    LogStream& operator=(const LogStream&) = delete;

    // Appends one line for the item to the formatting buffer.
    virtual void FormatMessage(const LogItem& item, const std::string& applicationName,
                               const std::string& extraName);
    // Formats and writes a batch.
    virtual void WriteMessage(const LogBatch& batch, const std::string& applicationName,
                              const std::string& extraName) = 0;
    // 1 for streams written synchronously under a named mutex (their logger wakes for every message).
    virtual int32_t GetMutexType() const { return 0; }

    int32_t GetId() const { return m_iId; }
    int32_t GetFormatMode() const { return m_iFormatMode; }
    int32_t GetPendingWrites() const { return m_iPendingWrites.load(std::memory_order_acquire); }
    void ClearPendingWrites() { m_iPendingWrites.store(0, std::memory_order_release); }
    // Waits up to ms for the pending writes to end (the base only yields once); true when none
    // is left.
    virtual bool AwaitPendingWrites(uint32_t ms);
    // Moves the formatting buffer back to its start; the storage stays.
    void RewindBuffer() { m_buffer.rewind(); }

    // Ownership by one logger: the pointer to its drop flag (null while free).
    bool ClaimOwner(std::atomic<uint8_t>* dropFlag);
    void ReleaseOwner() { m_pDropFlag.store(nullptr, std::memory_order_release); }
    bool HasOwner() const { return m_pDropFlag.load(std::memory_order_acquire) != nullptr; }

protected:
    bool DropRequested() const;
    // Inserts a string into the formatting buffer, retrying once after a failure.
    void WriteString(const char* text, std::size_t length);

    NTLSStorage::reusable_stringstream m_buffer;
    const int32_t m_iFormatMode;
    const int32_t m_iId;
    std::atomic<int32_t> m_iPendingWrites{0};
    std::atomic<std::atomic<uint8_t>*> m_pDropFlag{nullptr};
};

// Writes batches in chunks of 250 lines; derived streams say where the bytes go.
class LogStreamImplBase : public LogStream {
public:
    using LogStream::LogStream;
    void WriteMessage(const LogBatch& batch, const std::string& applicationName,
                      const std::string& extraName) override;
    // Whether the item is to be written.
    virtual bool PrepareItem(const LogItem& item);
    // Writes the formatting buffer's content to the target.
    virtual void WriteToSink() = 0;
    virtual void Flush() = 0;

private:
    void FormatEntry(const LogItem* item, const std::string& applicationName, const std::string& extraName);
    void WriteChunk(int32_t count);
};

template <int M>
class LogStreamImplBaseWithMutexType : public LogStreamImplBase {
public:
    explicit LogStreamImplBaseWithMutexType(int32_t formatMode);
    ~LogStreamImplBaseWithMutexType() override;
    int32_t GetMutexType() const override { return M; }
    // Opens "Global\<name>.logging.mutex"; throws std::invalid_argument "mutexName may not be
    // nullptr" for an absent or empty name; false when the mutex cannot be had.
    static bool OpenLoggingMutex(std::unique_ptr<detail::LoggingMutex>& holder, const char* name);

protected:
    // Owned when the wait returned signalled or abandoned.
    bool LockMutex();
    void UnlockMutex();
    std::unique_ptr<detail::LoggingMutex> m_loggingMutex;
};

// The console: standard output or standard error.
template <int M>
class StdLogStream;

template <>
class StdLogStream<1> : public LogStreamImplBaseWithMutexType<1> {
public:
    StdLogStream(std::ostream& out, int32_t formatMode, const char* mutexName);
    void WriteToSink() override;
    void Flush() override;

private:
    std::ostream& m_out;
};

// A log file. Writes are checked: a failed or short write, or one on a file left closed, is
// reported once on standard error and never leaves a write pending. A type-0 file puts its
// chunks on disk on a thread of its own: a chunk is pending from its write until a data sync
// that began after it has ended, Flush asks for that sync, and the logger thread goes on
// meanwhile. Type 1 (shared files) writes and syncs at once.
template <int M>
class FileBasedLogStream : public LogStreamImplBaseWithMutexType<M> {
public:
    explicit FileBasedLogStream(int32_t formatMode);
    ~FileBasedLogStream() override;
    void WriteToSink() override;
    void Flush() override;
    bool AwaitPendingWrites(uint32_t ms) override;

    // Open mode 1: append (shared files); 0: write at the stream's own offset, from the end.
    static bool OpenFile(const char* name, int* handle, int openMode, uint64_t* offset);
    // Waits (up to 300 s) while writes are pending, then closes; true when closed afterwards.
    bool CloseFile(int& handle);

    uint32_t GetFailedWrites() const { return m_uFailedWrites; }
    const std::string& GetFileName() const { return m_fileName; }

protected:
    bool Open(const std::string& name);
    [[noreturn]] static void ThrowOpenFailure(const std::string& name, int error);

    int m_iHandle = -1;
    uint64_t m_uWriteOffset = 0;
    std::string m_fileName;

private:
    void ReportWriteFailure(int error);
    // Closes and opens the file anew when a reopen was asked for since it was opened.
    void ReopenWhenAsked();
    uint32_t m_uReopenRequest = 0;  // the reopen requests counted when the file was opened
    uint32_t m_uFailedWrites = 0;
    bool m_bFailureReported = false;
    int32_t m_iUnsyncedChunks = 0;  // written since the last Flush
    // Made by the first Flush that has chunks to sync; read by waiters on other threads.
    std::atomic<detail::FileSyncer*> m_syncer{nullptr};
};

// A file whose name carries the date; rolls over when an item's date differs from the file's.
template <int M>
class FileLogStream : public FileBasedLogStream<M> {
public:
    // Throws std::invalid_argument "No filename or directory name was provided." or
    // std::runtime_error "Unable to Open File: <name> error( <text> )".
    FileLogStream(const char* directory, const char* baseName, int32_t formatMode);
    bool PrepareItem(const LogItem& item) override;

    // "<directory>/<base>_YYYY-MM-DD.log", cut at 259 characters.
    static std::string MakeDatedFileName(const std::string& directory, const std::string& baseName,
                                         uint16_t year, uint8_t month, uint8_t day);
    const std::string& GetDirectory() const { return m_directory; }
    const std::string& GetBaseName() const { return m_baseName; }

private:
    bool OpenDated();

    std::string m_baseName;
    std::string m_directory;
    uint8_t m_day = 0;
    uint8_t m_month = 0;
    uint16_t m_year = 0;
};

template <int M>
class NotDatedFileLogStream : public FileBasedLogStream<M> {
public:
    NotDatedFileLogStream(const char* directory, const char* name, int32_t formatMode);
    // "<directory>/<name>.log", or "<directory>/<name>" when the name holds a "."; throws
    // std::invalid_argument for an empty directory or name.
    static std::string MakeFileName(const char* directory, const char* name);
};

// "QZLoggerConsoleMutex_" and the process id.
std::string MakeLoggerConsoleMutexName();

// Has every log file of the process closed and opened anew by its name before its next write
// (a file moved away by log rotation is made again). Safe in a signal handler.
void RequestLogFileReopen();

}  // namespace qz_log

namespace qzm::util {
// A stream without output, for a logger that is to run silently.
class NullLogStream : public qz_log::LogStream {
public:
    NullLogStream() : qz_log::LogStream(qz_log::kFormatCustom) {}
    void WriteMessage(const qz_log::LogBatch&, const std::string&, const std::string&) override {}
};
}  // namespace qzm::util
