#pragma once
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "coreutils/osabstraction/QZCriticalSection.h"

struct ExchangeIdSlot {
    int16_t id;        // -1 marks an empty slot
    const char* name;  // owned by the table's name pool
};

// The exchange ids of the process and their names: indexed by id when the ids are dense,
// else the known ids in ascending order.
class ExchangeIdTable {
public:
    static constexpr int32_t kMaxExchangeId = 0x7fff;

    static bool IsValid(int32_t id);
    // The exchange's name; "" for unknown ids. The text stays valid for the life of the process.
    static const char* GetName(int32_t id);
    // Reloads the configuration files and, when that succeeds, rebuilds the table.
    static bool Reload();
    // Registers an id nobody configured under the name "Exch_<id>" and logs it.
    static void AddUnknownExchange(int32_t id);

    ExchangeIdTable();
    bool IsDense();
    size_t SlotCount();

private:
    friend ExchangeIdTable& GetExchangeIdTable();
    void Build(bool clear);
    void BuildIfNeeded();
    const char* Pool(const std::string& name);
    bool IsValidLocked(int32_t id) const;
    const char* NameLocked(int32_t id) const;

    std::vector<ExchangeIdSlot> slots;
    bool dense = false;
    bool built = false;
    std::set<std::string> namePool;
    qz_coreutils_ns::QZCriticalSection lock;
};

// The process's table, built on first use.
ExchangeIdTable& GetExchangeIdTable();
bool IsDenseExchangeIdTable();
// The id of a name compared without regard to case; -1 when unknown or empty.
int32_t GetExchangeIdByName(const char* name);

// The exchange-id test of the enumeration.
struct ExchangeIdsAccessor {
    static bool IsValidId(int32_t id);
};
