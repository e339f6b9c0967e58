#include "coreutils/osabstraction/RegistryKey.h"

#include <vector>

#include "platform/LastError.h"

namespace qz_coreutils_ns {

RegistryKey::RegistryKey() = default;
RegistryKey::~RegistryKey() { Close(); }

void RegistryKey::UseTransaction(uintptr_t transaction, bool allowPlainOpen) {
    m_transacted = true;
    m_transaction = transaction;
    m_allowPlainOpen = allowPlainOpen;
}

uint32_t RegistryKey::Open(qz_platform::RegistryHive root, const char* subKey, uint32_t access) {
    if (m_transacted && (m_transaction != 0 || !m_allowPlainOpen)) return qz_platform::kErrorInvalidFunction;
    auto key = std::make_unique<qz_platform::RegKey>();
    uint32_t rc = key->Open(root, subKey != nullptr ? subKey : "", access);
    if (rc != 0) return rc;
    m_key = std::move(key);
    m_viewBits = access & (qz_platform::kKeyWow64_32Key | qz_platform::kKeyWow64_64Key);
    return 0;
}

uint32_t RegistryKey::QueryString(const char* valueName, char* buffer, uint32_t* size, uint32_t* type) {
    if (size == nullptr) return qz_platform::kErrorInvalidParameter;
    const uint32_t capacity = *size;
    *size = 0;
    if (m_key == nullptr) return qz_platform::kErrorInvalidHandle;
    qz_platform::RegistryValue value;
    uint32_t rc = m_key->GetValue(valueName != nullptr ? valueName : "", &value);
    if (rc != 0) return rc;
    if (type != nullptr) *type = value.type;
    if (value.type != qz_platform::kRegSz && value.type != qz_platform::kRegExpandSz) return qz_platform::kErrorInvalidData;
    const uint32_t length = static_cast<uint32_t>(value.data.size());
    if (buffer != nullptr) {
        if (length > capacity) return qz_platform::kErrorMoreData;
        if (length == 0) {
            if (capacity == 0) return qz_platform::kErrorMoreData;
            buffer[0] = '\0';
        } else {
            if (value.data.back() != 0) return qz_platform::kErrorInvalidData;
            std::copy(value.data.begin(), value.data.end(), buffer);
        }
    }
    *size = length;
    return 0;
}

uint32_t RegistryKey::Close() {
    if (m_key != nullptr) m_key->Close();
    m_key.reset();
    return 0;
}

bool RegistryKey::IsOpen() const { return m_key != nullptr && m_key->IsOpen(); }

}  // namespace qz_coreutils_ns
