// The log-file collection requests of the site's support tool.
#include <exception>
#include <string>

#include "core/BlindCarrier.h"
#include "core/Header.h"
#include "core/TransactionCodes.h"
#include "coreutils/log/QZLogger.h"
#include "messaging/QZMException.h"
#include "messaging/message/Subject.h"
#include "messaging/sys/RateLimitedLog.h"
#include "plvsource/ClientRelay.h"
#include "plvsource/ControlState.h"
#include "plvsource/Listeners.h"
#include "plvsource/LogfileCollection.h"
#include "plvsource/status/RequestSlotTable.h"

namespace {

constexpr int16_t kCollectionIdKey = 151;
constexpr int32_t kAlwaysAcceptedConnection = 9;
// The refused-requester line: at most this many per window.
constexpr uint32_t kRefusedLinesWindowSeconds = 60;
constexpr uint32_t kRefusedLinesBurst = 5;

}  // namespace

bool IsTrustedLogRequester(const qz_stream_ns::DOVmSubject& replySubject) {
    const qzm::message::cSubject* subject = replySubject.Get();
    if (subject == nullptr || subject->GetKind() != qzm::message::cSubject::kAddressInbox) return false;
    const uint32_t address = subject->GetAddress();
    if (address == OwnAddress.load()) return true;
    bool live = false;
    ForEachExchange([&](palvoren_status::ExchangeStatusTable& table, int32_t exchange) {
        if (!live && table.HasLiveServer(exchange, address, {})) live = true;
    });
    return live;
}

namespace {

void LogUntrustedRequester(const std::string& replyText) {
    static qzm::sys::RateLimitedLog limiter;
    const auto decision = limiter.Decide(limiter.NowMs(), kRefusedLinesWindowSeconds, kRefusedLinesBurst);
    if (decision.verdict != qzm::sys::RateLimitedLog::Verdict::kCallerLogs &&
        decision.verdict != qzm::sys::RateLimitedLog::Verdict::kLimited)
        return;
    qz_log::QZLogger::Log(qz_log::GetCoreLogger(), qz_log::kSeverityWarning, 0,
                          "Log-file collection refused: the reply address \"%s\" is no inbox of this host or of a "
                          "live server%s",
                          replyText.c_str(),
                          decision.verdict == qzm::sys::RateLimitedLog::Verdict::kLimited
                              ? " (further ones not logged for a while)"
                              : "");
}

// Sends the record to the reply subject; a messaging failure is logged under the id.
void SendTo(qz_stream_ns::DOVmSession& session, const qz_stream_ns::DOVmSubject& replySubject,
            const qz_stream_ns::Streamable& record, uint32_t qzmId, const char* qzmFormat) {
    if (SubjectText(replySubject).empty()) return;
    try {
        session.CreateSenderForSubject(replySubject, 0).Send(record);
    } catch (const QZMException& e) {
        qz_log::QZLogger::Log(qz_log::GetCoreLogger(), qz_log::kSeverityError, qzmId, qzmFormat, e.what().c_str());
    } catch (const std::exception& e) {
        qz_log::QZLogger::Log(qz_log::GetCoreLogger(), qz_log::kSeverityError, qzmId, qzmFormat, e.what());
    }
}

}  // namespace

void LSLogfileReq::HandleMessage(const ListenerMessage& message) {
    qz_stream_ns::DOVmSession& session = message.session;
    m_iLine = __LINE__;
    if (ClassCodeOf(message.record) != kHeaderClassCode) return;
    auto* request = dynamic_cast<qz_core_ns::Header*>(message.record);
    if (request == nullptr || request->trnCode() != qz_core_ns::QZ_COLLECT_LOGS) return;
    int32_t collectionId = 0;
    if (!request->GetIntAttachment(kCollectionIdKey, collectionId, false)) collectionId = 0;
    const bool withoutSlot = request->nElements() == 1;
    if (static_cast<uint32_t>(request->requestId()) != OwnAddress.load()) return;
    const qz_stream_ns::DOVmSubject replySubject = ReplySubjectOf(message.reply);
    m_iLine = __LINE__;
    const bool trusted = IsTrustedLogRequester(replySubject);
    if (!trusted) LogUntrustedRequester(SubjectText(replySubject));
    if (!trusted || (IsLogCollectionRefused() && request->connectionId() != kAlwaysAcceptedConnection)) {
        qz_core_ns::Reply refusal;
        refusal.header = *request;
        refusal.header.trnCode() = qz_core_ns::QZ_LOGS_FAILURE;
        SendTo(session, replySubject, refusal, 10136096, "QZSRVAdmin can not collect log files in MB, got error: %s");
        return;
    }
    m_iLine = __LINE__;
    palvoren_status::RequestSlotTable& slots = palvoren_status::GetRequestSlotTable();
    int32_t slot = slots.AddRequest(qz_core_ns::Request(), SubjectText(replySubject));
    qz_core_ns::Header answer;
    LogfileCollector& collector = GetLogfileCollector();
    if (collector.IsCollectLogRunning()) {
        slots.ReleaseRequest(slot);
        answer.trnCode() = qz_core_ns::QZ_LOGS_FAILURE;
        SendTo(session, replySubject, answer, 10136097, "QZMException: %s");
        return;
    }
    m_iLine = __LINE__;
    ForwardMessage(session, kGuiSubject, *request, replySubject);
    answer.trnCode() = qz_core_ns::QZ_COLLECT_LOGS;
    SendTo(session, replySubject, answer, 10136098, "QZMException: %s");
    // A collection without a pending-request slot: the slot taken above is not needed.
    if (withoutSlot && slot != 0) {
        slots.ReleaseRequest(slot);
        slot = 0;
    }
    m_iLine = __LINE__;
    collector.StartLogfileCollection(collectionId, GetLogCollectionSettings(), slot);
}
