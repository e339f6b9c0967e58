#pragma once
#include <signal.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

#include "coreutils/osabstraction/DebugHelpWrapper.h"
#include "coreutils/osabstraction/QZCriticalSection.h"

namespace qz_coreutils_ns {

// Crash reporting: the report file "<executable>_rpt.log" and minidumps beside it.
void SetCrashReportBanner(const char* text);
void SetMiniDumpType(int type);
int GetMiniDumpType();
// Returns the previous directory.
std::string SetCrashReportDirectory(const std::string& directory);
// A report with a minidump that is no crash; returns 0.
int WriteCallStackReport(const char* reason);
// The report of a fatal event: header, exception code and name, fault address, banner, minidump.
void WriteExceptionReport(const SysExceptionPointers* exception);
// Writes a minidump named after the executable and the local time; true when one was written.
bool WriteMiniDump(const SysExceptionPointers* exception);

// "ACCESS_VIOLATION" and the other names of the Windows exception constants; other codes get the
// system's message text for the code, "" when it has none.
const char* ExceptionCodeName(uint32_t code);
// The Windows exception code a fatal signal stands for (stackPointer tells an overflow apart).
uint32_t ExceptionCodeForSignal(int signal, int signalCode, uintptr_t dataAddress, uintptr_t stackPointer);
// False for every Linux executable (there is no GUI subsystem flag); read once per process.
bool IsGuiApplication();

// Local time to the millisecond, as reports and dump names show it.
struct CrashLocalTime {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, millisecond = 0;
};
using CrashClock = CrashLocalTime (*)();
// Replaces the clock of report headers and dump names (tests); nullptr restores local time.
void SetCrashReportClock(CrashClock clock);

// "<directory>/<base>HH-MM-SS-mmmm_YYYY-MM-DD.mdmp" into out; false when it does not fit.
bool BuildMiniDumpFileName(char* out, size_t size, const char* directory, const char* baseName,
                           const CrashLocalTime& time);

// Gives the calling thread an alternate signal stack so that a stack overflow can still be
// reported; the stack is released when the thread ends. Thread starters call it once per thread.
void InstallCrashAlternateStack();

// The report file, opened on the first line written and appended to across runs.
class CrashReportFile {
public:
    CrashReportFile();
    ~CrashReportFile() { Close(); }
    CrashReportFile(const CrashReportFile&) = delete;
    CrashReportFile& operator=(const CrashReportFile&) = delete;

    // Returns the previous directory; an open file is closed when the directory changes.
    std::string SetDirectory(const std::string& directory);
    // The configured one or the executable's, without a trailing "/".
    const char* Directory() const { return m_folder; }
    const char* BaseName() const { return m_baseName; }
    const char* Path() const { return m_path; }
    void Write(const char* text, size_t length);
    void Flush();
    void Close();

private:
    void BuildPath();

    int m_fd = -1;
    std::string m_directory;
    char m_folder[4096] = {};
    char m_baseName[256] = {};
    char m_exeFolder[4096] = {};
    char m_path[4352] = {};
};

// The process-wide owner of the report file and minidump settings; installs the fatal-signal
// handlers (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT) on construction and restores the previous
// ones on destruction.
class CrashReporter {
public:
    CrashReporter();
    ~CrashReporter();
    CrashReporter(const CrashReporter&) = delete;
    CrashReporter& operator=(const CrashReporter&) = delete;

    void SetBanner(const char* text);
    void SetMiniDumpType(uint32_t type);
    uint32_t GetMiniDumpType();
    std::string SetDirectory(const std::string& directory);

    int WriteCallStackReport(const char* reason);
    void WriteExceptionReport(const SysExceptionPointers* exception);
    bool WriteMiniDump(const SysExceptionPointers* exception);

    void WriteReportLine(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void WriteReportHeader(const char* left, const char* title, const char* right);
    void WriteReportFooter();
    void WriteReportError(int errorCode, const char* text);

    // The fatal-signal handler.
    static void UnhandledExceptionFilterProc(int signal, siginfo_t* info, void* context);

private:
    void WriteMiniDumpHere();
    void FilterSignal(int signal, siginfo_t* info, void* context);

    QZCriticalSection m_section;
    std::string m_banner;
    DebugHelpWrapper m_debugHelp;
    uint32_t m_miniDumpType = 0;
    CrashReportFile m_file;
    struct sigaction m_previous[5];
    std::atomic<int> m_threadsInFilter{0};
};

// The process-wide reporter, created on first use and destroyed at exit.
CrashReporter& GetCrashReporter();

}  // namespace qz_coreutils_ns
