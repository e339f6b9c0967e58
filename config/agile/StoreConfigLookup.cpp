#include "config/agile/StoreConfigLookup.h"

#include "config/AConfig.h"
#include "coreutils/osabstraction/ConfigLookup.h"

namespace AgileNS {
namespace {

class StoreConfigLookup : public qz_coreutils_ns::ConfigLookup {
public:
    bool IsLoaded() const override { return AConfig(2).IsLoaded(); }
    bool GetBool(const char* key, bool* value) const override {
        return IsLoaded() && AConfig(2).GetBool(key, value, kLevelEffective);
    }
    bool GetInt(const char* key, int* value) const override {
        return IsLoaded() && AConfig(2).GetInt(key, value, kLevelEffective);
    }
    bool GetString(const char* key, std::string* value) const override {
        return IsLoaded() && AConfig(2).GetString(key, value, kLevelEffective);
    }
    // A run-time value that is not written to the configuration file.
    bool SetRuntimeString(const char* key, const std::string& value) const override {
        return IsLoaded() && AConfig(2).SetString(key, value, false);
    }
};

}  // namespace

void InstallStoreConfigLookup() {
    static const StoreConfigLookup* lookup = new StoreConfigLookup();  // read by other layers until exit
    if (qz_coreutils_ns::GetConfigLookup() != lookup) qz_coreutils_ns::InstallConfigLookup(lookup);
}

}  // namespace AgileNS
