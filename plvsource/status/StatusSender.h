#pragma once
#include <exception>
#include <string>

#include "stream/Streamable.h"

// What the status components need of a messaging session: whether it holds its receiver, and
// publishing a record on a subject. The listener thread hands them an adapter over its session.
namespace palvoren_status {

class StatusSender {
public:
    virtual ~StatusSender();
    // False for a session whose receiver was never created.
    virtual bool HasReceiver() const = 0;
    // Publishes the record on the subject, with the reply address in the message when it is not
    // empty. A messaging failure is thrown (a std::exception carrying its text).
    virtual void Send(const std::string& subject, qz_stream_ns::Streamable& record, const std::string& replyAddress) = 0;
};

// Logs a messaging failure caught around a send, as the messaging layer's exceptions are logged.
void LogSendFailure(const std::exception& e);

}  // namespace palvoren_status
