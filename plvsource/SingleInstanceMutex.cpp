#include "plvsource/SingleInstanceMutex.h"

#include "coreutils/log/QZLogger.h"
#include "platform/LastError.h"

namespace {

std::string FailureText(const char* what, uint32_t code) {
    std::string system = code != 0 ? qz_platform::SystemErrorText(code) : std::string();
    return std::string(what) + (system.empty() ? std::string("unknown reason") : system);
}

}  // namespace

bool SingleInstanceMutex::Create(const char* name, std::string* errorText) {
    if (m_mutex.Create(name, nullptr, nullptr)) {
        if (errorText != nullptr) errorText->clear();
        return true;
    }
    const uint32_t code = qz_platform::GetLastError();
    const std::string text = FailureText("Mutex creation failed: ", code);
    if (errorText != nullptr) {
        *errorText = text;
    } else {
        qz_log::QZLogger::Log(qz_log::GetCoreLogger(), qz_log::kSeverityError, 10136313, "%s, %lu", text.c_str(),
                              static_cast<unsigned long>(code));
    }
    return false;
}

bool SingleInstanceMutex::Lock(uint32_t timeoutMs) {
    const uint32_t result = m_mutex.Wait(timeoutMs);
    if (result == qz_coreutils_ns::kSysWaitObject0 || result == qz_coreutils_ns::kSysWaitAbandoned0) return true;
    const uint32_t code = result == qz_coreutils_ns::kSysWaitTimeout ? 0 : qz_platform::GetLastError();
    const std::string text = FailureText("Mutex lock failed: ", code);
    qz_log::QZLogger::Log(qz_log::GetCoreLogger(), qz_log::kSeverityError, 10136314, "%s, %lu", text.c_str(),
                          static_cast<unsigned long>(code));
    return false;
}

bool SingleInstanceMutex::Close() {
    m_mutex.Close();
    return true;
}
