#pragma once
// The sender of the fast layer: a publisher bound to one subject that streams a record straight
// into a shared-memory message, with a reply address.
#include <cstdint>
#include <memory>

#include "messaging/api/DOVmSender.h"
#include "messaging/client/DOVmFiniHelper.h"
#include "messaging/message/Subject.h"
#include "stream/Streamable.h"

namespace qz_stream_ns {

class FastSessionThreadBase;

using SharedSubject = std::shared_ptr<qzm::message::cSubject>;

// Whether a subject can be replied to: it exists and has a destination (a text or named inbox
// with a text, an address inbox with an address).
bool IsUsableSubject(const SharedSubject& subject);
bool IsUsableSubject(const qzm::message::cSubject& subject);

class FastSender {
public:
    FastSender() = default;
    // Copies share the publisher; each holds its own facade reference.
    FastSender(const FastSender& other);
    FastSender& operator=(const FastSender& other);
    ~FastSender();

    // Creates the publisher of the subject text on the service with the subject option; the two
    // flags go to the publisher (unrecoverable, channel). True on success. Throws
    // std::logic_error "call to FastSender::CreateSender on an initialized FastSender" or "empty
    // subject passed to FastSender creation function", std::runtime_error "FastSender::CreateSender
    // failed to initialize QZM" when the messaging facade is not in use.
    bool CreateSender(const char* subject, uint16_t service, uint8_t option, bool unrecoverable, int32_t channel);
    // On an initialised session: the form above with the session's service, option 1, flags 0, 0.
    bool CreateSender(const FastSessionThreadBase& session, const char* subject);

    bool IsCreated() const { return m_created; }
    // A copy of the publisher's subject; empty when the sender was not created.
    SharedSubject GetSubject() const;

    // Streams the record with its class header into a message (waiting up to 1000 ms for a free
    // buffer) and publishes it with the reply address; false when the sender is not created, the
    // reply subject is not usable or the message could not be made or published (a messaging
    // exception or a pool without room for the record while it is streamed is logged).
    bool Send(const Streamable& record, const SharedSubject& reply);

private:
    qzm::api::cQZMPublisher m_publisher;
    detail::DOVmFiniHelper m_facade;
    bool m_created = false;
};

}  // namespace qz_stream_ns
