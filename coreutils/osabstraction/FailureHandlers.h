#pragma once
#include <cstddef>
#include <cstdint>
#include <stdexcept>

#include "coreutils/osabstraction/UnhandledExceptionHookChain.h"

namespace qz_coreutils_ns {

// Thrown by the failure handlers in a GUI program instead of ending the process.
class OutOfMemoryException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};
class InvalidParameterException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};
class PureVirtualException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Each installs its handler once per process and keeps the previous one; a second call does nothing.
void InstallOutOfMemoryHandler(size_t reserveSize);
void InstallTerminateHandler();
void InstallInvalidParameterHandler();
void InstallPureCallHandler();

// The handlers. Allocation failures reach OutOfMemoryHandler through the std new handler, which
// on this platform does not learn the failed size (it reports 0).
int OutOfMemoryHandler(size_t size);
// Frees the emergency reserve (first event only), logs 10004806 and runs the hooks when it freed it.
void ReportOutOfMemory(size_t size);
void StdNewHandlerForward();
void TerminateHandler();
void InvalidParameterHandler(const wchar_t* expression, const wchar_t* function, const wchar_t* file,
                             unsigned line, uintptr_t reserved);
void PureCallHandler();
// Runs the hook chain with the event {kind, null} when it holds hooks.
void RunFatalHooks(HookEventKind kind);
// abort() without a report of its own.
[[noreturn]] void AbortQuietly();

// The run-time's invalid-parameter and pure-call slots, which this platform's run-time lacks.
// InvokeInvalidParameter is what a library calls on a bad argument; a pure virtual call reaches
// the pure-call handler through __cxa_pure_virtual.
using InvalidParameterHandlerFn = void (*)(const wchar_t*, const wchar_t*, const wchar_t*, unsigned, uintptr_t);
using PureCallHandlerFn = void (*)();
InvalidParameterHandlerFn SetInvalidParameterHandler(InvalidParameterHandlerFn handler);
PureCallHandlerFn SetPureCallHandler(PureCallHandlerFn handler);
[[noreturn]] void InvokeInvalidParameter(const wchar_t* expression, const wchar_t* function, const wchar_t* file,
                                         unsigned line);

// True while a debugger (a tracer) is attached to the process.
bool IsDebuggerAttached();

}  // namespace qz_coreutils_ns
