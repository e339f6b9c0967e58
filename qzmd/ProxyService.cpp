#include "qzmd/ProxyService.h"

#include <cstring>

#include "coreutils/log/QZLogger.h"
#include "messaging/client/StreamingDataBufferWriter.h"
#include "messaging/message/MessageHeaderWriter.h"
#include "messaging/message/MessageLayout.h"
#include "qzmd/QZMDLog.h"

namespace qzmd {

using namespace qz_smq_ns;
using qzm::message::cSubject;

namespace {

// A received message waits this long for a free buffer: the service thread serves the other
// managers too.
constexpr uint32_t kBufferWaitMs = 10;

bool MakeSubject(const std::string& text, uint16_t service, cSubject* subject) {
    try {
        subject->SetText(text.c_str());
    } catch (const std::exception&) {
        return false;
    }
    subject->SetServiceNumber(service);
    return !subject->IsEmpty();
}

}  // namespace

ProxyService::ProxyService(MMSharedPoolPtr pool, SubscriptionManager* subscriptions, int32_t mtu,
                           ProxySettings settings, ProxyLinks::Events* events)
    : m_pool(std::move(pool)),
      m_subscriptions(subscriptions),
      m_mtu(mtu),
      m_configured(settings.Configured()),
      m_hold(settings.holdMs) {
    if (m_configured) m_links = std::make_unique<ProxyLinks>(std::move(settings), events);
}

bool ProxyService::Start(std::string* error) { return !m_links || m_links->Start(error); }

void ProxyService::Stop() {
    if (m_links) m_links->Stop();
}

void ProxyService::Serve(QueueRef& queue, size_t most) {
    const char* drop = !m_configured ? "no proxy link is configured" : HeldTooLong() ? "no proxy link is up" : nullptr;
    for (size_t n = 0; n < most && (drop != nullptr || m_links->CanTake()); ++n) {
        PoolSlotHandle message;
        if (!QueueReader::Pop(m_pool, queue.Entry(), &message)) break;
        if (drop == nullptr) {
            Forward(&message);
        } else {
            message.Release();
            Drop(drop);
        }
    }
    if (m_links)
        for (const ProxyLinks::Received& r : m_links->TakeReceived()) Deliver(r.body, r.from);
}

bool ProxyService::HeldTooLong() {
    if (m_links->LinksUp() != 0) {
        m_downSince.reset();
        return false;
    }
    const auto now = std::chrono::steady_clock::now();
    if (!m_downSince) m_downSince = now;
    return now - *m_downSince >= m_hold;
}

void ProxyService::Drop(const char* why) {
    if (++m_dropped % 1000 == 1)
        Log(qz_log::kSeverityInfo, kMsgProxyDropped, "Proxy queue: %llu message(s) dropped so far; %s",
            static_cast<unsigned long long>(m_dropped), why);
}

bool ProxyService::ReadMessage(const PoolSlotHandle& message, ProxyMessage* out) {
    if (!message.IsValid() || !qzm::message::IsDataMessage(message.Buffer())) return false;
    const uint32_t room = message.Pool()->UsableBufferSize();
    cSubject subject, reply;
    if (!qzm::message::ReadDestinationSubject(message.Buffer(), room, &subject) ||
        !qzm::message::ReadReplySubject(message.Buffer(), room, &reply) ||
        !qzm::message::CopyPayload(message.Pool().get(), message.Buffer(), &out->payload))
        return false;
    out->service = subject.GetServiceNumber();
    out->subject = subject.GetText();
    out->replyService = reply.GetServiceNumber();
    out->reply = reply.IsEmpty() ? std::string() : reply.GetText();
    return true;
}

bool ProxyService::BuildMessage(const MMSharedPoolPtr& pool, const ProxyMessage& in, int32_t mtu,
                                PoolSlotHandle* message) {
    cSubject subject, reply;
    if (!MakeSubject(in.subject, in.service, &subject)) return false;
    if (!in.reply.empty() && !MakeSubject(in.reply, in.replyService, &reply)) return false;
    if (!pool->AllocateSlot(message, kBufferWaitMs)) return false;
    const uint32_t room = pool->UsableBufferSize();
    uint8_t* buffer = message->Buffer();
    qzm::message::InitDataBuffer(buffer, room);
    qzm::message::sOptionBlock* o = qzm::message::OptionBlockOf(buffer);
    const uint16_t n = qzm::message::CollectorCapacity(buffer, room);
    o->transportHeaderOffset = qzm::message::TransportHeaderOffset(n);
    o->messageHeaderOffset = qzm::message::MessageHeaderOffset(n);
    qzm::message::MessageHeaderWriter header(buffer, room);
    if (!header.Start() || !header.WriteSubject(subject) || (!in.reply.empty() && !header.WriteReplySubject(reply)) ||
        !header.WriteLength(0)) {
        message->Release();
        return false;
    }
    o->currentLength = o->payloadOffset;
    qzm::client::cStreamingDataBufferWriter writer(message, mtu);
    const bool written = writer.Write(in.payload.data(), static_cast<uint32_t>(in.payload.size()));
    writer.End();
    if (!written) message->Release();
    return written;
}

void ProxyService::Forward(PoolSlotHandle* message) {
    ProxyMessage m;
    std::string frame;
    // Host-local subjects never leave the host.
    if (ReadMessage(*message, &m) && !IsHostLocal(m.subject)) frame = EncodeProxyMessage(m);
    message->Release();
    if (frame.empty()) {
        LogRefused(qz_log::kSeverityWarning, kMsgProxyMessage,
                   "A record in the proxy queue is no data message that a proxy link carries: dropped");
        return;
    }
    m_links->Send(frame);
}

void ProxyService::Deliver(const std::string& body, uint32_t from) {
    ProxyMessage m;
    if (!DecodeProxyMessage(body, &m) || IsHostLocal(m.subject)) {
        LogRefused(qz_log::kSeverityWarning, kMsgProxyMessage, "A malformed or host-local message from a proxy link: dropped");
        return;
    }
    PoolSlotHandle message;
    if (!BuildMessage(m_pool, m, m_mtu, &message)) {
        LogRefused(qz_log::kSeverityWarning, kMsgProxyMessage,
                   "A message from a proxy link on subject %s service %u: dropped (no free buffer, or a subject "
                   "that does not fit)",
                   m.subject.c_str(), m.service);
        return;
    }
    qzm::message::StampSendingHost(message.Buffer(), from);
    uint8_t bytes[sizeof(cSubject)];
    cSubject subject;
    MakeSubject(m.subject, m.service, &subject);
    std::memcpy(bytes, &subject, sizeof bytes);
    SubjectKey key;
    if (ReadSubject(bytes, &key)) m_subscriptions->DeliverMessage(key, &message);
}

}  // namespace qzmd
