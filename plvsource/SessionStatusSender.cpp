#include "plvsource/SessionStatusSender.h"

#include <stdexcept>

#include "messaging/QZMException.h"
#include "messaging/api/DOVmSender.h"

bool SessionStatusSender::HasReceiver() const { return m_session.GetReceiver() != nullptr; }

void SessionStatusSender::Send(const std::string& subject, qz_stream_ns::Streamable& record,
                               const std::string& replyAddress) {
    try {
        qz_stream_ns::DOVmSender sender = m_session.CreateSenderFromString(subject, 0);
        if (replyAddress.empty()) {
            sender.Send(record);
        } else {
            sender.SendWithReply(record, qz_stream_ns::DOVmSubject(replyAddress, m_session.GetServiceNumber()));
        }
    } catch (const QZMException& e) {
        throw std::runtime_error(e.what());
    }
}
