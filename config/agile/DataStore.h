#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "config/agile/SharedInstance.h"
#include "config/agile/TaggedValue.h"
#include "config/agile/TypeSpec.h"
#include "coreutils/osabstraction/QZCriticalSection.h"

namespace AgileNS {

// Levels of a key's values; the highest level that holds a value is the effective one.
enum ValueLevel : int32_t {
    kNoLevel = -1,
    kDefaultLevel = 0,
    kFileLevel = 1,
    kRuntimeLevel = 2,
};
constexpr int kLevelCount = 3;

// "default", "file", "runtime", or "unknown".
const char* LevelName(int32_t level);

struct ValueEntry {
    ValueEntry() = default;
    ValueEntry(const ValueEntry& other);
    ValueEntry& operator=(const ValueEntry& other);

    std::string dn;
    std::string text;
    bool global = false;
    // 0 until the first successful read has been traced; set under a reader unit, so atomic.
    mutable std::atomic<int32_t> reported{0};
    std::shared_ptr<TypeSpecBase> spec;
    int32_t current = kNoLevel;
    TaggedValue values[kLevelCount];
};

// Many readers or one writer: a semaphore of 50 units (a reader holds one, a writer all 50)
// and a critical section that lines the writers up.
// (The semaphore is our own: the C++ library's counting_semaphore of this toolchain can sleep
// on a stale count and miss the release that follows.)
class StoreLock {
public:
    static constexpr int kUnits = 50;
    StoreLock();
    void LockShared() { AcquireUnit(); }
    void UnlockShared() { ReleaseUnits(1); }
    void LockExclusive();
    void UnlockExclusive();

private:
    void AcquireUnit();
    void ReleaseUnits(int count);

    std::atomic<int32_t> m_units{kUnits};
    qz_coreutils_ns::QZCriticalSection m_writers;
};

struct DataStoreRecord;

// The configuration value store. Every DataStore object opened under the same instance name
// shares one record (entries and lock); the record lives until the last such object goes.
class DataStore {
public:
    // The instance name every module of the process uses.
    static std::string DefaultInstanceName();

    explicit DataStore(const std::string& instanceName = DefaultInstanceName());
    ~DataStore();
    DataStore(const DataStore&) = delete;
    DataStore& operator=(const DataStore&) = delete;

    bool GetEffectiveValue(const char* dn, TaggedValue& value, int32_t& level, bool& first) const;
    bool GetValueAt(const char* dn, int32_t level, TaggedValue& value, bool& first) const;
    bool SetValueAt(const char* dn, int32_t level, const TaggedValue& value);
    bool SetValueFromText(const char* dn, int32_t level, const std::string& text);
    bool ClearValueAt(const char* dn, int32_t level);
    bool GetEntryInfo(const char* dn, std::string& text, bool& global, std::shared_ptr<TypeSpecBase>& spec) const;
    bool RegisterEntry(const char* dn, const std::string& text, bool global, std::shared_ptr<TypeSpecBase> spec);
    bool CloneEntry(const char* templateDn, const char* newDn);
    bool EraseEntry(const char* dn);
    bool FindKeysContaining(const char* substring, std::vector<std::string>& dns) const;
    bool ResetToDefaults();
    bool IsEmpty() const;

private:
    SharedInstance m_shared;
    DataStoreRecord* m_record = nullptr;
};

// The module's store, made on first use. It is deliberately never destroyed: loggers and
// locks of the lower layers may read configuration values while the process exits.
DataStore& GetDataStore();

}  // namespace AgileNS
