#pragma once
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "config/agile/SharedInstance.h"

namespace AgileNS {

// One row of a compiled-in enumeration name table (sorted by value; text may be null).
struct EnumNameEntry {
    int32_t value;
    const char* text;
};

struct EnumNameTable {
    const EnumNameEntry* entries = nullptr;
    size_t count = 0;
};

// The text of the table's first entry of that value with a text that is not empty; "" when none.
std::string LookupEnumName(const EnumNameTable& table, int32_t value);

struct RuntimeEnumEntry {
    int32_t value = 0;
    bool builtIn = false;     // the name is the text of built-in entry nameIndex
    int32_t nameIndex = -1;   // index into names (or the built-in table); -1 without a name
};

// The run-time form of one enumeration (value and name pairs from the configuration files),
// shared by every module of the process. All operations hold its spin lock.
class RuntimeAgileEnumCollection {
public:
    // Holds the spin lock and presents the entries sorted by value.
    class SortedView {
    public:
        explicit SortedView(RuntimeAgileEnumCollection& collection);
        ~SortedView();
        SortedView(const SortedView&) = delete;
        SortedView& operator=(const SortedView&) = delete;
        const std::vector<RuntimeEnumEntry>& Entries() const { return m_collection.entries; }
        std::string NameOf(const RuntimeEnumEntry& entry) const { return m_collection.NameOfLocked(entry); }

    private:
        RuntimeAgileEnumCollection& m_collection;
    };

    // Sets a value's name; true when something changed.
    bool SetValue(int32_t value, const std::string& name);
    // The entries' names by position (entries without a name give the empty text).
    std::vector<std::string> NamesInOrder();
    bool IsLoaded();
    bool Contains(int32_t value);

    // Readers of an enumeration with its compiled-in table. Until a value was set at run time
    // they answer from the table; afterwards the table's values are merged in once and the
    // entries answer (a value the configuration named keeps the configuration's name).
    std::string AsString(const EnumNameTable& table, int32_t value);
    bool IsValidValue(const EnumNameTable& table, int32_t value);
    // The first value, in ascending order, whose name compares equal (compare returns 0).
    bool FindValueByName(const EnumNameTable& table, const std::string& name,
                         int (*compare)(const char*, const char*), int32_t& value);
    // Throw std::out_of_range "index out of range" past the end.
    int32_t ValueAt(const EnumNameTable& table, size_t index);
    std::string NameAt(const EnumNameTable& table, size_t index);
    size_t Count(const EnumNameTable& table);
    int32_t MaxValue(const EnumNameTable& table);

private:
    friend class SortedView;
    void Lock();
    void Unlock() { lockWord.fetch_sub(1, std::memory_order_release); }
    int32_t AddName(const std::string& name);
    std::string NameOfLocked(const RuntimeEnumEntry& entry) const;
    // Under the lock: merges the table's values when loaded and not merged yet, then sorts.
    void PrepareLocked(const EnumNameTable& table);

    std::vector<RuntimeEnumEntry> entries;
    std::atomic<int32_t> lockWord{0};
    bool sorted = false;
    std::vector<std::string> names;
    bool builtInsMerged = false;
    bool loaded = false;
    const EnumNameTable* builtIns = nullptr;
};

struct RelationshipPair {
    int32_t lhs;
    int32_t rhs;
};

// Pairs of enumeration values related by the relationship type that names the collection.
class EnumRelationshipCollection {
public:
    // False when the pair is already there.
    bool AddPair(int32_t lhs, int32_t rhs);
    void Clear();
    std::vector<RelationshipPair> Pairs() const;

private:
    mutable std::atomic<int32_t> lockWord{0};
    std::vector<RelationshipPair> pairs;
    int32_t sorted = 0;
};

// One reference to the shared record of a named collection.
template <class Collection>
class SharedCollectionRef {
public:
    explicit SharedCollectionRef(const std::string& name);
    ~SharedCollectionRef();
    SharedCollectionRef(const SharedCollectionRef&) = delete;
    SharedCollectionRef& operator=(const SharedCollectionRef&) = delete;
    Collection* Get() const { return m_collection; }

private:
    SharedInstance m_shared;
    Collection* m_collection = nullptr;
};

// Opens a named shared collection for one operation, then hands it to a table that keeps the
// collection alive until the process exits. Releases are serialised among themselves.
template <class Collection>
class AgileUpdater {
public:
    // Throws std::invalid_argument "Invalid name passed to AgileUpdater c-tor()" for an empty name.
    explicit AgileUpdater(const std::string& name);
    ~AgileUpdater() { Release(); }
    AgileUpdater(const AgileUpdater&) = delete;
    AgileUpdater& operator=(const AgileUpdater&) = delete;

    Collection* operator->() const { return shared ? shared->Get() : nullptr; }
    Collection* Get() const { return shared ? shared->Get() : nullptr; }
    void Release();

private:
    std::string name;
    std::unique_ptr<SharedCollectionRef<Collection>> shared;
};

using EnumUpdater = AgileUpdater<RuntimeAgileEnumCollection>;
using RelationshipUpdater = AgileUpdater<EnumRelationshipCollection>;

}  // namespace AgileNS
