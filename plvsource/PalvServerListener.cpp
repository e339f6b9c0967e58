// The risk servers' limit traffic meant for this host, re-published to the local clients. The
// currency table and the Diffie-Hellman parameters are not kept by this server yet.
#include <cstdint>

#include "core/BlindCarrier.h"
#include "core/Header.h"
#include "core/StatusPKT.h"
#include "core/TransactionCodes.h"
#include "coreutils/log/QZLogger.h"
#include "limits/LimitClassCodes.h"
#include "limits/TrdLimitRecords.h"
#include "plvsource/ClientRelay.h"
#include "plvsource/ControlState.h"
#include "plvsource/Listeners.h"

namespace {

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
            // The Diffie-Hellman parameters of the risk servers are not kept by this server yet.
            qz_log::QZLogger::Log(GetAppLogger(), qz_log::kSeverityInfo, 0,
                                  "Diffie Hellman broadcast not handled, dropped");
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
