#include "messaging/pgm/OffloadedPGMSender.h"

#include <pthread.h>

#include <chrono>
#include <cstring>

#include "messaging/client/DaemonMonitor.h"
#include "messaging/client/PublishLog.h"
#include "messaging/ipc/DaemonRecords.h"
#include "messaging/ipc/PoolManager.h"
#include "messaging/pgm/PGMPublisher.h"
#include "messaging/sys/QZM_Log_Msg.h"

namespace qzm::pgm {

using namespace qzm::daemon;
using qz_smq_ns::PoolSlotHandle;
using qzm::client::kPublishFailed;
using qzm::client::kPublishOk;
using qzm::client::kPublishQueueFull;
using qzm::client::PublishResult;
using qzm::message::sIPCMessagePtr;
using qzm::sys::QZMLog;

namespace {

constexpr size_t kSendDataAllocator = 19;
constexpr uint32_t kRecordWaitMs = 1000;
constexpr int64_t kPopWaitMs = 100;  // a Close is seen within this

// Publishers named by requests of this process: a pointer kept as a 32-bit word of a table.
std::mutex g_publisherLock;
std::vector<cPGMPublisher*> g_publishers;

uint32_t WordOf(cPGMPublisher* p) {
    std::lock_guard<std::mutex> g(g_publisherLock);
    for (size_t i = 0; i < g_publishers.size(); ++i)
        if (g_publishers[i] == p) return static_cast<uint32_t>(i + 1);
    g_publishers.push_back(p);
    return static_cast<uint32_t>(g_publishers.size());
}

cPGMPublisher* PublisherOf(uint32_t word) {
    std::lock_guard<std::mutex> g(g_publisherLock);
    return word == 0 || word > g_publishers.size() ? nullptr : g_publishers[word - 1];
}

}  // namespace

void ForgetOffloadPublisher(cPGMPublisher* p) {
    std::lock_guard<std::mutex> g(g_publisherLock);
    for (auto& slot : g_publishers)
        if (slot == p) slot = nullptr;
}

cOffloadedPGMSender::cOffloadedPGMSender(bool throttle)
    : m_pool(qzm::ipc::cPoolManager::Instance()->GetPool()), m_throttle(throttle ? 1 : 0) {}

cOffloadedPGMSender::~cOffloadedPGMSender() { Close(); }

uint32_t cOffloadedPGMSender::QueueLimit() const { return m_queue.IsOpen() ? m_queue.Entry()->limit : 0; }

bool cOffloadedPGMSender::Start(int32_t queueLimit) {
    if (!m_pool) return false;
    Close();
    const auto& pool = m_pool->Pool();
    const uint32_t limit = queueLimit > 0 ? static_cast<uint32_t>(queueLimit) : pool->TotalEntries() / 10;
    if (!m_queue.Create(pool, "", qz_smq_ns::kQueueOpen, limit)) {
        QZMLog(0, 10118181, "Unable to generate a receive queue for the PGM offload thread!");
        return false;
    }
    if (!m_writer.Open(pool, m_queue.Id(), nullptr)) {
        QZMLog(0, 10118182, "Failed to initialize PGM offload queue writer!");
        m_queue.Close();
        return false;
    }
    m_running = true;
    try {
        m_thread = std::thread([this] { Loop(); });
    } catch (...) {
        m_running = false;
        QZMLog(0, 10118183, "Unable to spawn PGM offload thread!");
        m_writer.Reset();
        m_queue.Close();
        return false;
    }
    return true;
}

cPGMSenderPtr cOffloadedPGMSender::GetSender(const qzm::net::Address& interfaceAddress) {
    cPGMSenderPtr sender = m_senders.GetSender(interfaceAddress);
    if (sender && m_throttle == 0) sender->SetBypass();
    return sender;
}

PublishResult cOffloadedPGMSender::SendDataToOffloadThread(sIPCMessagePtr* message, cPGMPublisher* publisher, bool wait) {
    static qzm::sys::RateLimitedLog poolLimiter;
    if (!m_pool || !(message->Pool() == m_pool->Pool())) {
        qzm::client::LogLimited(poolLimiter, 0, 10118184, "Failed to send data to PGM offload thread because of pool mismatch");
        message->Release();
        return kPublishFailed;
    }
    PoolSlotHandle request;
    if (!m_pool->Allocator(kSendDataAllocator).Allocate(&request, kRecordWaitMs)) {
        QZMLog(0, 10118185, "PGM Offload sender Invalid SendPGMDataReqPtr . Dropping data!");
        message->Release();
        return kPublishFailed;
    }
    auto* r = reinterpret_cast<SendPGMDataReq*>(request.Payload());
    std::memset(r, 0, sizeof *r);
    RecordRefs::Clear(&r->message);
    r->publisher = WordOf(publisher);
    if (!message->IsValid()) {
        QZMLog(0, 10118186, "PGM Offload sender unable to trasfer data message to handle. Dropping data!");
        return kPublishFailed;
    }
    qzm::message::AddMessageStamp(*message, 103);
    r->message = RecordRef{0, 0, message->Detach()};
    while (qzm::api::detail::IsDaemonConnected() && m_running) {
        const int rc = m_writer.Push(&request);
        if (rc == qz_smq_ns::kSmqOk) {
            m_writer.WakeReader();
            return kPublishOk;
        }
        if (rc == qz_smq_ns::kSmqFull && wait) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            continue;
        }
        if (rc == qz_smq_ns::kSmqFull) return kPublishQueueFull;
        if (qzm::sys::QZMLogOn())
            QZMLog(2, 10118187, "cOffloadedPGMSender::SendDataToOffloadThread: smq err %d", rc);
        break;
    }
    return kPublishFailed;  // the request goes with the message it holds
}

void cOffloadedPGMSender::Loop() {
    ::pthread_setname_np(::pthread_self(), "OffloadedPGMSen");
    static qzm::sys::RateLimitedLog failedLimiter;
    const auto& pool = m_pool->Pool();
    m_queue.SetState(qz_smq_ns::kQueueOpen);
    qz_smq_ns::QueueEventPtr event;
    RecordRefs refs(pool.get());
    while (m_running) {
        PoolSlotHandle record;
        if (!qz_smq_ns::QueueReader::PopWait(pool, m_queue.Entry(), &record, &event, kPopWaitMs, true)) continue;
        const qz_smq_ns::BufferHeader* h = record.Header();
        const bool sendData = h != nullptr && h->typeWord == kSendPGMDataKind.typeWord &&
                              h->versionWord == kSendPGMDataKind.versionWord;
        auto* r = sendData ? reinterpret_cast<SendPGMDataReq*>(RecordRefs::Body(record, kSendPGMDataKind)) : nullptr;
        if (sendData && r == nullptr) {
            // A send-data request by its type that is no request record of this pool.
            QZMLog(0, 10118176, "PGM offload send thread could not transfer buffer to the correct type %d!",
                   static_cast<int>(h->typeWord));
        } else if (r != nullptr) {
            PoolSlotHandle message;
            if (!refs.TakeMessage(&r->message, &message) || !qzm::message::IsDataMessage(message.Buffer())) {
                QZMLog(0, 10118178, "Offload PGM sender unable to transfer request to data message. Dropping data!");
                continue;
            }
            qzm::message::AddMessageStamp(message, 104);
            cPGMPublisher* publisher = PublisherOf(r->publisher);
            if (publisher == nullptr) {
                QZMLog(0, 10118179, "Unable to send PGM data from offload thread. Publisher was NULL!");
                continue;
            }
            const PublishResult rc = publisher->SendDirect(&message, true);
            if (rc != kPublishOk)
                qzm::client::LogLimited(failedLimiter, 0, 10118180, "Send PGM data from offload thread failed %d", rc);
        } else if (RecordRefs::Body(record, kOffloadStopKind) != nullptr) {
            break;
        } else if (h != nullptr) {
            QZMLog(0, 10118177, "PGM Offload Send thread received unknown buffer type %d", static_cast<int>(h->typeWord));
        }
    }
    m_queue.SetState(4);
    for (PoolSlotHandle left; qz_smq_ns::QueueReader::Pop(pool, m_queue.Entry(), &left);) left.Release();
}

bool cOffloadedPGMSender::Close() {
    m_running = false;
    if (m_thread.joinable()) {
        m_writer.WakeReader();
        m_thread.join();
    }
    m_writer.Reset();
    if (m_queue.IsOpen()) m_queue.Close();
    return true;
}

}  // namespace qzm::pgm
