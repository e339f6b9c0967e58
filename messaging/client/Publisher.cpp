#include "messaging/client/Publisher.h"

#include <arpa/inet.h>

#include <cstring>

#include "messaging/client/DaemonMonitor.h"
#include "messaging/client/PublishLog.h"
#include "messaging/client/Receiver.h"
#include "messaging/client/QZMClientConfigInfo.h"
#include "messaging/ipc/PoolManager.h"
#include "messaging/message/MessageHeaderWriter.h"
#include "messaging/net/NetUtil.h"
#include "messaging/sys/QZM_Log_Msg.h"
#include "messaging/util/ThreadUtil.h"

namespace qzm::client {

using qzm::message::cSubject;
using qzm::message::sIPCMessagePtr;
using qzm::message::sOptionBlock;
using qzm::sys::QZMLog;

namespace {

bool StartsWith(const char* text, const char* prefix) { return std::strncmp(text, prefix, std::strlen(prefix)) == 0; }

int KindShown(int32_t kind) {
    return kind == cSubject::kAddressInbox || kind == cSubject::kText || kind == cSubject::kNamedInbox ? kind : 0;
}

}  // namespace

cPublisher::cPublisher() : m_stats(std::make_unique<cStatsByServiceContainer>(kPublisherStatsType)) {}

cPublisher::~cPublisher() { DeleteParts(); }

void cPublisher::DeleteParts() {
    m_local.reset();
    m_multicast.reset();
    m_proxy.reset();
}

bool cPublisher::InitializePublisher(const cSubject& subject, bool unrecoverable, int32_t channel) {
    cSubject copy;
    copy.Assign(subject);
    if (copy.IsWildcard()) {
        QZMLog(0, 10118520, "cPublisher::InitializePublisher can't create publisher on a wild-carded subject: %s",
               copy.GetText());
        return false;
    }
    if (copy.IsEmpty()) {
        QZMLog(0, 10118521, "cPublisher::InitializePublisher can't create publisher on an empty subject: %s, type %d",
               copy.GetText(), KindShown(copy.GetKind()));
        return false;
    }
    m_subject.Assign(copy);
    m_unrecoverable = unrecoverable ? 1 : 0;
    m_channel = channel;
    return BuildParts();
}

bool cPublisher::BuildParts() {
    const int32_t kind = m_subject.GetKind();
    if (kind != cSubject::kAddressInbox && kind != cSubject::kText && kind != cSubject::kNamedInbox) return false;
    // Without a statistics block the publisher works all the same, uncounted.
    m_counters = m_stats->GetStats(m_subject.GetServiceNumber());

    bool local = false, multicast = false, proxyCandidate = false;
    if (kind == cSubject::kAddressInbox) {
        in_addr a{};
        a.s_addr = m_subject.GetAddress();
        char text[INET_ADDRSTRLEN] = {};
        ::inet_ntop(AF_INET, &a, text, sizeof text);
        if (std::strcmp(text, "127.0.0.1") == 0 || qzm::net::IsLocalAddress(text)) {
            local = true;
        } else {
            multicast = proxyCandidate = true;
        }
    } else {
        const char* text = m_subject.StoredText();
        if (StartsWith(text, "_LOCAL.")) {
            local = true;
        } else if (StartsWith(text, "_QZM.INFO.SYSTEM.LISTEN.START")) {
            multicast = true;
        } else if (StartsWith(text, "_QZM.")) {
            local = multicast = true;
        } else {
            local = multicast = proxyCandidate = true;
            m_inbox = StartsWith(text, "_IB.") ? 1 : 0;
        }
    }

    std::shared_ptr<qzm::ipc::cQZMPool> pool = qzm::ipc::cPoolManager::Instance()->GetPool();
    if (local) {
        auto part = std::make_unique<cLocalPublisher>(pool, m_subject);
        part->SetWaitForResolve(true);
        if (!part->ResolveSubscribers()) return false;
        m_local = std::move(part);
    }
    const ConfigSnapshot config = cQZMClientConfigInfo::Current();
    if (multicast && !config->IsLocalService(m_subject.GetServiceNumber())) {
        const bool offloaded = config->bDisableDirectSendApi != 0;
        auto part = std::make_unique<qzm::pgm::cPGMPublisher>(m_channel, m_unrecoverable != 0, offloaded);
        if (qzm::sys::QZMTraceOn()) {
            char text[128] = {};
            m_subject.AsString(text, sizeof text);
            qzm::sys::QZMTrace(2, 10118522, "Created %s, %schannel %d PGMPublisher %s",
                               m_unrecoverable != 0 ? "an unrecoverable" : "a recoverable",
                               offloaded ? "daemon offloaded, " : "", m_channel, text);
        }
        if (!part->Initialize(m_subject)) return false;
        m_multicast = std::move(part);
    }
    if (proxyCandidate && config->IsProxyService(m_subject.GetServiceNumber()))
        m_proxy = std::make_unique<cProxyPublisher>(pool);
    PrepareHeaderTemplate(pool ? pool->Pool()->UsableBufferSize() : 0);
    m_initialized = 1;
    return true;
}

void cPublisher::PrepareHeaderTemplate(uint32_t room) {
    m_headerTemplate.clear();
    m_headerRoom = 0;
    // A buffer as far as the longest header reaches: the longest subject and the option area.
    const uint32_t n = qzm::message::kDefaultCollectorCapacity;
    std::vector<uint8_t> buffer(qz_smq_ns::kBufferHeaderSize + qzm::message::MessageHeaderOffset(n) +
                                qzm::message::kMessageHeaderSize + qzm::message::kMaxSubjectBytes +
                                sizeof(qzm::message::sOptionAreaHeader) + qzm::message::kPayloadLengthSize);
    if (room < buffer.size() - qz_smq_ns::kBufferHeaderSize) return;
    qzm::message::InitDataBuffer(buffer.data(), room);
    sOptionBlock* o = qzm::message::OptionBlockOf(buffer.data());
    o->transportHeaderOffset = qzm::message::TransportHeaderOffset(n);
    o->messageHeaderOffset = qzm::message::MessageHeaderOffset(n);
    if (!WriteHeader(buffer.data(), room, nullptr, nullptr)) return;
    const uint8_t* bytes = qzm::message::OptionBytes(buffer.data());
    m_headerTemplate.assign(bytes, bytes + o->payloadOffset);
    m_headerRoom = room;
}

bool cPublisher::Reinitialize() {
    DeleteParts();
    m_initialized = 0;
    // The blocks belonged to the old pool: ask the current one again.
    m_counters = nullptr;
    m_stats->Clear();
    // The subject, the flag and the channel stay as they are: the map's key and the senders
    // read them without the publisher's lock.
    return BuildParts();
}

bool cPublisher::InitializeMessage(sIPCMessagePtr* message, cSubject* reply,
                                   const qzm::util::cTimingCollector* collector) {
    static qzm::sys::RateLimitedLog limiter;
    // The subject and the flags are rewritten by a re-initialisation after a reconnect.
    qz_coreutils_ns::ReadWriteLock::ReaderScope lock(m_lock);
    if (m_initialized == 0) {
        LogLimited(limiter, 0, 10118523, "cPublisher::InitializeMessage: Publisher is not initialized");
        return false;
    }
    if (!message->IsValid()) return false;
    const uint32_t room = message->Pool()->UsableBufferSize();
    uint8_t* buffer = message->Buffer();
    const uint16_t n = qzm::message::CollectorCapacity(buffer, room);
    if (reply == nullptr && (collector == nullptr || collector->GetCount() == 0) && room == m_headerRoom &&
        n == qzm::message::kDefaultCollectorCapacity && !m_headerTemplate.empty()) {
        // The same bytes the steps below write.
        const uint8_t* from = m_headerTemplate.data();
        uint8_t* to = qzm::message::OptionBytes(buffer);
        std::memcpy(to, from, qzm::message::kTimingCollectorOffset + sizeof(qzm::message::sTimingCollectorHeader));
        const sOptionBlock* t = reinterpret_cast<const sOptionBlock*>(from);
        std::memcpy(to + t->messageHeaderOffset, from + t->messageHeaderOffset,
                    t->payloadOffset - t->messageHeaderOffset);
        return true;
    }
    sOptionBlock* o = qzm::message::OptionBlockOf(buffer);
    o->transportHeaderOffset = qzm::message::TransportHeaderOffset(n);
    o->messageHeaderOffset = qzm::message::MessageHeaderOffset(n);
    if (reply != nullptr && reply->IsEmpty()) {
        QZMLog(0, 10118524, "cPublisher::InitializeMessage: reply subject is specified but empty");
        return false;
    }
    return WriteHeader(buffer, room, reply, collector);
}

bool cPublisher::WriteHeader(uint8_t* buffer, uint32_t room, cSubject* reply,
                             const qzm::util::cTimingCollector* collector) {
    sOptionBlock* o = qzm::message::OptionBlockOf(buffer);
    qzm::message::MessageHeaderWriter writer(buffer, room);
    if (!writer.Start() || !writer.WriteSubject(m_subject)) return false;
    if (reply != nullptr && !writer.WriteReplySubject(*reply)) return false;
    if (m_unrecoverable != 0 && !writer.WriteUnrecoverableMark()) return false;
    if (collector != nullptr && collector->GetCount() != 0) {
        const uint32_t extra = qzm::util::IsMessageTimestampingOn()
                                   ? static_cast<uint32_t>(cQZMClientConfigInfo::Current()->iMaxAdditionalTimestamps)
                                   : 0;
        if (!writer.WriteTimingRecord(*collector, extra)) return false;
    }
    if (!writer.WriteLength(0)) return false;
    o->currentLength = o->payloadOffset;
    return true;
}

PublishResult cPublisher::PublishMulticast(sIPCMessagePtr* message, bool noOffload, bool wait) {
    return m_multicast->Publish(message, noOffload, wait);
}

void cPublisher::CountPublished(const sOptionBlock& o, uint32_t payloadLength) {
    if (m_counters == nullptr) return;
    const uint32_t size = o.messageHeaderOffset != 0 ? o.payloadOffset - o.messageHeaderOffset + payloadLength
                                                     : o.currentLength - o.transportHeaderOffset;
    std::atomic_ref<uint32_t>(m_counters->messages).fetch_add(1);
    std::atomic_ref<uint32_t>(m_counters->bytes).fetch_add(size);
    std::atomic_ref<uint64_t>(m_counters->messages64).fetch_add(1);
    std::atomic_ref<uint64_t>(m_counters->bytes64).fetch_add(size);
}

PublishResult cPublisher::PublishData(sIPCMessagePtr* message, bool noOffload, bool wait) {
    static qzm::sys::RateLimitedLog notInitialized, localFailed, proxyFailed, pgmFailed;
    qz_coreutils_ns::ReadWriteLock::ReaderScope lock(m_lock);
    if (m_initialized == 0) {
        LogLimited(notInitialized, 0, 10118525, "cPublisher::PublishData: Publisher is not initialized");
        return kPublishFailed;
    }
    if (!message->IsValid()) return kPublishFailed;
    const sOptionBlock* o = qzm::message::OptionBlockOf(message->Buffer());
    if (o->transportHeaderOffset == 0) {
        QZMLog(0, 10118526, "cPublisher::PublishData can't get PGM header");
        return kPublishFailed;
    }
    if (o->payloadOffset == 0) {
        QZMLog(0, 10118527, "cPublisher::PublishData can't get QZM payload");
        return kPublishFailed;
    }
    if (o->subjectOffset == 0) {
        QZMLog(0, 10118528, "cPublisher::PublishData can't get subject");
        return kPublishFailed;
    }
    const uint32_t length = qzm::message::DataMessageView(message->Buffer(), message->Pool()->UsableBufferSize())
                                .PayloadLength();
    if (length > qzm::message::kMaxPayloadLength) {
        QZMLog(0, 10118537, "cPublisher::PublishData Failed to publish, message size(%d) greater than 32K.",
               static_cast<int>(length));
        return kPublishTooLarge;
    }

    PublishResult result = kPublishOk;
    // A part's result: kPublishFailed is logged as a failure, any other but kPublishOk as unexpected.
    auto settle = [&result](PublishResult rc, sIPCMessagePtr* handle, qzm::sys::RateLimitedLog& limiter, const char* failed,
                            uint32_t failedId, int32_t failedSeverity, const char* unexpected, uint32_t unexpectedId) {
        if (rc == kPublishOk) return;
        if (rc == kPublishFailed) LogLimited(limiter, failedSeverity, failedId, "%s", failed);
        else QZMLog(0, unexpectedId, unexpected, static_cast<int>(rc));
        handle->Release();
        if (rc > result) result = rc;
    };

    if (m_local) {
        sIPCMessagePtr duplicate;
        sIPCMessagePtr* handle = message;
        if (m_proxy || m_multicast) {
            if (!message->Duplicate(&duplicate, 0)) {
                QZMLog(0, 10118529, "cPublisher::PublishData can't duplicate message for local publishing");
                message->Release();
                return kPublishFailed;
            }
            handle = &duplicate;
        }
        CountPublished(*o, length);
        const PublishResult rc = m_local->PublishData(handle);
        if (m_inbox != 0 && !IsInboxLocal() && m_local->HasLocalDestination() != 0)
            m_inboxIsLocal.store(1, std::memory_order_relaxed);
        settle(rc, handle, localFailed, "cPublisher::PublishData: local publish failed", 10118530, 0,
               "cPublisher::PublishData: local publish unexpected failure %d. Dropping data!", 10118531);
    }
    if (m_proxy && !IsInboxLocal() && qzm::api::detail::IsDaemonConnected()) {
        sIPCMessagePtr duplicate;
        sIPCMessagePtr* handle = message;
        if (m_multicast) {
            if (!message->Duplicate(&duplicate, 0)) {
                QZMLog(0, 10118532, "cPublisher::PublishData can't duplicate message for publishing on proxy");
                message->Release();
                return kPublishFailed;
            }
            handle = &duplicate;
        }
        const PublishResult rc = m_proxy->PublishData(handle, wait);
        settle(rc, handle, proxyFailed, "cPublisher::PublishData: proxy publish failed", 10118533, 0,
               "cPublisher::PublishData: proxy publish unexpected failure %d. Dropping data!", 10118534);
    }
    if (m_multicast && !IsInboxLocal()) {
        const PublishResult rc = PublishMulticast(message, noOffload, wait);
        settle(rc, message, pgmFailed, "cPublisher::PublishData: PGM publish failed", 0, -1,
               "cPublisher::PublishData: PGM publish unexpected failure %d. Dropping data!", 10118536);
    }
    message->Release();
    return result;
}

}  // namespace qzm::client
