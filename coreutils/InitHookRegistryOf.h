#pragma once
// The chain type of every hook point of the libraries: hooks in order of their order numbers,
// run under the chain's lock with a context the hooks share.
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>

#include "coreutils/osabstraction/QZCriticalSection.h"

namespace qz_hook_ns {

struct HookContext {
    int32_t state = 0;  // a hook sets 2 to end the run; 3 empties the chain
    int32_t mode = 0;   // 2 runs the hooks in reverse order
};

}  // namespace qz_hook_ns

// An ordered chain of hooks; equal order numbers keep their order of registration.
template <class Arg>
class InitHookRegistryOf {
public:
    using Hook = std::function<void(qz_hook_ns::HookContext&, const Arg&)>;
    using HookFunction = void (*)(qz_hook_ns::HookContext&, const Arg&);

    InitHookRegistryOf() : m_lock(3000) {}

    int Register(HookFunction hook, int32_t order) { return Add(Hook(hook), order); }
    int Add(Hook hook, int32_t order) {
        qz_coreutils_ns::QZCriticalSectionLock lock(m_lock);
        m_hooks.emplace(order, std::move(hook));
        m_size.store(m_hooks.size(), std::memory_order_release);
        return 0;
    }

    // The caller holds Lock() and has set the mode.
    void RunHooks(const Arg& arg) {
        if (m_context.state == 3) {
            m_hooks.clear();
            m_size.store(0, std::memory_order_release);
            return;
        }
        auto call = [&](Hook& hook) {
            if (m_context.state == 2) {
                m_context.state = 0;
                return false;
            }
            hook(m_context, arg);
            return true;
        };
        if (m_context.mode == 2) {
            for (auto it = m_hooks.rbegin(); it != m_hooks.rend(); ++it)
                if (!call(it->second)) return;
        } else {
            for (auto& entry : m_hooks)
                if (!call(entry.second)) return;
        }
        if (m_context.state == 2) m_context.state = 0;
    }

    // Runs the chain in the given mode under its lock, as the core start-up and shutdown do.
    void RunInMode(int32_t mode, const Arg& arg) {
        qz_coreutils_ns::QZCriticalSectionLock lock(m_lock);
        if (m_hooks.empty()) return;
        const int32_t saved = m_context.mode;
        m_context.mode = mode;
        RunHooks(arg);
        if (m_context.state == 1) m_context.state = 0;
        m_context.mode = saved;
    }

    size_t Count() {
        qz_coreutils_ns::QZCriticalSectionLock lock(m_lock);
        return m_hooks.size();
    }
    // Without the lock: for a caller that skips a run of an empty chain.
    bool IsEmpty() const { return m_size.load(std::memory_order_acquire) == 0; }
    qz_coreutils_ns::QZCriticalSection& Lock() { return m_lock; }
    qz_hook_ns::HookContext& Context() { return m_context; }

private:
    qz_coreutils_ns::QZCriticalSection m_lock;
    qz_hook_ns::HookContext m_context;
    std::multimap<int32_t, Hook> m_hooks;
    std::atomic<size_t> m_size{0};
};
