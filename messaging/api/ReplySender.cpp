#include "messaging/api/ReplySender.h"

#include "messaging/QZMException.h"

namespace qz_stream_ns::detail {

// Senders arrive with the publishing side; until then no publisher can be had for a reply.
void CallWithReplySender(DOVmSession&, qzm::message::cSubject&, const std::function<void(DOVmSender*)>&) {
    throw DOVmException("Could not initialize cQZMPublisher while constructing DOVmSender");
}

}  // namespace qz_stream_ns::detail
