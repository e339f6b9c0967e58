#include "coreutils/log/LogRegistry.h"

#include <cstring>

#include "platform/Registry.h"

namespace qz_log::detail {

using qz_platform::RegistryHive;
using qz_platform::RegKey;

LoggerSettings::Value RegistryReadValue(const std::string& key, const char* name) {
    LoggerSettings::Value result;
    RegKey k;
    if (k.Open(RegistryHive::LocalMachine, key, qz_platform::kKeyRead) != 0) return result;
    qz_platform::RegistryValue value;
    if (k.GetValue(name, &value) != 0) return result;
    result.present = true;
    result.isDword = value.type == qz_platform::kRegDword && value.data.size() == 4;
    if (result.isDword) std::memcpy(&result.dword, value.data.data(), 4);
    return result;
}

namespace {
bool OpenForWriting(RegKey& k, const std::string& key) {
    return k.Create(RegistryHive::LocalMachine, key,
                    qz_platform::kKeyRead | qz_platform::kKeyCreateSubKey | qz_platform::kKeySetValue) == 0;
}
}  // namespace

bool RegistryCreateKey(const std::string& key) {
    RegKey k;
    return OpenForWriting(k, key);
}

bool RegistrySetDword(const std::string& key, const char* name, uint32_t value) {
    RegKey k;
    return OpenForWriting(k, key) && k.SetDword(name, value) == 0;
}

bool RegistrySetString(const std::string& key, const char* name, const std::string& value) {
    RegKey k;
    return OpenForWriting(k, key) && k.SetString(name, value) == 0;
}

}  // namespace qz_log::detail
