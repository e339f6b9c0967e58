// The client listener: the requests of the local client applications, answered here or relayed
// to the GUI and the Palv servers with the client's reply address.
#include <arpa/inet.h>

#include <cstring>
#include <memory>
#include <string>

#include "core/BlindCarrier.h"
#include "core/DHMessages.h"
#include "core/Header.h"
#include "core/LoginReq.h"
#include "core/TransactionCodes.h"
#include "coreutils/log/QZLogger.h"
#include "messaging/QZMException.h"
#include "limits/LimitClassCodes.h"
#include "limits/TrdLimitRecords.h"
#include "plvsource/ClientRelay.h"
#include "plvsource/ControlState.h"
#include "plvsource/GuiCommandListener.h"
#include "plvsource/ListenThread.h"
#include "plvsource/Listeners.h"
#include "plvsource/SessionStatusSender.h"
#include "plvsource/status/ExchangeStatusTable.h"
#include "plvsource/status/PendingRequestQueue.h"
#include "stream/SAR_Array.h"
#include "tables/CurrencyTable.h"

namespace {

constexpr size_t kTraderNameCapacity = 32;
constexpr const char* kGuiCommandSubject = "_LOCAL.DODOD.GUI2Palvoren";
constexpr int32_t kGlobalExchange = 79;

bool GuiPresent() { return CurrentTime32() < GuiStatusTime.load() + kGuiPresenceSeconds; }

// The trader a limit request is about; names longer than the buffer are cut to 31 characters.
std::string TraderName(qz_stream_ns::Streamable* payload) {
    char name[kTraderNameCapacity] = {};
    if (auto* text = dynamic_cast<qz_core_ns::SAR_char*>(payload)) {
        const uint32_t size = text->Size();
        for (uint32_t i = 0; i < size && i + 1 < kTraderNameCapacity; ++i) {
            name[i] = (*text)[i];
            if (name[i] == '\0') break;
        }
    }
    return name;
}

// The login answer on the reply subject: the header with code 202 and the login request
// without its server address.
void AnswerLogin(const qz_core_ns::Header& received, qz_core_ns::LoginReq& login, const std::string& replyText,
                 uint32_t qzmId, uint32_t otherId) {
    ProtectedSend(qzmId, otherId, [&] {
        login.Fields().srvAddress = 0;
        qz_core_ns::Reply answer(&login);
        static_cast<qz_core_ns::Header&>(answer.header) = received;
        answer.header.trnCode() = qz_core_ns::QZ_EXCHANGE_LOGIN;
        GlobalSession().CreateSenderFromString(replyText, 0).Send(answer);
    });
}

void HandleLoginDataRequest(const qz_core_ns::Header& received, const std::string& replyText) {
    palvoren_status::ExchangeStatusTable& table = palvoren_status::GetExchangeStatusTable();
    qz_core_ns::LoginReq stored;
    if (table.GetExchangeLoginRequest(received.exchange(), stored) &&
        table.GetExchangeLoginFlag(received.exchange()) == 1) {
        AnswerLogin(received, stored, replyText, 10136036, 10136037);
    } else if (GuiPresent()) {
        ProtectedSend(10136038, 10136039, [&] { GlobalSession().CreateSender(kGuiSubject, 0).Send(received); });
    } else {
        qz_core_ns::LoginReq empty;
        AnswerLogin(received, empty, replyText, 10136040, 10136041);
    }
}

// Writes the server's address into the routing header of a bare limit record.
bool IsLimitRecordClass(uint16_t code) {
    using namespace qz_deprecated_core_ns;
    return code == LCTraderLimit_cc || code == LCExchTraderLimitList_cc || code == LCProductLimitList_cc ||
           code == TraderLimit_cc;
}

void SetRoutedServer(qz_deprecated_core_ns::TrdLimitHeader& record, uint32_t address) {
    in_addr server{};
    server.s_addr = address;
    record.SetServerIp(server);
}

// The process-wide currency table on the reply subject.
void SendCurrencyTable(qz_stream_ns::DOVmSession& session, const qz_stream_ns::DOVmSubject& replySubject) {
    qz_core_ns::CCurrencyTable* table = qz_core_ns::GetCurrencyTable();
    try {
        session.CreateSenderForSubject(replySubject, 0).Send(*table);
    } catch (const QZMException& e) {
        qz_log::QZLogger::Log(qz_log::GetCoreLogger(), qz_log::kSeverityError, 10136043, "%s", e.what().c_str());
    } catch (const std::exception& e) {
        qz_log::QZLogger::Log(qz_log::GetCoreLogger(), qz_log::kSeverityError, 10136042, "%s", e.what());
    }
    qz_log::QZLogger::Log(GetAppLogger(), qz_log::kSeverityInfo, 10136046,
                          "Sending currency table to local client with version %d", table->GetVersion());
}

// A client's product-table load request waits in the pending-request queue until the file
// transfer is idle; the queue hands it to the product-table store with the client's reply
// address.
bool QueueTableLoadRequest(qz_stream_ns::Streamable* record, const std::string& replyText) {
    const qz_core_ns::Header* header = dynamic_cast<const qz_core_ns::Header*>(record);
    if (auto* carrier = dynamic_cast<qz_core_ns::BlindCarrierMessage*>(record)) header = &carrier->header;
    if (header == nullptr) return false;
    switch (header->trnCode()) {
        case qz_core_ns::QZ_PRODTBL_LOADREQ:
        case qz_core_ns::QZ_PRODTBL_LOADREQ_FTP:
        case qz_core_ns::QZ_PRODTBL_LOADREQ_FTP_BINARY:
            break;
        default:
            return false;
    }
    palvoren_status::PendingRequestQueue& queue = palvoren_status::GetPendingRequestQueue();
    queue.Push(*header, replyText, qz_stream_ns::HandledMessageSendingHost());
    queue.ProcessNext();
    return true;
}

}  // namespace

void LSClient::HandleMessage(const ListenerMessage& message) {
    qz_stream_ns::DOVmSession& session = message.session;
    qz_stream_ns::DOVmSender* const reply = message.reply;
    qz_stream_ns::Streamable* const record = message.record;
    LastActivityTime.store(CurrentTime32());
    const qz_stream_ns::DOVmSubject replySubject = ReplySubjectOf(reply);
    const std::string replyText = SubjectText(replySubject);
    if (record == nullptr) return;
    m_iLine = __LINE__;
    if (QueueTableLoadRequest(record, replyText)) return;
    const uint16_t classCode = record->GetVerClsId().GetClassCode();
    uint32_t server = 0;
    std::string serverSubject;

    if (classCode == kHeaderClassCode) {
        const auto* received = dynamic_cast<const qz_core_ns::Header*>(record);
        if (received == nullptr) return;
        qz_core_ns::Header header(*received);
        switch (header.trnCode()) {
            case qz_core_ns::QZ_REQUEST_LOGIN:
                m_iLine = __LINE__;
                HandleLoginDataRequest(header, replyText);
                break;
            case qz_core_ns::QZ_EXCH_REQUEST: {
                m_iLine = __LINE__;
                ForEachExchange([&](palvoren_status::ExchangeStatusTable&, int32_t exchange) {
                    SendExchangeStatus(exchange, header.requestId(), replyText);
                });
                SessionStatusSender sender(session);
                palvoren_status::GetExchangeStatusTable().ReplyServerStatus(sender, qz_core_ns::QZ_APPL_SERVER_UP,
                                                                            header.requestId(), replyText);
                break;
            }
            case qz_core_ns::QZ_TRDLIMIT_VALIDATION:
                m_iLine = __LINE__;
                if (PickAnyPalvServer(server, serverSubject)) {
                    header.requestId() = static_cast<int32_t>(server);
                    header.connectionId() = static_cast<int32_t>(OwnAddress.load());
                }
                ForwardMessage(session, kPalvServersSubject, header, replySubject);
                break;
            case qz_core_ns::QZ_CURRTBL_REQUEST:
                m_iLine = __LINE__;
                SendCurrencyTable(session, replySubject);
                break;
            case qz_core_ns::QZ_DH_REQUEST:
                m_iLine = __LINE__;
                qz_log::QZLogger::Log(GetAppLogger(), qz_log::kSeverityInfo, 10136044,
                                      "Forwarding Diffie Hellman parameters to local clients on QZ_GLOBAL_EXCH_ID");
                qz_core_ns::ReplyDHParams(kGlobalExchange, 0, session, kClientBroadcastSubject);
                break;
            default:
                break;
        }
        return;
    }

    if (classCode == kRequestClassCode) {
        auto* request = dynamic_cast<qz_core_ns::Request*>(record);
        if (request == nullptr) return;
        switch (request->header.trnCode()) {
            case qz_core_ns::QZ_LOGIN_REQUEST:
                m_iLine = __LINE__;
                ForwardMessage(session, request->header.exchange() == kGlobalExchange ? kGuiSubject : kGuiCommandSubject,
                               *request, replySubject);
                break;
            case qz_core_ns::QZ_LOGIN_ANNOUNCE:
                m_iLine = __LINE__;
                ForwardMessage(session, kGuiSubject, *request, replySubject);
                break;
            case qz_core_ns::QZ_SETUP_REQUEST: {
                m_iLine = __LINE__;
                request->header.trnCode() = qz_core_ns::QZ_API_READY;
                ForwardMessage(session, kGuiSubject, *request, replySubject);
                m_iLine = __LINE__;
                const auto* login = dynamic_cast<const qz_core_ns::LoginReq*>(request->Payload());
                PendingClientLogin = login != nullptr ? std::make_unique<qz_core_ns::LoginReq>(*login) : nullptr;
                break;
            }
            case qz_core_ns::QZ_TRDLIMIT_REQUEST:
                m_iLine = __LINE__;
                HandleTraderLimitRequest(session, *request, replySubject);
                break;
            case qz_core_ns::QZ_ALL_TRADERS_REQUEST:
                m_iLine = __LINE__;
                if (PickAnyPalvServer(server, serverSubject)) {
                    request->header.requestId() = static_cast<int32_t>(OwnAddress.load());
                    request->header.connectionId() = static_cast<int32_t>(server);
                }
                ForwardMessage(session, kPalvServersSubject, *request, replySubject);
                break;
            case qz_core_ns::QZ_TRDLIMIT_DELETE:
                m_iLine = __LINE__;
                if (PickAnyPalvServer(server, serverSubject)) {
                    if (auto* deletion = dynamic_cast<qz_deprecated_core_ns::TrdLimitDel*>(request->Payload()))
                        SetRoutedServer(*deletion, server);
                    request->header.requestId() = static_cast<int32_t>(server);
                    request->header.connectionId() = static_cast<int32_t>(OwnAddress.load());
                }
                ForwardMessage(session, kPalvServersSubject, *request, replySubject);
                break;
            default:
                break;
        }
        return;
    }

    if (classCode == kReplyClassCode) {
        auto* answer = dynamic_cast<qz_core_ns::Reply*>(record);
        if (answer == nullptr) return;
        switch (answer->header.trnCode()) {
            case qz_core_ns::QZ_TRDLIMIT_END:
            case qz_core_ns::QZ_TRDLIMIT_DELETE:
                m_iLine = __LINE__;
                if (PickAnyPalvServer(server, serverSubject)) {
                    answer->header.requestId() = static_cast<int32_t>(server);
                    answer->header.connectionId() = static_cast<int32_t>(OwnAddress.load());
                }
                ForwardMessage(session, kPalvServersSubject, *answer, replySubject);
                break;
            case qz_core_ns::QZ_TRDLIMIT_BEGIN:
            case qz_core_ns::QZ_EXCHTRD_BEGIN:
            case qz_core_ns::QZ_EXCHTRD_REPLY:
            case qz_core_ns::QZ_EXCHTRD_END:
            case qz_core_ns::QZ_PRDLIMIT_BEGIN:
            case qz_core_ns::QZ_PRDLIMIT_REPLY:
            case qz_core_ns::QZ_PRDLIMIT_END:
                m_iLine = __LINE__;
                ForwardMessage(session, kPalvServersSubject, *answer, replySubject);
                break;
            default:  // QZ_TRDLIMIT_VALIDATION among them
                break;
        }
        return;
    }

    if (IsLimitRecordClass(classCode)) {
        auto* limit = dynamic_cast<qz_deprecated_core_ns::TrdLimitHeader*>(record);
        if (limit == nullptr) return;
        m_iLine = __LINE__;
        if (PickAnyPalvServer(server, serverSubject)) SetRoutedServer(*limit, server);
        ForwardMessage(session, kPalvServersSubject, *limit, replySubject);
    }
}

void LSClient::HandleTraderLimitRequest(qz_stream_ns::DOVmSession& session, qz_core_ns::Request& request,
                                        const qz_stream_ns::DOVmSubject& replySubject) {
    const std::string trader = TraderName(request.Payload());
    palvoren_status::ExchangeStatusTable& table = palvoren_status::GetExchangeStatusTable();
    const int32_t exchange = request.header.exchange();
    const uint32_t requested = static_cast<uint32_t>(request.header.requestId());
    uint32_t chosen = requested;
    std::string serverSubject;
    m_iLine = __LINE__;
    if (!table.FindServerName(exchange, kPalvServerService, requested, serverSubject)) {
        if (table.FindLowestServer(exchange, chosen, serverSubject)) {
            qz_log::QZLogger::Log(qz_log::GetCoreLogger(), qz_log::kSeverityInfo, 10136050,
                                  "QZ_TRDLIMIT_REQUEST redirected to %s instead of %s ", DottedAddress(chosen).c_str(),
                                  DottedAddress(requested).c_str());
        } else if (!PickAnyPalvServer(chosen, serverSubject)) {
            qz_log::QZLogger::Log(qz_log::GetCoreLogger(), qz_log::kSeverityInfo, 10136049,
                                  "Failed to load limits for %s, cannot find active palvserver", trader.c_str());
            return;
        }
    }
    qz_log::QZLogger::Log(GetAppLogger(), qz_log::kSeverityInfo, 10136051,
                          "QZ_TRDLIMIT_REQUEST, Loading %s limits from Palvserver %s ", trader.c_str(),
                          DottedAddress(chosen).c_str());
    request.header.requestId() = static_cast<int32_t>(OwnAddress.load());
    request.header.connectionId() = static_cast<int32_t>(chosen);
    m_iLine = __LINE__;
    ProtectedSend(
        10136052, 10136053,
        [&] {
            qz_stream_ns::DOVmSender sender = session.CreateSenderFromString(serverSubject, 0);
            if (SubjectText(replySubject).empty()) {
                sender.Send(request);
            } else {
                sender.SendWithReply(request, replySubject);
            }
        },
        true);
}
