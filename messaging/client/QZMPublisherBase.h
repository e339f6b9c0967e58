#pragma once
#include <cstdint>

#include "messaging/client/Publisher.h"
#include "messaging/message/MessageLayout.h"
#include "messaging/smq/Queue.h"

namespace qzm::client {

// What a sender holds of its subject's shared publisher.
class cQZMPublisherBase {
public:
    cQZMPublisherBase() = default;
    // Hands the publisher back to the manager.
    virtual ~cQZMPublisherBase();
    cQZMPublisherBase(const cQZMPublisherBase& other) : m_publisher(other.m_publisher) {}
    cQZMPublisherBase& operator=(const cQZMPublisherBase& other);

    // Obtains the shared publisher of the subject; refuses wildcard subjects and address
    // inboxes without an address.
    bool Initialize(const qzm::message::cSubject& subject, bool unrecoverable, bool daemonConnected, int32_t channel);

    // Leaves the handle holding an initialised message with its header; throws DOVmException.
    void PrepareMessage(qzm::message::sIPCMessagePtr* message, qzm::message::cSubject* reply);
    // Publishes the prepared message; throws DOVmException with the "Send from" text when the
    // publish does not succeed. The handle is released on every exit.
    void PublishPrepared(qzm::message::sIPCMessagePtr* message, int line);

    const cPublisherPtr& Publisher() const { return m_publisher; }

private:
    void HandBack();
    cPublisherPtr m_publisher;
};

// Takes a free buffer of the writer's pool (waiting up to timeoutMs) and initialises it as the
// first buffer of a data message.
bool InitIPCDataMessage(const qz_smq_ns::MMSharedPoolPtr& pool, qzm::message::sIPCMessagePtr* message,
                        uint32_t timeoutMs);

}  // namespace qzm::client
