#include "plvsource/ProductTableCallbacks.h"

#include <exception>
#include <string>

#include "config/agile/ExchangeIdTable.h"
#include "core/BlindCarrier.h"
#include "core/TransactionCodes.h"
#include "coreutils/log/QZLogger.h"
#include "coreutils/osabstraction/ProcessIdentity.h"
#include "messaging/QZMException.h"
#include "plvsource/ClientRelay.h"
#include "plvsource/ControlState.h"
#include "plvsource/status/ExchangeStatusTable.h"
#include "plvsource/status/PendingRequestQueue.h"
#include "plvsource/status/RequestTimeoutTable.h"
#include "plvsource/status/SessionRequestTimers.h"
#include "stream/SAR_Array.h"
#include "tables/ProdTableFile.h"
#include "tables/ProdTableLoad.h"
#include "tables/ProdTableProtocol.h"
#include "tables/ProdTableServerHooks.h"

namespace {

using qz_log::QZLogger;

const char* ExchangeName(int32_t exchange) {
    const char* name = ExchangeIdTable::GetName(exchange);
    return name != nullptr ? name : "";
}

// The decimal text of the update counter in a QZ_PRODTBL_END; 0 when it is not a number.
int32_t CounterOf(qz_stream_ns::Streamable* payload) {
    auto* text = dynamic_cast<qz_core_ns::SAR_char*>(payload);
    if (text == nullptr || text->Size() == 0) return 0;
    std::string digits(&(*text)[0], strnlen(&(*text)[0], text->Size()));
    const char* end = nullptr;
    const int64_t value = qz_coreutils_ns::ParseInt64(digits.c_str(), 10, &end);
    return end == digits.c_str() ? 0 : static_cast<int32_t>(value);
}

void BroadcastToClients(qz_stream_ns::Streamable& record) {
    if (qz_stream_ns::DOVmSession* session = qz_core_ns::PTGetSession())
        qz_core_ns::PTBroadcast(record, *session, kClientBroadcastSubject);
}

// A client's update request to the exchange's Palv server with the lowest address.
void RelayUpdateRequest(int32_t exchange, qz_core_ns::PTEventInfo& info) {
    auto* record = dynamic_cast<qz_core_ns::Reply*>(info.m_pRecord);
    qz_stream_ns::DOVmSession* session = qz_core_ns::PTGetSession();
    uint32_t server = 0;
    std::string serverSubject;
    if (record == nullptr || session == nullptr ||
        !palvoren_status::GetExchangeStatusTable().FindLowestServer(exchange, server, serverSubject))
        return;
    try {
        qz_stream_ns::DOVmSender sender = session->CreateSenderFromString(serverSubject, 0);
        if (SubjectText(info.m_replySubject).empty()) {
            sender.Send(*record);
        } else {
            sender.SendWithReply(*record, info.m_replySubject);
        }
    } catch (const QZMException& e) {
        QZLogger::Log(qz_log::GetCoreLogger(), qz_log::kSeverityError, 10136109, "QZMException: %s", e.what().c_str());
    } catch (const std::exception& e) {
        QZLogger::Log(qz_log::GetCoreLogger(), qz_log::kSeverityError, 10136110, "QZMException: %s", e.what());
    }
    QZLogger::Log(GetAppLogger(), qz_log::kSeverityInfo, 10136111, "Updating the %s Product Table of Palvserver %s, exchange %d",
                  ExchangeName(record->header.exchange()), DottedAddress(server).c_str(), record->header.requestId());
}

}  // namespace

bool LocalPalvServer(int32_t exchange) {
    std::string name;
    return palvoren_status::GetExchangeStatusTable().FindServerName(
               exchange, kPalvServerService, *qz_coreutils_ns::GetCachedLocalIPAddress(false), name) != 0;
}

void AnnounceUpdatedTable(int32_t exchange) {
    qz_core_ns::Reply updated;
    updated.header.exchange() = exchange;
    updated.header.trnCode() = qz_core_ns::QZ_PRODTBL_UPDATED;
    BroadcastToClients(updated);
}

void ProductTableEventCallback(int32_t code, int32_t, int32_t exchange, qz_core_ns::PTEventInfo* info, int32_t) {
    using namespace qz_core_ns;
    auto* record = info != nullptr ? dynamic_cast<Reply*>(info->m_pRecord) : nullptr;
    switch (code) {
        case QZ_PRODTBL_END:
            PTSetUpdateCounter(exchange, CounterOf(record != nullptr ? record->Payload() : nullptr));
            if (LocalPalvServer(exchange)) {
                PTClearProducts(exchange);
            } else {
                PTWriteProdTableFile(exchange);
            }
            break;
        case QZ_PRODTBL_UPDREQ:
            if (info != nullptr) RelayUpdateRequest(exchange, *info);
            break;
        case QZ_PRODTBL_LOADACC:
            if (PTGetProductCount(exchange) == 0) PTReadProdTableFile(exchange);
            break;
        case QZ_FTP_END:
            PTCheckProdTableFile(exchange);
            AnnounceUpdatedTable(exchange);
            break;
        default:
            break;
    }
    switch (code) {
        case QZ_TICKTBL_REPLY:
        case QZ_TICKTBL_BEGIN:
        case QZ_TICKTBL_END:
        case QZ_PRODTBL_BEGIN:
        case QZ_PRODTBL_REPLY:
        case QZ_PRODTBL_END:
            // The clients follow the transfer.
            if (record != nullptr) BroadcastToClients(*record);
            break;
        default:
            break;
    }
}

void ProductTableInboxCallback(int32_t code, int32_t, int32_t exchange, qz_core_ns::PTEventInfo*, int32_t) {
    if (code != qz_core_ns::QZ_TICKTBL_BEGIN && code != qz_core_ns::QZ_PRODTBL_BEGIN) return;
    if (!LocalPalvServer(exchange) && qz_core_ns::PTGetProductCount(exchange) == 0)
        qz_core_ns::PTReadProdTableFile(exchange);
    QZLogger::Log(qz_log::GetCoreLogger(), qz_log::kSeverityInfo, 10136112, "Publishing %s product table",
                  ExchangeName(exchange));
}

void InstallProductTableHooks() {
    using palvoren_status::GetRequestTimeoutTable;
    using palvoren_status::SessionTimerService;
    qz_core_ns::PTServerHooks hooks;
    hooks.addRequestTimeout = [](qz_stream_ns::DOVmSession& session, const qz_core_ns::Header& header, int32_t code,
                                 uint32_t milliseconds, qz_core_ns::PTRequestTimeoutCallback callback,
                                 int32_t userValue) {
        SessionTimerService timers(session);
        GetRequestTimeoutTable().AddRequestTimeout(timers, header, code, milliseconds, callback, userValue);
    };
    hooks.cancelRequestTimeout = [](qz_stream_ns::DOVmSession& session, int32_t requestId) {
        SessionTimerService timers(session);
        GetRequestTimeoutTable().CancelRequestTimeout(timers, requestId);
    };
    hooks.cancelRequestTimeoutsOfCallback = [](qz_core_ns::PTRequestTimeoutCallback callback) {
        GetRequestTimeoutTable().CancelRequestTimeoutsOfCallback(callback);
    };
    hooks.processNextPendingRequest = [] { return palvoren_status::GetPendingRequestQueue().ProcessNext(); };
    hooks.isLivePalvServer = [](int32_t exchange, const std::string& subject) {
        return palvoren_status::GetExchangeStatusTable().HasLiveServerNamed(exchange, kPalvServerService, subject);
    };
    qz_core_ns::PTInstallServerHooks(std::move(hooks));
    palvoren_status::GetPendingRequestQueue().SetLoadProductTableHandler(
        [](const qz_core_ns::Header& header, const std::string& replyAddress, uint32_t) {
            qz_stream_ns::DOVmSession* session = qz_core_ns::PTGetSession();
            const uint16_t service = session != nullptr ? session->GetServiceNumber() : 0;
            qz_core_ns::PTLoadProdTableAcc(header, qz_stream_ns::DOVmSubject(replyAddress, service), 0);
        });
}
