// The status, ping and local-client-status listeners.
#include <algorithm>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "config/ExchangeConfig.h"
#include "config/SiteHosts.h"
#include "config/agile/ExchangeIdTable.h"
#include "core/BlindCarrier.h"
#include "core/Header.h"
#include "core/StatusPKT.h"
#include "core/TransactionCodes.h"
#include "coreutils/log/QZLogger.h"
#include "messaging/QZMException.h"
#include "plvsource/ClientRelay.h"
#include "plvsource/ControlState.h"
#include "plvsource/ListenThread.h"
#include "plvsource/Listeners.h"
#include "plvsource/StatusFollowUp.h"
#include "plvsource/status/ExchangeStatusTable.h"
#include "plvsource/status/ServerStatusEnvironment.h"
#include "tables/CurrencyTable.h"
#include "users/UserManager.h"

std::atomic<uint32_t> GuiStatusTime{0};

namespace {

constexpr int32_t kPingReply = 2;
constexpr uint32_t kGuiNoticeSilenceSeconds = 30;
constexpr int16_t kLogCollectionTextKey = 240;
constexpr int16_t kLogCollectionFlagKey = 212;

std::mutex g_logCollectionLock;
LogCollectionSettings g_logCollection;

struct CurrencyRequest {
    int32_t exchange = 0;
    uint32_t server = 0;
};
std::mutex g_currencyRequestLock;
std::optional<CurrencyRequest> g_currencyRequest;

// The user-setup servers of QZGLOBAL that are active tell the log collection what to gather.
void TakeLogCollectionSettings(qz_core_ns::SAR_StatusPKT& packets) {
    std::lock_guard<std::mutex> guard(g_logCollectionLock);
    for (uint32_t i = 0; i < packets.Size(); ++i) {
        qz_core_ns::StatusPKT& packet = packets[i];
        const auto& b = packet.BlockData();
        if (b.appOrService != qz_core_ns::kUserSetupService || b.status != palvoren_status::kServerActiveStatus) continue;
        std::string text;
        if (packet.GetAttachment(kLogCollectionTextKey, text)) g_logCollection.text = text;
        bool flag = false;
        if (packet.GetBoolAttachment(kLogCollectionFlagKey, flag, false)) g_logCollection.flag = flag;
    }
}

// A Palv server's status with a newer currency table than ours: the table is asked of it, with
// the server inbox as reply address.
void RequestNewerCurrencyTable(qz_stream_ns::DOVmSession& session, qz_core_ns::SAR_StatusPKT& packets,
                               int32_t exchange, const qz_stream_ns::DOVmSubject& server) {
    for (uint32_t i = 0; i < packets.Size(); ++i) {
        const auto& b = packets[i].BlockData();
        if (b.appOrService != kPalvServerService) continue;
        const std::string inbox = OwnInboxSubject();
        if (b.seq > qz_core_ns::GetCurrencyTable()->GetVersion() && exchange != 0 && !inbox.empty()) {
            const bool held = qz_core_ns::CCurrencyTable::IsRequestPending();
            qz_core_ns::CCurrencyTable::RequestTable(session, server,
                                                     qz_stream_ns::DOVmSubject(inbox, session.GetServiceNumber()));
            if (!held && qz_core_ns::CCurrencyTable::IsRequestPending()) NoteCurrencyTableRequest(exchange, b.srvAddr);
        }
        return;
    }
}

// A table that a Palv server broadcast replaces ours; one from a process that is no Palv server
// of the status table (by its address and its own subject) changes nothing.
void TakeCurrencyTableBroadcast(const qz_core_ns::CCurrencyTable& received, const std::string& from) {
    const uint32_t source = received.GetSenderAddress();
    if (!palvoren_status::GetExchangeStatusTable().HasServer(kPalvServerService, source, from)) {
        qz_log::QZLogger::Log(qz_log::GetCoreLogger(), qz_log::kSeverityWarning, 0,
                              "Ignoring currency table broadcast from %s on %s: no such Palv server is known",
                              DottedAddress(source).c_str(), from.c_str());
        return;
    }
    *qz_core_ns::GetCurrencyTable() = received;
    qz_log::QZLogger::Log(qz_log::GetCoreLogger(), qz_log::kSeverityInfo, 10136027,
                          "Received currency table broadcast from %s with version %d", DottedAddress(source).c_str(),
                          received.GetVersion());
}

// Whether the reply came from a Palv server of its exchange that is believed: its own packet in
// the reply is taken, or the status table holds it live at that host. Its reply tells for the
// other servers of the exchange.
bool FromBelievedPalvServer(qz_core_ns::SAR_StatusPKT& packets, int32_t claimed, int32_t exchange, uint32_t from) {
    const uint32_t count = claimed < 0 ? 0 : std::min(static_cast<uint32_t>(claimed), packets.Size());
    for (uint32_t i = 0; i < count; ++i) {
        const auto& b = packets[i].BlockData();
        std::string why;
        if (b.appOrService == kPalvServerService && b.srvAddr == from && TakesPalvServer(b.srvAddr, from, why))
            return true;
    }
    return palvoren_status::GetExchangeStatusTable().HasLiveServer(exchange, from, {kPalvServerService});
}

// Whether a packet of the reply is taken. A packet describes the host it names: it is taken from
// that host (as the daemon's stamp tells where the reply came from), a Palv server's and a login
// server's only on a host the site allows; another server's packet is also taken as a believed
// Palv server of the exchange reports it (relayed). A login server's packet is never taken
// relayed: its parameters are asked of the subject its status came from. Why not, when not.
bool TakesServerPacket(const qz_core_ns::StatusPKT& packet, uint32_t from, bool relayed, int32_t exchange,
                       std::string& why) {
    const auto& b = packet.BlockData();
    if (qz_core_ns::IsLoginServerService(b.appOrService)) return qz_core_ns::TakesLoginServer(b.srvAddr, from, why);
    if (b.appOrService == kPalvServerService) return TakesPalvServer(b.srvAddr, from, why);
    if (b.srvAddr == from || relayed) return true;
    why = "it names " + DottedAddress(b.srvAddr) + " but came from " + DottedAddress(from) +
          ", no believed Palv server of exchange " + std::to_string(exchange);
    return false;
}

const char* ServerKind(int32_t service) {
    if (service == kPalvServerService) return "Palv server ";
    return qz_core_ns::IsLoginServerService(service) ? "login server " : "server ";
}

uint64_t RefusalKey(int32_t service) {
    if (service == kPalvServerService) return kRefusedPalvServerStatus;
    return qz_core_ns::IsLoginServerService(service) ? kRefusedLoginServerStatus : kRefusedServerStatus;
}

// A refused packet leaves the reply before anything reads it; the other packets stay as they came.
void DropRefusedServers(const ListenerMessage& message, qz_core_ns::Reply& status) {
    auto* packets = dynamic_cast<qz_core_ns::SAR_StatusPKT*>(status.Payload());
    if (packets == nullptr) return;
    const uint32_t from = HandledMessageHost();
    const int32_t exchange = status.header.exchange();
    const int32_t claimed = status.header.nElements();
    const bool relayed = FromBelievedPalvServer(*packets, claimed, exchange, from);
    std::vector<uint32_t> kept;
    int32_t refusedClaimed = 0;
    for (uint32_t i = 0; i < packets->Size(); ++i) {
        const auto& b = (*packets)[i].BlockData();
        std::string why;
        if (TakesServerPacket((*packets)[i], from, relayed, exchange, why)) {
            kept.push_back(i);
            continue;
        }
        if (claimed > 0 && i < static_cast<uint32_t>(claimed)) ++refusedClaimed;
        ListenerCallback::LogPeerInput(message, qz_log::GetCoreLogger(), qz_log::kSeverityWarning, 0,
                                       std::string("Status of ") + ServerKind(b.appOrService) +
                                           DottedAddress(b.srvAddr) + " (service " + std::to_string(b.appOrService) +
                                           ", exchange " + std::to_string(exchange) + ") refused: " + why,
                                       RefusalKey(b.appOrService));
    }
    if (kept.size() == packets->Size()) return;
    qz_core_ns::SAR_StatusPKT taken(static_cast<uint32_t>(kept.size()));
    for (uint32_t i = 0; i < kept.size(); ++i) taken[i] = (*packets)[kept[i]];
    status.SetPayload(&taken, true);
    status.header.nElements() = claimed - refusedClaimed;
}

}  // namespace

bool TakesPalvServer(uint32_t named, uint32_t from, std::string& why) {
    return ComesFromHostItNames(named, from, why) && SiteAllowsHost(kPalvServersKey, named, why);
}

void NoteCurrencyTableRequest(int32_t exchange, uint32_t server) {
    std::lock_guard<std::mutex> guard(g_currencyRequestLock);
    g_currencyRequest = CurrencyRequest{exchange, server};
}

bool TakeCurrencyTableAnswer(uint32_t sender) {
    std::lock_guard<std::mutex> guard(g_currencyRequestLock);
    if (!g_currencyRequest || !qz_core_ns::CCurrencyTable::IsRequestPending()) return false;
    if (g_currencyRequest->server != sender) return false;
    if (!palvoren_status::GetExchangeStatusTable().HasLiveServer(g_currencyRequest->exchange, sender,
                                                                 {kPalvServerService}))
        return false;
    g_currencyRequest.reset();
    return true;
}

LogCollectionSettings GetLogCollectionSettings() {
    std::lock_guard<std::mutex> guard(g_logCollectionLock);
    return g_logCollection;
}

void LSSrvSts::HandleMessage(const ListenerMessage& message) {
    qz_stream_ns::DOVmSender* const reply = message.reply;
    qz_stream_ns::Streamable* const record = message.record;
    qz_stream_ns::DOVmSession& session = message.session;
    m_iLine = __LINE__;
    if (ClassCodeOf(record) == qz_core_ns::CCurrencyTable_cc) {
        if (auto* table = dynamic_cast<qz_core_ns::CCurrencyTable*>(record))
            TakeCurrencyTableBroadcast(*table, SubjectText(ReplySubjectOf(reply)));
        return;
    }
    if (ClassCodeOf(record) != kReplyClassCode) return;
    auto* status = dynamic_cast<qz_core_ns::Reply*>(record);
    if (status == nullptr || status->header.trnCode() != qz_core_ns::QZ_SRV_STAT_REPLY) return;
    const int32_t exchange = status->header.exchange();
    m_iLine = __LINE__;
    DropRefusedServers(message, *status);
    m_iLine = __LINE__;
    if (!ExchangeIdsAccessor::IsValidId(exchange)) ExchangeIdTable::AddUnknownExchange(exchange);
    m_iLine = __LINE__;
    palvoren_status::GetExchangeStatusTable().HandleServerStatus(*status, SubjectText(ReplySubjectOf(reply)), 0);
    m_iLine = __LINE__;
    if (auto* packets = dynamic_cast<qz_core_ns::SAR_StatusPKT*>(status->Payload()))
        RequestNewerCurrencyTable(session, *packets, exchange, ReplySubjectOf(reply));
    m_iLine = __LINE__;
    if (exchange == palvoren_status::kGlobalExchangeId) {
        if (auto* packets = dynamic_cast<qz_core_ns::SAR_StatusPKT*>(status->Payload())) TakeLogCollectionSettings(*packets);
    }
    m_iLine = __LINE__;
    ServerStatusFollowUp(session, *status, ReplySubjectOf(reply));
}

void LSLocalCltSts::HandleMessage(const ListenerMessage& message) {
    qz_stream_ns::Streamable* const record = message.record;
    m_iLine = __LINE__;
    const uint16_t code = ClassCodeOf(record);
    if (code == kHeaderClassCode) {
        const auto* header = dynamic_cast<const qz_core_ns::Header*>(record);
        if (header == nullptr || header->trnCode() != qz_core_ns::QZ_CLT_STAT_REPLY) return;
        // A GUI heard again after a silence learns that the configuration may have changed.
        const uint32_t now = CurrentTime32();
        if (now > GuiStatusTime.load() + kGuiNoticeSilenceSeconds) ECBroadcastFileUpdate(kGuiSubject);
        GuiStatusTime.store(now);
    } else if (code == kReplyClassCode) {
        auto* status = dynamic_cast<qz_core_ns::Reply*>(record);
        if (status == nullptr || status->header.trnCode() != qz_core_ns::QZ_CLT_STAT_REPLY) return;
        if (status->header.exchange() == 0) return;
        m_iLine = __LINE__;
        palvoren_status::GetExchangeStatusTable().HandleClientStatus(0, *status);
    }
}

void LSQZPing::HandleMessage(const ListenerMessage& message) {
    qz_stream_ns::DOVmSession& session = message.session;
    qz_stream_ns::DOVmSender* const reply = message.reply;
    qz_stream_ns::Streamable* const record = message.record;
    m_iLine = __LINE__;
    LastActivityTime.store(CurrentTime32());
    if (ClassCodeOf(record) != kHeaderClassCode) {
        LogPeerInput(message, GetAppLogger(), qz_log::kSeverityInfo, 10136035,
                     "Received an unknown class code on the ping listener " +
                         (record == nullptr ? std::string() : record->GetVerClsId().GetClassName()));
        return;
    }
    const auto* ping = dynamic_cast<const qz_core_ns::Header*>(record);
    if (ping == nullptr) return;
    m_iLine = __LINE__;
    switch (ping->trnCode()) {
        case qz_core_ns::QZ_PING_ALL:
            qz_log::QZLogger::Log(GetAppLogger(), qz_log::kSeverityInfo, 10136030, "Received a QZ_PING_ALL request");
            break;
        case qz_core_ns::QZ_PING_ONE: {
            const uint32_t target = static_cast<uint32_t>(ping->requestId());
            if (target != OwnAddress.load() && target != RemoteSessionAddress.load()) {
                qz_log::QZLogger::Log(GetAppLogger(), qz_log::kSeverityInfo, 10136202,
                                      "Received a QZ_PING_ONE request for (%s) ignoring", DottedAddress(target).c_str());
                return;
            }
            qz_log::QZLogger::Log(GetAppLogger(), qz_log::kSeverityInfo, 10136029, "Received a QZ_PING_ONE request");
            break;
        }
        default:
            LogPeerInput(message, GetAppLogger(), qz_log::kSeverityInfo, 10136031,
                         "Received an unknown trn code code on the ping listener " + std::to_string(ping->trnCode()));
            return;
    }
    qz_core_ns::Header answer;
    answer.trnCode() = kPingReply;
    answer.requestId() = static_cast<int32_t>(OwnAddress.load());
    const std::string replyText = SubjectText(ReplySubjectOf(reply));
    m_iLine = __LINE__;
    try {
        if (m_iPort == 1) {
            session.CreateSenderFromString(replyText, 0).Send(answer);
        } else if (m_iPort == 2) {
            const qz_stream_ns::DOVmSubject target(replyText, PriceService.load());
            session.CreateSenderForSubject(target, 0).Send(answer);
        } else {
            qz_log::QZLogger::Log(qz_log::GetCoreLogger(), qz_log::kSeverityError, 10136032,
                                  "Found unknown port value %d in ping callback", m_iPort);
        }
    } catch (const QZMException& e) {
        qz_log::QZLogger::Log(qz_log::GetCoreLogger(), qz_log::kSeverityError, 10136033, "QZMException: %s",
                              e.what().c_str());
    } catch (const std::exception& e) {
        qz_log::QZLogger::Log(qz_log::GetCoreLogger(), qz_log::kSeverityError, 10136034, "Exception: %s", e.what());
    }
}
