#pragma once
#include <functional>

#include "messaging/api/DOVmSession.h"

namespace qz_stream_ns::detail {

// Runs the step with a sender on the reply address, made on the session for the call only.
void CallWithReplySender(DOVmSession& session, qzm::message::cSubject& reply,
                         const std::function<void(DOVmSender*)>& step);

}  // namespace qz_stream_ns::detail
