#include "config/agile/ExchangeIdTable.h"

#include <strings.h>

#include <algorithm>
#include <cstdio>

#include "config/agile/ConfigLoader.h"
#include "config/agile/ConfigMessages.h"
#include "config/agile/Enumerations.h"
#include "coreutils/log/QZLogger.h"

using qz_coreutils_ns::QZCriticalSectionLock;

namespace {

using AgileNS::kMsgAddedExchange;

bool SlotLess(const ExchangeIdSlot& a, const ExchangeIdSlot& b) { return a.id < b.id; }

}  // namespace

ExchangeIdTable::ExchangeIdTable() : lock(3000) {}

const char* ExchangeIdTable::Pool(const std::string& name) { return namePool.insert(name).first->c_str(); }

void ExchangeIdTable::Build(bool clear) {
    QZCriticalSectionLock guard(lock);
    if (clear) slots.clear();
    if (!slots.empty()) return;
    const size_t n = qz_core_ns::AEnum_ExchIds::Count();
    const int32_t m = qz_core_ns::AEnum_ExchIds::MaxId();
    if (m < 0) {
        dense = true;
        return;
    }
    dense = static_cast<double>(m) < 1.5 * static_cast<double>(n);
    if (dense) {
        slots.assign(static_cast<size_t>(m) + 1, ExchangeIdSlot{-1, nullptr});
    } else {
        slots.reserve(n + (n + 9) / 10);
    }
    for (size_t i = 0; i < n; ++i) {
        const int16_t id = static_cast<int16_t>(qz_core_ns::AEnum_ExchIds::IdAt(i));
        if (id < 0) continue;
        const char* name = Pool(qz_core_ns::AEnum_ExchIds::NameAt(i));
        if (dense) {
            if (static_cast<size_t>(id) < slots.size()) slots[id] = ExchangeIdSlot{id, name};
        } else {
            slots.push_back(ExchangeIdSlot{id, name});
        }
    }
    if (!dense) std::sort(slots.begin(), slots.end(), SlotLess);
}

void ExchangeIdTable::BuildIfNeeded() {
    if (built) return;
    Build(false);
    built = true;
}

bool ExchangeIdTable::IsValidLocked(int32_t id) const {
    if (dense) return static_cast<size_t>(id) < slots.size() && slots[id].id != -1;
    return std::binary_search(slots.begin(), slots.end(), ExchangeIdSlot{static_cast<int16_t>(id), nullptr}, SlotLess);
}

const char* ExchangeIdTable::NameLocked(int32_t id) const {
    if (dense) {
        if (static_cast<size_t>(id) < slots.size() && slots[id].id != -1 && slots[id].name != nullptr) {
            return slots[id].name;
        }
        return "";
    }
    auto it = std::lower_bound(slots.begin(), slots.end(), ExchangeIdSlot{static_cast<int16_t>(id), nullptr}, SlotLess);
    return it != slots.end() && it->id == id && it->name != nullptr ? it->name : "";
}

bool ExchangeIdTable::IsValid(int32_t id) {
    if (id < 0 || id > kMaxExchangeId) return false;
    ExchangeIdTable& table = GetExchangeIdTable();
    QZCriticalSectionLock guard(table.lock);
    table.BuildIfNeeded();
    return table.IsValidLocked(id);
}

const char* ExchangeIdTable::GetName(int32_t id) {
    if (id < 0 || id > kMaxExchangeId) return "";
    ExchangeIdTable& table = GetExchangeIdTable();
    QZCriticalSectionLock guard(table.lock);
    table.BuildIfNeeded();
    return table.NameLocked(id);
}

bool ExchangeIdTable::Reload() {
    const bool loaded = AgileNS::GetConfigLoader().Load();
    ExchangeIdTable& table = GetExchangeIdTable();
    QZCriticalSectionLock guard(table.lock);
    if (loaded || !table.built) {
        table.Build(loaded);
        table.built = true;
    }
    return loaded;
}

void ExchangeIdTable::AddUnknownExchange(int32_t id) {
    if (id < 0 || id > kMaxExchangeId || IsValid(id)) return;
    char name[64];
    std::snprintf(name, sizeof name, "Exch_%d", id);
    AgileNS::EnumUpdater updater("ExchIds");
    if (updater.Get() != nullptr) updater->SetValue(id, name);
    {
        ExchangeIdTable& table = GetExchangeIdTable();
        QZCriticalSectionLock guard(table.lock);
        table.BuildIfNeeded();
        const char* pooled = table.Pool(qz_core_ns::AEnum_ExchIds::AsString(id));
        if (table.dense) {
            if (static_cast<size_t>(id) >= table.slots.size()) {
                const int32_t maxId = std::max(qz_core_ns::AEnum_ExchIds::MaxId(), id);
                table.slots.resize(static_cast<size_t>(maxId) + 1, ExchangeIdSlot{-1, nullptr});
            }
            table.slots[id] = ExchangeIdSlot{static_cast<int16_t>(id), pooled};
        } else {
            table.slots.push_back(ExchangeIdSlot{static_cast<int16_t>(id), pooled});
            std::sort(table.slots.begin(), table.slots.end(), SlotLess);
        }
    }
    qz_log::QZLogger::Log(qz_log::GetCoreLogger(), 2, kMsgAddedExchange, "Added exchange id %s", name);
    updater.Release();
}

bool ExchangeIdTable::IsDense() {
    QZCriticalSectionLock guard(lock);
    BuildIfNeeded();
    return dense;
}

size_t ExchangeIdTable::SlotCount() {
    QZCriticalSectionLock guard(lock);
    BuildIfNeeded();
    return slots.size();
}

ExchangeIdTable& GetExchangeIdTable() {
    static ExchangeIdTable* table = new ExchangeIdTable();  // names handed out stay valid until exit
    return *table;
}

bool IsDenseExchangeIdTable() { return GetExchangeIdTable().IsDense(); }

int32_t GetExchangeIdByName(const char* name) {
    if (name == nullptr || *name == '\0') return -1;
    int32_t id = -1;
    if (!qz_core_ns::AEnum_ExchIds::FindIdByName(name, &strcasecmp, id)) return -1;
    return id;
}

bool ExchangeIdsAccessor::IsValidId(int32_t id) { return qz_core_ns::AEnum_ExchIds::IsValidId(id); }
