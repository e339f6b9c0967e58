#include "plvsource/ClientRelay.h"

#include <arpa/inet.h>

#include <exception>

#include "core/BlindCarrier.h"
#include "core/CatalogueReplies.h"
#include "core/TransactionCodes.h"
#include "coreutils/log/QZLogger.h"
#include "messaging/QZMException.h"
#include "plvsource/ListenThread.h"
#include "plvsource/status/ExchangeStatusTable.h"

uint16_t ClassCodeOf(const qz_stream_ns::Streamable* record) {
    return record == nullptr ? 0 : record->GetVerClsId().GetClassCode();
}

qz_stream_ns::DOVmSubject ReplySubjectOf(const qz_stream_ns::DOVmSender* reply) {
    if (reply == nullptr) return qz_stream_ns::DOVmSubject();
    return reply->GetSubject();
}

std::string SubjectText(const qz_stream_ns::DOVmSubject& subject) {
    return subject.Get() == nullptr ? std::string() : subject.GetText();
}

std::string DottedAddress(uint32_t address) {
    in_addr a{};
    a.s_addr = address;
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &a, text, sizeof text);
    return text;
}

bool ProtectedSend(uint32_t qzmId, uint32_t otherId, const std::function<void()>& send, bool spaced) {
    try {
        send();
        return true;
    } catch (const QZMException& e) {
        qz_log::QZLogger::Log(qz_log::GetCoreLogger(), qz_log::kSeverityError, qzmId,
                              spaced ? "QZMException: %s " : "QZMException: %s", e.what().c_str());
    } catch (const std::exception& e) {
        qz_log::QZLogger::Log(qz_log::GetCoreLogger(), qz_log::kSeverityError, otherId,
                              spaced ? "Exception: %s " : "Exception: %s", e.what());
    }
    return false;
}

void ForwardMessage(qz_stream_ns::DOVmSession& session, const std::string& subject,
                    const qz_stream_ns::Streamable& record, const qz_stream_ns::DOVmSubject& replySubject) {
    std::string target = subject;
    if (!target.empty() && target.back() == '.') target += "0";
    const bool withReply = !SubjectText(replySubject).empty();
    ProtectedSend(withReply ? 10136102 : 10136100, withReply ? 10136103 : 10136101, [&] {
        qz_stream_ns::DOVmSender sender = session.CreateSender(target.c_str(), 0);
        if (withReply) {
            sender.SendWithReply(record, replySubject);
        } else {
            sender.Send(record);
        }
    });
}

int PickAnyPalvServer(uint32_t& address, std::string& subject) {
    bool found = false;
    int32_t lowest = 0;
    ForEachExchange([&](palvoren_status::ExchangeStatusTable& table, int32_t exchange) {
        if (table.CountServers(exchange) > 0 && (!found || exchange < lowest)) {
            lowest = exchange;
            found = true;
        }
    });
    if (!found) return 0;
    return palvoren_status::GetExchangeStatusTable().FindLowestServer(lowest, address, subject);
}

void SendExchangeStatus(int32_t exchange, int32_t requestId, const std::string& replySubject) {
    qz_core_ns::ExchangeStatus status;
    qz_core_ns::Reply reply(&status);
    palvoren_status::GetExchangeStatusTable().FillExchangeStatus(exchange, reply);
    reply.header.exchange() = exchange;
    reply.header.trnCode() = qz_core_ns::QZ_EXCHANGE_STATUS;
    reply.header.requestId() = requestId;
    PublishOnSubject(replySubject.empty() ? std::string(kClientBroadcastSubject) : replySubject, reply);
}

void PublishOnSubject(const std::string& subject, const qz_stream_ns::Streamable& record) {
    ProtectedSend(10136082, 10136083, [&] { GlobalSession().CreateSenderFromString(subject, 0).Send(record); });
}
