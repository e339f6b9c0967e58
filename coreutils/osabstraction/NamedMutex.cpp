#include "coreutils/osabstraction/NamedMutex.h"

#include <unistd.h>

#include "coreutils/osabstraction/SysNamedObjects.h"
#include "platform/LastError.h"

namespace qz_coreutils_ns {

bool NamedMutex::CreateNamed(const std::string& name, std::string* errorText) {
    if (IsValid()) return false;
    m_holder.handle = SysCreateMutexHandle(name);
    if (m_holder.handle != nullptr) return true;
    if (errorText != nullptr) *errorText = qz_platform::SystemErrorText(qz_platform::GetLastError());
    return false;
}

bool NamedMutex::Create(const char* name, const void* /*securityAttributes*/, std::string* errorText) {
    if (IsValid()) return false;
    if (name == nullptr || name[0] == '\0') {
        if (errorText != nullptr) *errorText = qz_platform::SystemErrorText(qz_platform::kErrorInvalidName);
        return false;
    }
    return CreateNamed(name, errorText);
}

bool NamedMutex::CreateWithWorldAccess(const char* name, std::string* errorText) {
    return Create(name, nullptr, errorText);
}

bool NamedMutex::CreateAnonymous(std::string* errorText) { return CreateNamed(std::string(), errorText); }

uint32_t NamedMutex::Wait(uint32_t timeoutMs) { return IsValid() ? m_holder.handle->Wait(timeoutMs) : kSysWaitFailed; }

bool NamedMutex::Release() { return IsValid() && SysReleaseMutexHandle(m_holder.handle); }

void SysFileHandleInit(int& fd) { fd = -1; }

void SysCloseFileHandle(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

}  // namespace qz_coreutils_ns
