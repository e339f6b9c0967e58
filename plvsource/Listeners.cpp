#include "plvsource/Listeners.h"

#include "coreutils/log/QZLogger.h"

void DroppingListener::HandleMessage(qz_stream_ns::DOVmSession&, const qz_stream_ns::DOVmSubject& subject,
                                     qz_stream_ns::DOVmSender*, qz_stream_ns::Streamable*,
                                     const qz_stream_ns::DOVmListenerHandle&) {
    qz_log::QZLogger::Log(qz_log::GetCoreLogger(), qz_log::kSeverityDebug, 0, "%s: message on %s not handled", Name(),
                          subject.GetText().c_str());
}
