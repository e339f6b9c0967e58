#include "coreutils/osabstraction/DebugHelpWrapper.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <time.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <boost/stacktrace.hpp>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>

#include "coreutils/osabstraction/QZCriticalSection.h"
#include "coreutils/osabstraction/SignalSafeFormat.h"

namespace qz_coreutils_ns {
namespace {

constexpr size_t kMaxFrames = 128;
constexpr uint32_t kThreadAnswerMs = 200;

uint32_t CurrentThreadId() { return static_cast<uint32_t>(::syscall(SYS_gettid)); }

uintptr_t ContextPc(const void* context) {
    const auto* uc = static_cast<const ucontext_t*>(context);
#if defined(__x86_64__)
    return static_cast<uintptr_t>(uc->uc_mcontext.gregs[REG_RIP]);
#elif defined(__aarch64__)
    return static_cast<uintptr_t>(uc->uc_mcontext.pc);
#else
    (void)uc;
    return 0;
#endif
}

// Frames captured inside a signal handler start with the handler itself: drop everything above
// the interrupted instruction.
size_t TrimToAddress(uintptr_t* frames, size_t count, uintptr_t pc) {
    if (pc == 0) return count;
    for (size_t i = 0; i < count; ++i) {
        if (frames[i] == pc) {
            std::memmove(frames, frames + i, (count - i) * sizeof frames[0]);
            return count - i;
        }
    }
    return count;
}

__attribute__((noinline)) size_t CaptureInto(uintptr_t* out, size_t max, size_t skip) {
    // safe_dump_to ends the frames with a null entry and counts it.
    size_t n = boost::stacktrace::safe_dump_to(skip + 1, out, max * sizeof out[0]);
    if (n > 0 && out[n - 1] == 0) --n;
    return n;
}

// One stack request at a time: the word holds the asked thread's id and the phase, so a late
// answer of a thread that was given up on can never land in the next thread's request.
struct StackRequest {
    std::atomic<uint64_t> word{0};
    std::atomic<bool> busy{false};
    uintptr_t frames[kMaxFrames];
    size_t count = 0;
};
StackRequest g_request;
constexpr uint64_t kPending = 1, kWriting = 2, kDone = 3;
uint64_t RequestWord(uint32_t tid, uint64_t phase) { return (static_cast<uint64_t>(tid) << 32) | phase; }

void StackRequestHandler(int, siginfo_t*, void* context) {
    int savedErrno = errno;
    uint32_t tid = CurrentThreadId();
    uint64_t expected = RequestWord(tid, kPending);
    if (g_request.word.compare_exchange_strong(expected, RequestWord(tid, kWriting))) {
        size_t n = CaptureInto(g_request.frames, kMaxFrames, 0);
        g_request.count = TrimToAddress(g_request.frames, n, ContextPc(context));
        g_request.word.store(RequestWord(tid, kDone), std::memory_order_release);
    }
    errno = savedErrno;
}

void SleepMs(long ms) {
    timespec ts{ms / 1000, (ms % 1000) * 1000000L};
    while (::nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

// Asks a thread for its stack and waits for the answer; signal-safe. Returns the frame count.
size_t RequestThreadStack(uint32_t tid, uintptr_t* out, size_t max) {
    bool idle = false;
    if (!g_request.busy.compare_exchange_strong(idle, true)) return 0;
    size_t result = 0;
    g_request.word.store(RequestWord(tid, kPending), std::memory_order_release);
    if (::syscall(SYS_tgkill, ::getpid(), tid, DebugHelpWrapper::StackRequestSignal()) == 0) {
        for (uint32_t waited = 0; waited < kThreadAnswerMs; ++waited) {
            if (g_request.word.load(std::memory_order_acquire) == RequestWord(tid, kDone)) break;
            SleepMs(1);
        }
    }
    uint64_t expected = RequestWord(tid, kPending);
    if (!g_request.word.compare_exchange_strong(expected, 0)) {
        // The thread is answering: its copy is short, wait for it.
        while (g_request.word.load(std::memory_order_acquire) != RequestWord(tid, kDone)) SleepMs(1);
        result = g_request.count < max ? g_request.count : max;
        std::memcpy(out, g_request.frames, result * sizeof out[0]);
        g_request.word.store(0);
    }
    g_request.busy.store(false);
    return result;
}

void InstallStackRequestHandler() {
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_sigaction = StackRequestHandler;
    action.sa_flags = SA_SIGINFO | SA_RESTART | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    ::sigaction(DebugHelpWrapper::StackRequestSignal(), &action, nullptr);
}

// Reads a small /proc file into a buffer without the heap; strips the trailing line end.
void ReadSmallFile(const char* path, char* buffer, size_t size) {
    buffer[0] = '\0';
    int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    ssize_t n = ::read(fd, buffer, size - 1);
    ::close(fd);
    if (n <= 0) return;
    buffer[n] = '\0';
    while (n > 0 && (buffer[n - 1] == '\n' || buffer[n - 1] == '\r')) buffer[--n] = '\0';
}

// Calls visit(line) for every line of a /proc file, reading through a fixed buffer.
template <typename Visit>
void ForEachProcLine(const char* path, Visit visit) {
    int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    char chunk[4096];
    char line[1024];
    size_t length = 0;
    for (;;) {
        ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        for (ssize_t i = 0; i < n; ++i) {
            if (chunk[i] == '\n') {
                line[length] = '\0';
                bool more = visit(line);
                length = 0;
                if (!more) {
                    ::close(fd);
                    return;
                }
            } else if (length + 1 < sizeof line) {
                line[length++] = chunk[i];
            }
        }
    }
    if (length > 0) {
        line[length] = '\0';
        visit(line);
    }
    ::close(fd);
}

uintptr_t ParseHex(const char*& p) {
    uintptr_t v = 0;
    for (;; ++p) {
        char c = *p;
        if (c >= '0' && c <= '9') v = v * 16 + static_cast<uintptr_t>(c - '0');
        else if (c >= 'a' && c <= 'f') v = v * 16 + static_cast<uintptr_t>(c - 'a' + 10);
        else return v;
    }
}

// The path field of a maps line (after five fields), or "" for an anonymous mapping.
const char* MapsLinePath(const char* line) {
    const char* p = line;
    for (int field = 0; field < 5; ++field) {
        while (*p != '\0' && *p != ' ') ++p;
        while (*p == ' ') ++p;
    }
    return p;
}

template <typename Visit>
void ForEachThread(Visit visit) {
    int fd = ::open("/proc/self/task", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    alignas(8) char buffer[4096];
    for (;;) {
        long n = ::syscall(SYS_getdents64, fd, buffer, sizeof buffer);
        if (n <= 0) break;
        for (long offset = 0; offset < n;) {
            // struct linux_dirent64 { u64 ino; s64 off; u16 reclen; u8 type; char name[]; }
            unsigned short reclen;
            std::memcpy(&reclen, buffer + offset + 16, sizeof reclen);
            const char* name = buffer + offset + 19;
            uint32_t tid = 0;
            bool digits = *name != '\0';
            for (const char* c = name; *c != '\0'; ++c) {
                if (*c < '0' || *c > '9') digits = false;
                else tid = tid * 10 + static_cast<uint32_t>(*c - '0');
            }
            if (digits) visit(tid);
            offset += reclen;
        }
    }
    ::close(fd);
}

// "name(args) const" as demangled, without its parameter list.
std::string FunctionName(std::string name) {
    if (name.size() > 6 && name.compare(name.size() - 6, 6, " const") == 0) name.resize(name.size() - 6);
    if (name.empty() || name.back() != ')') return name;
    int depth = 0;
    for (size_t i = name.size(); i-- > 0;) {
        if (name[i] == ')') ++depth;
        else if (name[i] == '(' && --depth == 0) return i == 0 ? name : name.substr(0, i);
    }
    return name;
}

std::string FrameText(uintptr_t address) {
    boost::stacktrace::frame frame(reinterpret_cast<boost::stacktrace::frame::native_frame_ptr_t>(address));
    std::string name = frame.name();
    if (name.empty()) return "No symbol";
    name = FunctionName(name);
    if (name.size() > 511) name.resize(511);  // names are looked up with room for 512 characters
    std::string file = frame.source_file();
    std::size_t line = frame.source_line();
    char text[128];
    if (!file.empty() && line != 0) {
        SignalSafeFormat(text, sizeof text, ":%zu", line);
        return name + "() " + file + text;
    }
    Dl_info info;
    uintptr_t symbol = address;
    if (::dladdr(reinterpret_cast<void*>(address), &info) != 0 && info.dli_saddr != nullptr)
        symbol = reinterpret_cast<uintptr_t>(info.dli_saddr);
    SignalSafeFormat(text, sizeof text, "() @ 0x%lX + 0x%lX", static_cast<unsigned long>(symbol),
                     static_cast<unsigned long>(address - symbol));
    return name + text;
}

class DumpWriter {
public:
    explicit DumpWriter(int fd) : m_fd(fd) {}
    void Line(const char* format, ...) __attribute__((format(printf, 2, 3))) {
        char buffer[1024];
        va_list args;
        va_start(args, format);
        size_t n = SignalSafeFormatV(buffer, sizeof buffer, format, args);
        va_end(args);
        Raw(buffer, n);
    }
    void Raw(const char* text, size_t length) {
        if (!SignalSafeWriteAll(m_fd, text, length)) m_ok = false;
    }
    bool Ok() const { return m_ok; }

private:
    int m_fd;
    bool m_ok = true;
};

void WriteFrames(DumpWriter& out, const uintptr_t* frames, size_t count, bool symbolize) {
    if (count == 0) {
        out.Line("  stack not available\n");
        return;
    }
    for (size_t i = 0; i < count; ++i) {
        if (symbolize) {
            std::string text = FrameText(frames[i]);
            out.Line("  #%zu 0x%016lX %s\n", i + 1, static_cast<unsigned long>(frames[i]), text.c_str());
        } else {
            out.Line("  #%zu 0x%016lX\n", i + 1, static_cast<unsigned long>(frames[i]));
        }
    }
}

}  // namespace

struct DebugHelpWrapper::Shared {
    QZCriticalSection section{3000};
    uint32_t useCount = 0;
};

DebugHelpWrapper::Shared& DebugHelpWrapper::GetShared() {
    static Shared shared;
    return shared;
}

DebugHelpWrapper::DebugHelpWrapper() {
    Shared& shared = GetShared();
    QZCriticalSectionLock lock(shared.section, false);
    lock.LockDirect();
    if (shared.useCount++ == 0) {
        static std::once_flag once;
        std::call_once(once, [] {
            InstallStackRequestHandler();
            // The first unwind loads what the unwinder needs; do it here, not in a signal handler.
            uintptr_t frames[4];
            CaptureInto(frames, 4, 0);
        });
    }
}

DebugHelpWrapper::~DebugHelpWrapper() {
    Shared& shared = GetShared();
    QZCriticalSectionLock lock(shared.section, false);
    lock.LockDirect();
    --shared.useCount;
}

size_t DebugHelpWrapper::CaptureRaw(uintptr_t* out, size_t max) { return CaptureInto(out, max, 1); }

__attribute__((noinline)) void DebugHelpWrapper::CaptureCurrentStack(std::vector<uintptr_t>& out, uint32_t skip,
                                                                       uint32_t max) {
    QZCriticalSectionLock lock(GetShared().section, false);
    lock.LockDirect();
    out.clear();
    out.reserve(max);
    uintptr_t frames[kMaxFrames];
    // Frame 1 is this operation; with skip 0 it is kept.
    size_t n = CaptureInto(frames, kMaxFrames, 0);
    for (size_t i = skip; i < n && out.size() < max; ++i) out.push_back(frames[i]);
}

void DebugHelpWrapper::WalkStack(uint32_t threadId, std::vector<uintptr_t>& out, uint32_t skip, uint32_t max) {
    QZCriticalSectionLock lock(GetShared().section, false);
    lock.LockDirect();
    out.clear();
    uintptr_t frames[kMaxFrames];
    size_t n = threadId == CurrentThreadId() ? CaptureInto(frames, kMaxFrames, 0)
                                             : RequestThreadStack(threadId, frames, kMaxFrames);
    for (size_t i = skip; i < n && out.size() < max; ++i) out.push_back(frames[i]);
}

void DebugHelpWrapper::PrintStack(const std::vector<uintptr_t>& stack, std::ostream& os) {
    QZCriticalSectionLock lock(GetShared().section, false);
    lock.LockDirect();
    for (uintptr_t address : stack) os << FrameText(address) << '\n';
}

bool DebugHelpWrapper::WriteDump(int fd, uint32_t type, const SysExceptionPointers* exception, bool symbolize) {
    // Symbol look-ups share the section with every other user; the fatal-signal path takes no lock.
    QZCriticalSectionLock lock(GetShared().section, false);
    if (symbolize) lock.LockDirect();
    DumpWriter out(fd);
    uint32_t self = CurrentThreadId();
    char text[512];
    ReadSmallFile("/proc/self/cmdline", text, sizeof text);
    out.Line("Minidump of process %d\n", static_cast<int>(::getpid()));
    out.Line("Command: %s\n", text);
    out.Line("Dump type: 0x%X\n", type);
    if (exception != nullptr) {
        out.Line("Exception code: %08X\n", exception->code);
        if (exception->signal != 0) out.Line("Signal: %d code %d\n", exception->signal, exception->signalCode);
        out.Line("Exception address: 0x%lX\n", static_cast<unsigned long>(exception->address));
        if (exception->dataAddress != 0)
            out.Line("Data address: 0x%lX\n", static_cast<unsigned long>(exception->dataAddress));
        out.Line("Exception thread: %u\n", exception->threadId);
    }
    out.Line("\n");
    uint32_t eventThread = exception != nullptr ? exception->threadId : self;
    ForEachThread([&](uint32_t tid) {
        char path[64];
        char name[64];
        SignalSafeFormat(path, sizeof path, "/proc/self/task/%u/comm", tid);
        ReadSmallFile(path, name, sizeof name);
        const char* role = "";
        if (tid == eventThread) role = exception != nullptr && exception->signal != 0 ? " (exception thread)"
                                                                                        : " (requesting thread)";
        out.Line("Thread %u \"%s\"%s\n", tid, name, role);
        uintptr_t frames[kMaxFrames];
        size_t n = 0;
        if (tid == eventThread && exception != nullptr && exception->frames != nullptr) {
            n = exception->frameCount < kMaxFrames ? exception->frameCount : kMaxFrames;
            std::memcpy(frames, exception->frames, n * sizeof frames[0]);
        } else if (tid == self) {
            n = CaptureInto(frames, kMaxFrames, 0);
        } else {
            n = RequestThreadStack(tid, frames, kMaxFrames);
        }
        WriteFrames(out, frames, n, symbolize);
        out.Line("\n");
    });
    out.Line("Memory map (/proc/self/maps):\n");
    ForEachProcLine("/proc/self/maps", [&](const char* line) {
        out.Raw(line, std::strlen(line));
        out.Raw("\n", 1);
        return true;
    });
    return out.Ok();
}

bool DebugHelpWrapper::FindModule(uintptr_t address, SysModuleAddress* out) {
    *out = SysModuleAddress{};
    out->offset = address;
    char current[sizeof out->path] = {};
    uint32_t index = 0;
    bool found = false;
    ForEachProcLine("/proc/self/maps", [&](const char* line) {
        const char* p = line;
        uintptr_t start = ParseHex(p);
        if (*p == '-') ++p;
        uintptr_t end = ParseHex(p);
        const char* path = MapsLinePath(line);
        if (*path != '/') return true;
        // The mappings of one file follow each other; count them as its sections.
        if (std::strncmp(current, path, sizeof current - 1) == 0) {
            ++index;
        } else {
            const std::size_t length = ::strnlen(path, sizeof current - 1);
            std::memset(current, 0, sizeof current);
            std::memcpy(current, path, length);
            index = 1;
        }
        if (address < start || address >= end) return true;
        std::memcpy(out->path, current, sizeof current);
        out->section = index;
        out->offset = address - start;
        found = true;
        return false;
    });
    return found;
}

int DebugHelpWrapper::ReadImageSubsystem() { return 3; }

// No other part of the program uses real-time signals.
int DebugHelpWrapper::StackRequestSignal() { return SIGRTMIN + 3; }

}  // namespace qz_coreutils_ns
