#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>

#include "coreutils/osabstraction/QZCriticalSection.h"

namespace qz_coreutils_ns {

enum HookEventKind : int32_t {
    kHookUnhandledException = 0,
    kHookPureVirtualCall = 1,
    kHookInvalidParameter = 2,
    kHookTerminate = 3,
    kHookOutOfMemory = 4,
};

// A fatal event as the hooks see it; detail is the SysExceptionPointers for kind 0, else null.
struct HookEvent {
    int32_t kind;
    const void* detail;
};

// The two words a hook may read and change: the state word (2 stops the remaining hooks of this
// event, 3 drops every hook) and, right after it, the direction word (1 while the chain runs).
struct HookChainWords {
    int32_t state = 0;
    int32_t direction = 0;
};
static_assert(offsetof(HookChainWords, direction) == sizeof(int32_t), "direction follows state");

// The hooks run on every fatal event of the process (the logger writes out its queues here).
class UnhandledExceptionHookChain {
public:
    using Hook = std::function<void(int32_t* state, const HookEvent* event)>;

    UnhandledExceptionHookChain();
    UnhandledExceptionHookChain(const UnhandledExceptionHookChain&) = delete;
    UnhandledExceptionHookChain& operator=(const UnhandledExceptionHookChain&) = delete;

    // Inserts the hook after any hooks of equal key.
    void AddHook(int32_t key, Hook hook);
    // Runs the hooks in ascending key order (descending while the direction word is 2).
    void Run(const HookEvent& event);
    bool HasHooks();

private:
    QZCriticalSection m_section;
    HookChainWords m_words;
    std::multimap<int32_t, Hook> m_hooks;
};

// The process-wide chain, created on first use and destroyed at exit.
UnhandledExceptionHookChain& GetHookChain();

}  // namespace qz_coreutils_ns
