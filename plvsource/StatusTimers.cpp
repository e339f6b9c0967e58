#include "plvsource/StatusTimers.h"

#include <exception>
#include <string>

#include "core/BlindCarrier.h"
#include "core/Header.h"
#include "core/StatusPKT.h"
#include "core/TransactionCodes.h"
#include "coreutils/log/QZLogger.h"
#include "coreutils/osabstraction/ProcessIdentity.h"
#include "messaging/QZMException.h"
#include "plvsource/ClientRelay.h"
#include "plvsource/ControlState.h"
#include "plvsource/ListenThread.h"
#include "plvsource/MFCEvents.h"
#include "plvsource/SessionStatusSender.h"
#include "plvsource/status/ExchangeStatusTable.h"
#include "coreutils/Version.h"

namespace {

constexpr const char* kClientStatusSubject = "_LOCAL.DODOD.CltSts";
constexpr const char* kSiteClientStatusPrefix = "DODOD.CltSts.";
constexpr const char* kClientStatusFeedback = "_LOCAL.DODOD.CS.FB.";
constexpr int32_t kOwnApplicationId = 21;
constexpr int16_t kVersionAttachment = 194;

// Used on the listener thread only.
BCStatus* g_pendingBroadcast = nullptr;

}  // namespace

BCStatus* PendingClientBroadcast() { return g_pendingBroadcast; }

WatchDog::WatchDog(qz_stream_ns::DOVmSession& session, int32_t periodMs) { session.CreateTimer(this, periodMs, true); }

void WatchDog::HandleTimer(qz_stream_ns::DOVmSession&, qz_stream_ns::DOVmTimerHandle&) {
    SendMessage2MFC(kMFCPalvorenUp);
    qz_coreutils_ns::GetCachedLocalIPAddress(true);
    ForEachExchange([](palvoren_status::ExchangeStatusTable& table, int32_t exchange) {
        table.ExpireServerEntries(exchange, 0);
    });
    ForEachExchange([](palvoren_status::ExchangeStatusTable& table, int32_t exchange) {
        table.UpdateAvailability(exchange);
        if (table.TakeAvailabilityChanges(exchange)) SendExchangeStatus(exchange, 0, std::string());
    });
}

RQStatus::RQStatus(qz_stream_ns::DOVmSession& session, int32_t periodMs, int32_t broadcastDelayMs)
    : m_iBroadcastDelayMs(broadcastDelayMs) {
    session.CreateTimer(this, periodMs, true);
}

RQStatus::~RQStatus() {
    CancelTimer();
    delete g_pendingBroadcast;
    g_pendingBroadcast = nullptr;
}

void RQStatus::HandleTimer(qz_stream_ns::DOVmSession& session, qz_stream_ns::DOVmTimerHandle&) {
    LastActivityTime.store(CurrentTime32());
    try {
        qz_core_ns::SAR_StatusPKT own(1);
        auto& b = own[0].BlockData();
        b.appOrService = kOwnApplicationId;
        b.iCltCode = 0;
        b.exchange = 0;
        b.pid = qz_coreutils_ns::GetCachedProcessId();
        qz_core_ns::Reply reply(&own);
        reply.header.exchange() = 0;
        reply.header.trnCode() = qz_core_ns::QZ_CLT_STAT_REPLY;
        reply.header.nElements() = 1;
        GlobalSession().CreateSender(kClientStatusSubject, 0).Send(reply);
        // A broadcast still pending (a tick that came early) is replaced, not left running.
        delete g_pendingBroadcast;
        g_pendingBroadcast = new BCStatus(session, m_iBroadcastDelayMs);
        qz_core_ns::Header request;
        request.trnCode() = qz_core_ns::QZ_CLT_STAT_REQUEST;
        PublishOnSubject(kClientStatusSubject, request);
    } catch (const QZMException& e) {
        qz_log::QZLogger::Log(qz_log::GetCoreLogger(), qz_log::kSeverityError, 10136076, "QZMException: %s",
                              e.what().c_str());
    } catch (const std::exception& e) {
        qz_log::QZLogger::Log(qz_log::GetCoreLogger(), qz_log::kSeverityError, 10136077, "Exception: %s", e.what());
    }
}

BCStatus::BCStatus(qz_stream_ns::DOVmSession& session, int32_t delayMs) { CreateTimer(session, delayMs, false, true); }

void BCStatus::Finish() {
    if (g_pendingBroadcast == this) g_pendingBroadcast = nullptr;
    Close();
}

void BCStatus::HandleTimer(qz_stream_ns::DOVmSession& session, qz_stream_ns::DOVmTimerHandle&) {
    qz_core_ns::Header header;
    header.trnCode() = qz_core_ns::QZ_CLT_STAT_REPLY;
    header.SetAttachment(kVersionAttachment, std::string("PalvorenVRMF=") + qz_coreutils_ns::Version(nullptr).GetVRMF());
    try {
        SessionStatusSender sender(session);
        palvoren_status::ExchangeStatusTable& table = palvoren_status::GetExchangeStatusTable();
        table.BroadcastClientStatus(header, sender, kSiteClientStatusPrefix, OwnInboxSubject(), 1);
        table.BroadcastProcessNames(header, sender, kSiteClientStatusPrefix);
    } catch (const QZMException& e) {
        qz_log::QZLogger::Log(qz_log::GetCoreLogger(), qz_log::kSeverityError, 10136078, "QZMException: %s",
                              e.what().c_str());
        Finish();
        return;
    } catch (const std::exception& e) {
        qz_log::QZLogger::Log(qz_log::GetCoreLogger(), qz_log::kSeverityError, 10136079, "Exception: %s", e.what());
        Finish();
        return;
    }
    palvoren_status::GetExchangeStatusTable().ExpireClientEntries();
    ProtectedSend(10136080, 10136081, [&] { GlobalSession().CreateSender(kClientStatusFeedback, 0).Send(header); });
    Finish();
}
