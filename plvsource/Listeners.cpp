#include "plvsource/Listeners.h"

#include "coreutils/log/QZLogger.h"

void DroppingListener::HandleMessage(const ListenerMessage& message) {
    const qz_stream_ns::DOVmSubject& subject = message.subject;
    qz_log::QZLogger::Log(qz_log::GetCoreLogger(), qz_log::kSeverityDebug, 0, "%s: message on %s not handled", Name(),
                          subject.GetText().c_str());
}
