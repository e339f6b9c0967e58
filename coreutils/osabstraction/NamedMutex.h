#pragma once
#include <cstdint>
#include <string>

#include "coreutils/osabstraction/SysHandle.h"

namespace qz_coreutils_ns {

// A mutex shared with other processes by its name ("Global\\..."). A process that dies owning
// it leaves it abandoned: the next waiter gets kSysWaitAbandoned0 and owns it. Created 0660
// whatever access is asked for.
class NamedMutex {
public:
    NamedMutex() = default;
    ~NamedMutex() { Close(); }
    NamedMutex(const NamedMutex&) = delete;
    NamedMutex& operator=(const NamedMutex&) = delete;

    // Creates the mutex, not owned, or opens the existing one of that name. False at once when
    // a mutex is already held (which is kept); on failure the holder stays empty and
    // *errorText, when given, receives the system's text. The security attributes are not used.
    bool Create(const char* name, const void* securityAttributes = nullptr, std::string* errorText = nullptr);
    // The same; the access granted to everyone on Windows is mode 0660 here.
    bool CreateWithWorldAccess(const char* name, std::string* errorText = nullptr);
    // A mutex without a name (shared with child processes forked afterwards).
    bool CreateAnonymous(std::string* errorText = nullptr);

    bool IsValid() const { return !m_holder.IsEmpty(); }
    // kSysWaitObject0, kSysWaitAbandoned0 (now owned), kSysWaitTimeout or kSysWaitFailed.
    uint32_t Wait(uint32_t timeoutMs);
    // False when the calling thread does not own the mutex.
    bool Release();
    void Close() { m_holder.handle.reset(); }
    // For SysWaitForMultiple.
    const SysHandleHolder& Holder() const { return m_holder; }

private:
    bool CreateNamed(const std::string& name, std::string* errorText);
    SysHandleHolder m_holder;
};

// Sets a file descriptor holder to "none" (-1); closes a held descriptor and sets it to -1.
void SysFileHandleInit(int& fd);
void SysCloseFileHandle(int& fd);

}  // namespace qz_coreutils_ns
