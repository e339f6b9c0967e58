#pragma once
// File transfer over messages: one file at a time between two processes, one block per
// acknowledgement, with a one-shot time-out that every block exchange re-arms.
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "core/BlindCarrier.h"
#include "core/Header.h"
#include "coreutils/osabstraction/QZCriticalSection.h"
#include "messaging/api/DOVmCallback.h"
#include "messaging/api/DOVmSender.h"
#include "messaging/api/DOVmSession.h"
#include "messaging/api/DOVmTimerCallbackBase.h"
#include "messaging/message/Subject.h"
#include "stream/Streamable.h"
#include "tables/qz_ftp/BinaryData.h"

namespace qz_core_ns {

// The first argument of Request and Accept.
enum TransferDirection : int32_t { kTransferReceive = 0, kTransferSend = 1, kTransferRefuse = 2 };
// How the file is read and written.
enum TransferMode : int32_t { kTransferBinary = 0, kTransferText = 1 };

// Results of Init, Request and Accept; the error codes travel in QZ_FTP_FAILED's trnNumber.
inline constexpr int32_t kFtpMessagingFailed = -1;
inline constexpr int32_t kFtpNotInitialised = -2;
inline constexpr int32_t kFtpInProgress = -3;
inline constexpr int32_t kFtpCannotOpen = -5;
inline constexpr int32_t kFtpReadFailed = -6;
inline constexpr int32_t kFtpWriteFailed = -7;
inline constexpr int32_t kFtpBadFileName = -8;
inline constexpr int32_t kFtpRefused = -10;
inline constexpr int32_t kFtpEndOfFile = -11;  // inside the sending step only, never reported
inline constexpr int32_t kFtpAlreadyInitialised = -12;

inline constexpr int32_t kFtpTimeoutMs = 30000;
// File names and the temporary path hold at most 255 characters.
inline constexpr size_t kFtpPathSize = 256;
// A text block holds one line of at most 1247 characters and its NUL; a binary block 4096 bytes.
inline constexpr uint32_t kFtpTextBlockSize = 1248;
inline constexpr uint32_t kFtpBinaryBlockSize = 4096;

// The completion function of a transfer: the event's transaction code, the transfer's request
// id, the exchange of the event's header, the received record (or null) and the user value.
using FileTransferCallback = int32_t (*)(int32_t code, int32_t requestId, int32_t exchange,
                                         qz_stream_ns::Streamable* record, int32_t userValue);

class CQZFTP_Ex;

// The time-out of one transfer: one-shot, started on creation.
class FTPRequestTimer : public qz_stream_ns::DOVmTimerCallback {
public:
    using Expiry = void (*)(CQZFTP_Ex* engine, int32_t requestId, int32_t exchange);
    FTPRequestTimer(qz_stream_ns::DOVmSession& session, CQZFTP_Ex* engine, int32_t requestId, int32_t exchange,
                    Expiry expiry, int32_t intervalMs);
    ~FTPRequestTimer() override;
    void HandleTimer(qz_stream_ns::DOVmSession& session, qz_stream_ns::DOVmTimerHandle& handle) override;
    // Arms it again, one-shot, with the interval.
    void ResetTimer(int32_t intervalMs);

private:
    std::unique_ptr<qz_stream_ns::DOVmSession> m_pSession;
    CQZFTP_Ex* m_pEngine;
    int32_t m_iRequestId;
    int32_t m_iExchange;
    Expiry m_expiry;
};

// The listener of an engine's inbox: hands every record and its reply sender to the engine.
class DataCallback : public qz_stream_ns::SelfDeletingDOVmCallback {
public:
    explicit DataCallback(CQZFTP_Ex* engine) : m_pEngine(engine) {}
    void HandleData(qz_stream_ns::DOVmSession& session, const qz_stream_ns::DOVmSubject& subject,
                    qz_stream_ns::DOVmSender* reply, qz_stream_ns::Streamable* object,
                    const qz_stream_ns::DOVmListenerHandle& handle) override;

private:
    CQZFTP_Ex* m_pEngine;
};

// The file-transfer engine. Request, Accept, OnData and OnTimeout hold the engine's lock for
// their whole run (messages are sent and the callback runs under it); its inbox and timer run
// on the event loop of the session given to Init.
class CQZFTP_Ex {
public:
    // What a host may change: the time-out, and a subject of its own to listen on instead of a
    // fresh inbox (for a daemon that does not route address inboxes).
    struct Options {
        int32_t timeoutMs = kFtpTimeoutMs;
        std::string inboxSubject;
    };

    CQZFTP_Ex();
    explicit CQZFTP_Ex(Options options);
    // Runs Init on the session.
    explicit CQZFTP_Ex(qz_stream_ns::DOVmSession& session);
    // Shuts an initialised engine down and closes a file left open.
    virtual ~CQZFTP_Ex();
    CQZFTP_Ex(const CQZFTP_Ex&) = delete;
    CQZFTP_Ex& operator=(const CQZFTP_Ex&) = delete;

    // 0; -12 when initialised already; -1 when the messaging layer threw (still initialised).
    int32_t Init(qz_stream_ns::DOVmSession& session);
    // Leaves the session; a transfer in progress keeps its state and files. 0.
    int32_t Shutdown();
    bool IsIdle() const { return m_iState.load() == kIdle; }

    // Starts a transfer by sending the envelope to the destination: the request id (1 or
    // more), or a negative error code.
    int32_t Request(int32_t direction, const qz_stream_ns::DOVmSubject& destination, BlindCarrierMessage& envelope,
                    const char* fileName, FileTransferCallback callback, int32_t userValue, int32_t mode);
    // Answers a received request; the destination is the request's reply address. 0 or a
    // negative error code. An inbound file that grows past maxBytes (0: no bound) is stopped
    // there: the peer is told with error -10 and the part written is removed. Given the host the
    // request came from (HandledMessageSendingHost's value), the transfer takes messages from
    // that host only; a requester learns its peer's host from the acknowledgement.
    int32_t Accept(int32_t direction, const qz_stream_ns::DOVmSubject& destination, const Header& request,
                   const char* fileName, FileTransferCallback callback, int32_t userValue, int32_t mode,
                   uint64_t maxBytes = 0, std::optional<uint32_t> peerHost = std::nullopt);
    // A record that reached the inbox, with its reply sender (or null).
    void OnData(qz_stream_ns::DOVmSender* reply, qz_stream_ns::Streamable* record);
    // The function of the time-out timer.
    static void OnTimeout(CQZFTP_Ex* engine, int32_t requestId, int32_t exchange);

    // The reply address of every message this engine sends but QZ_FTP_FAILED.
    qz_stream_ns::DOVmSubject GetInboxSubject() const { return m_inboxSubject; }

private:
    enum State : int32_t { kIdle = 0, kReceiving = 1, kSending = 2 };

    int32_t StartFTP(int32_t direction, const qz_stream_ns::DOVmSubject& destination, const Header& header,
                     const char* fileName, FileTransferCallback callback, int32_t userValue, int32_t mode);
    int32_t OpenInbound(const Header& header, const qz_stream_ns::DOVmSubject& destination);
    int32_t OpenOutbound(const Header& header, const qz_stream_ns::DOVmSubject& destination);
    int32_t StartOutbound(const Header& header, const qz_stream_ns::DOVmSubject& destination);
    int32_t SendNextBlock(const Header& header, const qz_stream_ns::DOVmSubject& destination);
    int32_t WriteTextBlock(Reply& block, const qz_stream_ns::DOVmSubject& replySubject);
    int32_t WriteBinaryBlock(BinaryData& block, const qz_stream_ns::DOVmSubject& replySubject);
    int32_t AfterBlockWritten(const Header& header, const qz_stream_ns::DOVmSubject& replySubject);
    // Whether a block of the size keeps the inbound file within its bound; counts it when it does.
    bool WithinInboundBound(size_t size);
    int32_t FailOverBound(const Header& header, const qz_stream_ns::DOVmSubject& replySubject);
    int32_t Fail(const Header& header, const qz_stream_ns::DOVmSubject& destination, int32_t error,
                 const std::string& text, bool closeTimer);
    void EndTransfer(int32_t error, const std::string& text, bool closeTimer);
    // Ends this side; an inbound file not yet put in place is removed.
    void EndLocalTransfer(bool closeTimer);
    // Puts the whole inbound file in place of the target; false (file removed) on failure.
    bool CommitInbound();
    bool IsFromPeer(const Header& header, const qz_stream_ns::DOVmSubject* replySubject);
    void RecordPeer(const std::string& subject, int32_t requestId, uint32_t address);
    void Callback(int32_t code, int32_t requestId, int32_t exchange, qz_stream_ns::Streamable* record);
    // Publishes on the destination, with the inbox as reply address when asked; a messaging
    // failure is logged with the line of the step.
    void SendTo(const qz_stream_ns::DOVmSubject& destination, const qz_stream_ns::Streamable& record, bool withReply,
                int line);
    void ArmTimer(const Header& header);
    void RearmTimer();
    void RefreshLocalAddress();

    Options m_options;
    std::unique_ptr<qz_stream_ns::DOVmSession> m_pSession;
    FileTransferCallback m_callback = nullptr;
    int32_t m_iUserValue = 0;
    uint32_t m_uLocalAddress = 0;
    qz_coreutils_ns::QZCriticalSection m_lock{3000};
    std::atomic<int32_t> m_bInitialised{0};
    qz_stream_ns::DOVmListenerHandle m_inboxListener;
    qz_stream_ns::DOVmSubject m_inboxSubject;
    std::atomic<int32_t> m_iState{kIdle};
    int32_t m_iMode = kTransferBinary;
    FILE* m_pFile = nullptr;
    FTPRequestTimer* m_pTimer = nullptr;
    char m_szFileName[kFtpPathSize] = {};
    char m_szTempPath[kFtpPathSize] = {};
    DataCallback* m_pDataCallback = nullptr;
    int32_t m_iPeerRequestId = -1;
    uint32_t m_uPeerAddress = 0xFFFFFFFFu;
    // Who the transfer is with: its request id, the peer's reply subject (empty at a requester
    // until the QZ_FTP_ACK) and whether this side accepted it.
    int32_t m_iTransferRequestId = -1;
    std::string m_peerSubject;
    bool m_bAcceptor = false;
    // The host the peer's messages come from (0: this host), once known.
    std::optional<uint32_t> m_peerHost;
    // The file an inbound transfer writes, renamed over the target on QZ_FTP_END; the bytes
    // written so far and the bound they must stay within (0: none).
    std::string m_inboundTemp;
    uint64_t m_inboundBytes = 0;
    uint64_t m_inboundLimit = 0;
};

// The facade of the process-wide engine.
class CQZFTP {
public:
    virtual ~CQZFTP();
    int32_t RequestFileTransfer(int32_t direction, const qz_stream_ns::DOVmSubject& destination,
                                BlindCarrierMessage& envelope, const char* fileName, FileTransferCallback callback,
                                int32_t userValue, int32_t mode);
    int32_t AcceptFileTransfer(int32_t direction, const qz_stream_ns::DOVmSubject& destination, const Header& request,
                               const char* fileName, FileTransferCallback callback, int32_t userValue, int32_t mode,
                               uint64_t maxBytes = 0, std::optional<uint32_t> peerHost = std::nullopt);
    bool IsFileTransferIdle();
};

// Init and Shutdown of the process-wide engine.
int32_t InitFileTransfer(qz_stream_ns::DOVmSession& session);
int32_t ShutdownFileTransfer();

}  // namespace qz_core_ns
