#include "coreutils/log/LoggingMutex.h"

#include <exception>

#include "platform/KernelObjects.h"

namespace qz_log::detail {

LoggingMutex::LoggingMutex(std::unique_ptr<qz_platform::KernelMutex> mutex) : m_mutex(std::move(mutex)) {}
LoggingMutex::~LoggingMutex() = default;

std::unique_ptr<LoggingMutex> LoggingMutex::Open(const std::string& windowsName) {
    std::unique_ptr<qz_platform::KernelMutex> mutex;
    try {
        mutex = qz_platform::KernelMutex::Create(windowsName, false);
    } catch (const std::exception&) {
        return nullptr;
    }
    if (!mutex) return nullptr;
    return std::unique_ptr<LoggingMutex>(new LoggingMutex(std::move(mutex)));
}

bool LoggingMutex::Lock() {
    qz_platform::WaitResult r = m_mutex->Wait(qz_platform::kWaitInfinite);
    return r == qz_platform::WaitResult::Signaled || r == qz_platform::WaitResult::Abandoned;
}

void LoggingMutex::Unlock() { m_mutex->Release(); }

}  // namespace qz_log::detail
