#include "coreutils/osabstraction/CrashReport.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <time.h>
#include <ucontext.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <exception>

#include "coreutils/osabstraction/SignalSafeFormat.h"
#include "coreutils/osabstraction/UnhandledExceptionHookChain.h"
#include "platform/CreationMode.h"

namespace qz_coreutils_ns {
namespace {

constexpr int kFatalSignals[5] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
constexpr uint32_t kRequestedReportCode = 54321;
// The code of a fatal application exit stands for abort(); it is not in the table of names.
constexpr uint32_t kFatalAppExitCode = 0x40000015;
constexpr uint32_t kMiniDumpExtended = 0x21100;  // process thread data, thread info, no inaccessible memory
constexpr size_t kAltStackSize = 256 * 1024;

std::atomic<CrashReporter*> g_reporter{nullptr};
std::atomic<CrashClock> g_clock{nullptr};
std::atomic<long> g_utcOffsetSeconds{0};

uint32_t CurrentThreadId() { return static_cast<uint32_t>(::syscall(SYS_gettid)); }

// Days since 1970-01-01 to a civil date (proleptic Gregorian), without the C library.
void CivilFromDays(long z, int* year, int* month, int* day) {
    z += 719468;
    const long era = (z >= 0 ? z : z - 146096) / 146097;
    const long doe = z - era * 146097;
    const long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const long mp = (5 * doy + 2) / 153;
    *day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    *month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    *year = static_cast<int>(yoe + era * 400 + (*month <= 2 ? 1 : 0));
}

// Local time now. In a signal handler the zone offset learnt by the last ordinary call is used,
// since localtime_r may take locks.
CrashLocalTime LocalTimeNow(bool signalContext) {
    if (CrashClock clock = g_clock.load()) return clock();
    timespec now;
    ::clock_gettime(CLOCK_REALTIME, &now);
    CrashLocalTime t;
    t.millisecond = static_cast<int>(now.tv_nsec / 1000000);
    if (!signalContext) {
        tm local;
        if (::localtime_r(&now.tv_sec, &local) != nullptr) {
            g_utcOffsetSeconds.store(local.tm_gmtoff);
            t.year = local.tm_year + 1900;
            t.month = local.tm_mon + 1;
            t.day = local.tm_mday;
            t.hour = local.tm_hour;
            t.minute = local.tm_min;
            t.second = local.tm_sec;
            return t;
        }
    }
    long seconds = static_cast<long>(now.tv_sec) + g_utcOffsetSeconds.load();
    long days = seconds >= 0 ? seconds / 86400 : (seconds - 86399) / 86400;
    long rest = seconds - days * 86400;
    CivilFromDays(days, &t.year, &t.month, &t.day);
    t.hour = static_cast<int>(rest / 3600);
    t.minute = static_cast<int>(rest % 3600 / 60);
    t.second = static_cast<int>(rest % 60);
    return t;
}

// Set by the fatal-signal filter for its own thread: there the heap and locks of the C library
// stay untouched.
thread_local bool t_inFilter = false;

const char* ErrorText(int code) {
    const char* text = ::strerrordesc_np(code);  // a constant text: safe inside a handler
    return text != nullptr ? text : "";
}

struct ThreadAltStack {
    void* memory = nullptr;
    stack_t previous{};
    ~ThreadAltStack() {
        if (memory == nullptr) return;
        ::sigaltstack(&previous, nullptr);
        ::munmap(memory, kAltStackSize);
    }
};
thread_local ThreadAltStack t_altStack;

}  // namespace

// ---- names and codes ----

const char* ExceptionCodeName(uint32_t code) {
    static constexpr struct {
        uint32_t code;
        const char* name;
    } kNames[] = {
        {0x80000001, "GUARD_PAGE"},
        {0x80000002, "DATATYPE_MISALIGNMENT"},
        {0x80000003, "BREAKPOINT"},
        {0x80000004, "SINGLE_STEP"},
        {0xC0000005, "ACCESS_VIOLATION"},
        {0xC0000006, "IN_PAGE_ERROR"},
        {0xC0000008, "INVALID_HANDLE"},
        {0xC000001D, "ILLEGAL_INSTRUCTION"},
        {0xC0000025, "NONCONTINUABLE_EXCEPTION"},
        {0xC0000026, "INVALID_DISPOSITION"},
        {0xC000008C, "ARRAY_BOUNDS_EXCEEDED"},
        {0xC000008D, "FLT_DENORMAL_OPERAND"},
        {0xC000008E, "FLT_DIVIDE_BY_ZERO"},
        {0xC000008F, "FLT_INEXACT_RESULT"},
        {0xC0000090, "FLT_INVALID_OPERATION"},
        {0xC0000091, "FLT_OVERFLOW"},
        {0xC0000092, "FLT_STACK_CHECK"},
        {0xC0000093, "FLT_UNDERFLOW"},
        {0xC0000094, "INT_DIVIDE_BY_ZERO"},
        {0xC0000095, "INT_OVERFLOW"},
        {0xC0000096, "PRIV_INSTRUCTION"},
        {0xC00000FD, "STACK_OVERFLOW"},
    };
    for (const auto& entry : kNames)
        if (entry.code == code) return entry.name;
    // The system message table of this platform knows only the code that stands for abort().
    if (code == kFatalAppExitCode) return "{Fatal Application Exit} abort() was called";
    return "";
}

uint32_t ExceptionCodeForSignal(int signal, int signalCode, uintptr_t dataAddress, uintptr_t stackPointer) {
    switch (signal) {
        case SIGSEGV: {
            constexpr uintptr_t kNear = 64 * 1024;
            bool nearStack = dataAddress > kNear && dataAddress + kNear >= stackPointer &&
                             dataAddress <= stackPointer + kNear;
            return nearStack ? 0xC00000FD : 0xC0000005;
        }
        case SIGBUS: return signalCode == BUS_ADRALN ? 0x80000002 : 0xC0000006;
        case SIGFPE:
            switch (signalCode) {
                case FPE_INTDIV: return 0xC0000094;
                case FPE_INTOVF: return 0xC0000095;
                case FPE_FLTDIV: return 0xC000008E;
                case FPE_FLTOVF: return 0xC0000091;
                case FPE_FLTUND: return 0xC0000093;
                case FPE_FLTRES: return 0xC000008F;
                case FPE_FLTSUB: return 0xC000008C;
                default: return 0xC0000090;
            }
        case SIGILL: return signalCode == ILL_PRVOPC || signalCode == ILL_PRVREG ? 0xC0000096 : 0xC000001D;
        case SIGABRT: return kFatalAppExitCode;
        default: return 0;
    }
}

bool IsGuiApplication() {
    static const bool gui = DebugHelpWrapper::ReadImageSubsystem() == 2;
    return gui;
}

void SetCrashReportClock(CrashClock clock) { g_clock.store(clock); }

bool BuildMiniDumpFileName(char* out, size_t size, const char* directory, const char* baseName,
                           const CrashLocalTime& t) {
    size_t n = SignalSafeFormat(out, size, "%s/%s%02d-%02d-%02d-%04d_%04d-%02d-%02d.mdmp", directory, baseName,
                                t.hour, t.minute, t.second, t.millisecond, t.year, t.month, t.day);
    return n > 0 && n + 1 < size && baseName[0] != '\0';
}

void InstallCrashAlternateStack() {
    if (t_altStack.memory != nullptr) return;
    stack_t current{};
    if (::sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE) && current.ss_size >= 64 * 1024)
        return;  // a large enough stack is already there (a sanitizer's, for one)
    void* memory = ::mmap(nullptr, kAltStackSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) return;
    stack_t stack{};
    stack.ss_sp = memory;
    stack.ss_size = kAltStackSize;
    if (::sigaltstack(&stack, &t_altStack.previous) != 0) {
        ::munmap(memory, kAltStackSize);
        return;
    }
    t_altStack.memory = memory;
}

// ---- report file ----

CrashReportFile::CrashReportFile() {
    char exe[4096];
    ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
    exe[n > 0 ? n : 0] = '\0';
    const char* slash = std::strrchr(exe, '/');
    const char* name = slash != nullptr ? slash + 1 : exe;
    if (slash != nullptr) {
        size_t folderLength = static_cast<size_t>(slash - exe);
        std::memcpy(m_exeFolder, exe, folderLength);
        m_exeFolder[folderLength] = '\0';
    } else {
        std::strcpy(m_exeFolder, ".");
    }
    SignalSafeFormat(m_baseName, sizeof m_baseName, "%s", name);
    if (char* dot = std::strrchr(m_baseName, '.')) *dot = '\0';
    BuildPath();
}

void CrashReportFile::BuildPath() {
    const std::string& dir = m_directory;
    if (dir.empty()) std::strcpy(m_folder, m_exeFolder);
    else SignalSafeFormat(m_folder, sizeof m_folder, "%s", dir.c_str());
    // The names below put one "/" after the folder: a folder given with its own (the log folder
    // is) loses it, the root excepted.
    for (size_t n = std::strlen(m_folder); n > 1 && m_folder[n - 1] == '/'; --n) m_folder[n - 1] = '\0';
    SignalSafeFormat(m_path, sizeof m_path, "%s/%s_rpt.log", m_folder, m_baseName);
}

std::string CrashReportFile::SetDirectory(const std::string& directory) {
    std::string previous = m_directory;
    if (directory != m_directory) {
        Close();
        m_directory = directory;
        BuildPath();
    }
    return previous;
}

void CrashReportFile::Write(const char* text, size_t length) {
    if (m_fd < 0) m_fd = qz_platform::OpenCreating(m_path, O_WRONLY | O_APPEND | O_CLOEXEC);
    if (m_fd >= 0) SignalSafeWriteAll(m_fd, text, length);
}

void CrashReportFile::Flush() {
    if (m_fd >= 0) ::fdatasync(m_fd);
}

void CrashReportFile::Close() {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
}

// ---- reporter ----

CrashReporter::CrashReporter() : m_section(3000) {
    GetHookChain();  // exists before any fatal event needs it
    LocalTimeNow(false);
    IsGuiApplication();
    InstallCrashAlternateStack();
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_sigaction = &CrashReporter::UnhandledExceptionFilterProc;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (int signal : kFatalSignals) sigaddset(&action.sa_mask, signal);
    g_reporter.store(this);
    for (size_t i = 0; i < 5; ++i) ::sigaction(kFatalSignals[i], &action, &m_previous[i]);
}

CrashReporter::~CrashReporter() {
    for (size_t i = 0; i < 5; ++i) ::sigaction(kFatalSignals[i], &m_previous[i], nullptr);
    g_reporter.store(nullptr);
}

void CrashReporter::SetBanner(const char* text) {
    QZCriticalSectionLock lock(m_section, false);
    lock.LockDirect();
    m_banner = text != nullptr ? text : "";
}

void CrashReporter::SetMiniDumpType(uint32_t type) {
    QZCriticalSectionLock lock(m_section, false);
    lock.LockDirect();
    m_miniDumpType = type;
}

uint32_t CrashReporter::GetMiniDumpType() {
    QZCriticalSectionLock lock(m_section, false);
    lock.LockDirect();
    return m_miniDumpType;
}

std::string CrashReporter::SetDirectory(const std::string& directory) {
    QZCriticalSectionLock lock(m_section, false);
    lock.LockDirect();
    return m_file.SetDirectory(directory);
}

void CrashReporter::WriteReportLine(const char* format, ...) {
    char buffer[1024];
    va_list args;
    va_start(args, format);
    size_t n = SignalSafeFormatV(buffer, sizeof buffer, format, args);
    va_end(args);
    m_file.Write(buffer, n);
}

void CrashReporter::WriteReportHeader(const char* left, const char* title, const char* right) {
    char line[106];
    std::memset(line, '=', 105);
    line[105] = '\0';
    CrashLocalTime t = LocalTimeNow(t_inFilter);
    WriteReportLine("%s\r\n", line);
    WriteReportLine("%s  %s on %02d/%02d/%04d at time %02d:%02d:%02d  %s\r\n", left, title, t.month, t.day, t.year,
                    t.hour, t.minute, t.second, right);
}

void CrashReporter::WriteReportFooter() {
    char line[106];
    std::memset(line, '=', 105);
    line[105] = '\0';
    WriteReportLine("\r\n%s\r\n\r\n", line);
    m_file.Flush();
}

void CrashReporter::WriteReportError(int errorCode, const char* text) {
    WriteReportLine("%s: (0x%X) %s\r\n", text, static_cast<unsigned>(errorCode), ErrorText(errorCode));
}

int CrashReporter::WriteCallStackReport(const char* reason) {
    QZCriticalSectionLock lock(m_section, false);
    lock.LockDirect();
    WriteReportHeader("===============", "User Requested Callstack ( Not A Crash )", "===============");
    if (reason != nullptr && reason[0] != '\0') WriteReportLine("Reason for Minidump: %s\r\n", reason);
    WriteReportLine("\r\n");
    WriteMiniDumpHere();
    WriteReportFooter();
    return 0;
}

__attribute__((noinline)) void CrashReporter::WriteMiniDumpHere() {
    uintptr_t frames[128];
    SysExceptionPointers here;
    here.code = kRequestedReportCode;
    here.threadId = CurrentThreadId();
    here.frameCount = DebugHelpWrapper::CaptureRaw(frames, 128);
    here.frames = frames;
    here.address = here.frameCount > 0 ? frames[0] : 0;
    WriteMiniDump(&here);
}

void CrashReporter::WriteExceptionReport(const SysExceptionPointers* exception) {
    QZCriticalSectionLock lock(m_section, false);
    lock.LockDirect();
    WriteReportHeader("=============================", "New Exception", "============================");
    WriteReportLine("Exception code: %08X %s\r\n", exception->code, ExceptionCodeName(exception->code));
    SysModuleAddress module;
    bool inModule = DebugHelpWrapper::FindModule(exception->address, &module);
    WriteReportLine("Fault address: %08lX %02X:%08lX\r\n", static_cast<unsigned long>(exception->address),
                    module.section, static_cast<unsigned long>(module.offset));
    WriteReportLine("Application: %s\r\n", inModule ? module.path : "(address outside every module)");
    if (!m_banner.empty()) m_file.Write(m_banner.data(), m_banner.size());
    WriteReportLine("\r\n");
    WriteMiniDump(exception);
    WriteReportFooter();
}

bool CrashReporter::WriteMiniDump(const SysExceptionPointers* exception) {
    QZCriticalSectionLock lock(m_section, false);
    lock.LockDirect();
    char name[4608];
    if (!BuildMiniDumpFileName(name, sizeof name, m_file.Directory(), m_file.BaseName(), LocalTimeNow(t_inFilter))) {
        WriteReportLine("Error: Unable to generate mini dump file name\r\n");
        return false;
    }
    // Symbols are looked up only outside a fatal signal: the look-up uses the heap.
    const bool symbolize = exception == nullptr || exception->signal == 0;
    const int flags = O_WRONLY | O_TRUNC | O_CLOEXEC;
    int errorCode = 0;
    bool written = false;
    int fd = qz_platform::OpenCreating(name, flags);
    if (fd < 0) {
        errorCode = errno;
        WriteReportError(errorCode, "Error creating mini dump file");
    } else if (m_debugHelp.WriteDump(fd, m_miniDumpType | kMiniDumpExtended, exception, symbolize)) {
        written = true;
        WriteReportLine("Mini dump contains extended information\r\n");
    } else {
        errorCode = errno;
        ::close(fd);
        fd = -1;
        if (::unlink(name) != 0) WriteReportError(errno, "Unable to delete failed mini dump file");
        fd = qz_platform::OpenCreating(name, flags);
        if (fd < 0) {
            errorCode = errno;
            WriteReportError(errorCode, "Error creating 2nd mini dump file");
        } else {
            written = m_debugHelp.WriteDump(fd, m_miniDumpType, exception, symbolize);
            if (!written) errorCode = errno;
        }
    }
    if (fd >= 0) ::close(fd);
    if (!written) WriteReportLine("*** Mini Dump Creation Failed! ***\r\n\r\n");
    WriteReportLine("File Name: %s\r\n", name);
    if (!written && errorCode != 0) WriteReportError(errorCode, "Error");
    return written;
}

void CrashReporter::UnhandledExceptionFilterProc(int signal, siginfo_t* info, void* context) {
    int savedErrno = errno;
    CrashReporter* reporter = g_reporter.load();
    if (reporter != nullptr) reporter->FilterSignal(signal, info, context);
    // Hand the signal on as the process would have had it without us: the previous disposition
    // takes over; a fault re-executes and meets it, a sent signal is raised again.
    for (size_t i = 0; i < 5; ++i) {
        if (kFatalSignals[i] != signal) continue;
        struct sigaction previous;
        std::memset(&previous, 0, sizeof previous);
        if (reporter != nullptr) previous = reporter->m_previous[i];
        if (!(previous.sa_flags & SA_SIGINFO) && previous.sa_handler == SIG_IGN) previous.sa_handler = SIG_DFL;
        ::sigaction(signal, &previous, nullptr);
    }
    if (info == nullptr || info->si_code <= 0) ::raise(signal);
    errno = savedErrno;
}

void CrashReporter::FilterSignal(int signal, siginfo_t* info, void* context) {
    t_inFilter = true;
    uintptr_t frames[128];
    SysExceptionPointers exception;
    const auto* uc = static_cast<const ucontext_t*>(context);
    uintptr_t stackPointer = 0;
#if defined(__x86_64__)
    exception.address = static_cast<uintptr_t>(uc->uc_mcontext.gregs[REG_RIP]);
    stackPointer = static_cast<uintptr_t>(uc->uc_mcontext.gregs[REG_RSP]);
#elif defined(__aarch64__)
    exception.address = static_cast<uintptr_t>(uc->uc_mcontext.pc);
    stackPointer = static_cast<uintptr_t>(uc->uc_mcontext.sp);
#else
    (void)uc;
#endif
    exception.signal = signal;
    exception.signalCode = info != nullptr ? info->si_code : 0;
    if (info != nullptr && (signal == SIGSEGV || signal == SIGBUS))
        exception.dataAddress = reinterpret_cast<uintptr_t>(info->si_addr);
    exception.code = ExceptionCodeForSignal(signal, exception.signalCode, exception.dataAddress, stackPointer);
    exception.threadId = CurrentThreadId();
    size_t n = DebugHelpWrapper::CaptureRaw(frames, 128);
    size_t first = 0;
    for (size_t i = 0; i < n; ++i) {
        if (frames[i] == exception.address) {
            first = i;
            break;
        }
    }
    exception.frames = frames + first;
    exception.frameCount = n - first;

    m_threadsInFilter.fetch_add(1);
    {
        QZCriticalSectionLock lock(m_section, false);
        lock.LockDirect();
        try {
            WriteExceptionReport(&exception);
            std::fflush(nullptr);
            GetHookChain().Run(HookEvent{kHookUnhandledException, &exception});
        } catch (...) {
            WriteReportLine("Caught Exception while Generating exception report\r\n");
        }
    }
    m_threadsInFilter.fetch_sub(1);
    while (m_threadsInFilter.load() > 0) {
        timespec half{0, 500000000L};
        ::nanosleep(&half, nullptr);
    }
    {
        QZCriticalSectionLock lock(m_section, false);
        lock.LockDirect();
        m_file.Close();
    }
    t_inFilter = false;
}

CrashReporter& GetCrashReporter() {
    static CrashReporter reporter;
    return reporter;
}

// ---- process-wide forms ----

void SetCrashReportBanner(const char* text) { GetCrashReporter().SetBanner(text); }
void SetMiniDumpType(int type) { GetCrashReporter().SetMiniDumpType(static_cast<uint32_t>(type)); }
int GetMiniDumpType() { return static_cast<int>(GetCrashReporter().GetMiniDumpType()); }
std::string SetCrashReportDirectory(const std::string& directory) {
    return GetCrashReporter().SetDirectory(directory);
}
int WriteCallStackReport(const char* reason) { return GetCrashReporter().WriteCallStackReport(reason); }
void WriteExceptionReport(const SysExceptionPointers* exception) {
    GetCrashReporter().WriteExceptionReport(exception);
}
bool WriteMiniDump(const SysExceptionPointers* exception) { return GetCrashReporter().WriteMiniDump(exception); }

}  // namespace qz_coreutils_ns
