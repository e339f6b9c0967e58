// The tables, products and tick tables of the product-table store.
#include "tables/ProdTableStore.h"

#include <cstring>
#include <memory>
#include <vector>

#include "config/agile/ExchangeIdTable.h"
#include "core/RecordSupport.h"
#include "coreutils/log/QZLogger.h"
#include "tables/ProdTableStoreState.h"

namespace qz_core_ns {

using qz_coreutils_ns::QZCriticalSectionLock;

namespace {

constexpr uint32_t kMsgBadProduct = 10001167;
constexpr int32_t kTickTableNameSize = 16;
constexpr int32_t kReplaceMode = 2;

constexpr detail::ValueName kStateNames[] = {
    {PT_INITIAL_STATE, "PT_INITIAL_STATE"},     {PT_LOAD_TABLE_PT, "PT_LOAD_TABLE_PT"},
    {PT_UPDATE_TABLE_PT, "PT_UPDATE_TABLE_PT"}, {PT_UPDATE_TABLE_BC, "PT_UPDATE_TABLE_BC"},
    {PT_TABLE_SERVER, "PT_TABLE_SERVER"},
};
constexpr detail::ValueName kRejectReasonNames[] = {
    {PT_ERROR_BAD_STATE, "PT_ERROR_BAD_STATE"},
    {PT_ERROR_BAD_VERSION, "PT_ERROR_BAD_VERSION"},
    {PT_ERROR_GET_TABLE, "PT_ERROR_GET_TABLE"},
    {PT_ERROR_INIT, "PT_ERROR_INIT"},
};

// The lock exists from static initialisation on.
[[maybe_unused]] const bool g_lockMade = (PTLock(), true);

template <size_t N>
bool FitsField(const char (&field)[N]) {
    return strnlen(field, N) < N;
}
template <size_t N>
std::string FieldText(const char (&field)[N]) {
    return std::string(field, strnlen(field, N));
}

bool SameText(const char* a, const char* b, size_t size) { return std::strncmp(a, b, size) == 0; }

// Equal in everything PTUpdateProduct compares (the key aside).
bool SameProduct(const ProdTableItem& a, const ProdTableItem& b) {
    return a.stTickPrice.n() == b.stTickPrice.n() && a.stTickPrice.d() == b.stTickPrice.d() &&
           a.iFractional == b.iFractional && a.iPrcDispType == b.iPrcDispType && a.iMargin == b.iMargin &&
           a.iPointValue == b.iPointValue && a.iPVDecimals == b.iPVDecimals &&
           a.iProdPrecision == b.iProdPrecision && a.iRoundLotQty == b.iRoundLotQty &&
           SameText(a.szCurrency, b.szCurrency, sizeof a.szCurrency) &&
           SameText(a.szTickTbl, b.szTickTbl, sizeof a.szTickTbl) &&
           SameText(a.szAlias, b.szAlias, sizeof a.szAlias) &&
           SameText(a.szDescription, b.szDescription, sizeof a.szDescription);
}

// Differs in the count or in one of the used entries.
bool TickTableDiffers(const TickTable& stored, const TickTable& incoming) {
    if (stored.iNumEntries != incoming.iNumEntries) return true;
    for (int32_t i = 0; i < incoming.iNumEntries && i < static_cast<int32_t>(TickTable::kEntries); ++i) {
        if (stored.pTickItem[i].iPrice != incoming.pTickItem[i].iPrice ||
            stored.pTickItem[i].iTicks != incoming.pTickItem[i].iTicks)
            return true;
    }
    return false;
}

PTTickTableEntry* FindTickTableEntry(ProdTable& table, const char* name) {
    for (PTTickTableEntry& entry : table.m_tickTables) {
        if (SameText(entry.m_table.szName, name, kTickTableNameSize)) return &entry;
    }
    return nullptr;
}

// Runs f on every product of the exchange's table: 1, or 0 for an unknown exchange.
template <class F>
int32_t ForEachProduct(int32_t exchange, F f) {
    QZCriticalSectionLock guard(PTLock());
    ProdTable* table = PTFindTable(exchange, true);
    if (table == nullptr) return 0;
    for (auto& group : table->m_products)
        for (auto& product : group.second) f(product.second);
    return 1;
}

}  // namespace

std::string PTStateText(int32_t state) {
    return detail::LookupValueName(kStateNames, std::size(kStateNames), state);
}
std::string PTRejectReasonText(int32_t reason) {
    return detail::LookupValueName(kRejectReasonNames, std::size(kRejectReasonNames), reason);
}

std::string PTProductKey(const ProdID& product) { return FieldText(product.BlockData().prod_chr); }

qz_coreutils_ns::QZCriticalSection& PTLock() {
    static auto* lock = new qz_coreutils_ns::QZCriticalSection(3000);  // used until the process ends
    return *lock;
}

// ---- tables ----

ProdTable* PTFindTable(int32_t exchange, bool doNotCreate) {
    QZCriticalSectionLock guard(PTLock());
    auto& tables = detail::PTState().m_tables;
    for (const auto& table : tables) {
        if (table->m_iExchange == exchange) return table.get();
    }
    if (doNotCreate) return nullptr;
    tables.push_back(std::make_unique<ProdTable>(exchange));
    return tables.back().get();
}

int32_t PTGetProductCount(int32_t exchange) {
    QZCriticalSectionLock guard(PTLock());
    const ProdTable* table = PTFindTable(exchange, true);
    if (table == nullptr) return 0;
    size_t count = 0;
    for (const auto& group : table->m_products) count += group.second.size();
    return static_cast<int32_t>(count);
}

int32_t PTSetUpdateCounter(int32_t exchange, int32_t value) {
    QZCriticalSectionLock guard(PTLock());
    ProdTable* table = PTFindTable(exchange, true);
    if (table == nullptr) return 0;
    table->m_iUpdateCounter = value;
    return 1;
}

int32_t PTGetUpdateCounter(int32_t exchange) {
    QZCriticalSectionLock guard(PTLock());
    const ProdTable* table = PTFindTable(exchange, true);
    return table == nullptr ? 0 : table->m_iUpdateCounter;
}

int32_t PTClearProducts(int32_t exchange) {
    QZCriticalSectionLock guard(PTLock());
    ProdTable* table = PTFindTable(exchange, true);
    if (table == nullptr) return 0;
    table->m_products.clear();
    return 1;
}

int32_t PTFreeTables() {
    QZCriticalSectionLock guard(PTLock());
    detail::PTState().m_tables.clear();
    return 1;
}

// ---- products ----

int32_t PTValidateProduct(const ProdTableItem& item, int32_t callSite, int32_t exchange) {
    const detail::ProdIdBlockCopyableBase& id = item.stProd.BlockData();
    if (ExchangeIdTable::IsValid(exchange) && ExchangeIdTable::IsValid(id.srs_exch_id) && id.prod_type != 0 &&
        FitsField(id.prod_chr) && FitsField(item.szCurrency) && FitsField(item.szTickTbl) &&
        FitsField(item.szAlias) && FitsField(item.szDescription))
        return 1;
    // Texts that fill their field are printed up to its end, never past it.
    qz_log::QZLogger::Log(qz_log::GetCoreLogger(), qz_log::kSeverityInfo, kMsgBadProduct,
                          "Bad product ignored %d %s %d %3.3s %16.16s %d %d %d. [%d]", exchange,
                          FieldText(id.prod_chr).c_str(), id.prod_type, FieldText(item.szCurrency).c_str(),
                          FieldText(item.szTickTbl).c_str(), item.iPointValue, item.stTickPrice.n(),
                          item.stTickPrice.d(), callSite);
    return 0;
}

int32_t PTAddProduct(ProdTable& table, const ProdTableItem& item) {
    QZCriticalSectionLock guard(PTLock());
    if (PTValidateProduct(item, kPTValidateAdd, table.m_iExchange) == 0) return 0;
    ProdTableSlot& slot = table.m_products[item.stProd.BlockData().prod_type][PTProductKey(item.stProd)];
    slot.m_iStale = 0;
    slot.m_iChanged = 1;
    slot.m_iQueueState = kPTNotQueued;
    slot.m_item = item;
    return 1;
}

int32_t PTUpdateProduct(const ProdTableItem& item, bool addIfMissing) {
    if (PTValidateProduct(item, kPTValidateUpdate, 0) == 0) return 0;
    QZCriticalSectionLock guard(PTLock());
    ProdTable* table = PTFindTable(item.stProd.BlockData().srs_exch_id, false);
    ProdTableSlot* slot = PTFindSlot(*table, item.stProd);
    if (slot == nullptr) {
        if (addIfMissing) PTAddProduct(*table, item);
        return 1;
    }
    if (!SameProduct(slot->m_item, item) &&
        (PTFindTickTable(*table, item.szTickTbl) != nullptr || SameText(item.szTickTbl, "None", sizeof item.szTickTbl))) {
        slot->m_iChanged = 1;
        slot->m_item = item;
    }
    slot->m_iStale = 0;
    return 1;
}

int32_t PTDeleteProduct(const ProdID& product) {
    QZCriticalSectionLock guard(PTLock());
    ProdTable* table = PTFindTable(product.BlockData().srs_exch_id, true);
    if (table == nullptr) return 0;
    auto group = table->m_products.find(product.BlockData().prod_type);
    if (group == table->m_products.end()) return 0;
    if (group->second.erase(PTProductKey(product)) == 0) return 0;
    if (group->second.empty()) table->m_products.erase(group);
    return 1;
}

ProdTableSlot* PTFindSlot(ProdTable& table, const ProdID& product) {
    QZCriticalSectionLock guard(PTLock());
    auto group = table.m_products.find(product.BlockData().prod_type);
    if (group == table.m_products.end()) return nullptr;
    auto slot = group->second.find(PTProductKey(product));
    return slot == group->second.end() ? nullptr : &slot->second;
}

int32_t PTMarkProductsStale(int32_t exchange, int32_t value) {
    return ForEachProduct(exchange, [value](ProdTableSlot& slot) { slot.m_iStale = value; });
}

int32_t PTSweepStaleProducts(int32_t exchange) {
    QZCriticalSectionLock guard(PTLock());
    ProdTable* table = PTFindTable(exchange, true);
    if (table == nullptr) return 0;
    for (auto group = table->m_products.begin(); group != table->m_products.end();) {
        std::erase_if(group->second, [](const auto& product) { return product.second.m_iStale == 1; });
        group = group->second.empty() ? table->m_products.erase(group) : std::next(group);
    }
    return 1;
}

int32_t PTSetChangedFlags(int32_t exchange, int32_t value) {
    return ForEachProduct(exchange, [value](ProdTableSlot& slot) { slot.m_iChanged = value; });
}

// ---- tick tables ----

int32_t PTSetTickTableIn(ProdTable& table, const TickTable& tickTable, int32_t mode, bool add) {
    QZCriticalSectionLock guard(PTLock());
    const size_t nameLength = strnlen(tickTable.szName, sizeof tickTable.szName);
    if (nameLength == 0 || nameLength >= static_cast<size_t>(kTickTableNameSize) ||
        tickTable.iNumEntries >= static_cast<int32_t>(TickTable::kEntries))
        return 0;
    if (PTTickTableEntry* existing = FindTickTableEntry(table, tickTable.szName)) {
        existing->m_iMark = 0;
        if (TickTableDiffers(existing->m_table, tickTable) && (mode == kReplaceMode || (table.m_iFieldMask & 1) != 0)) {
            existing->m_table = tickTable;
            return 1;
        }
        return 0;
    }
    if (!add) return 0;
    table.m_tickTables.push_back(PTTickTableEntry{0, tickTable});
    return 1;
}

int32_t PTSetTickTable(int32_t exchange, const TickTable& tickTable, int32_t mode, bool add) {
    QZCriticalSectionLock guard(PTLock());
    return PTSetTickTableIn(*PTFindTable(exchange, false), tickTable, mode, add);
}

int32_t PTStoreTickTable(int32_t exchange, const TickTable& tickTable, bool add) {
    return PTSetTickTable(exchange, tickTable, kReplaceMode, add);
}

int32_t PTMarkTickTables(int32_t exchange) {
    QZCriticalSectionLock guard(PTLock());
    ProdTable* table = PTFindTable(exchange, true);
    if (table == nullptr) return 0;
    for (PTTickTableEntry& entry : table->m_tickTables) entry.m_iMark = 1;
    return 1;
}

int32_t PTSweepTickTables(int32_t exchange) {
    QZCriticalSectionLock guard(PTLock());
    ProdTable* table = PTFindTable(exchange, true);
    if (table == nullptr) return 0;
    table->m_tickTables.remove_if([](const PTTickTableEntry& entry) { return entry.m_iMark == 1; });
    return 1;
}

TickTable* PTFindTickTable(ProdTable& table, const char* name) {
    QZCriticalSectionLock guard(PTLock());
    PTTickTableEntry* entry = name == nullptr ? nullptr : FindTickTableEntry(table, name);
    return entry == nullptr ? nullptr : &entry->m_table;
}

int32_t PTGetTickTable(int32_t exchange, const char* name, TickTable& out) {
    QZCriticalSectionLock guard(PTLock());
    ProdTable* table = PTFindTable(exchange, true);
    const TickTable* found = table == nullptr ? nullptr : PTFindTickTable(*table, name);
    if (found == nullptr) return 0;
    out = *found;
    return 1;
}

int32_t PTGetProductTickSettings(const ProdID& product, ProductTickSettings& out) {
    QZCriticalSectionLock guard(PTLock());
    ProdTable* table = PTFindTable(product.BlockData().srs_exch_id, true);
    const ProdTableSlot* slot = table == nullptr ? nullptr : PTFindSlot(*table, product);
    if (slot == nullptr) return 0;
    out = static_cast<const ProductTickSettings&>(slot->m_item);
    return 1;
}

}  // namespace qz_core_ns
