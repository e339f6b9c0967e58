#include "qzmd/SubscriptionManager.h"

#include "messaging/message/MessageLayout.h"

#include <arpa/inet.h>

#include <atomic>
#include <chrono>
#include <cstring>

#include "coreutils/log/QZLogger.h"
#include "messaging/ipc/DestinationPush.h"
#include "messaging/net/NetUtil.h"
#include "qzmd/QZMDLog.h"

namespace qzmd {

using namespace qz_smq_ns;
using qzm::message::SubjectLayout;

namespace {

constexpr uint32_t kRecordWaitMs = 1000;

void LowerCount(uint32_t* count) {
    std::atomic_ref<uint32_t> c(*count);
    uint32_t v = c.load();
    while (v != 0 && !c.compare_exchange_weak(v, v - 1)) {
    }
}

std::pair<uint32_t, uint16_t> Identity(const RecordRef& ref) {
    return {std::atomic_ref<uint32_t>(const_cast<uint32_t&>(ref.buffer)).load(), ref.offset};
}

}  // namespace

InboxNumbering InboxNumbering::ForHost(uint16_t requestPort) {
    InboxNumbering n;
    n.hostAddress = qzm::net::GetFirstLocalIP();
    if (n.hostAddress == 0) n.hostAddress = htonl(INADDR_LOOPBACK);
    n.hostPart = requestPort;
    // A daemon started again on the same port does not begin with the numbers that the clients
    // of its predecessor may still hold.
    n.firstNumber = static_cast<uint16_t>(std::chrono::system_clock::now().time_since_epoch() / std::chrono::seconds(1));
    return n;
}

SubscriptionManager::SubscriptionManager(MMSharedPoolPtr pool, qzm::ipc::cPoolAllocator* crossConnects,
                                         qzm::ipc::cPoolAllocator* blocks, InboxNumbering inboxes)
    : m_pool(std::move(pool)),
      m_refs(m_pool.get()),
      m_crossConnects(crossConnects),
      m_blocks(blocks),
      m_inboxes(inboxes),
      m_nextInbox(inboxes.firstNumber) {}

SubscriptionManager::~SubscriptionManager() {
    while (!m_subscriptions.empty()) RemoveSubscription(m_subscriptions.begin()->first);
    while (!m_published.empty()) Free(m_published.begin()->second.get());
}

void SubscriptionManager::Handle(PoolSlotHandle* record) {
    if (auto* start = reinterpret_cast<StartListenRequest*>(RecordRefs::Body(*record, kStartListenKind))) {
        StartListen(record, start);
    } else if (auto* stop = reinterpret_cast<StopListenRequest*>(RecordRefs::Body(*record, kStopListenKind))) {
        StopListen(stop);
    } else if (auto* resolve = reinterpret_cast<ResolveRequest*>(RecordRefs::Body(*record, kResolveRequestKind))) {
        Resolve(resolve);
    } else if (auto* forward = reinterpret_cast<ForwardRequest*>(RecordRefs::Body(*record, kForwardRequestKind))) {
        Forward(forward);
    } else {
        const BufferHeader* h = record->IsValid() ? record->Header() : nullptr;
        LogRefused(qz_log::kSeverityWarning, kMsgUnknownRecord,
                   "Subscription manager refused a record of type 0x%x version %u on entry 0x%x",
                   h != nullptr ? h->typeWord : 0, h != nullptr ? h->versionWord : 0, record->Index());
    }
    record->Release();
}

void SubscriptionManager::StartListen(PoolSlotHandle* record, StartListenRequest* request) {
    SubjectKey key;
    const uint32_t kind = request->kind;
    if (kind != kListenAnswer && kind != kListenNoAnswer) {
        LogRefused(qz_log::kSeverityWarning, kMsgRequestRefused, "StartListen refused: kind %u (pid %d)", kind,
                   request->pid);
        return;
    }
    if (!ReadSubject(request->subject, &key)) {
        LogRefused(qz_log::kSeverityWarning, kMsgRequestRefused, "StartListen refused: bad subject (pid %d)",
                   request->pid);
        Answer(record, request, false);
        return;
    }
    if (IsAddressInboxKey(key.text) && !CompleteInbox(request, &key)) {
        LogRefused(qz_log::kSeverityWarning, kMsgRequestRefused,
                   "StartListen refused: every inbox number of this daemon is taken (pid %d)", request->pid);
        Answer(record, request, false);
        return;
    }
    const auto* destination = m_refs.Open<ListenerDestination>(request->destination, kListenerDestinationKind);
    if (destination == nullptr) {
        LogRefused(qz_log::kSeverityWarning, kMsgRequestRefused,
                   "StartListen refused on subject %s: the destination reference 0x%x/%u names no listener "
                   "destination (pid %d)",
                   key.text.c_str(), request->destination.buffer, request->destination.offset, request->pid);
        Answer(record, request, false);
        return;
    }
    for (const auto& [id, s] : m_subscriptions) {
        if (s.key == key && RecordRefs::Same(s.destination, request->destination)) {
            // A repeated subscription of the same destination: already in place.
            Answer(record, request, true);
            return;
        }
    }
    const uint64_t id = m_nextId++;
    Subscription& s = m_subscriptions[id];
    s.key = key;
    s.pattern = IsPattern(key.text);
    s.pid = request->pid != 0 ? request->pid : destination->pid;
    RecordRefs::Move(&request->destination, &s.destination);
    for (auto& [k, published] : m_published)
        if (k.service == key.service && SubjectMatches(key.text, k.text)) Attach(published.get(), id, s);
    Log(qz_log::kSeverityInfo, kMsgStartListen, "StartListen on subject %s service %u: pid %d queue 0x%x",
        key.text.c_str(), key.service, s.pid, destination->queueWord);
    Answer(record, request, true);
}

bool SubscriptionManager::KeyTaken(const SubjectKey& key, const RecordRef& destination) const {
    for (const auto& [id, s] : m_subscriptions)
        if (s.key == key && !RecordRefs::Same(s.destination, destination)) return true;
    return false;
}

bool SubscriptionManager::CompleteInbox(StartListenRequest* request, SubjectKey* key) {
    uint32_t address, port;
    std::memcpy(&address, request->subject + SubjectLayout::kAddress, sizeof address);
    std::memcpy(&port, request->subject + SubjectLayout::kPortWord, sizeof port);
    // An inbox that already has its address (a listener subscribing again after a daemon
    // restart) keeps it while no other listener holds it.
    if (address != 0 && port != 0 && !KeyTaken(*key, request->destination)) return true;
    address = m_inboxes.hostAddress;
    for (uint32_t tries = 0; tries < 0x10000; ++tries) {
        const uint16_t number = m_nextInbox++;
        if (number == 0) continue;
        port = htonl(static_cast<uint32_t>(m_inboxes.hostPart) << 16 | number);
        key->text = InboxKeyText(address, port);
        if (KeyTaken(*key, request->destination)) continue;
        std::memcpy(request->subject + SubjectLayout::kAddress, &address, sizeof address);
        std::memcpy(request->subject + SubjectLayout::kPortWord, &port, sizeof port);
        return true;
    }
    return false;
}

void SubscriptionManager::Answer(PoolSlotHandle* record, StartListenRequest* request, bool succeeded) {
    if (request->kind != kListenAnswer) return;
    const uint32_t queueId = request->responseQueue;
    QueueWriter writer;
    if (queueId == kNoQueue || !writer.Open(m_pool, queueId, nullptr)) {
        LogRefused(qz_log::kSeverityWarning, kMsgRequestRefused,
                   "StartListen answer dropped: response queue 0x%x does not exist (pid %d)", queueId, request->pid);
        return;
    }
    request->kind = succeeded ? kListenSucceeded : kListenRefused;
    const int rc = writer.Push(record);
    if (rc == kSmqOk) writer.WakeReader();
    else
        LogRefused(qz_log::kSeverityWarning, kMsgRequestRefused,
                   "StartListen answer dropped: response queue 0x%x refused it (%d)", queueId, rc);
}

void SubscriptionManager::StopListen(StopListenRequest* request) {
    SubjectKey key;
    if (!ReadSubject(request->subject, &key)) {
        LogRefused(qz_log::kSeverityWarning, kMsgRequestRefused, "StopListen refused: bad subject (pid %d)",
                   request->pid);
        return;
    }
    for (auto& [id, s] : m_subscriptions) {
        if (s.key == key && RecordRefs::Same(s.destination, request->destination)) {
            Log(qz_log::kSeverityInfo, kMsgStopListen, "StopListen on subject %s service %u: pid %d",
                key.text.c_str(), key.service, s.pid);
            RemoveSubscription(id);
            return;
        }
    }
    LogRefused(qz_log::kSeverityWarning, kMsgRequestRefused,
               "StopListen on subject %s service %u: no such subscription (pid %d)", key.text.c_str(), key.service,
               request->pid);
}

void SubscriptionManager::Resolve(ResolveRequest* request) {
    SubjectKey key;
    if (!ReadSubject(request->subject, &key)) {
        LogRefused(qz_log::kSeverityWarning, kMsgRequestRefused, "Resolve request refused: bad subject");
        return;
    }
    auto* resolver = m_refs.Open<PublisherResolver>(request->resolver, kPublisherResolverKind);
    if (resolver == nullptr) {
        LogRefused(qz_log::kSeverityWarning, kMsgRequestRefused,
                   "Resolve request on subject %s refused: the resolver reference 0x%x/%u names no resolver",
                   key.text.c_str(), request->resolver.buffer, request->resolver.offset);
        return;
    }
    Published* subject = GetOrCreate(key);
    if (subject == nullptr) return;
    if (RecordRefs::IsEmpty(resolver->crossConnect)) m_refs.Copy(subject->crossConnect, &resolver->crossConnect);
    Log(qz_log::kSeverityDebug, kMsgResolve, "Resolved subject %s service %u", key.text.c_str(), key.service);
}

void SubscriptionManager::Forward(ForwardRequest* request) {
    auto* resolver = m_refs.Open<PublisherResolver>(request->resolver, kPublisherResolverKind);
    if (resolver == nullptr) {
        LogRefused(qz_log::kSeverityWarning, kMsgRequestRefused,
                   "Forward request refused: the resolver reference 0x%x/%u names no resolver",
                   request->resolver.buffer, request->resolver.offset);
        return;
    }
    PoolSlotHandle message;
    const auto it = m_byCrossConnect.find(Identity(resolver->crossConnect));
    if (!m_refs.TakeMessage(&request->message, &message)) {
        LogRefused(qz_log::kSeverityWarning, kMsgRequestRefused, "Forward request refused: it holds no data message");
    } else if (it != m_byCrossConnect.end()) {
        Deliver(it->second, &message);
    } else if (!RecordRefs::IsEmpty(resolver->crossConnect)) {
        LogRefused(qz_log::kSeverityWarning, kMsgForwardDropped,
                   "Forward request dropped: its publisher was never resolved");
    } else if (Published* p = PublishedOf(message, "Forward request dropped")) {
        // A publisher's first message may come without a resolve request: its subject resolves
        // the publisher.
        m_refs.Copy(p->crossConnect, &resolver->crossConnect);
        Deliver(p, &message);
    }
    message.Release();
    LowerCount(&resolver->unresolvedCount);
}

SubscriptionManager::Published* SubscriptionManager::PublishedOf(const PoolSlotHandle& message, const char* dropped) {
    qzm::message::cSubject subject;
    SubjectKey key;
    SubjectBytes bytes;
    if (!qzm::message::ReadDestinationSubject(message.Buffer(), m_pool->UsableBufferSize(), &subject)) {
        LogRefused(qz_log::kSeverityWarning, kMsgForwardDropped, "%s: it names no subject", dropped);
        return nullptr;
    }
    std::memcpy(bytes, &subject, sizeof bytes);
    if (!ReadSubject(bytes, &key)) {
        LogRefused(qz_log::kSeverityWarning, kMsgForwardDropped, "%s: bad subject", dropped);
        return nullptr;
    }
    return GetOrCreate(key);
}

void SubscriptionManager::DeliverReceived(PoolSlotHandle* message) {
    if (Published* p = PublishedOf(*message, "Received message dropped")) Deliver(p, message);
    message->Release();
}

SubscriptionManager::Published* SubscriptionManager::GetOrCreate(const SubjectKey& key) {
    auto it = m_published.find(key);
    if (it != m_published.end()) return it->second.get();
    PoolSlotHandle record;
    if (!m_crossConnects->Allocate(&record, kRecordWaitMs)) {
        LogRefused(qz_log::kSeverityWarning, kMsgOutOfRecords, "No cross-connect record for subject %s",
                   key.text.c_str());
        return nullptr;
    }
    auto* body = reinterpret_cast<CrossConnectSubject*>(record.Payload());
    body->hasDestinations = 0;
    body->reserved4 = 0;
    RecordRefs::Clear(&body->firstBlock);
    auto subject = std::make_unique<Published>();
    subject->key = key;
    m_refs.FromHandle(record, &subject->crossConnect);
    record.Release();
    Published* p = subject.get();
    m_byCrossConnect[Identity(p->crossConnect)] = p;
    m_published[key] = std::move(subject);
    for (auto& [id, s] : m_subscriptions)
        if (s.key.service == key.service && SubjectMatches(s.key.text, key.text)) Attach(p, id, s);
    return p;
}

RecordRef* SubscriptionManager::Slot(Published* subject, size_t index) {
    auto* block = m_refs.Open<SubjectDestinationBlock>(subject->blocks.at(index / kDestinationsPerBlock),
                                                        kDestinationBlockKind);
    return block != nullptr ? &block->destinations[index % kDestinationsPerBlock] : nullptr;
}

bool SubscriptionManager::Attach(Published* subject, uint64_t id, Subscription& subscription) {
    size_t index = 0;
    while (index < subject->slots.size() && subject->slots[index] != 0) ++index;
    if (index == subject->slots.size()) {
        PoolSlotHandle record;
        if (!m_blocks->Allocate(&record, kRecordWaitMs)) {
            LogRefused(qz_log::kSeverityWarning, kMsgOutOfRecords, "No destination block for subject %s",
                       subject->key.text.c_str());
            return false;
        }
        auto* block = reinterpret_cast<SubjectDestinationBlock*>(record.Payload());
        for (RecordRef& d : block->destinations) RecordRefs::Clear(&d);
        RecordRefs::Clear(&block->next);
        RecordRef own{0, 0, kNoIndex};
        m_refs.FromHandle(record, &own);
        record.Release();
        RecordRef* link;
        if (subject->blocks.empty()) {
            auto* cc = m_refs.Open<CrossConnectSubject>(subject->crossConnect, kCrossConnectKind);
            link = cc != nullptr ? &cc->firstBlock : nullptr;
        } else {
            auto* last = m_refs.Open<SubjectDestinationBlock>(subject->blocks.back(), kDestinationBlockKind);
            link = last != nullptr ? &last->next : nullptr;
        }
        if (link == nullptr) {
            m_refs.Release(&own);
            return false;
        }
        subject->blocks.push_back(own);
        subject->slots.resize(subject->slots.size() + kDestinationsPerBlock, 0);
        // The chain's own count, written last: a publisher sees the block once it is empty.
        m_refs.Copy(own, link);
    }
    RecordRef* slot = Slot(subject, index);
    if (slot == nullptr || !m_refs.Copy(subscription.destination, slot)) return false;
    subject->slots[index] = id;
    subscription.subjects.insert(subject);
    UpdateFlag(subject);
    return true;
}

void SubscriptionManager::Detach(Published* subject, uint64_t id) {
    for (size_t i = 0; i < subject->slots.size(); ++i) {
        if (subject->slots[i] != id) continue;
        if (RecordRef* slot = Slot(subject, i)) m_refs.Withdraw(slot);
        subject->slots[i] = 0;
    }
    UpdateFlag(subject);
}

void SubscriptionManager::UpdateFlag(Published* subject) {
    auto* cc = m_refs.Open<CrossConnectSubject>(subject->crossConnect, kCrossConnectKind);
    if (cc == nullptr) return;
    uint32_t any = 0;
    for (uint64_t id : subject->slots) any |= id != 0 ? 1u : 0u;
    std::atomic_ref<uint32_t>(cc->hasDestinations).store(any);
}

void SubscriptionManager::RemoveSubscription(uint64_t id) {
    auto it = m_subscriptions.find(id);
    if (it == m_subscriptions.end()) return;
    for (Published* p : it->second.subjects) Detach(p, id);
    m_refs.Release(&it->second.destination);
    m_subscriptions.erase(it);
}

size_t SubscriptionManager::RemoveProcess(int32_t pid) {
    std::vector<uint64_t> ids;
    for (const auto& [id, s] : m_subscriptions) {
        const auto* d = m_refs.Open<ListenerDestination>(s.destination, kListenerDestinationKind);
        if (s.pid == pid || (d != nullptr && d->pid == pid)) ids.push_back(id);
    }
    for (uint64_t id : ids) RemoveSubscription(id);
    return ids.size();
}

void SubscriptionManager::DeliverMessage(const SubjectKey& key, PoolSlotHandle* message) {
    if (Published* subject = GetOrCreate(key)) Deliver(subject, message);
    message->Release();
}

void SubscriptionManager::Deliver(Published* subject, PoolSlotHandle* message) {
    std::vector<const ListenerDestination*> targets;
    for (size_t i = 0; i < subject->slots.size(); ++i) {
        if (subject->slots[i] == 0) continue;
        const RecordRef* slot = Slot(subject, i);
        const auto* d = slot != nullptr ? m_refs.Open<ListenerDestination>(*slot, kListenerDestinationKind) : nullptr;
        if (d != nullptr) targets.push_back(d);
    }
    size_t missed = 0;
    for (size_t i = 0; i < targets.size(); ++i) {
        if (i + 1 == targets.size()) {
            missed += PushTo(*targets[i], message, subject->key) ? 0 : 1;
            break;
        }
        PoolSlotHandle copy;
        if (!message->Duplicate(&copy, kRecordWaitMs)) {
            LogRefused(qz_log::kSeverityWarning, kMsgOutOfRecords,
                       "Forwarded message on subject %s: failed to duplicate msg buffer (out of buffers?)",
                       subject->key.text.c_str());
            ++missed;
            continue;
        }
        missed += PushTo(*targets[i], &copy, subject->key) ? 0 : 1;
    }
    if (missed > 0 && missed < targets.size())
        LogRefused(qz_log::kSeverityWarning, kMsgForwardDropped,
                   "Forwarded message on subject %s missed %zu of %zu destinations", subject->key.text.c_str(), missed,
                   targets.size());
}

bool SubscriptionManager::PushTo(const ListenerDestination& destination, PoolSlotHandle* message,
                                 const SubjectKey& key) {
    const DestinationPush push = PushToDestination(m_pool, destination, message);
    if (push.result == DestinationPushResult::kDelivered) {
        ++m_delivered;
        return true;
    }
    message->Release();
    if (push.QueueFull()) {
        ++m_slowDrops;
        if (push.result == DestinationPushResult::kFullNotMarked)
            Log(qz_log::kSeverityInfo, kMsgCouldNotStall, "Could not mark queue as stalled; current state is %d",
                push.stateFound);
        Log(qz_log::kSeverityWarning, kMsgSlowConsumer,
            "Detected slow consumer in PID %d QID 0x%x while publishing on subject %s", push.pid, push.queueId,
            key.text.c_str());
    }
    return push.Served();
}

void SubscriptionManager::TellDropped(const std::vector<SubjectKey>& subjects) {
    if (m_notices == nullptr) return;
    std::set<const ListenerDestination*> told;
    for (const SubjectKey& key : subjects) {
        const auto found = m_published.find(key);
        if (found == m_published.end()) continue;
        Published* subject = found->second.get();
        for (size_t i = 0; i < subject->slots.size(); ++i) {
            if (subject->slots[i] == 0) continue;
            const RecordRef* slot = Slot(subject, i);
            const auto* d = slot != nullptr ? m_refs.Open<ListenerDestination>(*slot, kListenerDestinationKind) : nullptr;
            if (d == nullptr || !told.insert(d).second) continue;
            const int64_t callback = std::atomic_ref<int64_t>(const_cast<int64_t&>(d->callbackId)).load();
            PoolSlotHandle notice;
            if (callback == 0 || !m_notices->Allocate(&notice, 0)) {
                if (callback != 0)
                    LogRefused(qz_log::kSeverityWarning, kMsgOutOfRecords,
                               "No dropped-data notice record for a listener of subject %s", key.text.c_str());
                continue;
            }
            std::memcpy(notice.Payload(), &callback, sizeof callback);
            // A full queue counts the notice in the destination's dropped-data mark: its
            // receiver tells the listener once it goes again.
            if (PushToDestination(m_pool, *d, &notice).result == DestinationPushResult::kDelivered) ++m_droppedNotices;
            else notice.Release();
        }
    }
}

size_t SubscriptionManager::Sweep() {
    std::vector<Published*> idle;
    for (auto& [key, p] : m_published) {
        bool used = false;
        for (uint64_t id : p->slots) used |= id != 0;
        if (!used && m_refs.Count(p->crossConnect) == 1) idle.push_back(p.get());
    }
    for (Published* p : idle) {
        Log(qz_log::kSeverityDebug, kMsgSubjectReleased, "Released subject %s service %u", p->key.text.c_str(),
            p->key.service);
        Free(p);
    }
    return idle.size();
}

void SubscriptionManager::Free(Published* subject) {
    for (auto& [id, s] : m_subscriptions) s.subjects.erase(subject);
    for (size_t i = 0; i < subject->slots.size(); ++i)
        if (subject->slots[i] != 0)
            if (RecordRef* slot = Slot(subject, i)) m_refs.Withdraw(slot);
    for (RecordRef& b : subject->blocks) m_refs.Release(&b);
    m_byCrossConnect.erase(Identity(subject->crossConnect));
    m_refs.Release(&subject->crossConnect);
    const SubjectKey key = subject->key;
    m_published.erase(key);
}

}  // namespace qzmd
