#pragma once
#include <cstdio>
#include <string>

#include "coreutils/osabstraction/QZDate.h"
#include "coreutils/osabstraction/QZTime.h"
#include "limits/LimitDbRecords.h"
#include "limits/LimitRecords.h"

// The risk audit file: one plain text file per day into which every change of the trader-limit
// store is written with its old and new values, while the file is open.
namespace qz_deprecated_core_ns {

enum class AuditEntryType : int {
    AddedTrader = 0,
    ModifiedTrader,
    DeletedTrader,
    AddedExchTrader,
    ModifiedExchTrader,
    DeletedExchTrader,
    AddedProduct,
    ModifiedProduct,
    DeletedProduct,
    AddedSodPosition,
    ModifiedSodPosition,
    DeletedSodPosition,
    SetCreditLimits,
    ModifiedCreditLimits,
};
const char* AuditHeading(AuditEntryType type);

// "<dir><app>_DD_MM_YYYY_Risk.log": the dots of the application and date part become "_"; the
// folder is kept as it is.
std::string RiskAuditFileName(const std::string& dir, const std::string& app, const qz_coreutils_ns::QZDate& date);

// Opens the day's file in the log folder under the program's name and writes the heading for
// `name`. A file still open is flushed and closed first, so nothing of it is lost. False, with
// "Could not open debug log for writing." logged, when the file cannot be opened.
bool OpenRiskAuditFile(const std::string& name);
// The same in a given folder under a given application name at a given moment.
bool OpenRiskAuditFileAt(const std::string& name, const std::string& dir, const std::string& app,
                         const qz_coreutils_ns::QZDate& date, const qz_coreutils_ns::QZTime& time);
void CloseRiskAuditFile();
bool IsRiskAuditFileOpen();

// One entry: the heading with the trader key, the detail lines, a rule. `stored` is the old or
// removed item for the types that show it (may be null otherwise). Always true.
bool WriteAuditEntry(const LCTraderInfo* item, const LCTraderInfo* stored, AuditEntryType type, const std::string& key);
bool WriteAuditEntry(const LCExchTrader* item, const LCExchTrader* stored, AuditEntryType type, const std::string& key);
bool WriteAuditEntry(const LCProductLimit* item, const LCProductLimit* stored, AuditEntryType type,
                     const std::string& key);
bool WriteAuditEntry(const LCCreditLimit* item, const LCCreditLimit* stored, AuditEntryType type,
                     const std::string& key);
bool WriteAuditEntry(const LCSodPositionDb* item, const LCSodPositionDb* stored, AuditEntryType type,
                     const std::string& key);

// The detail lines, each ending with "\n".
std::string TraderInfoLine(const LCTraderInfo& info);
std::string ExchTraderLine(const LCExchTrader& trader);
std::string ProductLimitLine(const LCProductLimit& limit);
std::string CreditLimitLine(const LCCreditLimit& limit);
std::string SodPositionLine(const LCSodPositionDb& row);

}  // namespace qz_deprecated_core_ns
