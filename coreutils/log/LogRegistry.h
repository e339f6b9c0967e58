#pragma once
// The logger's few registry accesses under HKEY_LOCAL_MACHINE: its settings and the event-source
// registration.
#include <cstdint>
#include <string>

#include "coreutils/log/EventLogStream.h"

namespace qz_log::detail {

LoggerSettings::Value RegistryReadValue(const std::string& key, const char* name);
bool RegistryCreateKey(const std::string& key);
bool RegistrySetDword(const std::string& key, const char* name, uint32_t value);
bool RegistrySetString(const std::string& key, const char* name, const std::string& value);

}  // namespace qz_log::detail
