#include "coreutils/osabstraction/ConfigLookup.h"

#include <atomic>

namespace qz_coreutils_ns {
namespace {
std::atomic<const ConfigLookup*> g_lookup{nullptr};
}

void InstallConfigLookup(const ConfigLookup* lookup) { g_lookup.store(lookup, std::memory_order_release); }
const ConfigLookup* GetConfigLookup() { return g_lookup.load(std::memory_order_acquire); }

bool ConfigIsLoaded() {
    const ConfigLookup* l = GetConfigLookup();
    return l != nullptr && l->IsLoaded();
}
bool ConfigGetBool(const char* key, bool* value) {
    const ConfigLookup* l = GetConfigLookup();
    return l != nullptr && l->GetBool(key, value);
}
bool ConfigGetInt(const char* key, int* value) {
    const ConfigLookup* l = GetConfigLookup();
    return l != nullptr && l->GetInt(key, value);
}
bool ConfigGetString(const char* key, std::string* value) {
    const ConfigLookup* l = GetConfigLookup();
    return l != nullptr && l->GetString(key, value);
}

bool ConfigSetRuntimeString(const char* key, const std::string& value) {
    const ConfigLookup* l = GetConfigLookup();
    return l != nullptr && l->SetRuntimeString(key, value);
}

}  // namespace qz_coreutils_ns
