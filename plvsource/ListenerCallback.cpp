#include "plvsource/ListenerCallback.h"

#include <exception>

#include "coreutils/log/RepeatThrottle.h"
#include "messaging/QZMException.h"
#include "plvsource/ClientRelay.h"

ListenerCallback::ListenerCallback(const char* subject, qz_stream_ns::DOVmSession& session)
    : ListenerCallback(subject, session.GetServiceNumber(), session) {}

ListenerCallback::ListenerCallback(const char* subject, uint16_t service, qz_stream_ns::DOVmSession& session) {
    m_handle = session.CreateListenerForService(subject, service, this);
}

ListenerCallback::ListenerCallback(qz_stream_ns::DOVmSession& session) { m_handle = session.CreateInbox(this); }

ListenerCallback::~ListenerCallback() { m_handle.subject.ReleaseSubjectHandle(); }

void ListenerCallback::HandleData(qz_stream_ns::DOVmSession& session, const qz_stream_ns::DOVmSubject& subject,
                                  qz_stream_ns::DOVmSender* reply, qz_stream_ns::Streamable* record,
                                  const qz_stream_ns::DOVmListenerHandle& handle) {
    m_iLine = 0;
    const ListenerMessage message{session, subject, reply, record, handle};
    try {
        HandleMessage(message);
    } catch (const QZMException& e) {
        LogPeerInput(message, qz_log::GetCoreLogger(), qz_log::kSeverityError, 10136000,
                     e.what() + " while processing message at line: " + std::to_string(m_iLine));
    } catch (const std::exception& e) {
        LogPeerInput(message, qz_log::GetCoreLogger(), qz_log::kSeverityError, 10136001,
                     e.what() + std::string(" while processing message at line: ") + std::to_string(m_iLine));
    }
}

void ListenerCallback::LogPeerInput(const ListenerMessage& message, qz_log::QZLogger* logger, int32_t severity,
                                    uint32_t messageId, const std::string& text, uint64_t key) {
    static qz_log::RepeatThrottle reports;
    const uint64_t n = reports.Admit(messageId != 0 ? messageId : key);
    if (n == 0) return;
    const std::string subject = SubjectText(message.subject);
    const std::string sender = SubjectText(ReplySubjectOf(message.reply));
    qz_log::QZLogger::Log(logger, severity, messageId, "%s (subject %s, sender %s)%s", text.c_str(),
                          subject.empty() ? "(none)" : subject.c_str(), sender.empty() ? "(none)" : sender.c_str(),
                          qz_log::RepeatThrottle::CountNote(n).c_str());
}

void ListenerCallback::CloseReaction() { delete this; }
