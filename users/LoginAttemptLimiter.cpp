#include "users/LoginAttemptLimiter.h"

namespace qz_core_ns {

namespace {
constexpr size_t kPruneAbove = 1024;
}

LoginAttemptLimiter::LoginAttemptLimiter(int32_t attemptsPerWindow, uint32_t windowSeconds)
    : m_iAttemptsPerWindow(attemptsPerWindow), m_uWindowSeconds(windowSeconds), m_lock(3000) {}

LoginAttemptLimiter::Result LoginAttemptLimiter::Attempt(const std::string& name, uint32_t now) {
    qz_coreutils_ns::QZCriticalSectionLock guard(m_lock);
    if (m_windows.size() > kPruneAbove) Prune(now);
    Window& w = m_windows[name];
    if (w.attempts == 0 || now - w.start >= m_uWindowSeconds || now < w.start) w = Window{now, 0, false};
    if (w.attempts < m_iAttemptsPerWindow) {
        ++w.attempts;
        return kAllowed;
    }
    if (w.refusalLogged) return kRefused;
    w.refusalLogged = true;
    return kRefusedFirst;
}

void LoginAttemptLimiter::Prune(uint32_t now) {
    for (auto it = m_windows.begin(); it != m_windows.end();) {
        if (now - it->second.start >= m_uWindowSeconds || now < it->second.start)
            it = m_windows.erase(it);
        else
            ++it;
    }
}

}  // namespace qz_core_ns
