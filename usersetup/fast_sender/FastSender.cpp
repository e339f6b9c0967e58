#include "usersetup/fast_sender/FastSender.h"

#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>

#include "coreutils/log/QZLogger.h"
#include "coreutils/osabstraction/FailureHandlers.h"
#include "messaging/QZMException.h"
#include "messaging/client/DaemonMonitor.h"
#include "messaging/client/PublishLog.h"
#include "messaging/client/QZMClientConfigInfo.h"
#include "stream/StreamContext.h"
#include "usersetup/FastSession.h"

namespace qz_stream_ns {

using qzm::message::cSubject;

namespace {

// The line the streaming exceptions of Send are reported with.
constexpr int kStreamingLine = 294;

// A failure text goes to the application logger and, while a debugger is attached, to its
// output (the standard error here) with the ending given.
void Report(const std::string& text, const char* ending) {
    qz_log::QZLogger::Log(GetAppLogger(), qz_log::kSeverityError, 0, "%s", text.c_str());
    if (qz_coreutils_ns::IsDebuggerAttached()) std::cerr << text << ending << std::flush;
}

void ReportStreamingFailure(const std::string& description) {
    Report("DOVmException: ( " + std::to_string(kStreamingLine) + " fast_sender ) " + description + "\r\n", "");
}

}  // namespace

bool IsUsableSubject(const cSubject& subject) {
    switch (subject.GetKind()) {
        case cSubject::kNone:
            return false;
        case cSubject::kText:
        case cSubject::kNamedInbox:
            return const_cast<cSubject&>(subject).GetText()[0] != '\0';
        case cSubject::kAddressInbox:
            return subject.GetAddress() != 0;
        default:
            return true;
    }
}

bool IsUsableSubject(const SharedSubject& subject) { return subject && IsUsableSubject(*subject); }

FastSender::FastSender(const FastSender& other) : m_publisher(other.m_publisher), m_created(other.m_created) {
    if (other.m_facade.Holds()) m_facade.Acquire();
}

FastSender& FastSender::operator=(const FastSender& other) {
    if (this == &other) return *this;
    if (other.m_facade.Holds()) m_facade.Acquire();
    m_publisher = other.m_publisher;
    m_created = other.m_created;
    if (!other.m_facade.Holds()) m_facade.Release();
    return *this;
}

FastSender::~FastSender() {
    // The publisher goes back to its manager while the facade is still held.
    m_publisher = qzm::api::cQZMPublisher();
    m_facade.Release();
}

bool FastSender::CreateSender(const char* subject, uint16_t service, uint8_t option, bool unrecoverable,
                              int32_t channel) {
    if (m_created) throw std::logic_error("call to FastSender::CreateSender on an initialized FastSender");
    if (subject == nullptr || *subject == '\0')
        throw std::logic_error("empty subject passed to FastSender creation function");
    if (!m_facade.Acquire()) throw std::runtime_error("FastSender::CreateSender failed to initialize QZM");
    const cSubject target(subject, service, option);
    if (m_publisher.Initialize(target, unrecoverable, qzm::api::detail::IsDaemonConnected(), channel)) {
        m_created = true;
        return true;
    }
    m_facade.Release();
    return false;
}

bool FastSender::CreateSender(const FastSessionThreadBase& session, const char* subject) {
    if (!session.IsInitialized()) return false;
    return CreateSender(subject, session.GetService(), 1, false, 0);
}

SharedSubject FastSender::GetSubject() const {
    if (!m_created || !m_publisher.Publisher()) return SharedSubject();
    return DOVmSubject::MakeSharedSubject(m_publisher.Publisher()->Subject());
}

bool FastSender::Send(const Streamable& record, const SharedSubject& reply) {
    if (!m_created || !m_publisher.Publisher() || !IsUsableSubject(reply)) return false;
    qzm::message::sIPCMessagePtr message;
    cSubject replyTo;
    replyTo.Assign(*reply);
    try {
        m_publisher.PrepareMessage(&message, &replyTo);
    } catch (const DOVmException&) {
        return false;
    }
    try {
        qzm::api::cQZMDataStreamingWriter writer(&message, qzm::client::cQZMClientConfigInfo::Current()->iMTU);
        StreamContext ctx(writer);
        ctx.WriteStreamable("obj", const_cast<Streamable&>(record));
    } catch (const DOVmException& e) {
        message.Release();
        std::ostringstream text;
        e.Print(text);
        ReportStreamingFailure(text.str());
        return false;
    } catch (const StreamOverflow& e) {
        // The messaging writer found no further buffer in the pool for the record.
        message.Release();
        ReportStreamingFailure(e.what());
        return false;
    }
    qzm::client::StampMessage(105);
    const uint32_t size = message.IsValid() ? qzm::message::OptionBlockOf(message.Buffer())->currentLength : 0;
    const int result = m_publisher.Publisher()->PublishData(&message, false, true);
    message.Release();
    if (result == qzm::client::kPublishOk || result == -1) return true;
    if (result == qzm::client::kPublishTooLarge) {
        Report("FastSender::Send Failed; sendResult=" + std::to_string(result) + " msgSize=" + std::to_string(size) +
               " subj=" + m_publisher.Publisher()->Subject().GetText(),
               "\n");
    }
    return false;
}

}  // namespace qz_stream_ns
