#pragma once
#include <cstddef>
#include <cstdint>
#include <ostream>
#include <vector>

namespace qz_coreutils_ns {

// What a fatal signal (or a requested report) knows about the event: the counterpart of the
// structured exception's record. The Windows exception code stands for the signal.
struct SysExceptionPointers {
    uint32_t code = 0;            // Windows exception code, e.g. 0xC0000005
    int signal = 0;               // 0 for a requested report
    int signalCode = 0;           // si_code
    uintptr_t address = 0;        // instruction address of the event
    uintptr_t dataAddress = 0;    // address accessed (SIGSEGV, SIGBUS), else 0
    uint32_t threadId = 0;        // thread the event happened on
    const uintptr_t* frames = nullptr;  // that thread's stack, captured where the event happened
    size_t frameCount = 0;
};

// The module (mapped file) that holds an address, found in /proc/self/maps without touching the heap.
struct SysModuleAddress {
    char path[512] = {};   // empty when the address lies in no file mapping
    uint32_t section = 0;  // 1-based number of the mapping among the file's mappings, 0 when none
    uintptr_t offset = 0;  // offset of the address into that mapping (the address itself when none)
};

// Serialises every use of stack walking and symbol look-up in the process: all wrappers share one
// section and use count. Stacks come from Boost.Stacktrace; other threads are asked for their
// stacks with a real-time signal that each answers from its own handler.
class DebugHelpWrapper {
public:
    DebugHelpWrapper();
    ~DebugHelpWrapper();
    DebugHelpWrapper(const DebugHelpWrapper&) = delete;
    DebugHelpWrapper& operator=(const DebugHelpWrapper&) = delete;

    // The calling thread's stack: frames are numbered from 1 (this operation itself); frames
    // 1..skip are dropped, then at most max program-counter addresses are kept.
    void CaptureCurrentStack(std::vector<uintptr_t>& out, uint32_t skip, uint32_t max);
    // Another thread's stack, asked for by signal; empty when the thread does not answer.
    void WalkStack(uint32_t threadId, std::vector<uintptr_t>& out, uint32_t skip, uint32_t max);
    // One line per address: "name() file:line", "name() @ 0x<symbol> + 0x<displacement>" or "No symbol".
    void PrintStack(const std::vector<uintptr_t>& stack, std::ostream& os);

    // Writes the dump (every thread's stack, then /proc/self/maps) to an open file. With
    // symbolize false nothing touches the heap or takes a lock (the fatal-signal path).
    bool WriteDump(int fd, uint32_t type, const SysExceptionPointers* exception, bool symbolize);

    // Signal-safe helpers used by the crash reporter.
    static size_t CaptureRaw(uintptr_t* out, size_t max);
    static bool FindModule(uintptr_t address, SysModuleAddress* out);
    // Linux executables carry no subsystem field; every one counts as a console program (3).
    static int ReadImageSubsystem();
    // The real-time signal with which a thread is asked for its stack. A thread that blocks it
    // (or the fatal signals) shows no stack in a dump.
    static int StackRequestSignal();

private:
    struct Shared;
    static Shared& GetShared();
};

}  // namespace qz_coreutils_ns
