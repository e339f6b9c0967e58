#pragma once
#include <cstdint>
#include <string>

#include "messaging/message/Subject.h"

namespace qz_stream_ns {
class DOVmSession;
}

namespace qz_core_ns {

// The three Diffie-Hellman messages, each sent through a sender of the session on the
// subject. A messaging failure is logged on the core logger (severity ERROR) and answered
// with 0, so that a caller never takes an unsent message for a sent one.

// Asks the peer for its parameters for the exchange: a bare header "QZ_DH_REQUEST" with the
// reply subject as reply address. 1 when sent.
int PublishDHRequest(int32_t exchange, qz_stream_ns::DOVmSession& session, const std::string& subject,
                     const qz_stream_ns::DOVmSubject& replySubject);

// Asks the peer to start its parameter exchange: a bare header "QZ_DH_INIT". 1 when sent.
int PublishDHInit(qz_stream_ns::DOVmSession& session, const std::string& subject);

// Answers with the parameters stored for (exchange, address): a reply "QZ_DH_REPLY" around a
// DHParam, sent under the Diffie-Hellman module lock. 1 when sent; 0 when nothing is stored
// for the pair (nothing is sent) or the send failed.
int ReplyDHParams(int32_t exchange, uint32_t address, qz_stream_ns::DOVmSession& session,
                  const std::string& subject);

}  // namespace qz_core_ns
