#pragma once
#include <memory>
#include <string>

namespace qz_platform {
class KernelMutex;
}

namespace qz_log::detail {

// The cross-process mutex that serialises writers of one shared log file or console.
class LoggingMutex {
public:
    // Creates or opens the named mutex; nullptr when it cannot be had.
    static std::unique_ptr<LoggingMutex> Open(const std::string& windowsName);
    ~LoggingMutex();
    LoggingMutex(const LoggingMutex&) = delete;
    LoggingMutex& operator=(const LoggingMutex&) = delete;

    // Waits without limit; true when owned afterwards (signalled, or abandoned by a process that
    // died holding it).
    bool Lock();
    void Unlock();

private:
    explicit LoggingMutex(std::unique_ptr<qz_platform::KernelMutex> mutex);
    std::unique_ptr<qz_platform::KernelMutex> m_mutex;
};

}  // namespace qz_log::detail
