#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include <boost/intrusive_ptr.hpp>

#include "coreutils/osabstraction/QZCriticalSection.h"
#include "messaging/client/LocalPublisher.h"
#include "messaging/client/ProxyPublisher.h"
#include "messaging/client/PublishResult.h"
#include "messaging/message/MessageLayout.h"
#include "messaging/message/Subject.h"
#include "messaging/pgm/PGMPublisher.h"

namespace qzm::util {
class cTimingCollector;
}

namespace qzm::client {

class cStatsByServiceContainer;
struct ServiceCounters;

// The statistics type of publishers' per-service records.
constexpr uint16_t kPublisherStatsType = 3;

// The shared publisher of one subject: which delivery parts a message published on it takes
// (same host, proxy queue, multicast), decided once when it is initialised.
class cPublisher {
public:
    cPublisher();
    ~cPublisher();
    cPublisher(const cPublisher&) = delete;
    cPublisher& operator=(const cPublisher&) = delete;

    // Decides and builds the parts; the caller holds the lock exclusively.
    bool InitializePublisher(const qzm::message::cSubject& subject, bool unrecoverable, int32_t channel);
    // Drops the parts and builds them again on the current IPC pool.
    bool Reinitialize();

    // Writes the message header into a buffer initialised as a data message (false when
    // refused; the caller keeps the handle). Holds the lock shared, like PublishData.
    bool InitializeMessage(qzm::message::sIPCMessagePtr* message, qzm::message::cSubject* reply,
                           const qzm::util::cTimingCollector* collector);
    // Publishes the prepared message on every part. The handle is consumed, except after
    // kPublishFailed and kPublishTooLarge of the checks before any part is tried.
    PublishResult PublishData(qzm::message::sIPCMessagePtr* message, bool noOffload, bool wait);

    // Set once by the first initialisation; never rewritten after it.
    qzm::message::cSubject& Subject() { return m_subject; }
    bool IsUnrecoverable() const { return m_unrecoverable != 0; }
    bool IsInitialized() const { return m_initialized != 0; }
    bool HasLocalPart() const { return m_local != nullptr; }
    bool HasProxyPart() const { return m_proxy != nullptr; }
    bool HasMulticastPart() const { return m_multicast != nullptr; }
    qzm::pgm::cPGMPublisher* MulticastPart() const { return m_multicast.get(); }
    bool IsInboxLocal() const { return m_inboxIsLocal.load(std::memory_order_relaxed) != 0; }
    cLocalPublisher* LocalPart() const { return m_local.get(); }
    qz_coreutils_ns::ReadWriteLock& Lock() { return m_lock; }

    // Clean-up bookkeeping of the publisher manager.
    uint32_t ExpiryCycle() const { return m_expiryCycle; }
    void SetExpiryCycle(uint32_t cycle) { m_expiryCycle = cycle; }
    bool IsTouched() const { return m_touched.load(std::memory_order_relaxed) != 0; }
    void SetTouched(bool touched) { m_touched.store(touched ? 1 : 0, std::memory_order_relaxed); }

    // The publisher's statistics record (type 3) of its subject's service; null without one.
    const ServiceCounters* Counters() const { return m_counters; }

    int32_t RefCount() const { return m_refCount.load(std::memory_order_acquire); }
    friend void intrusive_ptr_add_ref(cPublisher* p) { p->m_refCount.fetch_add(1, std::memory_order_relaxed); }
    friend void intrusive_ptr_release(cPublisher* p) {
        if (p->m_refCount.fetch_sub(1, std::memory_order_acq_rel) == 1) delete p;
    }

private:
    // Decides and builds the parts for the stored subject, flag and channel.
    bool BuildParts();
    void DeleteParts();
    void CountPublished(const qzm::message::sOptionBlock& options, uint32_t payloadLength);
    PublishResult PublishMulticast(qzm::message::sIPCMessagePtr* message, bool noOffload, bool wait);
    // Writes the header after the option block's offsets of the message header (the steps of
    // InitializeMessage once its checks passed).
    bool WriteHeader(uint8_t* buffer, uint32_t room, qzm::message::cSubject* reply,
                     const qzm::util::cTimingCollector* collector);
    // Writes the header every message starts with while it carries neither a reply address nor
    // a timing record, for buffers of the room, into the template (empty when it cannot be written).
    void PrepareHeaderTemplate(uint32_t room);

    std::atomic<int32_t> m_refCount{0};
    std::unique_ptr<cLocalPublisher> m_local;
    std::unique_ptr<qzm::pgm::cPGMPublisher> m_multicast;
    std::unique_ptr<cProxyPublisher> m_proxy;
    qzm::message::cSubject m_subject;
    uint8_t m_unrecoverable = 0;
    int32_t m_channel = -1;
    qz_coreutils_ns::ReadWriteLock m_lock;
    uint8_t m_initialized = 0;
    uint32_t m_expiryCycle = 0;
    std::atomic<uint8_t> m_touched{1};  // set by the senders, cleared by the clean-up
    uint8_t m_inbox = 0;
    std::atomic<uint8_t> m_inboxIsLocal{0};  // set by whichever publishing thread finds out
    // Bound to the pool at (re)initialisation, under the exclusive lock; publishing only adds
    // to the counters it found.
    std::unique_ptr<cStatsByServiceContainer> m_stats;
    // That header as InitializeMessage writes it into a fresh buffer of the pool's room: the
    // option block with the timing collector's head, then the bytes from the message header to
    // the payload (the bytes between are not written). Made at (re)initialisation, under the
    // exclusive lock, and copied into every such message.
    std::vector<uint8_t> m_headerTemplate;
    uint32_t m_headerRoom = 0;
    ServiceCounters* m_counters = nullptr;
};

using cPublisherPtr = boost::intrusive_ptr<cPublisher>;

}  // namespace qzm::client
