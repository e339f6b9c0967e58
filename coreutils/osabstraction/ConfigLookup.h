#pragma once
#include <string>

namespace qz_coreutils_ns {

// The configuration store lives above the core utilities. The store installs this hook when
// it starts; until then (or without a store) every look-up reports "not found" and callers
// keep their built-in defaults.
class ConfigLookup {
public:
    virtual ~ConfigLookup() = default;
    virtual bool IsLoaded() const = 0;
    virtual bool GetBool(const char* key, bool* value) const = 0;
    virtual bool GetInt(const char* key, int* value) const = 0;
    virtual bool GetString(const char* key, std::string* value) const = 0;
    // Stores a run-time value that is not written to the configuration file; false when the
    // store cannot take it.
    virtual bool SetRuntimeString(const char* /*key*/, const std::string& /*value*/) const { return false; }
};

// Installs the process-wide hook (nullptr removes it). The hook must outlive its use.
void InstallConfigLookup(const ConfigLookup* lookup);

// The installed hook, or nullptr.
const ConfigLookup* GetConfigLookup();

// Convenience forms: false (value untouched) when no hook is installed or the key is absent.
bool ConfigIsLoaded();
bool ConfigGetBool(const char* key, bool* value);
bool ConfigGetInt(const char* key, int* value);
bool ConfigGetString(const char* key, std::string* value);
bool ConfigSetRuntimeString(const char* key, const std::string& value);

}  // namespace qz_coreutils_ns
