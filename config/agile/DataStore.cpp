#include "config/agile/DataStore.h"

#include <new>
#include <typeinfo>

namespace AgileNS {

const char* LevelName(int32_t level) {
    switch (level) {
        case kDefaultLevel: return "default";
        case kFileLevel: return "file";
        case kRuntimeLevel: return "runtime";
        default: return "unknown";
    }
}

ValueEntry::ValueEntry(const ValueEntry& other)
    : dn(other.dn),
      text(other.text),
      global(other.global),
      reported(other.reported.load(std::memory_order_relaxed)),
      spec(other.spec),
      current(other.current) {
    for (int i = 0; i < kLevelCount; ++i) values[i] = other.values[i];
}

ValueEntry& ValueEntry::operator=(const ValueEntry& other) {
    if (this == &other) return *this;
    dn = other.dn;
    text = other.text;
    global = other.global;
    reported.store(other.reported.load(std::memory_order_relaxed), std::memory_order_relaxed);
    spec = other.spec;
    current = other.current;
    for (int i = 0; i < kLevelCount; ++i) values[i] = other.values[i];
    return *this;
}

StoreLock::StoreLock() : m_writers(3000) {}

void StoreLock::AcquireUnit() {
    int32_t seen = m_units.load(std::memory_order_relaxed);
    for (;;) {
        if (seen == 0) {
            // Sleeps only while the count is still the zero seen.
            m_units.wait(0, std::memory_order_relaxed);
            seen = m_units.load(std::memory_order_relaxed);
            continue;
        }
        if (m_units.compare_exchange_weak(seen, seen - 1, std::memory_order_acquire, std::memory_order_relaxed)) return;
    }
}

void StoreLock::ReleaseUnits(int count) {
    m_units.fetch_add(count, std::memory_order_release);
    m_units.notify_all();
}

void StoreLock::LockExclusive() {
    m_writers.Enter();
    for (int i = 0; i < kUnits; ++i) AcquireUnit();
}

void StoreLock::UnlockExclusive() {
    ReleaseUnits(kUnits);
    m_writers.Leave();
}

namespace {

struct StringHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};

class ReaderGuard {
public:
    explicit ReaderGuard(StoreLock& lock) : m_lock(lock) { m_lock.LockShared(); }
    ~ReaderGuard() { m_lock.UnlockShared(); }
    ReaderGuard(const ReaderGuard&) = delete;
    ReaderGuard& operator=(const ReaderGuard&) = delete;

private:
    StoreLock& m_lock;
};

class WriterGuard {
public:
    explicit WriterGuard(StoreLock& lock) : m_lock(lock) { m_lock.LockExclusive(); }
    ~WriterGuard() { m_lock.UnlockExclusive(); }
    WriterGuard(const WriterGuard&) = delete;
    WriterGuard& operator=(const WriterGuard&) = delete;

private:
    StoreLock& m_lock;
};

bool ValidLevel(int32_t level) { return level >= kDefaultLevel && level < kLevelCount; }

bool MarkFirst(const ValueEntry& entry) {
    return entry.reported.exchange(1, std::memory_order_relaxed) == 0;
}

}  // namespace

struct DataStoreRecord {
    std::unordered_map<std::string, ValueEntry, StringHash, std::equal_to<>> map;
    mutable StoreLock lock;

    ValueEntry* Find(const char* dn) {
        if (dn == nullptr) return nullptr;
        auto it = map.find(std::string_view(dn));
        return it == map.end() ? nullptr : &it->second;
    }
    const ValueEntry* Find(const char* dn) const { return const_cast<DataStoreRecord*>(this)->Find(dn); }
};

std::string DataStore::DefaultInstanceName() { return typeid(DataStore).name(); }

DataStore::DataStore(const std::string& instanceName) : m_shared(instanceName, std::string()) {
    SharedInstanceRecord* shared = m_shared.Record();
    if (shared->refCount.fetch_add(1, std::memory_order_acq_rel) == 0) {
        auto* record = new (std::nothrow) DataStoreRecord();
        if (record == nullptr) {
            shared->refCount.fetch_sub(1, std::memory_order_acq_rel);
            throw std::bad_alloc();
        }
        shared->address.store(record, std::memory_order_release);
    } else {
        // Another holder is creating the record: wait until its address is published.
        while (shared->address.load(std::memory_order_acquire) == nullptr) {
        }
    }
    m_record = static_cast<DataStoreRecord*>(shared->address.load(std::memory_order_acquire));
}

DataStore::~DataStore() {
    SharedInstanceRecord* shared = m_shared.Record();
    if (shared->refCount.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        shared->address.store(nullptr, std::memory_order_release);
        delete m_record;
    }
}

bool DataStore::GetEffectiveValue(const char* dn, TaggedValue& value, int32_t& level, bool& first) const {
    ReaderGuard guard(m_record->lock);
    const ValueEntry* entry = m_record->Find(dn);
    if (entry == nullptr) return false;
    level = entry->current;
    if (entry->current == kNoLevel) return false;
    value = entry->values[entry->current];
    first = MarkFirst(*entry);
    return true;
}

bool DataStore::GetValueAt(const char* dn, int32_t level, TaggedValue& value, bool& first) const {
    if (!ValidLevel(level)) return false;
    ReaderGuard guard(m_record->lock);
    const ValueEntry* entry = m_record->Find(dn);
    if (entry == nullptr) return false;
    value = entry->values[level];
    first = MarkFirst(*entry);
    return true;
}

bool DataStore::SetValueAt(const char* dn, int32_t level, const TaggedValue& value) {
    if (!ValidLevel(level)) return false;
    WriterGuard guard(m_record->lock);
    ValueEntry* entry = m_record->Find(dn);
    if (entry == nullptr || level < entry->current) return false;
    if (!entry->spec->IsValid(value)) return false;
    entry->values[level] = value;
    if (entry->current < level) entry->current = level;
    return true;
}

bool DataStore::SetValueFromText(const char* dn, int32_t level, const std::string& text) {
    TaggedValue value;
    {
        ReaderGuard guard(m_record->lock);
        const ValueEntry* entry = m_record->Find(dn);
        if (entry == nullptr) return false;
        if (!entry->spec->FromString(text, value)) return false;
    }
    return SetValueAt(dn, level, value);
}

bool DataStore::ClearValueAt(const char* dn, int32_t level) {
    if (!ValidLevel(level)) return false;
    WriterGuard guard(m_record->lock);
    ValueEntry* entry = m_record->Find(dn);
    if (entry == nullptr || entry->current < level) return false;
    entry->values[level].Clear();
    entry->current = kNoLevel;
    for (int i = kLevelCount - 1; i >= 0; --i) {
        if (!entry->values[i].IsEmpty()) {
            entry->current = i;
            break;
        }
    }
    return true;
}

bool DataStore::GetEntryInfo(const char* dn, std::string& text, bool& global,
                             std::shared_ptr<TypeSpecBase>& spec) const {
    ReaderGuard guard(m_record->lock);
    const ValueEntry* entry = m_record->Find(dn);
    if (entry == nullptr) return false;
    text = entry->text;
    global = entry->global;
    spec = entry->spec;
    return true;
}

bool DataStore::RegisterEntry(const char* dn, const std::string& text, bool global,
                              std::shared_ptr<TypeSpecBase> spec) {
    if (!spec || dn == nullptr || *dn == '\0') return false;
    WriterGuard guard(m_record->lock);
    if (m_record->Find(dn) != nullptr) return false;
    ValueEntry entry;
    entry.dn = dn;
    entry.text = text;
    entry.global = global;
    entry.spec = std::move(spec);
    m_record->map.emplace(entry.dn, std::move(entry));
    return true;
}

bool DataStore::CloneEntry(const char* templateDn, const char* newDn) {
    if (newDn == nullptr || *newDn == '\0') return false;
    ValueEntry copy;
    {
        ReaderGuard guard(m_record->lock);
        const ValueEntry* entry = m_record->Find(templateDn);
        if (entry == nullptr) return false;
        copy = *entry;
    }
    copy.dn = newDn;
    copy.reported.store(0, std::memory_order_relaxed);
    WriterGuard guard(m_record->lock);
    if (m_record->Find(newDn) == nullptr) m_record->map.emplace(copy.dn, std::move(copy));
    return true;
}

bool DataStore::EraseEntry(const char* dn) {
    if (dn == nullptr) return true;
    WriterGuard guard(m_record->lock);
    auto it = m_record->map.find(std::string_view(dn));
    if (it != m_record->map.end()) m_record->map.erase(it);
    return true;
}

bool DataStore::FindKeysContaining(const char* substring, std::vector<std::string>& dns) const {
    if (substring == nullptr || *substring == '\0') return false;
    ReaderGuard guard(m_record->lock);
    for (const auto& [dn, entry] : m_record->map) {
        if (dn.find(substring) != std::string::npos) dns.push_back(dn);
    }
    return true;
}

bool DataStore::ResetToDefaults() {
    WriterGuard guard(m_record->lock);
    for (auto& [dn, entry] : m_record->map) {
        entry.values[kFileLevel].Clear();
        entry.values[kRuntimeLevel].Clear();
        entry.current = entry.values[kDefaultLevel].IsEmpty() ? kNoLevel : kDefaultLevel;
    }
    return true;
}

bool DataStore::IsEmpty() const {
    ReaderGuard guard(m_record->lock);
    return m_record->map.empty();
}

DataStore& GetDataStore() {
    static DataStore* store = new DataStore();
    return *store;
}

}  // namespace AgileNS
