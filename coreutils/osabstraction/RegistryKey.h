#pragma once
#include <cstdint>
#include <memory>

#include "platform/Registry.h"

namespace qz_coreutils_ns {

// Holds one open registry key. Results are the system's error codes (0 on success).
class RegistryKey {
public:
    RegistryKey();
    ~RegistryKey();
    RegistryKey(const RegistryKey&) = delete;
    RegistryKey& operator=(const RegistryKey&) = delete;

    // Opens through a transaction from now on. There are no transacted keys here: a transaction
    // handle other than 0 gives error 1; handle 0 opens plainly only with allowPlainOpen.
    void UseTransaction(uintptr_t transaction, bool allowPlainOpen);

    // Opens the key (closing the one held before on success) and remembers the view bits of
    // the access mask.
    uint32_t Open(qz_platform::RegistryHive root, const char* subKey, uint32_t access);
    // A REG_SZ or REG_EXPAND_SZ value (13 for other types) into buffer (null: size only).
    // *size is the buffer's size in, the value's size out (0 unless the call succeeds); a value
    // not ending in NUL gives 13, a buffer too small 234. *type receives the type when given.
    uint32_t QueryString(const char* valueName, char* buffer, uint32_t* size, uint32_t* type = nullptr);
    // 0, also when no key was open.
    uint32_t Close();

    bool IsOpen() const;
    uint32_t ViewBits() const { return m_viewBits; }

private:
    std::unique_ptr<qz_platform::RegKey> m_key;
    uint32_t m_viewBits = 0;
    bool m_transacted = false;
    uintptr_t m_transaction = 0;
    bool m_allowPlainOpen = false;
};

}  // namespace qz_coreutils_ns
