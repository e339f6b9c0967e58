#pragma once
#include <cstdint>
#include <string>

#include "config/agile/ConfigLoader.h"

// Level codes of the typed interface: what a read asks for, and which level answered.
enum LevelCode : int {
    kLevelNone = 0,       // as a report: no level
    kLevelEffective = 1,  // as a request: the effective value (any code but 2, 3 and 5)
    kLevelRuntime = 2,
    kLevelFile = 3,
    kLevelDefault = 5,
};

// The typed configuration interface of every component. It holds no data: construct it where
// it is used. Reads report failure as false and leave the caller's variable unchanged.
class AConfig {
public:
    // 0 loads the configuration when needed; 1 the same, in buffered editing mode; 2 touches
    // nothing (for code the loader itself runs: call IsLoaded first). Other values act as 0.
    explicit AConfig(int mode = 0);
    AConfig(const AgileNS::EnumFilter& filter, bool buffered);

    bool GetBool(const char* dn, bool* value, int level = kLevelEffective, bool* global = nullptr,
                 int* reported = nullptr) const;
    bool GetInt(const char* dn, int32_t* value, int level = kLevelEffective, bool* global = nullptr,
                int* reported = nullptr) const;
    bool GetString(const char* dn, std::string* value, int level = kLevelEffective, bool* global = nullptr,
                   int* reported = nullptr) const;
    bool GetString(const std::string& dn, std::string* value, int level = kLevelEffective, bool* global = nullptr,
                   int* reported = nullptr) const;
    bool GetStringByStringKey(const std::string& dn, std::string* value, int level = kLevelEffective,
                              bool* global = nullptr, int* reported = nullptr) const;
    // persist false: a runtime value for the life of the process; true: the file level and
    // the configuration file.
    bool SetString(const std::string& dn, const std::string& value, bool persist) const;
    bool IsLoaded() const;
    bool Reload() const;
    // The main file's path; empty when unresolved. True when a path is known.
    bool GetConfigFilePath(std::string* path) const;
};

bool GetBoolValue(const char* dn, bool* value, int level, bool* global, int* reported);
bool GetIntValue(const char* dn, int32_t* value, int level, bool* global, int* reported);
bool GetStringValue(const char* dn, std::string* value, int level, bool* global, int* reported);
bool SetStringValue(const std::string& dn, const std::string& value, bool persist);
bool SetIntValue(const char* dn, int32_t value, bool persist);
