#pragma once
// Publishes bytes as they are, as a peer that speaks no record format would.
#include <string>

#include "messaging/client/DaemonMonitor.h"
#include "messaging/client/QZMClientConfigInfo.h"
#include "messaging/client/QZMPublisherBase.h"
#include "messaging/client/StreamingDataBufferWriter.h"
#include "messaging/message/Subject.h"

namespace usersetup_test {

// Throws DOVmException when the message cannot be made or published.
inline void PublishRaw(const std::string& subject, uint16_t service, const std::string& bytes,
                       const qzm::message::cSubject& reply) {
    qzm::client::cQZMPublisherBase publisher;
    publisher.Initialize(qzm::message::cSubject(subject.c_str(), service, 1), false,
                         qzm::api::detail::IsDaemonConnected(), 0);
    qzm::message::cSubject replyTo;
    replyTo.Assign(reply);
    qzm::message::sIPCMessagePtr message;
    publisher.PrepareMessage(&message, &replyTo);
    {
        qzm::client::cStreamingDataBufferWriter writer(&message, qzm::client::cQZMClientConfigInfo::Current()->iMTU);
        writer.Write(bytes.data(), static_cast<uint32_t>(bytes.size()));
    }
    publisher.PublishPrepared(&message, 0);
}

}  // namespace usersetup_test
