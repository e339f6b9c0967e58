#pragma once
// Login attempts counted per user name in windows of a fixed length: a name that has used its
// attempts of the current window is refused until the window has passed.
#include <cstdint>
#include <map>
#include <string>

#include "coreutils/osabstraction/QZCriticalSection.h"

namespace qz_core_ns {

class LoginAttemptLimiter {
public:
    LoginAttemptLimiter(int32_t attemptsPerWindow, uint32_t windowSeconds);
    LoginAttemptLimiter(const LoginAttemptLimiter&) = delete;
    LoginAttemptLimiter& operator=(const LoginAttemptLimiter&) = delete;

    enum Result { kAllowed, kRefused, kRefusedFirst };
    // Counts an attempt of the name at the time (seconds); kRefusedFirst for the first refusal
    // of a window (the one to log), kRefused for the later ones.
    Result Attempt(const std::string& name, uint32_t now);

private:
    struct Window {
        uint32_t start = 0;
        int32_t attempts = 0;
        bool refusalLogged = false;
    };
    // Forgets the windows that have passed once the table grows large.
    void Prune(uint32_t now);

    int32_t m_iAttemptsPerWindow;
    uint32_t m_uWindowSeconds;
    qz_coreutils_ns::QZCriticalSection m_lock;
    std::map<std::string, Window> m_windows;
};

}  // namespace qz_core_ns
