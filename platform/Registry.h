#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qz_platform {

// The registry store: hives and key paths as the system's code names them
// (HKEY_LOCAL_MACHINE, "SOFTWARE\\Quenmark\\Services"), key and value names compared without
// regard to case, one text file per key below RegistryRoot(). Every change of a key is written
// whole to a temporary file and renamed over the old one under the key's advisory lock, so
// that concurrent writers in several processes never corrupt a key nor lose each other's values.
// Results are the system's error codes of LastError.h (0 on success).

enum class RegistryHive : uint32_t {
    ClassesRoot = 0x80000000u,
    CurrentUser = 0x80000001u,
    LocalMachine = 0x80000002u,
    Users = 0x80000003u,
    CurrentConfig = 0x80000005u,
};

// Value types.
enum : uint32_t {
    kRegNone = 0,
    kRegSz = 1,
    kRegExpandSz = 2,
    kRegBinary = 3,
    kRegDword = 4,
};

// Access rights of an open key.
enum : uint32_t {
    kKeyQueryValue = 0x0001,
    kKeySetValue = 0x0002,
    kKeyCreateSubKey = 0x0004,
    kKeyEnumerateSubKeys = 0x0008,
    kKeyWow64_64Key = 0x0100,
    kKeyWow64_32Key = 0x0200,
    kKeyRead = 0x20019,
    kKeyWrite = 0x20006,
    kKeyAllAccess = 0xF003F,
};

// Limits: longer names or data are refused with kErrorInvalidParameter.
constexpr size_t kMaxKeyNameLength = 255;       // one level of a key path
constexpr size_t kMaxKeyPathLength = 32767;     // a whole key path
constexpr size_t kMaxValueNameLength = 16383;
constexpr size_t kMaxValueDataSize = 1u << 20;

// QZ_REGISTRY_ROOT when set; otherwise /var/lib/quenmark/registry for root and
// $HOME/.local/state/quenmark/registry for everyone else.
std::string RegistryRoot();

// "HKEY_LOCAL_MACHINE" ...
const char* RegistryHiveName(RegistryHive hive);
// Accepts the full names and HKLM, HKCU, HKCR, HKU, HKCC, any case.
bool ParseRegistryHive(const std::string& text, RegistryHive* hive);
// "REG_SZ" ...; ParseRegistryType accepts the same names, any case.
const char* RegistryTypeName(uint32_t type);
bool ParseRegistryType(const std::string& text, uint32_t* type);

struct RegistryValue {
    std::string name;
    uint32_t type = kRegNone;
    std::vector<uint8_t> data;
};

// An open key. Every call reads the key's file afresh, so values written by other processes
// are seen at once.
class RegKey {
public:
    RegKey() = default;
    RegKey(RegKey&&) noexcept = default;
    RegKey& operator=(RegKey&&) noexcept = default;
    RegKey(const RegKey&) = delete;
    RegKey& operator=(const RegKey&) = delete;

    // Opens an existing key (kErrorFileNotFound when it is missing). An empty path opens the hive.
    uint32_t Open(RegistryHive hive, const std::string& subKey, uint32_t access);
    // Opens the key, creating it and every missing level above it. *created tells whether the
    // key itself was new.
    uint32_t Create(RegistryHive hive, const std::string& subKey, uint32_t access, bool* created = nullptr);
    void Close();
    bool IsOpen() const { return m_open; }
    // The key's path as it was first created, e.g. "HKEY_LOCAL_MACHINE\\SOFTWARE\\Quenmark".
    const std::string& Path() const { return m_path; }

    // As the system's value query: with data null only *size (the value's size) and *type are
    // set; with a buffer smaller than the value kErrorMoreData and *size the size needed.
    uint32_t QueryValue(const std::string& name, uint32_t* type, uint8_t* data, uint32_t* size) const;
    uint32_t GetValue(const std::string& name, RegistryValue* value) const;
    uint32_t SetValue(const std::string& name, uint32_t type, const void* data, size_t size);
    // A text value, stored with its terminating NUL as the system's callers store it.
    uint32_t SetString(const std::string& name, const std::string& text, uint32_t type = kRegSz);
    uint32_t SetDword(const std::string& name, uint32_t value);
    uint32_t DeleteValue(const std::string& name);
    uint32_t ListValues(std::vector<RegistryValue>* values) const;
    uint32_t ListSubKeys(std::vector<std::string>* names) const;

private:
    std::string m_dir;   // the key's folder
    std::string m_path;  // display path
    uint32_t m_access = 0;
    bool m_open = false;
};

// The text of a string value's data: up to its first NUL.
std::string RegistryValueText(const RegistryValue& value);

}  // namespace qz_platform
