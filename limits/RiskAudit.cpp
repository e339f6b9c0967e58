#include "limits/RiskAudit.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstdarg>
#include <mutex>

#include "config/agile/Enumerations.h"
#include "config/agile/ExchangeIdTable.h"
#include "coreutils/Directories.h"
#include "coreutils/log/QZLogger.h"
#include "coreutils/osabstraction/QZCriticalSection.h"
#include "coreutils/osabstraction/QZDate.h"
#include "coreutils/osabstraction/SysClock.h"
#include "coreutils/osabstraction/SysPaths.h"

namespace qz_deprecated_core_ns {

namespace {

using qz_coreutils_ns::FormatDateWithDots;

constexpr const char* kHeadings[] = {
    "Added Trader:",
    "Modified Trader:",
    "Deleted Trader:",
    "Added Exchange Trader for:",
    "Modified Exchange Trader for:",
    "Deleted Exchange Trader for:",
    "Added Product for:",
    "Modified Product for:",
    "Deleted Product for:",
    "Added SOD Position for:",
    "Modified SOD Position for:",
    "Deleted SOD Position for:",
    "Set Credit Limits for:",
    "Modified Credit Limits for:",
};
static_assert(std::size(kHeadings) == 14);

const std::string kHalfStars(39, '*');
const std::string kHalfRule(39, '-');

// The one audit file of the process and the lock every entry is written under.
struct AuditFile {
    qz_coreutils_ns::QZCriticalSection lock{3000};
    FILE* file = nullptr;
};
AuditFile& Audit() {
    static AuditFile audit;
    return audit;
}

std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* format, ...) {
    char buffer[1024];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(buffer, sizeof(buffer), format, args);
    va_end(args);
    if (n < 0) return {};
    return std::string(buffer, std::min<size_t>(static_cast<size_t>(n), sizeof(buffer) - 1));
}

std::string TimeText(const qz_coreutils_ns::QZTime& time) { return qz_coreutils_ns::FormatTimeWithColons(time); }
std::string AddressText(const in_addr& address) {
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &address, text, sizeof(text));
    return text;
}
const char* YesNo(int32_t value) { return value == 1 ? "Yes" : "No"; }
std::string ProductTypeName(int32_t type) { return qz_core_ns::AEnum_ProdIDs::AsString(type); }

template <class T>
bool WriteEntry(const T* item, const T* stored, AuditEntryType type, const std::string& key,
                std::string (*line)(const T&)) {
    AuditFile& audit = Audit();
    qz_coreutils_ns::QZCriticalSectionLock guard(audit.lock);
    if (audit.file == nullptr) return true;
    std::string text = Format("%s %s\n", AuditHeading(type), key.c_str());
    if (stored != nullptr) text += line(*stored);
    if (item != nullptr) text += line(*item);
    text += kHalfRule + kHalfRule + "\n\n";
    std::fwrite(text.data(), 1, text.size(), audit.file);
    return true;
}

}  // namespace

const char* AuditHeading(AuditEntryType type) {
    const auto i = static_cast<size_t>(type);
    return i < std::size(kHeadings) ? kHeadings[i] : "";
}

std::string RiskAuditFileName(const std::string& dir, const std::string& app, const qz_coreutils_ns::QZDate& date) {
    std::string name = (app + "." + FormatDateWithDots(date) + "_Risk").substr(0, 511);
    std::replace(name.begin(), name.end(), '.', '_');
    return dir + name + ".log";
}

bool OpenRiskAuditFileAt(const std::string& name, const std::string& dir, const std::string& app,
                         const qz_coreutils_ns::QZDate& date, const qz_coreutils_ns::QZTime& time) {
    AuditFile& audit = Audit();
    qz_coreutils_ns::QZCriticalSectionLock guard(audit.lock);
    if (audit.file != nullptr) {
        std::fclose(audit.file);
        audit.file = nullptr;
    }
    audit.file = std::fopen(RiskAuditFileName(dir, app, date).c_str(), "a");
    if (audit.file == nullptr) {
        qz_log::QZLogger::Log(qz_log::GetCoreLogger(), qz_log::kSeverityError, 10000899,
                              "Could not open debug log for writing.");
        return false;
    }
    const std::string heading = Format("%s-%s Updating Risk Parameters of %s\n", FormatDateWithDots(date).c_str(),
                                       TimeText(time).c_str(), name.c_str()) +
                                kHalfStars + kHalfStars + "\n\n";
    std::fwrite(heading.data(), 1, heading.size(), audit.file);
    return true;
}

bool OpenRiskAuditFile(const std::string& name) {
    qz_coreutils_ns::QZDate date;
    qz_coreutils_ns::QZTime time;
    qz_coreutils_ns::SysGetLocalDateTime(time, date);
    return OpenRiskAuditFileAt(name, qz_coreutils_ns::GetLogfileDirectory(), qz_coreutils_ns::SysGetAppName(), date,
                               time);
}

void CloseRiskAuditFile() {
    AuditFile& audit = Audit();
    qz_coreutils_ns::QZCriticalSectionLock guard(audit.lock);
    if (audit.file != nullptr) std::fclose(audit.file);
    audit.file = nullptr;
}

bool IsRiskAuditFileOpen() {
    AuditFile& audit = Audit();
    qz_coreutils_ns::QZCriticalSectionLock guard(audit.lock);
    return audit.file != nullptr;
}

std::string TraderInfoLine(const LCTraderInfo& info) {
    const auto& b = info.BlockData();
    return Format("Mbr:%s Grp:%s Trd:%s Alias:%s Acc:%s\n", GetFixedText(b.szMember).c_str(),
                  GetFixedText(b.szGroup).c_str(), GetFixedText(b.szTrader).c_str(), GetFixedText(b.szAlias).c_str(),
                  info.szBofAccount.c_str());
}

std::string ExchTraderLine(const LCExchTrader& trader) {
    const auto& b = trader.BlockData();
    return Format("%s Mbr:%s Grp:%s Trd:%s\n", ExchangeIdTable::GetName(b.iExchange), GetFixedText(b.szMember).c_str(),
                  GetFixedText(b.szGroup).c_str(), GetFixedText(b.szTrader).c_str());
}

std::string ProductLimitLine(const LCProductLimit& limit) {
    const auto& b = limit.BlockData();
    const auto& p = limit.stProduct.BlockData();
    return Format("%s %s %s Margin:%d TrdOut:%s MaxQty:%d MaxPos:%d Time:%s-%s Who:%s IP:%s\n",
                  ExchangeIdTable::GetName(p.srs_exch_id), GetFixedText(p.prod_chr).c_str(),
                  ProductTypeName(p.prod_type).c_str(), b.iTrdMargin / 1000, YesNo(b.eTradeOut), b.iMaxOrdQty,
                  b.iMaxPos, FormatDateWithDots(b.stDate).c_str(), TimeText(b.stTime).c_str(),
                  GetFixedText(b.szWhoModified).c_str(), AddressText(b.stIPAddress).c_str());
}

std::string CreditLimitLine(const LCCreditLimit& limit) {
    const auto& b = limit.BlockData();
    return Format("Credit:%d Curr:%s Trade:%s IgnPL:%s Risk:%s Time:%s-%s Who:%s IP:%s\n", b.iCredit,
                  GetFixedText(b.szCurrency).c_str(), YesNo(b.eTradingPermitted), YesNo(b.eIgnorePL),
                  b.eRiskCheck == 0 ? "On" : "Off", FormatDateWithDots(b.stDate).c_str(), TimeText(b.stTime).c_str(),
                  GetFixedText(b.szWhoModified).c_str(), AddressText(b.stIPAddress).c_str());
}

std::string SodPositionLine(const LCSodPositionDb& row) {
    const auto& pos = row.stPosition.Fields();
    const auto& srs = row.stPosition.srs;
    const auto& s = srs.BlockData();
    const auto& p = srs.prod.BlockData();
    const int price = pos.avg_precision == 0 ? 0 : pos.avg_net_price / pos.avg_precision;
    return Format("%s %s %s Exp:%d-%d Strike:%d Call/Put:%c Pos:%d Prc:%d Time:%s-%s Who:%s IP:%s\n",
                  ExchangeIdTable::GetName(p.srs_exch_id), GetFixedText(p.prod_chr).c_str(),
                  ProductTypeName(p.prod_type).c_str(), s.exp.month, s.exp.year, s.strike, s.callput,
                  pos.net_position, price, FormatDateWithDots(pos.pos_date).c_str(), TimeText(pos.pos_time).c_str(), "",
                  "0.0.0.0");
}

bool WriteAuditEntry(const LCTraderInfo* item, const LCTraderInfo* stored, AuditEntryType type, const std::string& key) {
    return WriteEntry(item, stored, type, key, &TraderInfoLine);
}
bool WriteAuditEntry(const LCExchTrader* item, const LCExchTrader* stored, AuditEntryType type, const std::string& key) {
    return WriteEntry(item, stored, type, key, &ExchTraderLine);
}
bool WriteAuditEntry(const LCProductLimit* item, const LCProductLimit* stored, AuditEntryType type,
                     const std::string& key) {
    return WriteEntry(item, stored, type, key, &ProductLimitLine);
}
bool WriteAuditEntry(const LCCreditLimit* item, const LCCreditLimit* stored, AuditEntryType type,
                     const std::string& key) {
    return WriteEntry(item, stored, type, key, &CreditLimitLine);
}
bool WriteAuditEntry(const LCSodPositionDb* item, const LCSodPositionDb* stored, AuditEntryType type,
                     const std::string& key) {
    return WriteEntry(item, stored, type, key, &SodPositionLine);
}

}  // namespace qz_deprecated_core_ns
