#pragma once
#include <atomic>
#include <cstdint>
#include <list>
#include <unordered_map>

#include "coreutils/osabstraction/QZCriticalSection.h"
#include "messaging/client/ClientRoadHooks.h"
#include "messaging/client/Publisher.h"
#include "messaging/util/Singleton.h"

namespace qzm::client {

// The process's publishers, one per {subject, unrecoverable flag}, shared by every sender of
// that key. A publisher that no sender holds stays for "PublisherTimeoutIntvl=" clean-up
// cycles and is then removed.
class cPublisherManager : public qzm::util::Singleton<cPublisherManager, 1> {
public:
    ~cPublisherManager() override;

    cPublisherPtr GetPublisher(const qzm::message::cSubject& subject, bool unrecoverable, int32_t channel,
                               bool daemonConnected);
    // Puts a publisher that only the map and the caller hold on the clean-up list.
    void Release(const cPublisherPtr& publisher);
    // A sender's hand-back: marks the publisher touched, puts it on the clean-up list when only
    // the map and this sender hold it, and drops the sender's reference, all under the clean-up
    // lock, so that a clean-up run that drops the publisher's list entry meanwhile never leaves
    // it unheld and unlisted.
    void HandBack(cPublisherPtr* publisher);
    // One clean-up run (on the low-priority worker).
    void Cleanup();
    bool ReinitializeAll();

    size_t Count();
    size_t CleanupListLength();
    uint32_t Cycle();

private:
    struct Key {
        const qzm::message::cSubject* subject;
        uint8_t unrecoverable;
    };
    struct KeyHash {
        size_t operator()(const Key& key) const;
    };
    struct KeyEqual {
        bool operator()(const Key& a, const Key& b) const;
    };
    uint32_t TimeoutInterval() const;
    // Under the clean-up lock.
    void Enlist(const cPublisherPtr& publisher);

    // Lock order: the clean-up lock before the map lock, never the other way round.
    qz_coreutils_ns::ReadWriteLock m_mapLock;
    std::unordered_map<Key, cPublisherPtr, KeyHash, KeyEqual> m_publishers;
    qz_coreutils_ns::ReadWriteLock m_cleanupLock;
    std::list<cPublisherPtr> m_cleanupList;
    // Advanced by the clean-up only (under the clean-up lock); read anywhere.
    std::atomic<uint32_t> m_cycle{0};
};

// The publishing road's steps for the client's start and restart.
ClientRoadHooks PublishingRoadHooks();

}  // namespace qzm::client
