#pragma once
#include <cstdint>
#include <map>
#include <ostream>
#include <vector>

#include "coreutils/osabstraction/DebugHelpWrapper.h"
#include "coreutils/osabstraction/QZCriticalSection.h"

namespace qz_coreutils_ns {

// Records where leak-traced objects were registered, to report the ones never removed.
class LeakTracer {
public:
    LeakTracer();
    ~LeakTracer();
    LeakTracer(const LeakTracer&) = delete;
    LeakTracer& operator=(const LeakTracer&) = delete;

    // Records the address with the caller's stack (replacing the stack of an address already known).
    void AddObject(const void* address);
    // Forgets the address; an unknown address is ignored.
    void RemoveObject(const void* address);
    void Clear();
    // "Number of leaks: " and the count, then each address with its allocation stack.
    void Dump(std::ostream& os);

    // The leak count is kept by the tracer's users.
    uint32_t m_uLeakCount = 0;

private:
    std::map<uintptr_t, std::vector<uintptr_t>> m_objects;
    DebugHelpWrapper m_debugHelp;
    QZCriticalSection m_section;
};

}  // namespace qz_coreutils_ns
