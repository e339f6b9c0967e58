#include "limits/TraderLimitStore.h"

#include <algorithm>
#include <cstring>

#include "config/agile/ExchangeIdTable.h"
#include "coreutils/log/QZLogger.h"
#include "coreutils/osabstraction/SysClock.h"
#include "limits/RiskAudit.h"
#include "tables/CurrencyTable.h"

namespace qz_deprecated_core_ns {

using qz_coreutils_ns::QZCriticalSectionLock;

namespace {

constexpr size_t kLoginKeyWidth = 28;
constexpr const char* kDuplicateMark = "_dUpLiCaTe";

std::vector<std::string> SplitAccounts(const std::string& accounts) {
    std::vector<std::string> pieces;
    size_t start = 0;
    while (start <= accounts.size()) {
        const size_t comma = accounts.find(',', start);
        const size_t end = comma == std::string::npos ? accounts.size() : comma;
        if (end > start) pieces.push_back(accounts.substr(start, end - start));
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return pieces;
}

bool StartsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

bool IsRisk(const std::string& member) { return member == "QZADM" || member == "QZRISK"; }

template <size_t N>
void CopyCut(char (&field)[N], const std::string& text) {
    std::memset(field, 0, N);
    std::memcpy(field, text.data(), std::min(text.size(), N - 1));
}

bool SameExchTrader(const LCExchTrader& a, const LCExchTrader& b) {
    const auto& x = a.BlockData();
    const auto& y = b.BlockData();
    return GetFixedText(x.szMember) == GetFixedText(y.szMember) && GetFixedText(x.szGroup) == GetFixedText(y.szGroup) &&
           GetFixedText(x.szTrader) == GetFixedText(y.szTrader);
}

bool SameLimits(const LCProductLimit& a, const LCProductLimit& b) {
    const auto& x = a.BlockData();
    const auto& y = b.BlockData();
    return x.iTrdMargin == y.iTrdMargin && x.eTradeOut == y.eTradeOut && x.iMaxOrdQty == y.iMaxOrdQty &&
           x.iMaxPos == y.iMaxPos;
}

bool SameCredit(const LCCreditLimit& a, const LCCreditLimit& b) {
    const auto& x = a.BlockData();
    const auto& y = b.BlockData();
    return x.iCredit == y.iCredit && GetFixedText(x.szCurrency) == GetFixedText(y.szCurrency) &&
           x.eTradingPermitted == y.eTradingPermitted && x.eIgnorePL == y.eIgnorePL && x.eRiskCheck == y.eRiskCheck;
}

bool ProductBefore(const LCProductLimitDb& a, const LCProductLimitDb& b) {
    return a.stProdLimit.stProduct < b.stProdLimit.stProduct;
}

// A stored account text compared with its marks taken off, so that a trader whose accounts
// another trader owns is not changed by every load.
std::string Unmarked(const std::string& accounts) {
    std::string out;
    for (const std::string& piece : SplitAccounts(accounts)) {
        if (!out.empty()) out += ",";
        const size_t n = std::strlen(kDuplicateMark);
        if (piece.size() > n && piece.compare(piece.size() - n, n, kDuplicateMark) == 0) {
            out += piece.substr(0, piece.size() - n);
        } else {
            out += piece;
        }
    }
    return out;
}

}  // namespace

std::string MakeTraderKey(const std::string& member, const std::string& group, const std::string& trader) {
    return member + group + trader;
}

std::string TraderKeyOf(const LCTraderInfo& info) {
    const auto& b = info.BlockData();
    return MakeTraderKey(GetFixedText(b.szMember), GetFixedText(b.szGroup), GetFixedText(b.szTrader));
}

bool PermissionTest(const std::string& loginMember, const std::string& loginGroup, const std::string& loginTrader,
                    const std::string& member, const std::string& group) {
    if (IsRisk(loginMember) && loginGroup == "XXX") return true;
    if (IsRisk(loginMember) && loginGroup == group) return true;
    if (loginMember == member && loginGroup == "XXX") return true;
    if (loginMember == member && loginGroup == group && StartsWith(loginTrader, "MGR")) return true;
    return loginMember == member && loginGroup == group && StartsWith(loginTrader, "VIEW");
}

bool CheckTraderPermission(const std::string& member, const std::string& group, const std::string& trader,
                           const std::string& loginMember, const std::string& loginGroup,
                           const std::string& loginTrader) {
    LCTraderInfo info;
    CopyCut(info.BlockData().szMember, member);
    CopyCut(info.BlockData().szGroup, group);
    CopyCut(info.BlockData().szTrader, trader);
    return PermissionTest(loginMember, loginGroup, loginTrader, GetFixedText(info.BlockData().szMember),
                          GetFixedText(info.BlockData().szGroup));
}

TraderLimitStore::TraderLimitStore() = default;

TraderLimitStore& TraderLimitStore::Instance() {
    static TraderLimitStore store;
    return store;
}

void TraderLimitStore::SetModifierIdentity(const ModifierIdentity& identity) {
    QZCriticalSectionLock guard(m_lock);
    m_modifier = identity;
    if (m_modifier.user.size() > 27) m_modifier.user.resize(27);
}

ModifierIdentity TraderLimitStore::GetModifierIdentity() {
    QZCriticalSectionLock guard(m_lock);
    return m_modifier;
}

void TraderLimitStore::Stamp(qz_coreutils_ns::QZDate& date, qz_coreutils_ns::QZTime& time, char (&who)[32],
                             in_addr& address) {
    qz_coreutils_ns::SysGetLocalDateTime(time, date);
    CopyCut(who, m_modifier.user);
    address = m_modifier.address;
}

// ---- self-locking operations ----

int TraderLimitStore::GetTraderInfo(const std::string& key, LCTraderInfo& out) {
    QZCriticalSectionLock guard(m_lock);
    const TraderDB* t = FindTrader(key);
    if (t == nullptr) return 0;
    out = t->stTrader;
    return 1;
}

bool TraderLimitStore::GetCreditLimit(const std::string& key, LCCreditLimit& out) {
    QZCriticalSectionLock guard(m_lock);
    const TraderDB* t = FindTrader(key);
    if (t == nullptr) return false;
    out = t->stCreditLimit;
    return true;
}

bool TraderLimitStore::GetExchTrader(const std::string& member, const std::string& group, const std::string& trader,
                                     int32_t exchange, LCExchTrader& out) {
    QZCriticalSectionLock guard(m_lock);
    const TraderDB* t = FindTrader(MakeTraderKey(member, group, trader));
    if (t == nullptr) return false;
    for (const LCExchTraderDb& row : t->pstExchTraders) {
        if (row.stExchTrader.BlockData().iExchange == exchange) {
            out = row.stExchTrader;
            return true;
        }
    }
    return false;
}

int TraderLimitStore::GetFirstTraderKey(std::string& key, int& cursor) {
    cursor = 0;
    return GetNextTraderKey(key, cursor);
}

int TraderLimitStore::GetNextTraderKey(std::string& key, int& cursor) {
    QZCriticalSectionLock guard(m_lock);
    for (; cursor >= 0 && static_cast<size_t>(cursor) < m_slots.size(); ++cursor) {
        if (m_slots[cursor].BlockData().iDeleteFlag == -1) continue;
        key = m_slots[cursor].Key();
        ++cursor;
        return 1;
    }
    return 0;
}

int TraderLimitStore::GetFirstTraderInfo(LCTraderInfo& info, int& cursor) {
    cursor = 0;
    return GetNextTraderInfo(info, cursor);
}

int TraderLimitStore::GetNextTraderInfo(LCTraderInfo& info, int& cursor) {
    QZCriticalSectionLock guard(m_lock);
    for (; cursor >= 0 && static_cast<size_t>(cursor) < m_slots.size(); ++cursor) {
        if (m_slots[cursor].BlockData().iDeleteFlag == -1) continue;
        info = m_slots[cursor].stTrader;
        ++cursor;
        return 1;
    }
    return 0;
}

int TraderLimitStore::SetTraderModified(const std::string& key, int value) {
    QZCriticalSectionLock guard(m_lock);
    TraderDB* t = FindTrader(key);
    if (t == nullptr) return 0;
    t->BlockData().iIsModified = value;
    return 1;
}

int TraderLimitStore::ClearModifiedFlags() {
    QZCriticalSectionLock guard(m_lock);
    for (TraderDB& t : m_slots)
        if (t.BlockData().iDeleteFlag != -1) t.BlockData().iIsModified = 0;
    return 1;
}

void TraderLimitStore::SetDefaultCreditLimit(TraderDB& trader) {
    LCCreditLimit limit;
    auto& b = limit.BlockData();
    CopyCut(b.szCurrency, qz_core_ns::CurrencyCodeText(0));
    Stamp(b.stDate, b.stTime, b.szWhoModified, b.stIPAddress);
    trader.stCreditLimit = limit;
    trader.BlockData().iReserved = 0;
    if (IsRiskAuditFileOpen())
        WriteAuditEntry(&trader.stCreditLimit, nullptr, AuditEntryType::SetCreditLimits, trader.Key());
}

int TraderLimitStore::UpsertTraderInfo(const LCTraderInfo* info) {
    if (info == nullptr) return 0;
    QZCriticalSectionLock guard(m_lock);
    const std::string key = TraderKeyOf(*info);
    TraderDB* existing = FindTrader(key);
    if (existing == nullptr) {
        TraderDB trader(*info, key);
        SetDefaultCreditLimit(trader);
        int slot;
        if (!m_freeSlotStack.empty()) {
            slot = m_freeSlotStack.back();
            m_freeSlotStack.pop_back();
            m_slots[slot] = trader;
        } else {
            slot = static_cast<int>(m_slots.size());
            m_slots.push_back(trader);
        }
        m_keyIndex[key] = slot;
        AssignTraderAccounts(info->szBofAccount, slot);
        if (IsRiskAuditFileOpen())
            WriteAuditEntry(&m_slots[slot].stTrader, nullptr, AuditEntryType::AddedTrader, key);
        return 1;
    }
    const bool accountsDiffer = Unmarked(existing->stTrader.szBofAccount) != info->szBofAccount;
    const bool changed =
        GetFixedText(existing->stTrader.BlockData().szAlias) != GetFixedText(info->BlockData().szAlias) || accountsDiffer;
    if (changed) {
        if (IsRiskAuditFileOpen()) WriteAuditEntry(info, &existing->stTrader, AuditEntryType::ModifiedTrader, key);
        existing->BlockData().iIsModified = 1;
    }
    existing->BlockData().iDeleteFlag = 0;
    CopyCut(existing->BlockData().szTrader, key);
    const std::string storedAccounts = existing->stTrader.szBofAccount;
    existing->stTrader = *info;
    // The stored text keeps its marks unless the accounts changed.
    if (accountsDiffer) {
        AssignTraderAccounts(info->szBofAccount, SlotOf(key));
    } else {
        existing->stTrader.szBofAccount = storedAccounts;
    }
    return 1;
}

// ---- operations under the caller's lock ----

TraderDB* TraderLimitStore::FindTrader(const std::string& key) {
    const auto it = m_keyIndex.find(key);
    return it == m_keyIndex.end() ? nullptr : &m_slots[it->second];
}

int TraderLimitStore::SlotOf(const std::string& key) const {
    const auto it = m_keyIndex.find(key);
    return it == m_keyIndex.end() ? -1 : it->second;
}

int TraderLimitStore::GetUpdateCounter(const std::string& key) {
    const TraderDB* t = FindTrader(key);
    return t == nullptr ? 0 : t->BlockData().iUpdateCounter;
}

const LCExchTrader* TraderLimitStore::FirstExchTrader(const std::string& key) {
    int cursor = 0;
    return NextExchTrader(key, cursor);
}

const LCExchTrader* TraderLimitStore::NextExchTrader(const std::string& key, int& cursor) {
    const TraderDB* t = FindTrader(key);
    if (t == nullptr || cursor < 0 || static_cast<size_t>(cursor) >= t->pstExchTraders.size()) return nullptr;
    return &t->pstExchTraders[cursor++].stExchTrader;
}

const LCProductLimit* TraderLimitStore::FirstProductLimit(const std::string& key) {
    int cursor = 0;
    return NextProductLimit(key, cursor);
}

const LCProductLimit* TraderLimitStore::NextProductLimit(const std::string& key, int& cursor) {
    const TraderDB* t = FindTrader(key);
    if (t == nullptr || cursor < 0 || static_cast<size_t>(cursor) >= t->pstProdLimits.size()) return nullptr;
    return &t->pstProdLimits[cursor++].stProdLimit;
}

LCSodPositionDb* TraderLimitStore::FirstSodPosition(const std::string& key, int& cursor) {
    TraderDB* t = FindTrader(key);
    if (t == nullptr || t->pstStartingPositions.empty()) return nullptr;
    cursor = 1;
    return &t->pstStartingPositions[0];
}

int TraderLimitStore::MarkExchTradersDeleted(const std::string& key) {
    TraderDB* t = FindTrader(key);
    if (t == nullptr) return 0;
    for (LCExchTraderDb& row : t->pstExchTraders) row.BlockData().bDeleteFlag = 1;
    return 1;
}

int TraderLimitStore::MarkProductLimitsDeleted(const std::string& key) {
    TraderDB* t = FindTrader(key);
    if (t == nullptr) return 0;
    for (LCProductLimitDb& row : t->pstProdLimits) row.BlockData().bDeleteFlag = 1;
    return 1;
}

int TraderLimitStore::StoreTraderLimit(const TraderLimit& record, const char* loginMember, const char* loginGroup,
                                       const char* loginTrader) {
    const LCTraderInfo& info = record.stTraderInfo;
    const auto& b = info.BlockData();
    const std::string m = GetFixedText(b.szMember), g = GetFixedText(b.szGroup), t = GetFixedText(b.szTrader),
                      a = GetFixedText(b.szAlias);
    if (info.szBofAccount.empty()) {
        qz_log::QZLogger::Log(qz_log::GetCoreLogger(), qz_log::kSeverityInfo, 10000861,
                              "Invalid Trader Record discarded M:|%s| G:|%s| T:|%s| A:|%s| B:|%s|", m.c_str(), g.c_str(),
                              t.c_str(), a.c_str(), info.szBofAccount.c_str());
        return 0;
    }
    if (loginMember != nullptr && loginGroup != nullptr && loginTrader != nullptr &&
        !PermissionTest(loginMember, loginGroup, loginTrader, m, g)) {
        qz_log::QZLogger::Log(GetAppLogger(), qz_log::kSeverityInfo, 10000862,
                              "Trader Record discarded Permission test failed M:|%s| G:|%s| T:|%s| A:|%s| B:|%s|",
                              m.c_str(), g.c_str(), t.c_str(), a.c_str(), info.szBofAccount.c_str());
        return 1;
    }
    QZCriticalSectionLock guard(m_lock);
    UpsertTraderInfo(&info);
    ApplyCreditLimit(TraderKeyOf(info), record.stCreditLimit, 1);
    return 1;
}

bool TraderLimitStore::ApplyCreditLimit(const std::string& key, const LCCreditLimit& limit, int fromServer) {
    TraderDB* t = FindTrader(key);
    if (t == nullptr) return false;
    auto& stored = t->stCreditLimit.BlockData();
    if (SameCredit(t->stCreditLimit, limit)) {
        if (fromServer == 1) {
            const auto& n = limit.BlockData();
            stored.stDate = n.stDate;
            stored.stTime = n.stTime;
            std::memcpy(stored.szWhoModified, n.szWhoModified, sizeof(stored.szWhoModified));
            stored.stIPAddress = n.stIPAddress;
        }
        return true;
    }
    t->BlockData().iIsModified = 1;
    if (IsRiskAuditFileOpen()) WriteAuditEntry(&limit, &t->stCreditLimit, AuditEntryType::ModifiedCreditLimits, key);
    t->stCreditLimit = limit;
    t->BlockData().iReserved = 0;
    if (fromServer == 0) Stamp(stored.stDate, stored.stTime, stored.szWhoModified, stored.stIPAddress);
    return true;
}

TraderLimitStore::ExchLoginKey TraderLimitStore::LoginKeyOf(const LCExchTrader& trader) {
    const auto& b = trader.BlockData();
    std::string login = GetFixedText(b.szMember) + GetFixedText(b.szGroup) + GetFixedText(b.szTrader);
    if (login.size() > kLoginKeyWidth) login.resize(kLoginKeyWidth);
    return {b.iExchange, login};
}

void TraderLimitStore::RemoveExchLoginIndexEntry(const ExchLoginKey& login, const std::string& key) {
    const auto it = m_exchLoginIndex.find(login);
    if (it == m_exchLoginIndex.end()) return;
    it->second.erase(key);
    if (it->second.empty()) m_exchLoginIndex.erase(it);
}

void TraderLimitStore::RemoveTraderFromExchLoginIndex(const std::string& key) {
    for (auto it = m_exchLoginIndex.begin(); it != m_exchLoginIndex.end();) {
        it->second.erase(key);
        it = it->second.empty() ? m_exchLoginIndex.erase(it) : std::next(it);
    }
}

std::vector<std::string> TraderLimitStore::TradersOfExchLogin(int32_t exchange, const std::string& loginKey) const {
    std::vector<std::string> keys;
    const auto it = m_exchLoginIndex.find({exchange, loginKey.substr(0, kLoginKeyWidth)});
    if (it != m_exchLoginIndex.end())
        for (const auto& entry : it->second) keys.push_back(entry.first);
    return keys;
}

int TraderLimitStore::ApplyExchTrader(const std::string& key, const LCExchTrader& trader) {
    const int32_t exchange = trader.BlockData().iExchange;
    if (!ExchangeIdTable::IsValid(exchange)) return 0;
    TraderDB* t = FindTrader(key);
    if (t == nullptr) return 0;
    const int slot = SlotOf(key);
    const ExchLoginKey login = LoginKeyOf(trader);
    auto row = std::find_if(t->pstExchTraders.begin(), t->pstExchTraders.end(), [&](const LCExchTraderDb& r) {
        return r.stExchTrader.BlockData().iExchange == exchange;
    });
    if (row == t->pstExchTraders.end()) {
        LCExchTraderDb added;
        added.stExchTrader = trader;
        t->pstExchTraders.push_back(added);
        m_exchLoginIndex[login][key] = slot;
        t->BlockData().iIsModified = 1;
        if (IsRiskAuditFileOpen()) WriteAuditEntry(&trader, nullptr, AuditEntryType::AddedExchTrader, key);
        return 1;
    }
    if (!SameExchTrader(row->stExchTrader, trader)) {
        RemoveExchLoginIndexEntry(LoginKeyOf(row->stExchTrader), key);
        m_exchLoginIndex[login][key] = slot;
        if (IsRiskAuditFileOpen())
            WriteAuditEntry(&trader, &row->stExchTrader, AuditEntryType::ModifiedExchTrader, key);
        auto& credit = t->stCreditLimit.BlockData();
        qz_coreutils_ns::SysGetLocalDateTime(credit.stTime, credit.stDate);
        t->BlockData().iIsModified = 1;
    }
    row->BlockData().bDeleteFlag = 0;
    row->stExchTrader = trader;
    return 1;
}

int TraderLimitStore::ApplyExchTraders(const std::string& key, const LCExchTraderLimitList& list) {
    for (const LCExchTrader& trader : list.exchTraderVec) ApplyExchTrader(key, trader);
    return 1;
}

int TraderLimitStore::SweepExchTraders(const std::string& key) {
    TraderDB* t = FindTrader(key);
    if (t == nullptr) return 0;
    for (;;) {
        const auto marked = std::find_if(t->pstExchTraders.begin(), t->pstExchTraders.end(),
                                         [](const LCExchTraderDb& r) { return r.BlockData().bDeleteFlag == 1; });
        if (marked == t->pstExchTraders.end()) return 1;
        DeleteExchTrader(key, marked->stExchTrader.BlockData().iExchange);
    }
}

int TraderLimitStore::DeleteExchTrader(const std::string& key, int32_t exchange) {
    TraderDB* t = FindTrader(key);
    if (t == nullptr) return 0;
    const auto row = std::find_if(t->pstExchTraders.begin(), t->pstExchTraders.end(), [&](const LCExchTraderDb& r) {
        return r.stExchTrader.BlockData().iExchange == exchange;
    });
    if (row == t->pstExchTraders.end()) return 0;
    RemoveExchLoginIndexEntry(LoginKeyOf(row->stExchTrader), key);
    t->BlockData().iIsModified = 1;
    if (IsRiskAuditFileOpen()) WriteAuditEntry(&row->stExchTrader, nullptr, AuditEntryType::DeletedExchTrader, key);
    t->pstExchTraders.erase(row);
    return 1;
}

bool TraderLimitStore::ApplyProductLimit(const std::string& key, const LCProductLimit& limit, int fromServer) {
    const auto& p = limit.stProduct.BlockData();
    if (!ExchangeIdTable::IsValid(p.srs_exch_id) || p.prod_type == 0 || strnlen(p.prod_chr, sizeof(p.prod_chr)) >= 16 ||
        strnlen(limit.BlockData().szWhoModified, 32) >= 32) {
        qz_log::QZLogger::Log(qz_log::GetCoreLogger(), qz_log::kSeverityWarning, 10000890, "Bad product; Limit discarded");
        return false;
    }
    TraderDB* t = FindTrader(key);
    if (t == nullptr) return false;
    LCProductLimitDb probe;
    probe.stProdLimit.stProduct = limit.stProduct;
    auto& rows = t->pstProdLimits;
    const auto row = std::lower_bound(rows.begin(), rows.end(), probe, ProductBefore);
    if (row != rows.end() && !ProductBefore(probe, *row)) {
        if (!SameLimits(row->stProdLimit, limit)) {
            t->BlockData().iIsModified = 1;
            if (IsRiskAuditFileOpen())
                WriteAuditEntry(&limit, &row->stProdLimit, AuditEntryType::ModifiedProduct, key);
            row->stProdLimit = limit;
            auto& b = row->stProdLimit.BlockData();
            if (fromServer == 0) Stamp(b.stDate, b.stTime, b.szWhoModified, b.stIPAddress);
        }
        row->BlockData().bDeleteFlag = 0;
        return true;
    }
    probe.stProdLimit = limit;
    auto& b = probe.stProdLimit.BlockData();
    if (fromServer == 0) Stamp(b.stDate, b.stTime, b.szWhoModified, b.stIPAddress);
    t->BlockData().iIsModified = 1;
    rows.push_back(probe);
    if (IsRiskAuditFileOpen()) WriteAuditEntry(&rows.back().stProdLimit, nullptr, AuditEntryType::AddedProduct, key);
    SortProductLimits(key);
    return true;
}

int TraderLimitStore::ApplyProductLimits(const std::string& key, const LCProductLimitList& list) {
    for (const LCProductLimit& limit : list.prodLimitList) ApplyProductLimit(key, limit, 1);
    return 1;
}

int TraderLimitStore::SweepProductLimits(const std::string& key) {
    TraderDB* t = FindTrader(key);
    if (t == nullptr) return 0;
    for (;;) {
        const auto marked = std::find_if(t->pstProdLimits.begin(), t->pstProdLimits.end(),
                                         [](const LCProductLimitDb& r) { return r.BlockData().bDeleteFlag == 1; });
        if (marked == t->pstProdLimits.end()) return 1;
        DeleteProductLimit(key, marked->stProdLimit.stProduct);
    }
}

int TraderLimitStore::DeleteProductLimit(const std::string& key, const qz_core_ns::ProdID& product) {
    TraderDB* t = FindTrader(key);
    if (t == nullptr) return 0;
    LCProductLimitDb probe;
    probe.stProdLimit.stProduct = product;
    auto& rows = t->pstProdLimits;
    const auto row = std::lower_bound(rows.begin(), rows.end(), probe, ProductBefore);
    if (row == rows.end() || ProductBefore(probe, *row)) return 0;
    t->BlockData().iIsModified = 1;
    if (IsRiskAuditFileOpen()) WriteAuditEntry(&row->stProdLimit, nullptr, AuditEntryType::DeletedProduct, key);
    rows.erase(row);
    SortProductLimits(key);
    return 1;
}

void TraderLimitStore::SortProductLimits(const std::string& key) {
    TraderDB* t = FindTrader(key);
    if (t != nullptr) std::stable_sort(t->pstProdLimits.begin(), t->pstProdLimits.end(), ProductBefore);
}

bool TraderLimitStore::DeleteTrader(const std::string& key) {
    TraderDB* t = FindTrader(key);
    if (t == nullptr) return false;
    const int slot = SlotOf(key);
    RemoveTraderFromExchLoginIndex(key);
    t->pstExchTraders.clear();
    t->pstProdLimits.clear();
    t->pstStartingPositions.clear();
    if (IsRiskAuditFileOpen()) WriteAuditEntry(static_cast<const LCTraderInfo*>(nullptr), nullptr,
                                               AuditEntryType::DeletedTrader, key);
    ReleaseTraderAccounts(t->stTrader.szBofAccount);
    m_keyIndex.erase(key);
    t->BlockData().iDeleteFlag = -1;
    m_freeSlotStack.push_back(slot);
    return true;
}

bool TraderLimitStore::DeleteSodPosition(const std::string& key, const qz_core_ns::SeriesID& series, bool recreate) {
    TraderDB* t = FindTrader(key);
    if (t == nullptr) return false;
    auto& rows = t->pstStartingPositions;
    const auto row = std::find_if(rows.begin(), rows.end(), [&](const LCSodPositionDb& r) {
        return !(r.stPosition.srs < series) && !(series < r.stPosition.srs);
    });
    if (row == rows.end()) return false;
    t->BlockData().iIsModified = 1;
    if (IsRiskAuditFileOpen()) WriteAuditEntry(&*row, nullptr, AuditEntryType::DeletedSodPosition, key);
    rows.erase(row);
    if (recreate) {
        LCSodPositionDb fresh;
        fresh.BlockData().bDeleteFlag = 1;
        fresh.stPosition.srs = series;
        fresh.stPosition.Fields().position_type_code = 4;
        const auto& info = t->stTrader.BlockData();
        fresh.stPosition.SetQZDetailsMGT(GetFixedText(info.szMember).c_str(), GetFixedText(info.szGroup).c_str(),
                                         GetFixedText(info.szTrader).c_str());
        char m[12] = {}, g[4] = {}, tr[12] = {};
        ResolveExchangeTrader(info.szMember, info.szGroup, info.szTrader, series.prod.BlockData().srs_exch_id, m, g, tr);
        fresh.stPosition.SetExchangeDetailsMGT(m, g, tr);
        const auto at = std::lower_bound(rows.begin(), rows.end(), fresh, [](const LCSodPositionDb& a,
                                                                              const LCSodPositionDb& b) {
            return a.stPosition.srs < b.stPosition.srs;
        });
        rows.insert(at, fresh);
    }
    return true;
}

void TraderLimitStore::AssignTraderAccounts(const std::string& accounts, int index) {
    if (index < 0 || static_cast<size_t>(index) >= m_slots.size()) return;
    const std::vector<std::string> pieces = SplitAccounts(accounts);
    const std::string ownKey = m_slots[index].Key();
    std::string result;
    for (const std::string& piece : pieces) {
        if (!result.empty()) result += ",";
        const auto owner = m_accountOwners.find(piece);
        if (owner == m_accountOwners.end()) {
            m_accountOwners.emplace(piece, index);
            result += piece;
            continue;
        }
        result += piece;
        if (m_slots[owner->second].Key() != ownKey) result += kDuplicateMark;
    }
    for (auto it = m_accountOwners.begin(); it != m_accountOwners.end();) {
        const bool listed = std::find(pieces.begin(), pieces.end(), it->first) != pieces.end();
        it = (it->second == index && !listed) ? m_accountOwners.erase(it) : std::next(it);
    }
    m_slots[index].stTrader.szBofAccount = result;
}

void TraderLimitStore::ReleaseTraderAccounts(const std::string& accounts) {
    for (const std::string& piece : SplitAccounts(accounts)) m_accountOwners.erase(piece);
}

int TraderLimitStore::AccountOwner(const std::string& account) const {
    const auto it = m_accountOwners.find(account);
    return it == m_accountOwners.end() ? -1 : it->second;
}

bool TraderLimitStore::ResolveExchangeTrader(const char* member, const char* group, const char* trader,
                                             int32_t exchange, char* outMember, char* outGroup, char* outTrader) {
    const std::string m(member, strnlen(member, 12)), g(group, strnlen(group, 4)), t(trader, strnlen(trader, 12));
    auto put = [](char* out, size_t width, const std::string& text) {
        std::memset(out, 0, width);
        std::memcpy(out, text.data(), std::min(text.size(), width - 1));
    };
    if (!StartsWith(m, "QZORD")) {
        put(outMember, 12, m);
        put(outGroup, 4, g);
        put(outTrader, 12, t);
        return true;
    }
    LCExchTrader found;
    if (!GetExchTrader(m, g, t, exchange, found)) {
        put(outMember, 12, "");
        put(outGroup, 4, "");
        put(outTrader, 12, "");
        return false;
    }
    put(outMember, 12, GetFixedText(found.BlockData().szMember));
    put(outGroup, 4, GetFixedText(found.BlockData().szGroup));
    put(outTrader, 12, GetFixedText(found.BlockData().szTrader));
    return true;
}

int TraderLimitStore::SortSodPositions(const std::string& key) {
    TraderDB* t = FindTrader(key);
    if (t == nullptr) return 0;
    std::sort(t->pstStartingPositions.begin(), t->pstStartingPositions.end(),
              [](const LCSodPositionDb& a, const LCSodPositionDb& b) { return a.stPosition.srs < b.stPosition.srs; });
    return 1;
}

int TraderLimitStore::PurgeFlaggedSodPositions(const std::string& key) {
    TraderDB* t = FindTrader(key);
    if (t == nullptr) return 0;
    for (size_t i = 0; i < t->pstStartingPositions.size();) {
        if (t->pstStartingPositions[i].BlockData().bDeleteFlag == 1) {
            const qz_core_ns::SeriesID series = t->pstStartingPositions[i].stPosition.srs;
            if (DeleteSodPosition(key, series, false)) {
                i = 0;
                continue;
            }
        }
        ++i;
    }
    return 1;
}

}  // namespace qz_deprecated_core_ns
