#include "config/agile/RuntimeCollections.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <new>
#include <stdexcept>
#include <thread>
#include <typeinfo>

namespace AgileNS {
namespace {

void SpinLock(std::atomic<int32_t>& word) {
    for (uint32_t attempt = 0;; ++attempt) {
        if (word.fetch_add(1, std::memory_order_acquire) + 1 == 1) return;
        word.fetch_sub(1, std::memory_order_relaxed);
        std::this_thread::sleep_for(std::chrono::milliseconds(attempt % 100));
    }
}

class SpinGuard {
public:
    explicit SpinGuard(std::atomic<int32_t>& word) : m_word(word) { SpinLock(m_word); }
    ~SpinGuard() { m_word.fetch_sub(1, std::memory_order_release); }
    SpinGuard(const SpinGuard&) = delete;
    SpinGuard& operator=(const SpinGuard&) = delete;

private:
    std::atomic<int32_t>& m_word;
};

}  // namespace

void RuntimeAgileEnumCollection::Lock() { SpinLock(lockWord); }

RuntimeAgileEnumCollection::SortedView::SortedView(RuntimeAgileEnumCollection& collection)
    : m_collection(collection) {
    m_collection.Lock();
    if (!m_collection.sorted) {
        std::sort(m_collection.entries.begin(), m_collection.entries.end(),
                  [](const RuntimeEnumEntry& a, const RuntimeEnumEntry& b) { return a.value < b.value; });
        m_collection.sorted = true;
    }
}

RuntimeAgileEnumCollection::SortedView::~SortedView() { m_collection.Unlock(); }

int32_t RuntimeAgileEnumCollection::AddName(const std::string& name) {
    names.push_back(name);
    return static_cast<int32_t>(names.size() - 1);
}

std::string RuntimeAgileEnumCollection::NameOfLocked(const RuntimeEnumEntry& entry) const {
    if (entry.builtIn) {
        if (builtIns == nullptr || entry.nameIndex < 0 || static_cast<size_t>(entry.nameIndex) >= builtIns->count) {
            throw std::out_of_range("index out of range");
        }
        const char* text = builtIns->entries[entry.nameIndex].text;
        return text == nullptr ? std::string() : std::string(text);
    }
    if (entry.nameIndex < 0 || static_cast<size_t>(entry.nameIndex) >= names.size()) return std::string();
    return names[entry.nameIndex];
}

bool RuntimeAgileEnumCollection::SetValue(int32_t value, const std::string& name) {
    SpinGuard guard(lockWord);
    bool changed = false;
    RuntimeEnumEntry* found = nullptr;
    for (RuntimeEnumEntry& e : entries) {
        if (e.value == value) {
            found = &e;
            break;
        }
    }
    if (found == nullptr) {
        RuntimeEnumEntry e;
        e.value = value;
        e.nameIndex = name.empty() ? -1 : AddName(name);
        entries.push_back(e);
        sorted = false;
        changed = true;
    } else if (!found->builtIn && found->nameIndex != -1) {
        names[found->nameIndex] = name;
        changed = true;
    } else if (!name.empty()) {
        found->nameIndex = AddName(name);
        found->builtIn = false;
        changed = true;
    }
    loaded = true;
    return changed;
}

std::vector<std::string> RuntimeAgileEnumCollection::NamesInOrder() {
    SpinGuard guard(lockWord);
    std::vector<std::string> result;
    result.reserve(entries.size());
    for (const RuntimeEnumEntry& e : entries) result.push_back(NameOfLocked(e));
    return result;
}

bool RuntimeAgileEnumCollection::IsLoaded() {
    SpinGuard guard(lockWord);
    return loaded;
}

bool RuntimeAgileEnumCollection::Contains(int32_t value) {
    SpinGuard guard(lockWord);
    for (const RuntimeEnumEntry& e : entries) {
        if (e.value == value) return true;
    }
    return false;
}

std::string LookupEnumName(const EnumNameTable& table, int32_t value) {
    for (size_t i = 0; i < table.count; ++i) {
        const EnumNameEntry& e = table.entries[i];
        if (e.value == value && e.text != nullptr && *e.text != '\0') return e.text;
    }
    return std::string();
}

void RuntimeAgileEnumCollection::PrepareLocked(const EnumNameTable& table) {
    if (!builtInsMerged) {
        builtIns = &table;
        for (size_t i = 0; i < table.count; ++i) {
            const int32_t value = table.entries[i].value;
            bool present = false;
            for (const RuntimeEnumEntry& e : entries) {
                if (e.value == value) {
                    present = true;
                    break;
                }
            }
            if (!present) entries.push_back({value, true, static_cast<int32_t>(i)});
        }
        builtInsMerged = true;
        sorted = false;
    }
    if (!sorted) {
        std::sort(entries.begin(), entries.end(),
                  [](const RuntimeEnumEntry& a, const RuntimeEnumEntry& b) { return a.value < b.value; });
        sorted = true;
    }
}

namespace {

std::pair<std::vector<RuntimeEnumEntry>::const_iterator, std::vector<RuntimeEnumEntry>::const_iterator> EqualRange(
    const std::vector<RuntimeEnumEntry>& entries, int32_t value) {
    return std::equal_range(entries.begin(), entries.end(), RuntimeEnumEntry{value, false, -1},
                            [](const RuntimeEnumEntry& a, const RuntimeEnumEntry& b) { return a.value < b.value; });
}

}  // namespace

std::string RuntimeAgileEnumCollection::AsString(const EnumNameTable& table, int32_t value) {
    SpinGuard guard(lockWord);
    if (!loaded) return LookupEnumName(table, value);
    PrepareLocked(table);
    auto [first, last] = EqualRange(entries, value);
    for (auto it = first; it != last; ++it) {
        std::string name = NameOfLocked(*it);
        if (!name.empty()) return name;
    }
    return std::string();
}

bool RuntimeAgileEnumCollection::IsValidValue(const EnumNameTable& table, int32_t value) {
    SpinGuard guard(lockWord);
    if (!loaded) {
        for (size_t i = 0; i < table.count; ++i) {
            if (table.entries[i].value == value) return true;
        }
        return false;
    }
    PrepareLocked(table);
    auto range = EqualRange(entries, value);
    return range.first != range.second;
}

bool RuntimeAgileEnumCollection::FindValueByName(const EnumNameTable& table, const std::string& name,
                                                 int (*compare)(const char*, const char*), int32_t& value) {
    if (name.empty()) return false;
    SpinGuard guard(lockWord);
    if (!loaded) {
        for (size_t i = 0; i < table.count; ++i) {
            const char* text = table.entries[i].text;
            if (text != nullptr && compare(text, name.c_str()) == 0) {
                value = table.entries[i].value;
                return true;
            }
        }
        return false;
    }
    PrepareLocked(table);
    for (const RuntimeEnumEntry& e : entries) {
        std::string entryName = NameOfLocked(e);
        if (!entryName.empty() && compare(entryName.c_str(), name.c_str()) == 0) {
            value = e.value;
            return true;
        }
    }
    return false;
}

int32_t RuntimeAgileEnumCollection::ValueAt(const EnumNameTable& table, size_t index) {
    SpinGuard guard(lockWord);
    if (!loaded) {
        if (index >= table.count) throw std::out_of_range("index out of range");
        return table.entries[index].value;
    }
    PrepareLocked(table);
    if (index >= entries.size()) throw std::out_of_range("index out of range");
    return entries[index].value;
}

std::string RuntimeAgileEnumCollection::NameAt(const EnumNameTable& table, size_t index) {
    SpinGuard guard(lockWord);
    if (!loaded) {
        if (index >= table.count) throw std::out_of_range("index out of range");
        const char* text = table.entries[index].text;
        return text == nullptr ? std::string() : std::string(text);
    }
    PrepareLocked(table);
    if (index >= entries.size()) throw std::out_of_range("index out of range");
    return NameOfLocked(entries[index]);
}

size_t RuntimeAgileEnumCollection::Count(const EnumNameTable& table) {
    SpinGuard guard(lockWord);
    if (!loaded) return table.count;
    PrepareLocked(table);
    return entries.size();
}

int32_t RuntimeAgileEnumCollection::MaxValue(const EnumNameTable& table) {
    SpinGuard guard(lockWord);
    if (!loaded) return table.count == 0 ? 0 : table.entries[table.count - 1].value;
    PrepareLocked(table);
    return entries.empty() ? 0 : entries.back().value;
}

bool EnumRelationshipCollection::AddPair(int32_t lhs, int32_t rhs) {
    SpinGuard guard(lockWord);
    for (const RelationshipPair& p : pairs) {
        if (p.lhs == lhs && p.rhs == rhs) return false;
    }
    pairs.push_back({lhs, rhs});
    sorted = 0;
    return true;
}

void EnumRelationshipCollection::Clear() {
    SpinGuard guard(lockWord);
    pairs.clear();
}

std::vector<RelationshipPair> EnumRelationshipCollection::Pairs() const {
    SpinGuard guard(lockWord);
    return pairs;
}

template <class Collection>
SharedCollectionRef<Collection>::SharedCollectionRef(const std::string& name)
    : m_shared(name, typeid(Collection).name()) {
    SharedInstanceRecord* record = m_shared.Record();
    if (record->refCount.fetch_add(1, std::memory_order_acq_rel) == 0) {
        auto* created = new (std::nothrow) Collection();
        if (created == nullptr) {
            record->refCount.fetch_sub(1, std::memory_order_acq_rel);
            throw std::bad_alloc();
        }
        record->address.store(created, std::memory_order_release);
    } else {
        while (record->address.load(std::memory_order_acquire) == nullptr) std::this_thread::yield();
    }
    m_collection = static_cast<Collection*>(record->address.load(std::memory_order_acquire));
}

template <class Collection>
SharedCollectionRef<Collection>::~SharedCollectionRef() {
    SharedInstanceRecord* record = m_shared.Record();
    if (record->refCount.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        record->address.store(nullptr, std::memory_order_release);
        delete m_collection;
    }
}

namespace {

// Per kind of collection: the references that keep loaded collections alive until exit.
template <class Collection>
std::map<std::string, std::unique_ptr<SharedCollectionRef<Collection>>>& KeepAliveTable() {
    static auto* table = new std::map<std::string, std::unique_ptr<SharedCollectionRef<Collection>>>();
    return *table;
}

template <class Collection>
void ReleaseKeepAliveTable() {
    KeepAliveTable<Collection>().clear();
}

}  // namespace

template <class Collection>
AgileUpdater<Collection>::AgileUpdater(const std::string& collectionName) : name(collectionName) {
    if (name.empty()) throw std::invalid_argument("Invalid name passed to AgileUpdater c-tor()");
    shared = std::make_unique<SharedCollectionRef<Collection>>(name);
}

template <class Collection>
void AgileUpdater<Collection>::Release() {
    if (!shared) return;
    // Releases may come from the loader and from the listener thread at once.
    static std::mutex releaseLock;
    std::lock_guard<std::mutex> guard(releaseLock);
    auto& table = KeepAliveTable<Collection>();
    if (table.find(name) == table.end()) {
        if (table.empty()) {
            static std::once_flag registered;
            std::call_once(registered, [] { std::atexit(&ReleaseKeepAliveTable<Collection>); });
        }
        table.emplace(name, std::move(shared));
    }
    shared.reset();
}

template class SharedCollectionRef<RuntimeAgileEnumCollection>;
template class SharedCollectionRef<EnumRelationshipCollection>;
template class AgileUpdater<RuntimeAgileEnumCollection>;
template class AgileUpdater<EnumRelationshipCollection>;

}  // namespace AgileNS
