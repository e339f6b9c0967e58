#include "tables/CurrencyTable.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "core/Header.h"
#include "core/RecordSupport.h"
#include "core/TransactionCodes.h"
#include "coreutils/Directories.h"
#include "coreutils/osabstraction/ProcessIdentity.h"
#include "coreutils/osabstraction/SysPaths.h"
#include "coreutils/osabstraction/SysThread.h"
#include "messaging/QZMException.h"
#include "messaging/api/DOVmSender.h"
#include "messaging/client/AdvisoryHandler.h"
#include "tables/TableFields.h"

namespace qz_core_ns {

using qz_stream_ns::StreamContext;
using qz_stream_ns::StreamUnderflow;
using namespace tables_detail;

namespace {

constexpr int32_t kAuditSeverity = qz_log::kSeverityInfo;
constexpr int32_t kRatesPerAuditLine = 10;
constexpr const char* kUnknownSender = "Unknown";

// The request in flight; cleared only by its own timer.
std::atomic<CTimeout*> g_pendingRequest{nullptr};

// The audit logger lives from static initialisation to exit, when it is stopped.
struct AuditLoggerLifetime {
    AuditLoggerLifetime() { CurrencyAuditLogger(); }
    ~AuditLoggerLifetime() { CurrencyAuditLogger().Stop(); }
};
AuditLoggerLifetime g_auditLoggerLifetime;

// Attaches the dated audit file to the audit logger when it has not started yet.
void OpenCurrencyAudit() {
    char environment[qz_coreutils_ns::kDirectoryBufferSize] = {};
    if (!qz_coreutils_ns::GetPalvEnvironmentName(environment, sizeof environment)) {
        qz_log::QZLogger::Log(qz_log::GetCoreLogger(), qz_log::kSeverityError, 10000837,
                              "Failure to get environment from AConfig, cannot create currency audit file");
        return;
    }
    const char* directory = qz_coreutils_ns::GetLogfileDirectory();
    if (directory == nullptr || *directory == '\0') {
        qz_log::QZLogger::Log(qz_log::GetCoreLogger(), qz_log::kSeverityError, 10000838,
                              "Failure to get logfile directory from AConfig, cannot init currency audit file");
        return;
    }
    qz_log::QZLogger& logger = CurrencyAuditLogger();
    if (logger.GetState() != qz_log::QZLogger::kNotStarted) return;
    logger.AddFileLogStream<1>(directory, "currency_audit", "Currency", environment, true, 0);
}

// Rows are bounded by what the input can hold before anything is made for them: a row is at
// least its key's length byte and its rate count, a rate its key's length byte and 4 bytes.
uint32_t ReadBoundedCount(StreamContext& ctx, uint32_t minEntryBytes) {
    uint32_t count = 0;
    ctx.ReadUIntCompressed(count);
    if (static_cast<uint64_t>(count) * minEntryBytes > ctx.RemainingInput()) throw StreamUnderflow(qz_stream_ns::kReadDataFailed);
    return count;
}

struct CurrencyCode {
    int32_t id;
    const char* code;
};
constexpr CurrencyCode kCurrencyCodes[] = {
    {0, "USD"},  {2, "EUR"},  {3, "CHF"},  {4, "JPY"},  {5, "GBP"},   {6, "CAD"},   {8, "SGD"},
    {9, "AUD"},  {18, "KRW"}, {20, "BRL"}, {24, "DKK"}, {25, "NOK"},  {26, "SEK"},  {51, "CNY"},
    {57, "CZK"}, {77, "HUF"}, {115, "MYR"}, {121, "NZD"}, {153, "TRY"}, {172, "ZAR"},
};

}  // namespace

qz_coreutils_ns::QZCriticalSection& CurrencyTableLock() {
    static qz_coreutils_ns::QZCriticalSection* lock = new qz_coreutils_ns::QZCriticalSection(3000);
    return *lock;
}

qz_log::QZLogger& CurrencyAuditLogger() {
    static qz_log::QZLogger* logger = new qz_log::QZLogger(qz_log::kSeverityInfo);
    return *logger;
}

CCurrencyTable* GetCurrencyTable(CCurrencyTable* instance) {
    static std::atomic<int> state{0};  // 0 none, 1 being made, 2 made
    static CCurrencyTable* table = nullptr;
    for (;;) {
        int expected = 0;
        if (state.load(std::memory_order_acquire) == 2) return table;
        if (state.compare_exchange_strong(expected, 1, std::memory_order_acq_rel)) {
            try {
                table = instance != nullptr ? instance : new CCurrencyTable();
            } catch (...) {
                state.store(0, std::memory_order_release);
                throw;
            }
            static const bool registered = std::atexit([] { delete table; }) == 0;
            static_cast<void>(registered);
            state.store(2, std::memory_order_release);
            return table;
        }
        qz_coreutils_ns::SysSleep(0);
    }
}

// ---- CCurrencyTable ----

CCurrencyTable::CCurrencyTable() { OpenCurrencyAudit(); }

CCurrencyTable::CCurrencyTable(const CCurrencyTable& other) : CCurrencyTable() { *this = other; }

CCurrencyTable& CCurrencyTable::operator=(const CCurrencyTable& other) {
    if (this == &other) return *this;
    qz_coreutils_ns::QZCriticalSectionLock guard(CurrencyTableLock());
    CoreClass::operator=(other);
    m_iUpdCnt = other.m_iUpdCnt;
    m_sPrimary = other.m_sPrimary;
    m_mapRows = other.m_mapRows;
    m_sSender = other.m_sSender;
    m_iSenderAddr = other.m_iSenderAddr;
    return *this;
}

CCurrencyTable::~CCurrencyTable() = default;
QZ_DEFINE_VERCLSID(CCurrencyTable, CCurrencyTable_cc, "CCurrencyTable")

int32_t CCurrencyTable::GetVersion() const {
    qz_coreutils_ns::QZCriticalSectionLock guard(CurrencyTableLock());
    return m_iUpdCnt;
}

uint32_t CCurrencyTable::GetSenderAddress() const {
    qz_coreutils_ns::QZCriticalSectionLock guard(CurrencyTableLock());
    return m_iSenderAddr;
}

bool CCurrencyTable::GetRate(const std::string& from, const std::string& to, double& rate) const {
    qz_coreutils_ns::QZCriticalSectionLock guard(CurrencyTableLock());
    rate = 0;
    const auto row = m_mapRows.find(from);
    if (row == m_mapRows.end()) return false;
    const auto entry = row->second.find(to);
    if (entry == row->second.end()) return false;
    rate = entry->second / 10000.0;
    return true;
}

bool CCurrencyTable::ListCurrencies(std::vector<std::string>& codes) const {
    qz_coreutils_ns::QZCriticalSectionLock guard(CurrencyTableLock());
    for (const auto& row : m_mapRows) codes.push_back(row.first);
    return true;
}

void CCurrencyTable::WriteRates(qz_log::LogLineStream& line) const {
    std::vector<std::string> codes;
    ListCurrencies(codes);
    int written = 0;
    for (const std::string& from : codes) {
        for (const std::string& to : codes) {
            double rate = 0;
            if (!GetRate(from, to, rate) || rate <= 0) continue;
            char item[128];
            std::snprintf(item, sizeof item, "%s->%s:%f ", from.c_str(), to.c_str(), rate);
            line << std::string(item) << std::string(" ");
            if (++written == kRatesPerAuditLine) {
                line << std::string("\r\n");
                written = 0;
            }
        }
    }
}

void CCurrencyTable::LogSent() {
    qz_log::LogLineStream line(&CurrencyAuditLogger(), kAuditSeverity, 0);
    line << std::string("\r\n") << std::string("Sending currency table. See PalvServ log for destination")
         << std::string("\r\n");
    WriteRates(line);
    line.Flush();
}

void CCurrencyTable::LogReceived() {
    qz_coreutils_ns::QZCriticalSectionLock guard(CurrencyTableLock());
    if (m_sSender.empty()) m_sSender = kUnknownSender;
    qz_log::LogLineStream line(&CurrencyAuditLogger(), kAuditSeverity, 0);
    line << std::string("\r\n") << std::string("Received currency table from ") << m_sSender << std::string(" at ")
         << DottedAddress(m_iSenderAddr) << std::string(" with version ") << std::to_string(m_iUpdCnt)
         << std::string("\r\n");
    WriteRates(line);
    line.Flush();
}

void CCurrencyTable::StreamRows(StreamContext& ctx, int mode) {
    const bool text = detail::IsTextDump(ctx);
    if (IsWrite(mode)) {
        if (text) ctx.Annotate("map: m_mapRows");
        ctx.WriteUIntCompressed("size", static_cast<uint32_t>(m_mapRows.size()));
        for (const auto& [from, rates] : m_mapRows) {
            if (text) ctx.Annotate("pair: (assoc entry)");
            ctx.WriteString("(first)", from);
            if (text) ctx.Annotate("map: (second)");
            ctx.WriteUIntCompressed("size", static_cast<uint32_t>(rates.size()));
            for (const auto& [to, rate] : rates) {
                if (text) ctx.Annotate("pair: (assoc entry)");
                ctx.WriteString("(first)", to);
                ctx.WriteInt("(second)", rate);
            }
        }
        return;
    }
    m_mapRows.clear();
    const uint32_t rows = ReadBoundedCount(ctx, 2);
    std::string from;
    std::string to;
    for (uint32_t i = 0; i < rows; ++i) {
        ctx.ReadString(from);
        std::map<std::string, int32_t>& rates = m_mapRows[from];
        rates.clear();
        const uint32_t count = ReadBoundedCount(ctx, 5);
        for (uint32_t j = 0; j < count; ++j) {
            ctx.ReadString(to);
            int32_t rate = 0;
            ctx.ReadInt(rate);
            rates[to] = rate;
        }
    }
}

StreamContext& CCurrencyTable::Stream(StreamContext& ctx, int mode) {
    qz_coreutils_ns::QZCriticalSectionLock guard(CurrencyTableLock());
    // The sender keys never stay behind, whichever way the streaming ends.
    detail::AttachmentsForOneWrite senderKeys(*this, {kCurrencySenderNameKey, kCurrencySenderAddressKey});
    if (IsWrite(mode)) {
        m_sSender = qz_coreutils_ns::SysGetAppName();
        uint32_t address = 0;
        qz_coreutils_ns::SysGetIPAddress(&address, std::string());
        m_iSenderAddr = address;
        LogSent();
        SetAttachment(kCurrencySenderNameKey, m_sSender);
        detail::SetIntAttachment(*this, kCurrencySenderAddressKey, static_cast<int32_t>(m_iSenderAddr));
        CoreClass::Stream(ctx, mode);
        ctx.WriteInt("m_iUpdCnt", m_iUpdCnt);
        ctx.WriteString("m_sPrimary", m_sPrimary);
        StreamRows(ctx, mode);
        return ctx;
    }
    CoreClass::Stream(ctx, mode);
    if (Attachments().Count() != 0) {
        std::string sender;
        if (GetAttachment(kCurrencySenderNameKey, sender)) m_sSender = sender;
        int32_t address = 0;
        if (GetIntAttachment(kCurrencySenderAddressKey, address, false)) m_iSenderAddr = static_cast<uint32_t>(address);
    }
    ctx.ReadInt(m_iUpdCnt);
    ctx.ReadString(m_sPrimary);
    StreamRows(ctx, mode);
    LogReceived();
    return ctx;
}

// ---- the request and its hold ----

bool CCurrencyTable::IsRequestPending() { return g_pendingRequest.load() != nullptr; }

void CCurrencyTable::RequestTable(qz_stream_ns::DOVmSession& session, const qz_stream_ns::DOVmSubject& subject,
                                  const qz_stream_ns::DOVmSubject& replySubject, int32_t holdMs) {
    qz_coreutils_ns::QZCriticalSectionLock guard(CurrencyTableLock());
    if (g_pendingRequest.load() != nullptr) return;
    Header request;
    request.trnCode() = QZ_CURRTBL_REQUEST;
    // The requester's address goes where the system's requests carry it: in nElements.
    request.nElements() = static_cast<int32_t>(*qz_coreutils_ns::GetCachedLocalIPAddress(false));
    try {
        session.CreateSenderForSubject(subject, 0).SendWithReply(request, replySubject);
    } catch (const QZMException& e) {
        LogQZMException(e);
        return;
    }
    try {
        g_pendingRequest.store(new CTimeout(session, holdMs));
    } catch (const QZMException& e) {
        // Sent, but without a hold: the next trigger may ask again.
        LogQZMException(e);
    }
    qz_log::QZLogger::Log(qz_log::GetCoreLogger(), qz_log::kSeverityInfo, 10000840,
                          "Requesting currency table on subject %s", subject.GetText().c_str());
}

CTimeout::CTimeout(qz_stream_ns::DOVmSession& session, int32_t intervalMs) {
    CreateTimer(session, intervalMs, false, true);
}

CTimeout::~CTimeout() = default;

void CTimeout::HandleTimer(qz_stream_ns::DOVmSession&, qz_stream_ns::DOVmTimerHandle&) {
    CTimeout* self = this;
    g_pendingRequest.compare_exchange_strong(self, nullptr);
    Close();
}

// ---- currency codes ----

std::string CurrencyCodeText(int32_t id) {
    for (const CurrencyCode& c : kCurrencyCodes)
        if (c.id == id) return c.code;
    return std::string();
}

}  // namespace qz_core_ns
