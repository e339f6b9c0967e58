#include "tables/qz_ftp/QZFTP.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <exception>
#include <filesystem>
#include <vector>

#include "core/TransactionCodes.h"
#include "coreutils/log/QZLogger.h"
#include "coreutils/log/RepeatThrottle.h"
#include "coreutils/osabstraction/ProcessIdentity.h"
#include "coreutils/osabstraction/SysFiles.h"
#include "messaging/QZMException.h"
#include "messaging/api/QZMTimer.h"
#include "messaging/client/AdvisoryHandler.h"
#include "stream/SAR_Array.h"
#include "tables/TableFields.h"

namespace qz_core_ns {

using qz_stream_ns::DOVmSubject;
using qz_stream_ns::Streamable;
using tables_detail::DottedAddress;
using tables_detail::Format;

namespace {

constexpr uint32_t kFtpTextId = 10001003;
constexpr mode_t kFileMode = 0660;

// Every line of the engine goes through one throttle: a peer's messages (a flood of offers,
// replies to no transfer) cause most of them. The key is the line's id and its text without
// digits, so that one kind of line counts as one whatever request id or address it names.
void LogLine(qz_log::QZLogger* logger, int32_t severity, uint32_t id, const std::string& text) {
    static qz_log::RepeatThrottle throttle;
    std::string kind;
    for (const char c : text)
        if (c < '0' || c > '9') kind += c;
    const uint64_t n = throttle.Admit(std::hash<std::string>()(kind) ^ id);
    if (n == 0) return;
    qz_log::QZLogger::Log(logger, severity, id, "%s%s", text.c_str(), qz_log::RepeatThrottle::CountNote(n).c_str());
}

void LogFtpText(const std::string& text) { LogLine(qz_log::GetCoreLogger(), qz_log::kSeverityInfo, kFtpTextId, text); }

// A destination a message can go to: a subject or named inbox with a name, an address inbox
// with an address.
bool IsUsable(const DOVmSubject& destination) {
    qzm::message::cSubject* subject = destination.Get();
    if (subject == nullptr) return false;
    switch (subject->GetKind()) {
        case qzm::message::cSubject::kAddressInbox:
            return subject->GetAddress() != 0;
        case qzm::message::cSubject::kText:
        case qzm::message::cSubject::kNamedInbox:
            return !destination.GetText().empty();
        default:
            return false;
    }
}

// Copies the whole of one open file into another; false on any read or write failure.
bool CopyInto(int from, int to) {
    std::vector<char> buffer(64 * 1024);
    for (;;) {
        const ssize_t n = ::read(from, buffer.data(), buffer.size());
        if (n == 0) return true;
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = ::write(to, buffer.data() + done, static_cast<size_t>(n - done));
            if (w < 0) {
                if (errno == EINTR) continue;
                return false;
            }
            done += w;
        }
    }
}

CQZFTP_Ex& ProcessEngine() {
    // Kept until exit: the messaging client is gone before static objects are destroyed.
    static CQZFTP_Ex* engine = new CQZFTP_Ex();
    return *engine;
}

}  // namespace

// ---- FTPRequestTimer ----

FTPRequestTimer::FTPRequestTimer(qz_stream_ns::DOVmSession& session, CQZFTP_Ex* engine, int32_t requestId,
                                 int32_t exchange, Expiry expiry, int32_t intervalMs)
    : m_pSession(std::make_unique<qz_stream_ns::DOVmSession>(session)),
      m_pEngine(engine),
      m_iRequestId(requestId),
      m_iExchange(exchange),
      m_expiry(expiry) {
    CreateTimer(*m_pSession, intervalMs, false, true);
}

FTPRequestTimer::~FTPRequestTimer() = default;

void FTPRequestTimer::HandleTimer(qz_stream_ns::DOVmSession&, qz_stream_ns::DOVmTimerHandle&) {
    // The expiry ends the transfer, which closes (deletes) this timer.
    m_expiry(m_pEngine, m_iRequestId, m_iExchange);
}

void FTPRequestTimer::ResetTimer(int32_t intervalMs) {
    if (m_timer.timer) m_timer.timer->Reset(intervalMs, false);
}

// ---- DataCallback ----

void DataCallback::HandleData(qz_stream_ns::DOVmSession&, const DOVmSubject&, qz_stream_ns::DOVmSender* reply,
                              Streamable* object, const qz_stream_ns::DOVmListenerHandle&) {
    m_pEngine->OnData(reply, object);
}

// ---- CQZFTP_Ex: life ----

CQZFTP_Ex::CQZFTP_Ex() = default;

CQZFTP_Ex::CQZFTP_Ex(Options options) : m_options(std::move(options)) {}

CQZFTP_Ex::CQZFTP_Ex(qz_stream_ns::DOVmSession& session) { Init(session); }

CQZFTP_Ex::~CQZFTP_Ex() {
    if (m_bInitialised.load() != 0) Shutdown();
    if (m_pFile != nullptr) std::fclose(m_pFile);
}

void CQZFTP_Ex::RefreshLocalAddress() {
    uint32_t address = 0;
    qz_coreutils_ns::SysGetIPAddress(&address, std::string());
    m_uLocalAddress = address;
}

int32_t CQZFTP_Ex::Init(qz_stream_ns::DOVmSession& session) {
    int32_t expected = 0;
    if (!m_bInitialised.compare_exchange_strong(expected, 1)) return kFtpAlreadyInitialised;
    m_callback = nullptr;
    m_iUserValue = 0;
    RefreshLocalAddress();
    auto* callback = new DataCallback(this);
    try {
        m_pSession = std::make_unique<qz_stream_ns::DOVmSession>(session);
        m_inboxListener = m_options.inboxSubject.empty()
                              ? m_pSession->CreateInbox(callback)
                              : m_pSession->CreateListener(m_options.inboxSubject.c_str(), callback);
        m_inboxSubject = m_inboxListener.subject;
        m_pDataCallback = callback;
    } catch (const QZMException& e) {
        // Nothing listens through it: it can go at once.
        delete callback;
        LogQZMException(e);
        return kFtpMessagingFailed;
    }
    return 0;
}

int32_t CQZFTP_Ex::Shutdown() {
    m_bInitialised.store(0);
    DataCallback* callback = nullptr;
    FTPRequestTimer* timer = nullptr;
    std::unique_ptr<qz_stream_ns::DOVmSession> session;
    {
        // Taken from a message or a time-out being handled, then closed outside the lock: a
        // time-out waiting for the lock is what closing its timer waits for.
        qz_coreutils_ns::QZCriticalSectionLock guard(m_lock);
        std::swap(callback, m_pDataCallback);
        std::swap(timer, m_pTimer);
        session = std::move(m_pSession);
        m_inboxListener = qz_stream_ns::DOVmListenerHandle();
        m_callback = nullptr;
        m_iUserValue = 0;
        m_uLocalAddress = 0;
    }
    if (callback != nullptr) callback->Close();
    if (timer != nullptr) timer->Close();
    return 0;
}

// ---- sending and the timer ----

void CQZFTP_Ex::SendTo(const DOVmSubject& destination, const Streamable& record, bool withReply, int line) {
    if (!m_pSession) return;
    try {
        // A reply address travels without a service of its own: the peer answers on the service
        // the message came on. Every message of a transfer therefore goes out on the service of
        // the engine's session, the one its inbox listens on, whatever service the destination
        // was heard on (a request that came in on a status service, for one).
        qzm::message::cSubject onOwnService;
        if (destination.Get() != nullptr) onOwnService = *destination.Get();  // a copy: the handle's is shared
        onOwnService.SetServiceNumber(m_pSession->GetServiceNumber());
        qz_stream_ns::DOVmSender sender =
            m_pSession->CreateSenderForSubject(DOVmSubject::Borrow(&onOwnService), 0);
        if (withReply) {
            sender.SendWithReply(record, m_inboxSubject);
        } else {
            sender.Send(record);
        }
    } catch (const QZMException& e) {
        LogLine(qz_log::GetCoreLogger(), qz_log::kSeverityError, 10000997,
                Format("qz_ftp, line: %d %s", line, e.what().c_str()));
    } catch (const std::exception& e) {
        LogLine(qz_log::GetCoreLogger(), qz_log::kSeverityError, 10000997,
                Format("qz_ftp, line: %d %s", line, e.what()));
    }
}

void CQZFTP_Ex::ArmTimer(const Header& header) {
    if (m_pTimer != nullptr) {
        FTPRequestTimer* previous = m_pTimer;
        m_pTimer = nullptr;
        previous->Close();
    }
    try {
        m_pTimer = new FTPRequestTimer(*m_pSession, this, header.requestId(), header.exchange(), &CQZFTP_Ex::OnTimeout,
                                       m_options.timeoutMs);
    } catch (const QZMException& e) {
        LogQZMException(e);
    }
}

void CQZFTP_Ex::RearmTimer() {
    if (m_pTimer != nullptr) m_pTimer->ResetTimer(m_options.timeoutMs);
}

void CQZFTP_Ex::Callback(int32_t code, int32_t requestId, int32_t exchange, Streamable* record) {
    if (m_callback != nullptr) m_callback(code, requestId, exchange, record, m_iUserValue);
}

// ---- starting ----

int32_t CQZFTP_Ex::StartFTP(int32_t direction, const DOVmSubject& destination, const Header& header,
                            const char* fileName, FileTransferCallback callback, int32_t userValue, int32_t mode) {
    if (!IsIdle()) {
        // Only the new caller is refused: the running transfer goes on undisturbed.
        return Fail(header, destination, kFtpInProgress,
                    Format("StartFTP failed::FTP is already in progress to ip %s", DottedAddress(m_uPeerAddress).c_str()),
                    false);
    }
    m_callback = callback;
    m_iUserValue = userValue;
    m_iMode = mode;
    if (!m_pSession || callback == nullptr || m_pDataCallback == nullptr)
        return Fail(header, destination, kFtpNotInitialised, "StartFTP failed::Module not properly initialized", false);
    if (direction == kTransferReceive) {
        m_iState.store(kReceiving);
    } else if (direction == kTransferSend) {
        m_iState.store(kSending);
    } else {
        return Fail(header, destination, kFtpRefused, "StartFTP failed::Application aborted the transaction", false);
    }
    // A name the field cannot hold whole is refused, never cut.
    if (fileName == nullptr || fileName[0] == '\0' || std::strlen(fileName) >= kFtpPathSize)
        return Fail(header, destination, kFtpBadFileName, "StartFTP failed::Cannot handle invalid file name", false);
    std::strcpy(m_szFileName, fileName);
    m_iTransferRequestId = header.requestId();
    m_peerSubject.clear();
    m_peerHost.reset();
    m_bAcceptor = false;
    m_inboundBytes = 0;
    m_inboundLimit = 0;
    const int32_t opened =
        direction == kTransferReceive ? OpenInbound(header, destination) : OpenOutbound(header, destination);
    if (opened != 0) return opened;
    ArmTimer(header);
    return 0;
}

int32_t CQZFTP_Ex::OpenInbound(const Header& header, const DOVmSubject& destination) {
    // The transfer writes a file of its own beside the target, which takes the target's name
    // only when the whole file has arrived.
    const std::filesystem::path target(m_szFileName);
    std::filesystem::path folder = target.parent_path();
    if (folder.empty()) folder = ".";
    std::string hidden = ".";
    hidden += target.filename().string();
    hidden += ".XXXXXX";
    std::string name = (folder / hidden).string();
    const int fd = ::mkostemp(name.data(), O_CLOEXEC);
    const int error = errno;
    if (fd >= 0) {
        ::fchmod(fd, kFileMode);
        m_inboundTemp = name;
        m_pFile = ::fdopen(fd, m_iMode == kTransferText ? "w" : "wb");
        if (m_pFile == nullptr) ::close(fd);
    }
    if (m_pFile == nullptr) {
        return Fail(header, destination, kFtpCannotOpen,
                    Format("StartFTP failed::Cannot open file %s for writing with error: %s", m_szFileName,
                           std::strerror(fd >= 0 ? errno : error)),
                    false);
    }
    return 0;
}

int32_t CQZFTP_Ex::OpenOutbound(const Header& header, const DOVmSubject& destination) {
    // A private copy, made where nobody can have guessed its name, is what is sent: the named
    // file may change or go while the transfer runs.
    std::error_code ec;
    std::filesystem::path folder = std::filesystem::temp_directory_path(ec);
    if (ec) folder = "/tmp";
    std::string name = (folder / "ptXXXXXX").string();
    const std::string cannotCreate = "StartFTP failed::Cannot create tmp file: %s";
    if (name.size() >= kFtpPathSize)
        return Fail(header, destination, kFtpCannotOpen, Format(cannotCreate.c_str(), name.c_str()), false);
    const int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) return Fail(header, destination, kFtpCannotOpen, Format(cannotCreate.c_str(), name.c_str()), false);
    std::strcpy(m_szTempPath, name.c_str());
    ::fchmod(fd, kFileMode);
    const int source = ::open(m_szFileName, O_RDONLY | O_CLOEXEC);
    const bool copied = source >= 0 && CopyInto(source, fd) && ::lseek(fd, 0, SEEK_SET) == 0;
    if (source >= 0) ::close(source);
    if (!copied) {
        ::close(fd);
        return Fail(header, destination, kFtpCannotOpen, Format(cannotCreate.c_str(), name.c_str()), false);
    }
    m_pFile = ::fdopen(fd, m_iMode == kTransferText ? "r" : "rb");
    if (m_pFile == nullptr) {
        const int error = errno;
        ::close(fd);
        return Fail(header, destination, kFtpCannotOpen,
                    Format("StartFTP failed::Cannot open file %s->%s for reading with error: %s", m_szFileName,
                           m_szTempPath, std::strerror(error)),
                    false);
    }
    return 0;
}

int32_t CQZFTP_Ex::Request(int32_t direction, const DOVmSubject& destination, BlindCarrierMessage& envelope,
                           const char* fileName, FileTransferCallback callback, int32_t userValue, int32_t mode) {
    qz_coreutils_ns::QZCriticalSectionLock guard(m_lock);
    Header& header = envelope.header;
    header.requestId() = qz_coreutils_ns::NextRequestId();
    RefreshLocalAddress();
    if (header.nElements() == 0) header.nElements() = static_cast<int32_t>(m_uLocalAddress);
    header.trnNumber() = 0;
    const int32_t started = StartFTP(direction, destination, header, fileName, callback, userValue, mode);
    if (started != 0) return started;
    SendTo(destination, envelope, true, __LINE__);
    if (direction == kTransferReceive) {
        LogLine(qz_log::GetCoreLogger(), qz_log::kSeverityInfo, 10000999,
                Format("Requesting inbound file transfer of %s [%d]", m_szFileName, header.requestId()));
    } else {
        LogLine(qz_log::GetCoreLogger(), qz_log::kSeverityInfo, 10001000,
                Format("Requesting outbound file transfer of %s [%d]", m_szFileName, header.requestId()));
    }
    return header.requestId();
}

int32_t CQZFTP_Ex::Accept(int32_t direction, const DOVmSubject& destination, const Header& request,
                          const char* fileName, FileTransferCallback callback, int32_t userValue, int32_t mode,
                          uint64_t maxBytes, std::optional<uint32_t> peerHost) {
    qz_coreutils_ns::QZCriticalSectionLock guard(m_lock);
    const int32_t started = StartFTP(direction, destination, request, fileName, callback, userValue, mode);
    if (started != 0) return started;
    if (direction == kTransferReceive) m_inboundLimit = maxBytes;
    RecordPeer(destination.GetText(), request.requestId(), static_cast<uint32_t>(request.nElements()));
    m_peerHost = peerHost;
    m_bAcceptor = true;
    RefreshLocalAddress();
    Reply ack;
    ack.header = request;
    ack.header.trnCode() = QZ_FTP_ACK;
    ack.header.nElements() = static_cast<int32_t>(m_uLocalAddress);
    ack.header.trnNumber() = 0;
    SendTo(destination, ack, true, __LINE__);
    if (direction == kTransferSend) return StartOutbound(request, destination);
    LogLine(qz_log::GetCoreLogger(), qz_log::kSeverityInfo, 10001002,
            Format("Starting inbound file transfer of %s from %s [%d]", m_szFileName,
                   DottedAddress(static_cast<uint32_t>(request.nElements())).c_str(), request.requestId()));
    return 0;
}

// ---- the sending side ----

int32_t CQZFTP_Ex::StartOutbound(const Header& header, const DOVmSubject& destination) {
    Reply begin;
    begin.header = header;
    begin.header.trnCode() = QZ_FTP_BEGIN;
    SendTo(destination, begin, true, __LINE__);
    LogLine(qz_log::GetCoreLogger(), qz_log::kSeverityInfo, 10001001,
            Format("Starting outbound file transfer of %s to %s [%d]", m_szFileName,
                   DottedAddress(static_cast<uint32_t>(header.nElements())).c_str(), header.requestId()));
    return SendNextBlock(header, destination);
}

int32_t CQZFTP_Ex::SendNextBlock(const Header& header, const DOVmSubject& destination) {
    SAR_char line(kFtpTextBlockSize);
    char* text = &line[0];
    Reply textBlock(&line);
    textBlock.header = header;
    textBlock.header.trnCode() = QZ_FTP_REPLY;
    BinaryData binaryBlock;
    binaryBlock.m_cHeader = header;
    binaryBlock.m_cHeader.trnCode() = QZ_FTP_REPLY;

    int32_t read = kFtpEndOfFile;
    if (m_pFile == nullptr) {
        read = kFtpReadFailed;
    } else if (m_iMode == kTransferText) {
        if (std::fgets(text, static_cast<int>(kFtpTextBlockSize), m_pFile) != nullptr) {
            read = 0;
            textBlock.header.nElements() = static_cast<int32_t>(std::strlen(text) + 1);
        } else if (std::ferror(m_pFile)) {
            read = kFtpReadFailed;
        }
    } else {
        binaryBlock.m_sData.resize(kFtpBinaryBlockSize);
        const size_t n = std::fread(binaryBlock.m_sData.data(), 1, kFtpBinaryBlockSize, m_pFile);
        binaryBlock.m_sData.resize(n);
        if (n < kFtpBinaryBlockSize && std::ferror(m_pFile)) {
            read = kFtpReadFailed;
        } else if (n > 0) {
            read = 0;
        }
    }
    if (read == kFtpReadFailed)
        return Fail(header, destination, kFtpReadFailed, Format("Reading file %s failed", m_szFileName), true);
    if (read == 0) {
        if (m_iMode == kTransferText) {
            SendTo(destination, textBlock, true, __LINE__);
        } else {
            SendTo(destination, binaryBlock, true, __LINE__);
        }
    } else {
        textBlock.header.trnCode() = QZ_FTP_COMPLETE;
        SendTo(destination, textBlock, true, __LINE__);
    }
    RearmTimer();
    return 0;
}

// ---- the receiving side ----

int32_t CQZFTP_Ex::WriteTextBlock(Reply& block, const DOVmSubject& replySubject) {
    auto* line = dynamic_cast<SAR_char*>(block.Payload());
    bool written = false;
    if (line != nullptr && line->Size() != 0 && m_pFile != nullptr) {
        const char* text = &(*line)[0];
        const size_t n = strnlen(text, line->Size());
        if (!WithinInboundBound(n)) return FailOverBound(block.header, replySubject);
        written = std::fwrite(text, 1, n, m_pFile) == n && std::fflush(m_pFile) == 0;
    }
    if (!written)
        return Fail(block.header, replySubject, kFtpWriteFailed, Format("Writing to file %s failed", m_szFileName), true);
    return AfterBlockWritten(block.header, replySubject);
}

int32_t CQZFTP_Ex::WriteBinaryBlock(BinaryData& block, const DOVmSubject& replySubject) {
    const std::string& data = block.m_sData;
    if (!WithinInboundBound(data.size())) return FailOverBound(block.m_cHeader, replySubject);
    const bool written = m_pFile != nullptr && std::fwrite(data.data(), 1, data.size(), m_pFile) == data.size() &&
                         std::fflush(m_pFile) == 0;
    if (!written)
        return Fail(block.m_cHeader, replySubject, kFtpWriteFailed, Format("Writing to file %s failed", m_szFileName),
                    true);
    return AfterBlockWritten(block.m_cHeader, replySubject);
}

bool CQZFTP_Ex::WithinInboundBound(size_t size) {
    if (m_inboundLimit != 0 && m_inboundBytes + size > m_inboundLimit) return false;
    m_inboundBytes += size;
    return true;
}

int32_t CQZFTP_Ex::FailOverBound(const Header& header, const DOVmSubject& replySubject) {
    return Fail(header, replySubject, kFtpRefused,
                Format("Inbound file transfer of %s stopped: the file is larger than %llu bytes", m_szFileName,
                       static_cast<unsigned long long>(m_inboundLimit)),
                true);
}

int32_t CQZFTP_Ex::AfterBlockWritten(const Header& header, const DOVmSubject& replySubject) {
    Reply next;
    next.header = header;
    next.header.trnCode() = QZ_FTP_NEXT;
    SendTo(replySubject, next, true, __LINE__);
    RearmTimer();
    return 0;
}

bool CQZFTP_Ex::CommitInbound() {
    FILE* file = m_pFile;
    m_pFile = nullptr;
    bool done = file != nullptr && std::fflush(file) == 0 && ::fsync(::fileno(file)) == 0;
    if (file != nullptr && std::fclose(file) != 0) done = false;
    done = done && ::rename(m_inboundTemp.c_str(), m_szFileName) == 0;
    if (!done) ::unlink(m_inboundTemp.c_str());
    m_inboundTemp.clear();
    return done;
}

// ---- ending ----

void CQZFTP_Ex::EndLocalTransfer(bool closeTimer) {
    const int32_t state = m_iState.load();
    m_szFileName[0] = '\0';
    m_iPeerRequestId = -1;
    m_uPeerAddress = 0xFFFFFFFFu;
    m_iTransferRequestId = -1;
    m_peerSubject.clear();
    m_bAcceptor = false;
    if (closeTimer && m_pTimer != nullptr) {
        FTPRequestTimer* timer = m_pTimer;
        m_pTimer = nullptr;
        timer->Close();
    }
    if (m_pFile != nullptr) {
        std::fclose(m_pFile);
        m_pFile = nullptr;
    }
    if (!m_inboundTemp.empty()) {
        // An inbound transfer that did not complete leaves the target as it was.
        ::unlink(m_inboundTemp.c_str());
        m_inboundTemp.clear();
    }
    if (state == kSending && m_szTempPath[0] != '\0') {
        qz_coreutils_ns::SysRemoveFile(m_szTempPath);
        m_szTempPath[0] = '\0';
    }
    m_iState.store(kIdle);
}

void CQZFTP_Ex::EndTransfer(int32_t error, const std::string& text, bool closeTimer) {
    if (error != kFtpInProgress) EndLocalTransfer(closeTimer);
    LogFtpText(text);
}

int32_t CQZFTP_Ex::Fail(const Header& header, const DOVmSubject& destination, int32_t error, const std::string& text,
                        bool closeTimer) {
    EndTransfer(error, text, closeTimer);
    Reply failed;
    failed.header = header;
    failed.header.trnCode() = QZ_FTP_FAILED;
    failed.header.nElements() = 0;
    failed.header.trnNumber() = error;
    if (IsUsable(destination)) SendTo(destination, failed, false, __LINE__);
    if (error != kFtpInProgress) Callback(QZ_FTP_FAILED, header.requestId(), -1, nullptr);
    return error;
}

void CQZFTP_Ex::OnTimeout(CQZFTP_Ex* engine, int32_t requestId, int32_t exchange) {
    qz_coreutils_ns::QZCriticalSectionLock guard(engine->m_lock);
    const std::string text = Format("File transfer of %s timed out", engine->m_szFileName);
    engine->EndLocalTransfer(true);
    LogFtpText(text);
    engine->Callback(QZ_REQUEST_TIMEOUT, requestId, exchange, nullptr);
}

// ---- received messages ----

void CQZFTP_Ex::RecordPeer(const std::string& subject, int32_t requestId, uint32_t address) {
    m_peerSubject = subject;
    m_iPeerRequestId = requestId;
    m_uPeerAddress = address;
}

bool CQZFTP_Ex::IsFromPeer(const Header& header, const DOVmSubject* replySubject) {
    const int32_t code = header.trnCode();
    const std::string from = replySubject != nullptr ? replySubject->GetText() : std::string();
    bool accepted = false;
    bool peerError = false;
    // Whatever a message names, it counts only when it came from the peer's host.
    const uint32_t host = qz_stream_ns::HandledMessageSendingHost();
    if (m_peerHost && host != *m_peerHost) {
        accepted = false;
    } else if (header.requestId() != m_iTransferRequestId) {
        // The peer of a sending acceptor that names another transfer breaks the transfer off.
        peerError = m_bAcceptor && m_iState.load() == kSending && !m_peerSubject.empty() && from == m_peerSubject;
    } else if (code == QZ_FTP_FAILED) {
        // A failure carries no reply address; one that does must be the peer's.
        accepted = replySubject == nullptr || m_peerSubject.empty() || from == m_peerSubject;
    } else if (m_peerSubject.empty()) {
        // A requester learns its peer from the acknowledgement.
        accepted = code == QZ_FTP_ACK && !from.empty();
        if (accepted) {
            RecordPeer(from, header.requestId(), static_cast<uint32_t>(header.nElements()));
            m_peerHost = host;
        }
    } else {
        accepted = replySubject != nullptr && from == m_peerSubject;
        // An acceptor that sends knows the requester's address from the request; text blocks
        // carry a line length in nElements, so text transfers are not compared on it.
        if (accepted && m_bAcceptor && m_iState.load() == kSending && m_iMode == kTransferBinary &&
            static_cast<uint32_t>(header.nElements()) != m_uPeerAddress) {
            accepted = false;
            peerError = true;
        }
    }
    if (!accepted) {
        LogLine(GetAppLogger(), qz_log::kSeverityWarning, 10002537,
                Format("CQZFTP::OnData: Ignoring unexpected reply: Peer(host=%s, type=%s, reqID=%d) "
                       "Transfer(host=%s, reqID=%d)",
                       DottedAddress(static_cast<uint32_t>(header.nElements())).c_str(),
                       TransactionCodeName(code).c_str(), header.requestId(), DottedAddress(m_uPeerAddress).c_str(),
                       m_iPeerRequestId));
    }
    if (peerError) {
        // The transfer ends here, without a word to the peer (messages of others are only ignored).
        EndLocalTransfer(true);
        LogFtpText("FTP error from peer");
    }
    return accepted;
}

void CQZFTP_Ex::OnData(qz_stream_ns::DOVmSender* reply, Streamable* record) {
    qz_coreutils_ns::QZCriticalSectionLock guard(m_lock);
    if (record == nullptr || !m_pSession) return;
    DOVmSubject replySubject;
    if (reply != nullptr) replySubject = reply->GetSubject();
    const DOVmSubject* from = reply != nullptr ? &replySubject : nullptr;
    if (from != nullptr && replySubject.GetText() == m_inboxSubject.GetText()) return;
    if (IsIdle()) return;

    if (record->GetVerClsId().GetClassCode() == BinaryData_cc) {
        auto* received = dynamic_cast<BinaryData*>(record);
        if (received == nullptr || received->m_cHeader.trnCode() != QZ_FTP_REPLY) return;
        BinaryData block(*received);
        if (!IsFromPeer(block.m_cHeader, from)) return;
        WriteBinaryBlock(block, replySubject);
        Callback(QZ_FTP_REPLY, block.m_cHeader.requestId(), block.m_cHeader.exchange(), &block);
        return;
    }
    auto* received = dynamic_cast<Reply*>(record);
    if (received == nullptr) return;
    Reply message(*received);
    Header& header = message.header;
    if (!IsFromPeer(header, from)) return;

    const int32_t state = m_iState.load();
    switch (header.trnCode()) {
        case QZ_FTP_ACK:
            if (state == kSending) {
                StartOutbound(header, replySubject);
            } else if (state == kReceiving) {
                LogLine(qz_log::GetCoreLogger(), qz_log::kSeverityInfo, 10001002,
                        Format("Starting inbound file transfer of %s from %s [%d]", m_szFileName,
                               DottedAddress(static_cast<uint32_t>(header.nElements())).c_str(), header.requestId()));
            }
            break;
        case QZ_FTP_REPLY:
            WriteTextBlock(message, replySubject);
            break;
        case QZ_FTP_NEXT:
            SendNextBlock(header, replySubject);
            break;
        case QZ_FTP_END: {
            const std::string done = Format("Inbound file transfer of %s successfully completed", m_szFileName);
            const std::string failed = Format("Writing to file %s failed", m_szFileName);
            const bool committed = state != kReceiving || CommitInbound();
            EndLocalTransfer(true);
            if (committed) {
                LogFtpText(done);
            } else {
                LogFtpText(failed);
                Callback(QZ_FTP_FAILED, header.requestId(), -1, nullptr);
            }
            break;
        }
        case QZ_FTP_FAILED: {
            const std::string text =
                Format("File Transfer of %s aborted by other side (Error: %d)", m_szFileName, header.trnNumber());
            EndLocalTransfer(true);
            LogFtpText(text);
            break;
        }
        case QZ_FTP_ACCEPT: {
            Reply end;
            end.header = header;
            end.header.trnCode() = QZ_FTP_END;
            end.header.nElements() = static_cast<int32_t>(m_uLocalAddress);
            SendTo(replySubject, end, true, __LINE__);
            const std::string text = Format("Outbound file transfer of %s successfully completed", m_szFileName);
            EndLocalTransfer(true);
            LogFtpText(text);
            break;
        }
        case QZ_FTP_COMPLETE: {
            Reply accept;
            accept.header = header;
            accept.header.trnCode() = QZ_FTP_ACCEPT;
            accept.header.nElements() = static_cast<int32_t>(m_uLocalAddress);
            SendTo(replySubject, accept, true, __LINE__);
            break;
        }
        default:
            break;
    }
    Callback(header.trnCode(), header.requestId(), header.exchange(), &message);
}

// ---- the process-wide engine ----

CQZFTP::~CQZFTP() = default;

int32_t CQZFTP::RequestFileTransfer(int32_t direction, const DOVmSubject& destination, BlindCarrierMessage& envelope,
                                    const char* fileName, FileTransferCallback callback, int32_t userValue,
                                    int32_t mode) {
    return ProcessEngine().Request(direction, destination, envelope, fileName, callback, userValue, mode);
}

int32_t CQZFTP::AcceptFileTransfer(int32_t direction, const DOVmSubject& destination, const Header& request,
                                   const char* fileName, FileTransferCallback callback, int32_t userValue,
                                   int32_t mode, uint64_t maxBytes, std::optional<uint32_t> peerHost) {
    return ProcessEngine().Accept(direction, destination, request, fileName, callback, userValue, mode, maxBytes,
                                  peerHost);
}

bool CQZFTP::IsFileTransferIdle() { return ProcessEngine().IsIdle(); }

int32_t InitFileTransfer(qz_stream_ns::DOVmSession& session) { return ProcessEngine().Init(session); }

int32_t ShutdownFileTransfer() { return ProcessEngine().Shutdown(); }

}  // namespace qz_core_ns
