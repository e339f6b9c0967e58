#include "plvsource/ExchangeConfigLink.h"

#include "config/ExchangeConfig.h"
#include "core/BlindCarrier.h"
#include "core/TransactionCodes.h"
#include "messaging/api/DOVmCallback.h"
#include "messaging/api/DOVmSender.h"
#include "plvsource/ClientRelay.h"
#include "plvsource/status/ExchangeStatusTable.h"
#include "plvsource/status/PendingRequestQueue.h"
#include "tables/ProdTableStore.h"
#include "tables/qz_ftp/QZFTP.h"

namespace {

// The whole file goes byte for byte.
constexpr int32_t kExchangeTransferMode = qz_core_ns::kTransferBinary;

int32_t TransferEvent(int32_t code, int32_t, int32_t, qz_stream_ns::Streamable*, int32_t) {
    ECFileTransferEvent(code);
    return 0;
}

uint16_t ServiceNumber() {
    qz_stream_ns::DOVmSession* session = qz_core_ns::PTGetSession();
    return session != nullptr ? session->GetServiceNumber() : 0;
}

void HandleRequest(const qz_core_ns::Header& header, const std::string& replyAddress, uint32_t sendingHost) {
    ECHandleFileRequest(header.requestId(), replyAddress, sendingHost);
}

void ReceiveUpdate(const qz_core_ns::Header& header, const std::string& replyAddress, uint32_t sendingHost) {
    ECReceiveFileUpdate(replyAddress, sendingHost, [&](const ECOfferAnswer& answer) {
        return qz_core_ns::CQZFTP().AcceptFileTransfer(
            answer.take ? qz_core_ns::kTransferReceive : qz_core_ns::kTransferRefuse,
            qz_stream_ns::DOVmSubject(replyAddress, ServiceNumber()), header, answer.temporaryPath.c_str(),
            &TransferEvent, 0, kExchangeTransferMode, static_cast<uint64_t>(answer.maxBytes), sendingHost);
    });
}

}  // namespace

void InstallExchangeConfigLink() {
    ExchangeConfigLink link = DefaultExchangeConfigLink();
    link.initFileTransfer = [](qz_stream_ns::DOVmSession& session) { return qz_core_ns::InitFileTransfer(session); };
    link.publishRequest = [](qz_stream_ns::DOVmSession& session, const std::string& subject, const std::string& reply,
                             uint32_t localAddress) {
        qz_core_ns::Header request;
        request.trnCode() = qz_core_ns::QZ_LOAD_EXCHCFG;
        request.requestId() = static_cast<int32_t>(localAddress);
        const uint16_t service = session.GetServiceNumber();
        qz_stream_ns::DOVmSender(qz_stream_ns::DOVmSubject(subject, service))
            .SendWithReply(request, qz_stream_ns::DOVmSubject(reply, service));
    };
    link.publishNotice = [](qz_stream_ns::DOVmSession& session, const std::string& subject) {
        qz_core_ns::Header notice;
        notice.trnCode() = qz_core_ns::QZ_EXCHCFG_UPDATED;
        qz_stream_ns::DOVmSender(qz_stream_ns::DOVmSubject(subject, session.GetServiceNumber())).Send(notice);
    };
    link.sendFile = [](qz_stream_ns::DOVmSession& session, const std::string& replyAddress, int32_t requester,
                       const std::string& path) {
        qz_core_ns::Reply answer;
        answer.header.trnCode() = qz_core_ns::QZ_UPDATE_EXCHCFG;
        answer.header.nElements() = requester;
        return qz_core_ns::CQZFTP().RequestFileTransfer(
            qz_core_ns::kTransferSend, qz_stream_ns::DOVmSubject(replyAddress, session.GetServiceNumber()), answer,
            path.c_str(), &TransferEvent, 0, kExchangeTransferMode);
    };
    link.processNextPending = [] { return palvoren_status::GetPendingRequestQueue().ProcessNext(); };
    link.isLivePalvServer = [](uint32_t address) {
        return palvoren_status::GetExchangeStatusTable().HasServerAt(kPalvServerService, address, true);
    };
    link.isLiveServer = [](uint32_t address) {
        return palvoren_status::GetExchangeStatusTable().HasServerAt(-1, address, true);
    };
    ECSetLink(std::move(link));
    palvoren_status::GetPendingRequestQueue().SetExchangeConfigHandlers(&HandleRequest, &ReceiveUpdate);
}

bool QueueExchangeConfigMessage(const qz_core_ns::Header& header, const std::string& replyAddress) {
    if (header.trnCode() != qz_core_ns::QZ_LOAD_EXCHCFG && header.trnCode() != qz_core_ns::QZ_UPDATE_EXCHCFG)
        return false;
    // The host the message came from goes with it: the exchange checks it, not the texts. A
    // request it refuses does not wait in the queue behind a transfer.
    const uint32_t sendingHost = qz_stream_ns::HandledMessageSendingHost();
    if (header.trnCode() == qz_core_ns::QZ_LOAD_EXCHCFG &&
        !ECAcceptsRequest(header.requestId(), replyAddress, sendingHost))
        return true;
    palvoren_status::PendingRequestQueue& queue = palvoren_status::GetPendingRequestQueue();
    queue.Push(header, replyAddress, sendingHost);
    queue.ProcessNext();
    return true;
}
