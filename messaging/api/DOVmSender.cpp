#include "messaging/api/DOVmSender.h"

#include "messaging/QZMException.h"
#include "messaging/client/DaemonMonitor.h"
#include "messaging/client/QZMClientConfigInfo.h"
#include "stream/StreamContext.h"
#include "stream/StreamExceptions.h"

namespace qz_stream_ns {

using qzm::message::cSubject;

namespace {
constexpr int kSendLine = 297;
constexpr int kSendWithReplyLine = 333;
}  // namespace

DOVmSender::DOVmSender(const cSubject& subject, bool unrecoverable, int32_t channel) {
    if (!m_holder.Acquire()) throw DOVmException("Could not initialize QZM while constructing DOVmSender");
    if (!Initialize(subject, unrecoverable, qzm::api::detail::IsDaemonConnected(), channel)) {
        m_holder.Release();
        throw DOVmException("Could not initialize cQZMPublisher while constructing DOVmSender");
    }
}

DOVmSender::DOVmSender(const DOVmSubject& subject, bool unrecoverable, int32_t channel)
    : DOVmSender(subject.Get() != nullptr ? *subject.Get() : qzm::message::GetEmptySubject(), unrecoverable, channel) {}

DOVmSender::~DOVmSender() { m_holder.Release(); }

DOVmSender::DOVmSender(const DOVmSender& other) : qzm::api::cQZMPublisher(other) {
    if (other.m_holder.Holds()) m_holder.Acquire();
}

DOVmSender& DOVmSender::operator=(const DOVmSender& other) {
    if (this == &other) return *this;
    cQZMPublisherBase::operator=(other);
    if (!other.m_holder.Holds()) m_holder.Release();
    else if (!m_holder.Holds()) m_holder.Acquire();
    return *this;
}

DOVmSubject DOVmSender::GetSubject() const {
    if (!Publisher()) return DOVmSubject::Borrow(const_cast<cSubject*>(&qzm::message::GetEmptySubject()));
    return DOVmSubject::Borrow(&Publisher()->Subject());
}

void DOVmSender::Send(const Streamable& record) { SendRecord(record, nullptr, kSendLine); }

void DOVmSender::SendWithReply(const Streamable& record, const DOVmSubject& reply) {
    cSubject replyTo;
    if (reply.Get() != nullptr) replyTo.Assign(*reply.Get());
    SendRecord(record, &replyTo, kSendWithReplyLine);
}

void DOVmSender::SendRecord(const Streamable& record, cSubject* reply, int line) {
    qzm::message::sIPCMessagePtr message;
    PrepareMessage(&message, reply);
    {
        qzm::api::cQZMDataStreamingWriter writer(&message, qzm::client::cQZMClientConfigHolder::Instance()->Mtu());
        try {
            StreamContext ctx(writer);
            ctx.WriteStreamable("object", const_cast<Streamable&>(record));
            if (ctx.CarriesSecret()) message.Pool()->WipeAtRelease(message.Buffer());
        } catch (const StreamOverflow&) {
            // A pool that stayed empty for a further buffer fails the send as it does for the
            // first one; any other overflow is the record's own.
            if (!writer.OutOfBuffers()) throw;
            writer.End();
            message.Release();
            throw DOVmException("Unable to acquire a free buffer");
        }
    }
    PublishPrepared(&message, line);
}

}  // namespace qz_stream_ns
