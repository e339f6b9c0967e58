#pragma once
// A record published on this host as a daemon hands on one that it took in from another host:
// with that host's address in the message's sending-host word, which a daemon writes for what it
// rebuilds from multicast packets or takes from a proxy link. A one-host test plays a peer of
// another host with it, as any process with access to the daemon's pool could.
#include <cstdint>

#include "messaging/api/DOVmSender.h"
#include "messaging/client/QZMClientConfigInfo.h"
#include "messaging/message/MessageLayout.h"
#include "stream/StreamContext.h"

namespace qzm_testing {

// Publishes the record on the subject, with the reply address when one is given, as come from
// the host (IPv4 address, network byte order).
inline void SendFromHost(uint32_t host, const qz_stream_ns::DOVmSubject& subject, const qz_stream_ns::Streamable& record,
                         const qz_stream_ns::DOVmSubject* reply = nullptr) {
    qz_stream_ns::DOVmSender sender(subject);
    qzm::message::cSubject replyTo;
    if (reply != nullptr && reply->Get() != nullptr) replyTo.Assign(*reply->Get());
    qzm::message::sIPCMessagePtr message;
    sender.PrepareMessage(&message, reply != nullptr ? &replyTo : nullptr);
    {
        qzm::api::cQZMDataStreamingWriter writer(&message, qzm::client::cQZMClientConfigHolder::Instance()->Mtu());
        qz_stream_ns::StreamContext ctx(writer);
        ctx.WriteStreamable("object", const_cast<qz_stream_ns::Streamable&>(record));
    }
    qzm::message::StampSendingHost(message.Buffer(), host);
    sender.PublishPrepared(&message, 0);
}

}  // namespace qzm_testing
