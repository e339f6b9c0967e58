#pragma once
// The conversion rates between the currencies of a site and its primary currency: one table
// for the process, kept from what the Palv servers send and handed to the client applications.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "coreutils/log/LogLineStream.h"
#include "coreutils/log/QZLogger.h"
#include "coreutils/osabstraction/QZCriticalSection.h"
#include "messaging/api/DOVmSession.h"
#include "messaging/api/DOVmTimerCallbackBase.h"
#include "messaging/message/Subject.h"
#include "stream/CoreClass.h"
#include "stream/DoesNotSupportFaster.h"
#include "tables/TableClassCodes.h"

namespace qz_core_ns {

// How long a currency-table request holds off the next one.
inline constexpr int32_t kCurrencyRequestHoldMs = 30000;
// The sender attachments of a table while it is streamed.
inline constexpr int16_t kCurrencySenderNameKey = 1;
inline constexpr int16_t kCurrencySenderAddressKey = 2;

// The currency table (class code 289). Every member of every instance is guarded by the one
// CurrencyTableLock.
class CCurrencyTable : public qz_stream_ns::DoesNotSupportFasterNoQZLinkDLL<qz_stream_ns::CoreClass> {
public:
    // Version 1, no rows; attaches the currency audit file on the first construction.
    CCurrencyTable();
    CCurrencyTable(const CCurrencyTable& other);
    CCurrencyTable& operator=(const CCurrencyTable& other);
    ~CCurrencyTable() override;

    // Writing records the sender (this program and host) and writes the "sent" audit entry;
    // reading takes the sender from the attachments and writes the "received" entry. The
    // sender attachments are gone again when it returns, in both directions.
    qz_stream_ns::StreamContext& Stream(qz_stream_ns::StreamContext& ctx, int mode) override;
    qz_stream_ns::VerClsId GetVerClsId() const override;

    // The stored rate from one code to the other / 10000; false (rate 0) when there is none.
    // No rate is derived through another currency.
    bool GetRate(const std::string& from, const std::string& to, double& rate) const;
    // Appends the row codes in key order; always true.
    bool ListCurrencies(std::vector<std::string>& codes) const;
    // Every positive rate between row codes as "FROM->TO:rate  ", a line break after ten.
    void WriteRates(qz_log::LogLineStream& line) const;
    void LogSent();
    void LogReceived();

    // Asks for the table on the subject with the reply subject, unless a request was sent
    // within the hold (30000 ms, shorter in tests).
    static void RequestTable(qz_stream_ns::DOVmSession& session, const qz_stream_ns::DOVmSubject& subject,
                             const qz_stream_ns::DOVmSubject& replySubject, int32_t holdMs = kCurrencyRequestHoldMs);
    // True while a request holds off the next one.
    static bool IsRequestPending();

    // The update counter and the sending host, read under the lock.
    int32_t GetVersion() const;
    uint32_t GetSenderAddress() const;

    int32_t m_iUpdCnt = 1;
    std::string m_sPrimary;
    std::map<std::string, std::map<std::string, int32_t>> m_mapRows;
    // Not streamed: the application name and IPv4 address (network byte order) of the sender.
    std::string m_sSender;
    uint32_t m_iSenderAddr = 0;

private:
    void StreamRows(qz_stream_ns::StreamContext& ctx, int mode);
};

// The process's table, made on the first call; an instance handed in on that first call becomes
// the table (the process owns it from then on).
CCurrencyTable* GetCurrencyTable(CCurrencyTable* instance = nullptr);
// The recursive lock of every currency table.
qz_coreutils_ns::QZCriticalSection& CurrencyTableLock();
// The logger of the currency audit file ("currency_audit_<date>.log" in the log folder).
qz_log::QZLogger& CurrencyAuditLogger();

// The hold of a sent request: when it fires it clears the pending request and deletes itself.
class CTimeout : public qz_stream_ns::DOVmTimerCallback {
public:
    CTimeout(qz_stream_ns::DOVmSession& session, int32_t intervalMs);
    ~CTimeout() override;
    void HandleTimer(qz_stream_ns::DOVmSession& session, qz_stream_ns::DOVmTimerHandle& handle) override;
};

// The ISO code of a currency id ("USD" for 0, ...); empty for an id the table does not hold.
std::string CurrencyCodeText(int32_t id);

}  // namespace qz_core_ns
