#pragma once
#include <cstdint>

#include "messaging/client/DOVmFiniHelper.h"
#include "messaging/client/QZMPublisherBase.h"
#include "messaging/client/StreamingDataBufferWriter.h"
#include "messaging/message/Subject.h"
#include "stream/Streamable.h"

namespace qzm::api {

// The sender's hold on its subject's publisher.
class cQZMPublisher : public qzm::client::cQZMPublisherBase {};

// The writer a stream context writes a record into the message with.
using cQZMDataStreamingWriter = qzm::client::cStreamingDataBufferWriter;

}  // namespace qzm::api

namespace qz_stream_ns {

// Publishes records on one subject, with or without a reply address.
class DOVmSender : public qzm::api::cQZMPublisher {
public:
    // Throws DOVmException "Could not initialize QZM while constructing DOVmSender" when the
    // facade is not in use, "Could not initialize cQZMPublisher while constructing DOVmSender"
    // when no publisher can be had for the subject.
    DOVmSender(const qzm::message::cSubject& subject, bool unrecoverable = false, int32_t channel = -1);
    explicit DOVmSender(const DOVmSubject& subject, bool unrecoverable = false, int32_t channel = -1);
    ~DOVmSender() override;
    DOVmSender(const DOVmSender& other);
    DOVmSender& operator=(const DOVmSender& other);

    // Stream the record into a message and publish it; throw DOVmException (or a stream
    // exception from the record's writing) on failure.
    void Send(const Streamable& record);
    void SendWithReply(const Streamable& record, const DOVmSubject& reply);

    // The sender's subject, borrowed from its publisher (the empty subject without one).
    DOVmSubject GetSubject() const;

private:
    void SendRecord(const Streamable& record, qzm::message::cSubject* reply, int line);
    detail::DOVmFiniHelper m_holder;
};

}  // namespace qz_stream_ns
