#include "coreutils/log/LogRegistry.h"

namespace qz_log::detail {

LoggerSettings::Value RegistryReadValue(const std::string&, const char*) { return {}; }
bool RegistryCreateKey(const std::string&) { return true; }
bool RegistrySetDword(const std::string&, const char*, uint32_t) { return true; }
bool RegistrySetString(const std::string&, const char*, const std::string&) { return true; }

}  // namespace qz_log::detail
