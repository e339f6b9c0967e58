#include "coreutils/osabstraction/UnhandledExceptionHookChain.h"

#include <utility>

namespace qz_coreutils_ns {

UnhandledExceptionHookChain::UnhandledExceptionHookChain() : m_section(3000) {}

void UnhandledExceptionHookChain::AddHook(int32_t key, Hook hook) {
    QZCriticalSectionLock lock(m_section, false);
    lock.LockDirect();
    m_hooks.emplace(key, std::move(hook));  // multimap keeps equal keys in insertion order
}

bool UnhandledExceptionHookChain::HasHooks() {
    QZCriticalSectionLock lock(m_section, false);
    lock.LockDirect();
    return !m_hooks.empty();
}

void UnhandledExceptionHookChain::Run(const HookEvent& event) {
    QZCriticalSectionLock lock(m_section, false);
    lock.LockDirect();
    if (m_hooks.empty()) return;
    const int32_t savedDirection = m_words.direction;
    m_words.direction = 1;
    struct Restore {
        HookChainWords& words;
        int32_t direction;
        ~Restore() {
            if (words.state == 1) words.state = 0;
            words.direction = direction;
        }
    } restore{m_words, savedDirection};

    if (m_words.state == 3) {
        m_hooks.clear();
        return;
    }
    auto visit = [&](auto first, auto last) {
        for (; first != last; ++first) {
            if (m_words.state == 2) {
                m_words.state = 0;
                return;
            }
            first->second(&m_words.state, &event);
        }
        if (m_words.state == 2) m_words.state = 0;
    };
    if (m_words.direction == 2) visit(m_hooks.rbegin(), m_hooks.rend());
    else visit(m_hooks.begin(), m_hooks.end());
}

UnhandledExceptionHookChain& GetHookChain() {
    static UnhandledExceptionHookChain chain;
    return chain;
}

}  // namespace qz_coreutils_ns
