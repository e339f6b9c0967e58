#pragma once
// The status components' view of a messaging session: publishing through its senders.
#include <string>

#include "messaging/api/DOVmSession.h"
#include "plvsource/status/StatusSender.h"

class SessionStatusSender : public palvoren_status::StatusSender {
public:
    explicit SessionStatusSender(const qz_stream_ns::DOVmSession& session) : m_session(session) {}
    bool HasReceiver() const override;
    // A messaging failure is thrown on as a std::runtime_error with its text.
    void Send(const std::string& subject, qz_stream_ns::Streamable& record, const std::string& replyAddress) override;

private:
    qz_stream_ns::DOVmSession m_session;
};
