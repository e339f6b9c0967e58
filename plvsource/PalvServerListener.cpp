// The risk servers' traffic to this server: their limit, currency-table and Diffie-Hellman
// traffic meant for this host, re-published to the local clients (LSPalvSrvr); the account
// lockouts of this host's users among their own messages, for the GUI (LSServerStat); and their
// answers to this server's requests on its inbox (LSInbox).
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "config/SiteHosts.h"
#include "config/agile/ExchangeIdTable.h"
#include "core/BlindCarrier.h"
#include "core/DHCipher.h"
#include "core/DHParams.h"
#include "core/Header.h"
#include "core/LoginReq.h"
#include "core/StatusPKT.h"
#include "core/TransactionCodes.h"
#include "coreutils/log/QZLogger.h"
#include "coreutils/osabstraction/ProcessIdentity.h"
#include "limits/LimitClassCodes.h"
#include "limits/TrdLimitRecords.h"
#include "plvsource/ClientRelay.h"
#include "plvsource/ControlState.h"
#include "plvsource/ExchangeConfigLink.h"
#include "plvsource/ExchangeLogin.h"
#include "plvsource/Listeners.h"
#include "plvsource/status/ExchangeStatusTable.h"
#include "tables/CurrencyTable.h"
#include "users/UserManager.h"

namespace {

constexpr int32_t kGlobalExchange = 79;
constexpr uint16_t kCurrencyTableClassCode = 289;
// The servers whose Diffie-Hellman parameters exchange 79 takes: the user-setup server and the
// universal login server; those of the other exchanges: the Palv server.
const std::vector<int32_t> kLoginServerServices{qz_core_ns::kUserSetupService, qz_core_ns::kUniversalLoginService};
const std::vector<int32_t> kPalvServerServices{kPalvServerService};

// A limit message addressed to this host, or to every host (0).
bool ForThisHost(int32_t requestId) {
    const uint32_t target = static_cast<uint32_t>(requestId);
    return target == 0 || target == OwnAddress.load();
}

bool ShouldRepublishHeader(const qz_core_ns::Header& header) {
    switch (header.trnCode()) {
        case qz_core_ns::QZ_TRDLIMIT_STATUS:
        case qz_core_ns::QZ_TRDLIMIT_VALIDATION:
        case qz_core_ns::QZ_RESET_EXCHANGETREE:
            return ForThisHost(header.requestId());
        default:
            return false;
    }
}

bool ShouldRepublishRequest(qz_core_ns::Request& request) {
    if (request.header.trnCode() != qz_core_ns::QZ_TRDLIMIT_DELETE) return false;
    const auto* deletion = dynamic_cast<const qz_deprecated_core_ns::TrdLimitDel*>(request.Payload());
    return deletion != nullptr && deletion->GetIp().s_addr == OwnAddress.load();
}

bool ShouldRepublishReply(qz_core_ns::Reply& reply) {
    switch (reply.header.trnCode()) {
        case qz_core_ns::QZ_CONN_INVALID: {
            // The first of the header's nElements packets; a list without one is dropped.
            auto* packets = dynamic_cast<qz_core_ns::SAR_StatusPKT*>(reply.Payload());
            if (packets == nullptr || packets->Size() == 0 || reply.header.nElements() < 1) return false;
            return (*packets)[0].BlockData().cltAddr == OwnAddress.load();
        }
        case qz_core_ns::QZ_CURRTBL_REPLY:
        case qz_core_ns::QZ_CURRTBL_BEGIN:
        case qz_core_ns::QZ_CURRTBL_END:
        case qz_core_ns::QZ_ALL_TRADERS_BEGIN:
        case qz_core_ns::QZ_ALL_TRADERS_END:
        case qz_core_ns::QZ_ALL_TRADERS_REPLY:
            return true;
        case qz_core_ns::QZ_TRDLIMIT_UPDATED:
            return ForThisHost(reply.header.requestId());
        default:
            return false;
    }
}

// The limit records carry their own header; each class has its codes.
bool ShouldRepublishLimitRecord(uint16_t classCode, const qz_core_ns::Header& header) {
    using namespace qz_deprecated_core_ns;
    const int32_t code = header.trnCode();
    switch (classCode) {
        case TraderLimit_cc:
            return code == qz_core_ns::QZ_TRDLIMIT_BEGIN;
        case LCTraderLimit_cc:
            return code == qz_core_ns::QZ_TRDLIMIT_END || code == qz_core_ns::QZ_EXCHTRD_BEGIN ||
                   code == qz_core_ns::QZ_PRDLIMIT_BEGIN;
        case LCExchTraderLimitList_cc:
            return code == qz_core_ns::QZ_EXCHTRD_REPLY || code == qz_core_ns::QZ_EXCHTRD_END;
        case LCProductLimitList_cc:
            return code == qz_core_ns::QZ_PRDLIMIT_REPLY || code == qz_core_ns::QZ_PRDLIMIT_END;
        default:
            return false;
    }
}

void LogDropped(int32_t severity, const char* text) {
    qz_log::QZLogger::Log(GetAppLogger(), severity, 0, "%s", text);
}

// Parameters are taken only from a server that the status table knows as live at the address
// they name, in their exchange: for exchange 79 a user-setup or login server, else a Palv server
// (another server of the exchange at that address is no key for its exchange logins).
bool FromKnownServer(const qz_core_ns::detail::DHParamBlockCopyableBase& b) {
    return palvoren_status::GetExchangeStatusTable().HasLiveServer(
        b.iExchange, b.iIPAddr, b.iExchange == kGlobalExchange ? kLoginServerServices : kPalvServerServices);
}

// Whether the parameters are taken; a refusal is logged (throttled, as peers repeat).
bool TakeDHParams(const ListenerMessage& message, const qz_core_ns::DHParam& params) {
    const auto& b = params.BlockData();
    const std::string sender = DottedAddress(b.iIPAddr);
    // A login server's parameters (exchange 79), else a Palv server's of its exchange.
    const std::string of = b.iExchange == kGlobalExchange
                               ? "login server " + sender
                               : "Palv server " + sender + " (exchange " + std::to_string(b.iExchange) + ")";
    auto refuse = [&](const std::string& text, uint64_t key) {
        ListenerCallback::LogPeerInput(message, GetAppLogger(), qz_log::kSeverityWarning, 0, text, key);
        return false;
    };
    if (!params.HasUsableLengths())
        return refuse("QZ_DH_REPLY from " + sender + " with lengths beyond their fields (params " +
                          std::to_string(b.iPGParamsLen) + ", key " + std::to_string(b.iPubKeyLen) + "), dropped",
                      kUnusableDHParams);
    std::string why;
    // Parameters come from the host they name, one the site allows for the role.
    const uint32_t from = HandledMessageHost();
    if (b.iExchange == kGlobalExchange ? !qz_core_ns::TakesLoginServer(b.iIPAddr, from, why)
                                       : !TakesPalvServer(b.iIPAddr, from, why))
        return refuse("QZ_DH_REPLY of " + of + " refused: " + why, kRefusedDHParams);
    if (!FromKnownServer(b))
        return refuse("QZ_DH_REPLY for exchange " + std::to_string(b.iExchange) + " from " + sender +
                          ", which is no live server of it, dropped",
                      kRefusedDHParams);
    // Parameters that login data cannot be enciphered with are never chosen for it.
    if (!qz_core_ns::UsablePeerParams(params, why))
        return refuse("QZ_DH_REPLY of " + of + ", domain " + params.domainName +
                          ", refused: its parameters cannot encipher (" + why + ")",
                      kUnusableDHParams);
    return true;
}

// The Diffie-Hellman reply handling of LSPalvSrvr and LSInbox, each with its log line (the
// dotted address, the exchange name, the domain and the parameter text).
void HandleDHReply(const ListenerMessage& message, qz_core_ns::Reply& reply, uint32_t logId, const char* logFormat) {
    auto* params = dynamic_cast<qz_core_ns::DHParam*>(reply.Payload());
    if (params == nullptr) {
        LogDropped(qz_log::kSeverityWarning, "QZ_DH_REPLY without Diffie Hellman parameters, dropped");
        return;
    }
    if (!TakeDHParams(message, *params)) return;
    const auto& b = params->BlockData();
    const uint32_t paramLength = static_cast<uint32_t>(b.iPGParamsLen);
    qz_core_ns::StorePeerDHParams(b.iExchange, b.iIPAddr, b.szPGParams, paramLength, b.szPubKey,
                                  static_cast<uint32_t>(b.iPubKeyLen));
    if (b.iExchange == kGlobalExchange) {
        qz_core_ns::GetUserManager()->StoreDHParams(*params);
        ForwardMessage(message.session, kClientBroadcastSubject, reply, ReplySubjectOf(message.reply));
    }
    const std::string text(b.szPGParams, strnlen(b.szPGParams, paramLength));
    qz_log::QZLogger::Log(GetAppLogger(), qz_log::kSeverityInfo, logId, logFormat, DottedAddress(b.iIPAddr).c_str(),
                          ExchangeIdTable::GetName(b.iExchange), params->domainName.c_str(), text.c_str());
}

}  // namespace

void LSPalvSrvr::HandleMessage(const ListenerMessage& message) {
    qz_stream_ns::DOVmSession& session = message.session;
    qz_stream_ns::DOVmSender* const reply = message.reply;
    qz_stream_ns::Streamable* const record = message.record;
    const qz_stream_ns::DOVmSubject replySubject = ReplySubjectOf(reply);
    if (record == nullptr) return;
    const uint16_t classCode = record->GetVerClsId().GetClassCode();
    bool republish = false;
    m_iLine = __LINE__;
    if (classCode == kHeaderClassCode) {
        if (const auto* header = dynamic_cast<const qz_core_ns::Header*>(record)) republish = ShouldRepublishHeader(*header);
    } else if (classCode == kRequestClassCode) {
        if (auto* request = dynamic_cast<qz_core_ns::Request*>(record)) republish = ShouldRepublishRequest(*request);
    } else if (classCode == kReplyClassCode) {
        auto* answer = dynamic_cast<qz_core_ns::Reply*>(record);
        if (answer != nullptr && answer->header.trnCode() == qz_core_ns::QZ_DH_REPLY) {
            m_iLine = __LINE__;
            HandleDHReply(message, *answer, 10136067,
                          "Received Diffie Hellman broadcast from Palvserver %s , exchange %s , domain %s , "
                          "PGparams %s");
            return;
        }
        if (answer != nullptr) republish = ShouldRepublishReply(*answer);
    } else if (const auto* limit = dynamic_cast<const qz_core_ns::Header*>(record)) {
        republish = ShouldRepublishLimitRecord(classCode, *limit);
    }
    if (!republish) return;
    m_iLine = __LINE__;
    ForwardMessage(session, kClientBroadcastSubject, *record, replySubject);
}

void LSServerStat::HandleMessage(const ListenerMessage& message) {
    const qz_stream_ns::DOVmSubject replySubject = ReplySubjectOf(message.reply);
    if (ClassCodeOf(message.record) != kReplyClassCode) return;
    auto* reply = dynamic_cast<qz_core_ns::Reply*>(message.record);
    if (reply == nullptr) return;
    LastActivityTime.store(CurrentTime32());
    if (reply->header.trnCode() != qz_core_ns::QZ_ACCOUNT_LOCKOUT) return;
    m_iLine = __LINE__;
    const auto* login = dynamic_cast<const qz_core_ns::LoginReq*>(reply->Payload());
    if (login == nullptr || login->Fields().cltAddress != *qz_coreutils_ns::GetCachedLocalIPAddress(false)) return;
    reply->header.trnCode() = qz_core_ns::QZ_EMAIL_ALERT;
    m_iLine = __LINE__;
    ForwardMessage(message.session, kGuiSubject, *reply, replySubject);
}

void LSInbox::HandleMessage(const ListenerMessage& message) {
    qz_stream_ns::DOVmSession& session = message.session;
    const qz_stream_ns::DOVmSubject replySubject = ReplySubjectOf(message.reply);
    const uint16_t classCode = ClassCodeOf(message.record);
    if (classCode == kCurrencyTableClassCode) {
        m_iLine = __LINE__;
        auto* received = dynamic_cast<qz_core_ns::CCurrencyTable*>(message.record);
        if (received == nullptr) return;
        const uint32_t sender = received->GetSenderAddress();
        if (!TakeCurrencyTableAnswer(sender)) {
            qz_log::QZLogger::Log(qz_log::GetCoreLogger(), qz_log::kSeverityWarning, 0,
                                  "Ignoring currency table from %s on the server inbox: it answers no pending request "
                                  "of a live Palv server",
                                  DottedAddress(sender).c_str());
            return;
        }
        qz_core_ns::CCurrencyTable* table = qz_core_ns::GetCurrencyTable();
        *table = *received;
        qz_log::QZLogger::Log(qz_log::GetCoreLogger(), qz_log::kSeverityInfo, 10136072,
                              "Received currency table from Palvserver with version %d", table->GetVersion());
        return;
    }
    if (classCode == kHeaderClassCode) {
        // A server that asks for the configuration file.
        m_iLine = __LINE__;
        const auto* header = dynamic_cast<const qz_core_ns::Header*>(message.record);
        if (header != nullptr && header->trnCode() == qz_core_ns::QZ_LOAD_EXCHCFG)
            QueueExchangeConfigMessage(*header, SubjectText(replySubject));
        return;
    }
    if (classCode != kReplyClassCode) return;
    auto* reply = dynamic_cast<qz_core_ns::Reply*>(message.record);
    if (reply == nullptr) return;
    switch (reply->header.trnCode()) {
        case qz_core_ns::QZ_LOGIN_ACCEPT:
        case qz_core_ns::QZ_LOGIN_REJECT:
        case qz_core_ns::QZ_ACCOUNT_LOCKOUT:
            m_iLine = __LINE__;
            // Anyone can answer on the inbox: only the host of a risk server the GUI's exchange
            // logins went to speaks for them.
            if (const uint32_t from = HandledMessageHost(); !ExchangeLoginWentToHost(from)) {
                ListenerCallback::LogPeerInput(message, GetAppLogger(), qz_log::kSeverityWarning, 0,
                                               "Exchange login answer " + std::to_string(reply->header.trnCode()) +
                                                   " from " + DottedAddress(from) +
                                                   " dropped: no exchange login went to a risk server of that host",
                                               kRefusedExchangeLoginAnswer);
                break;
            }
            ForwardMessage(session, kGuiSubject, *reply, replySubject);
            m_iLine = __LINE__;
            ForwardMessage(session, kClientBroadcastSubject, *reply, replySubject);
            break;
        case qz_core_ns::QZ_DH_REPLY:
            m_iLine = __LINE__;
            HandleDHReply(message, *reply, 10136073,
                          "Received Diffie Hellman params from Palvserver %s, exchange %s, domain %s, PGParams %s");
            break;
        case qz_core_ns::QZ_UPDATE_EXCHCFG:
            m_iLine = __LINE__;
            QueueExchangeConfigMessage(reply->header, SubjectText(replySubject));
            break;
        default:
            break;
    }
}
