#pragma once
#include <memory>
#include <string>

namespace qz_log::detail {

// The cross-process mutex that serialises writers of one shared log file or console: a robust,
// process-shared mutex in a small named shared-memory object.
class LoggingMutex {
public:
    // nullptr when the object cannot be created or opened.
    static std::unique_ptr<LoggingMutex> Open(const std::string& windowsName);
    ~LoggingMutex();
    LoggingMutex(const LoggingMutex&) = delete;
    LoggingMutex& operator=(const LoggingMutex&) = delete;

    // True when owned afterwards (also when taken over from a process that died holding it).
    bool Lock();
    void Unlock();

private:
    struct Shared;
    LoggingMutex(Shared* shared, int fd) : m_pShared(shared), m_iFd(fd) {}
    Shared* m_pShared;
    int m_iFd;
};

}  // namespace qz_log::detail
