#pragma once
// The subscription manager: reads subscribe, unsubscribe, resolve and forward requests from
// "QZMSubMgr", keeps per published subject the chain of destination blocks that local
// publishers walk, and delivers forwarded messages to every current destination.
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "messaging/ipc/PoolAllocator.h"
#include "messaging/smq/MMSharedPool.h"
#include "messaging/smq/PoolSlotHandle.h"
#include "messaging/smq/Queue.h"
#include "messaging/ipc/DaemonRecords.h"
#include "qzmd/SubjectPattern.h"

namespace qzmd {

// How the daemon completes the address inboxes its clients open: the host's address and a port
// word whose high half is a number of this daemon that no other daemon of the host has (its
// request port) and whose low half a number that no open inbox of this daemon holds.
struct InboxNumbering {
    uint32_t hostAddress = 0;  // network byte order
    uint16_t hostPart = 0;
    uint16_t firstNumber = 1;  // where the low halves start (0 is never given)

    // The host's first address (the loopback address when it has no other) and the port.
    static InboxNumbering ForHost(uint16_t requestPort);
};

class SubscriptionManager {
public:
    // The allocators of the daemon's own records: cross-connect subjects and destination blocks.
    SubscriptionManager(qz_smq_ns::MMSharedPoolPtr pool, qzm::ipc::cPoolAllocator* crossConnects,
                        qzm::ipc::cPoolAllocator* blocks, InboxNumbering inboxes = {});
    ~SubscriptionManager();
    SubscriptionManager(const SubscriptionManager&) = delete;
    SubscriptionManager& operator=(const SubscriptionManager&) = delete;

    // Handles one record popped from the manager's queue; the record is used up.
    void Handle(qz_smq_ns::PoolSlotHandle* record);
    // A message that came from another host: handed to every destination of its subject on
    // this host. The handle is used up.
    void DeliverReceived(qz_smq_ns::PoolSlotHandle* message);
    // Delivers a message that reached this host by other roads (a proxy link) to every current
    // destination of the subject; the message is used up.
    void DeliverMessage(const SubjectKey& key, qz_smq_ns::PoolSlotHandle* message);
    // Tells every listener of the subjects (each once) that data on them was lost: a dropped-data
    // notice naming its callback, from the allocator of the notices (none set: nobody is told).
    void SetDroppedNotices(qzm::ipc::cPoolAllocator* notices) { m_notices = notices; }
    void TellDropped(const std::vector<SubjectKey>& subjects);
    // Drops every subscription of the process; the number dropped.
    size_t RemoveProcess(int32_t pid);
    // Gives back the subjects that no publisher and no subscriber uses any more.
    size_t Sweep();

    size_t SubscriptionCount() const { return m_subscriptions.size(); }
    size_t SubjectCount() const { return m_published.size(); }
    uint64_t Delivered() const { return m_delivered; }
    uint64_t SlowConsumerDrops() const { return m_slowDrops; }
    uint64_t DroppedNotices() const { return m_droppedNotices; }

private:
    struct Published;
    struct Subscription {
        SubjectKey key;
        bool pattern = false;
        int32_t pid = 0;
        RecordRef destination{0, 0, qz_smq_ns::kNoIndex};
        std::set<Published*> subjects;
    };
    struct Published {
        SubjectKey key;
        RecordRef crossConnect{0, 0, qz_smq_ns::kNoIndex};
        std::vector<RecordRef> blocks;  // the daemon's own count of each block of the chain
        std::vector<uint64_t> slots;    // subscription id per destination slot, 0 = empty
    };

    void StartListen(qz_smq_ns::PoolSlotHandle* record, StartListenRequest* request);
    void StopListen(StopListenRequest* request);
    void Resolve(ResolveRequest* request);
    void Forward(ForwardRequest* request);
    void Answer(qz_smq_ns::PoolSlotHandle* record, StartListenRequest* request, bool succeeded);
    // An address inbox without an address, or whose address another listener holds, gets one of
    // its own, written into the request's subject (which the answer carries back); false when
    // every number is taken.
    bool CompleteInbox(StartListenRequest* request, SubjectKey* key);
    bool KeyTaken(const SubjectKey& key, const RecordRef& destination) const;

    Published* GetOrCreate(const SubjectKey& key);
    // The subject the message is published on; null, logged with the given start, when it
    // names none that can be read.
    Published* PublishedOf(const qz_smq_ns::PoolSlotHandle& message, const char* dropped);
    bool Attach(Published* subject, uint64_t id, Subscription& subscription);
    void Detach(Published* subject, uint64_t id);
    void RemoveSubscription(uint64_t id);
    RecordRef* Slot(Published* subject, size_t index);
    void UpdateFlag(Published* subject);
    void Deliver(Published* subject, qz_smq_ns::PoolSlotHandle* message);
    // True when the destination counts as served.
    bool PushTo(const ListenerDestination& destination, qz_smq_ns::PoolSlotHandle* message, const SubjectKey& key);
    void Free(Published* subject);

    qz_smq_ns::MMSharedPoolPtr m_pool;
    RecordRefs m_refs;
    qzm::ipc::cPoolAllocator* m_crossConnects;
    qzm::ipc::cPoolAllocator* m_blocks;
    qzm::ipc::cPoolAllocator* m_notices = nullptr;
    InboxNumbering m_inboxes;
    uint16_t m_nextInbox;
    uint64_t m_nextId = 1;
    std::map<uint64_t, Subscription> m_subscriptions;
    std::map<SubjectKey, std::unique_ptr<Published>> m_published;
    std::map<std::pair<uint32_t, uint16_t>, Published*> m_byCrossConnect;
    uint64_t m_delivered = 0;
    uint64_t m_slowDrops = 0;
    uint64_t m_droppedNotices = 0;
};

}  // namespace qzmd
