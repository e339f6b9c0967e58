#include "plvsource/ListenerCallback.h"

#include <exception>

#include "coreutils/log/QZLogger.h"
#include "messaging/QZMException.h"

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
    try {
        HandleMessage(ListenerMessage{session, subject, reply, record, handle});
    } catch (const QZMException& e) {
        qz_log::QZLogger::Log(qz_log::GetCoreLogger(), qz_log::kSeverityError, 10136000,
                              "%s while processing message at line: %d", e.what().c_str(), m_iLine);
    } catch (const std::exception& e) {
        qz_log::QZLogger::Log(qz_log::GetCoreLogger(), qz_log::kSeverityError, 10136001,
                              "%s while processing message at line: %d", e.what(), m_iLine);
    }
}

void ListenerCallback::CloseReaction() { delete this; }
