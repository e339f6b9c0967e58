#include "core/DHMessages.h"

#include "core/BlindCarrier.h"
#include "core/DHCipher.h"
#include "core/DHParams.h"
#include "core/Header.h"
#include "core/TransactionCodes.h"
#include "coreutils/log/QZLogger.h"
#include "messaging/QZMException.h"
#include "messaging/api/DOVmSender.h"
#include "messaging/api/DOVmSession.h"

namespace qz_core_ns {

namespace {

constexpr uint32_t kReplyFailedId = 10004002;
constexpr uint32_t kInitFailedId = 10004003;
constexpr uint32_t kRequestFailedId = 10004004;

// Sends the record on the subject (with the reply address when one is given); 0 and the
// exception's text on the core logger when the messaging fails.
int SendOnSubject(qz_stream_ns::DOVmSession& session, const std::string& subject, const qz_stream_ns::Streamable& record,
                  const qz_stream_ns::DOVmSubject* reply, uint32_t failureId) {
    try {
        qz_stream_ns::DOVmSender sender = session.CreateSender(subject.c_str(), 0);
        if (reply != nullptr) {
            sender.SendWithReply(record, *reply);
        } else {
            sender.Send(record);
        }
    } catch (const QZMException& e) {
        qz_log::QZLogger::Log(qz_log::GetCoreLogger(), qz_log::kSeverityError, failureId, "%s", e.what().c_str());
        return 0;
    }
    return 1;
}

}  // namespace

int PublishDHRequest(int32_t exchange, qz_stream_ns::DOVmSession& session, const std::string& subject,
                     const qz_stream_ns::DOVmSubject& replySubject) {
    Header header;
    header.trnCode() = QZ_DH_REQUEST;
    header.exchange() = exchange;
    return SendOnSubject(session, subject, header, &replySubject, kRequestFailedId);
}

int PublishDHInit(qz_stream_ns::DOVmSession& session, const std::string& subject) {
    Header header;
    header.trnCode() = QZ_DH_INIT;
    return SendOnSubject(session, subject, header, nullptr, kInitFailedId);
}

int ReplyDHParams(int32_t exchange, uint32_t address, qz_stream_ns::DOVmSession& session,
                  const std::string& subject) {
    DHParam param;
    detail::DHParamBlockCopyableBase& block = param.BlockData();
    block.iExchange = exchange;
    block.iIPAddr = address;
    Reply reply(&param);
    reply.header.trnCode() = QZ_DH_REPLY;
    reply.header.exchange() = exchange;

    qz_coreutils_ns::QZCriticalSectionLock lock(DHModuleLock());
    uint32_t keyLength = 0;
    uint32_t paramLength = 0;
    if (FindPeerDHParams(exchange, address, block.szPubKey, &keyLength, block.szPGParams, &paramLength) == 0) return 0;
    block.iPubKeyLen = static_cast<int32_t>(keyLength);
    block.iPGParamsLen = static_cast<int32_t>(paramLength);
    return SendOnSubject(session, subject, reply, nullptr, kReplyFailedId);
}

}  // namespace qz_core_ns
