#include "coreutils/osabstraction/FailureHandlers.h"

#include <cxxabi.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <exception>
#include <mutex>
#include <new>
#include <string>

#include "coreutils/log/QZLogger.h"
#include "coreutils/osabstraction/CrashReport.h"

namespace qz_coreutils_ns {
namespace {

std::atomic<void*> g_reserve{nullptr};
std::new_handler g_previousNewHandler = nullptr;
std::terminate_handler g_previousTerminate = nullptr;
InvalidParameterHandlerFn g_previousInvalidParameter = nullptr;
PureCallHandlerFn g_previousPureCall = nullptr;
std::once_flag g_outOfMemoryOnce, g_terminateOnce, g_invalidParameterOnce, g_pureCallOnce;

std::atomic<InvalidParameterHandlerFn> g_invalidParameterSlot{nullptr};
std::atomic<PureCallHandlerFn> g_pureCallSlot{nullptr};

void BreakIntoDebugger() { ::raise(SIGTRAP); }

// The std new handler: the allocation's size is not passed on this platform.
void OutOfMemoryNewHandler() { OutOfMemoryHandler(0); }

void FlushAllStreams() { std::fflush(nullptr); }

std::string Narrow(const wchar_t* text) {
    if (text == nullptr) return {};
    std::mbstate_t state{};
    const wchar_t* source = text;
    size_t length = std::wcsrtombs(nullptr, &source, 0, &state);
    if (length == static_cast<size_t>(-1)) return {};
    std::string out(length, '\0');
    source = text;
    state = std::mbstate_t{};
    std::wcsrtombs(out.data(), &source, length, &state);
    return out;
}

}  // namespace

bool IsDebuggerAttached() {
    int fd = ::open("/proc/self/status", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char buffer[4096];
    ssize_t n = ::read(fd, buffer, sizeof buffer - 1);
    ::close(fd);
    if (n <= 0) return false;
    buffer[n] = '\0';
    const char* tracer = std::strstr(buffer, "TracerPid:");
    if (tracer == nullptr) return false;
    tracer += 10;
    while (*tracer == ' ' || *tracer == '\t') ++tracer;
    return *tracer != '0';
}

void AbortQuietly() {
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = SIG_DFL;
    ::sigaction(SIGABRT, &action, nullptr);
    std::abort();
}

void RunFatalHooks(HookEventKind kind) {
    UnhandledExceptionHookChain& chain = GetHookChain();
    if (chain.HasHooks()) chain.Run(HookEvent{kind, nullptr});
}

// ---- out of memory ----

void InstallOutOfMemoryHandler(size_t reserveSize) {
    std::call_once(g_outOfMemoryOnce, [reserveSize] {
        void* reserve = std::malloc(reserveSize);
        if (reserve != nullptr) std::memset(reserve, 0, reserveSize);  // make the pages real
        g_reserve.store(reserve);
        g_previousNewHandler = std::set_new_handler(&OutOfMemoryNewHandler);
    });
}

void ReportOutOfMemory(size_t size) {
    if (IsDebuggerAttached()) BreakIntoDebugger();
    void* reserve = g_reserve.exchange(nullptr);
    const bool released = reserve != nullptr;
    std::free(reserve);
    qz_log::QZLogger::Log(GetAppLogger(), qz_log::kSeverityError, 10004806,
                          "Out Of Memory Handler Invoked. Allocation size in bytes ( %u ).%s",
                          static_cast<unsigned>(size), released ? "  Memory was released." : "");
    GetAppLogger()->WakeWriter();
    FlushAllStreams();
    if (released) RunFatalHooks(kHookOutOfMemory);
    GetAppLogger()->WakeWriter();
    FlushAllStreams();
}

void StdNewHandlerForward() {
    if (g_previousNewHandler != nullptr) g_previousNewHandler();
}

int OutOfMemoryHandler(size_t size) {
    ReportOutOfMemory(size);
    StdNewHandlerForward();
    if (IsGuiApplication()) throw OutOfMemoryException("Out Of Memory Exception.");
    AbortQuietly();
}

// ---- terminate ----

void InstallTerminateHandler() {
    std::call_once(g_terminateOnce, [] { g_previousTerminate = std::set_terminate(&TerminateHandler); });
}

void TerminateHandler() {
    if (IsDebuggerAttached()) BreakIntoDebugger();
    else WriteCallStackReport("Terminate Handler Called");
    FlushAllStreams();
    RunFatalHooks(kHookTerminate);
    if (g_previousTerminate != nullptr) {
        // The previous handler ends in abort(); that abort is no crash of its own.
        struct sigaction action;
        std::memset(&action, 0, sizeof action);
        action.sa_handler = SIG_DFL;
        ::sigaction(SIGABRT, &action, nullptr);
        g_previousTerminate();
    }
    AbortQuietly();
}

// ---- invalid parameter ----

InvalidParameterHandlerFn SetInvalidParameterHandler(InvalidParameterHandlerFn handler) {
    return g_invalidParameterSlot.exchange(handler);
}

void InvokeInvalidParameter(const wchar_t* expression, const wchar_t* function, const wchar_t* file, unsigned line) {
    if (InvalidParameterHandlerFn handler = g_invalidParameterSlot.load()) handler(expression, function, file, line, 0);
    std::abort();  // without a handler the run-time ends the process
}

void InstallInvalidParameterHandler() {
    std::call_once(g_invalidParameterOnce,
                   [] { g_previousInvalidParameter = SetInvalidParameterHandler(&InvalidParameterHandler); });
}

void InvalidParameterHandler(const wchar_t* expression, const wchar_t* function, const wchar_t* file, unsigned line,
                             uintptr_t reserved) {
    std::string text = "Invalid Parameter Found";
    const std::string expr = Narrow(expression);
    const std::string func = Narrow(function);
    const std::string fileName = Narrow(file);
    if (!expr.empty()) text += "\r\n                                expr: " + expr;
    if (!func.empty()) text += " func: " + func;
    if (!fileName.empty()) text += " fileName: " + fileName + " line: " + std::to_string(line);
    text += "\r\n";
    if (IsDebuggerAttached()) BreakIntoDebugger();
    else WriteCallStackReport(text.c_str());
    FlushAllStreams();
    RunFatalHooks(kHookInvalidParameter);
    if (IsGuiApplication()) throw InvalidParameterException(text);
    if (g_previousInvalidParameter != nullptr) g_previousInvalidParameter(expression, function, file, line, reserved);
    AbortQuietly();
}

// ---- pure virtual call ----

PureCallHandlerFn SetPureCallHandler(PureCallHandlerFn handler) { return g_pureCallSlot.exchange(handler); }

void InstallPureCallHandler() {
    std::call_once(g_pureCallOnce, [] { g_previousPureCall = SetPureCallHandler(&PureCallHandler); });
}

void PureCallHandler() {
    if (IsDebuggerAttached()) BreakIntoDebugger();
    else WriteCallStackReport("Pure virtual Call Made - look at call stack to see where");
    FlushAllStreams();
    RunFatalHooks(kHookPureVirtualCall);
    if (IsGuiApplication()) throw PureVirtualException("R6025 - Pure Virtual Function Call");
    if (g_previousPureCall != nullptr) g_previousPureCall();
    AbortQuietly();
}

}  // namespace qz_coreutils_ns

// A pure virtual call lands here: the installed pure-call handler runs, else the run-time's
// default (a message, then std::terminate).
extern "C" void __cxa_pure_virtual() {
    if (qz_coreutils_ns::PureCallHandlerFn handler = qz_coreutils_ns::g_pureCallSlot.load()) handler();
    static const char kText[] = "pure virtual method called\n";
    (void)!::write(2, kText, sizeof kText - 1);
    std::terminate();
}
