#pragma once
#include <netinet/in.h>

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "core/ProdID.h"
#include "core/SeriesID.h"
#include "coreutils/osabstraction/QZCriticalSection.h"
#include "limits/LimitDbRecords.h"
#include "limits/LimitRecords.h"
#include "limits/TrdLimitRecords.h"

// The in-memory database of the trader-limit client: one TraderDB per trader, indexed by
// trader key, by account and by exchange login.
namespace qz_deprecated_core_ns {

// Member, group and trader id run together.
std::string MakeTraderKey(const std::string& member, const std::string& group, const std::string& trader);
std::string TraderKeyOf(const LCTraderInfo& info);

// Whether the login (member, group, trader) may see a record of member and group.
bool PermissionTest(const std::string& loginMember, const std::string& loginGroup, const std::string& loginTrader,
                    const std::string& member, const std::string& group);
// The permission test for a trader of the three texts (cut to their field widths).
bool CheckTraderPermission(const std::string& member, const std::string& group, const std::string& trader,
                           const std::string& loginMember, const std::string& loginGroup,
                           const std::string& loginTrader);

// The address and user name written into the limits this client changes.
struct ModifierIdentity {
    in_addr address{};
    std::string user;  // at most 27 characters
};

class TraderLimitStore {
public:
    TraderLimitStore();
    // The store of the process.
    static TraderLimitStore& Instance();

    qz_coreutils_ns::QZExtendedCriticalSection& StoreLock() { return m_lock; }
    void SetModifierIdentity(const ModifierIdentity& identity);
    ModifierIdentity GetModifierIdentity();

    // ---- These take the store lock themselves.
    int GetTraderInfo(const std::string& key, LCTraderInfo& out);
    bool GetCreditLimit(const std::string& key, LCCreditLimit& out);
    bool GetExchTrader(const std::string& member, const std::string& group, const std::string& trader,
                       int32_t exchange, LCExchTrader& out);
    int GetFirstTraderKey(std::string& key, int& cursor);
    int GetNextTraderKey(std::string& key, int& cursor);
    int GetFirstTraderInfo(LCTraderInfo& info, int& cursor);
    int GetNextTraderInfo(LCTraderInfo& info, int& cursor);
    int SetTraderModified(const std::string& key, int value);
    int ClearModifiedFlags();
    // Inserts or merges a trader; 0 for a missing record.
    int UpsertTraderInfo(const LCTraderInfo* info);

    // ---- The caller holds the store lock for these.
    TraderDB* FindTrader(const std::string& key);
    int GetUpdateCounter(const std::string& key);
    const LCExchTrader* FirstExchTrader(const std::string& key);
    const LCExchTrader* NextExchTrader(const std::string& key, int& cursor);
    const LCProductLimit* FirstProductLimit(const std::string& key);
    const LCProductLimit* NextProductLimit(const std::string& key, int& cursor);
    LCSodPositionDb* FirstSodPosition(const std::string& key, int& cursor);
    int MarkExchTradersDeleted(const std::string& key);
    int MarkProductLimitsDeleted(const std::string& key);
    // One trader of a QZ_TRDLIMIT_BEGIN; login ids all three or none (null).
    int StoreTraderLimit(const TraderLimit& record, const char* loginMember = nullptr,
                         const char* loginGroup = nullptr, const char* loginTrader = nullptr);
    bool ApplyCreditLimit(const std::string& key, const LCCreditLimit& limit, int fromServer);
    int ApplyExchTrader(const std::string& key, const LCExchTrader& trader);
    int ApplyExchTraders(const std::string& key, const LCExchTraderLimitList& list);
    int SweepExchTraders(const std::string& key);
    int DeleteExchTrader(const std::string& key, int32_t exchange);
    bool ApplyProductLimit(const std::string& key, const LCProductLimit& limit, int fromServer);
    int ApplyProductLimits(const std::string& key, const LCProductLimitList& list);
    int SweepProductLimits(const std::string& key);
    int DeleteProductLimit(const std::string& key, const qz_core_ns::ProdID& product);
    void SortProductLimits(const std::string& key);
    bool DeleteTrader(const std::string& key);
    bool DeleteSodPosition(const std::string& key, const qz_core_ns::SeriesID& series, bool recreate);

    void AssignTraderAccounts(const std::string& accounts, int index);
    void ReleaseTraderAccounts(const std::string& accounts);
    // The ids under which the trader acts on the exchange (outputs of 12, 4 and 12 bytes).
    bool ResolveExchangeTrader(const char* member, const char* group, const char* trader, int32_t exchange,
                               char* outMember, char* outGroup, char* outTrader);
    int SortSodPositions(const std::string& key);
    int PurgeFlaggedSodPositions(const std::string& key);

    // ---- What the indexes hold (the caller holds the store lock).
    int SlotOf(const std::string& key) const;
    int AccountOwner(const std::string& account) const;  // -1 when nobody owns it
    std::vector<std::string> TradersOfExchLogin(int32_t exchange, const std::string& loginKey) const;
    size_t SlotCount() const { return m_slots.size(); }

private:
    using ExchLoginKey = std::pair<int32_t, std::string>;
    static ExchLoginKey LoginKeyOf(const LCExchTrader& trader);
    void SetDefaultCreditLimit(TraderDB& trader);
    void Stamp(qz_coreutils_ns::QZDate& date, qz_coreutils_ns::QZTime& time, char (&who)[32], in_addr& address);
    void RemoveExchLoginIndexEntry(const ExchLoginKey& login, const std::string& key);
    void RemoveTraderFromExchLoginIndex(const std::string& key);

    qz_coreutils_ns::QZExtendedCriticalSection m_lock{3000};
    std::vector<TraderDB> m_slots;
    std::map<std::string, int> m_keyIndex;
    std::vector<int> m_freeSlotStack;
    std::map<std::string, int> m_accountOwners;
    std::map<ExchLoginKey, std::map<std::string, int>> m_exchLoginIndex;
    ModifierIdentity m_modifier;
};

}  // namespace qz_deprecated_core_ns
