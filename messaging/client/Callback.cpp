#include "messaging/client/Callback.h"

#include <unistd.h>

#include <atomic>

#include "messaging/client/ListenerBase.h"
#include "messaging/client/Receiver.h"
#include "messaging/sys/QZM_Log_Msg.h"

namespace qzm::client {

using namespace qz_smq_ns;
using qzm::daemon::ListenerDestination;
using qzm::daemon::RecordRefs;
using qzm::ipc::kDestinationAllocator;
using qzm::sys::QZMLog;

namespace {

constexpr uint32_t kRecordWaitMs = 1000;

RecordRefs RefsOf(const std::shared_ptr<qzm::ipc::cQZMPool>& pool) { return RecordRefs(pool->Pool().get()); }

}  // namespace

cCallback::cCallback(cListenerBase* owner, cSubscriber* subscription) : m_owner(owner), m_subscription(subscription) {}

cCallback::~cCallback() {
    ReleaseDestination();
    if (auto receiver = m_receiver.lock()) receiver->UnregisterCallback(m_id);
}

bool cCallback::TryAddRef() {
    int32_t old = m_refCount.load();
    do {
        if (old <= 0) return false;
    } while (!m_refCount.compare_exchange_weak(old, old + 1));
    return true;
}

void cCallback::Release() {
    if (m_refCount.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
}

bool cCallback::HasDestination() const { return !RecordRefs::IsEmpty(m_destination) && m_pool != nullptr; }

ListenerDestination* cCallback::Resolve() const {
    if (!HasDestination()) return nullptr;
    return RefsOf(m_pool).Open<ListenerDestination>(m_destination, qzm::daemon::kListenerDestinationKind);
}

bool cCallback::CopyDestination(RecordRef* target) const {
    return HasDestination() && RefsOf(m_pool).Copy(m_destination, target);
}

void cCallback::ReleaseDestination() {
    if (!HasDestination()) return;
    if (ListenerDestination* d = Resolve()) {
        std::atomic_ref<int64_t>(d->callbackId).store(0);
        std::atomic_ref<uint32_t>(d->queueWord).store(qzm::daemon::kNoQueue);
    }
    RefsOf(m_pool).Release(&m_destination);
}

bool cCallback::Fill(const std::shared_ptr<cReceiver>& receiver) {
    std::shared_ptr<cReceiver> previous = m_receiver.lock();
    if (previous != receiver || m_id == 0) {
        if (previous) previous->UnregisterCallback(m_id);
        m_receiver = receiver;
        m_id = receiver->RegisterCallback(this);
    }
    std::shared_ptr<qzm::ipc::cQZMPool> pool = receiver->Pool();
    if (!pool) return false;
    if (!HasDestination() || m_pool != pool) {
        ReleaseDestination();
        m_pool = pool;
        PoolSlotHandle record;
        if (!pool->Allocator(kDestinationAllocator).Allocate(&record, kRecordWaitMs)) return false;
        if (!RefsOf(pool).FromHandle(record, &m_destination)) return false;
    }
    ListenerDestination* d = Resolve();
    if (d == nullptr) return false;
    d->reserved4 = 0;
    d->pid = ::getpid();
    d->droppedMark = 0;
    std::atomic_ref<uint32_t>(d->queueWord).store(receiver->QueueId());
    std::atomic_ref<int64_t>(d->callbackId).store(m_id);
    return true;
}

bool cCallback::Register(const std::shared_ptr<cReceiver>& receiver) {
    if (!receiver) return false;
    ReleaseDestination();
    return Fill(receiver);
}

bool cCallback::Renew() { return true; }

bool cCallback::IsIdle() { return !HasDestination() || RefsOf(m_pool).Count(m_destination) < 2; }

bool cCallback::ClearDestination() {
    ListenerDestination* d = Resolve();
    if (d == nullptr) return false;
    std::atomic_ref<int64_t>(d->callbackId).store(0);
    std::atomic_ref<uint32_t>(d->queueWord).store(qzm::daemon::kNoQueue);
    return true;
}

void cCallback::Dispatch(PoolSlotHandle& message) {
    if (IsActive() && m_owner != nullptr) m_owner->onData(m_subscription, message);
}

void cCallback::OnDataDropped(PoolSlotHandle& notice) {
    if (ListenerDestination* d = Resolve()) {
        std::atomic_ref<uint32_t>(d->droppedMark).store(0);
    } else {
        QZMLog(0, 10118500, "Unable to access to listener destination data when handling dropped data notification\n");
    }
    if (m_owner != nullptr) m_owner->OnDataDropped(m_subscription, notice);
}

uint32_t cCallback::TakeDroppedCount() {
    ListenerDestination* d = Resolve();
    return d != nullptr ? std::atomic_ref<uint32_t>(d->droppedMark).exchange(0) : 0;
}

void cCallback::TellDropped(PoolSlotHandle& notice, uint64_t count) {
    if (m_owner == nullptr) return;
    for (uint64_t i = 0; i < count; ++i) m_owner->OnDataDropped(m_subscription, notice);
}

bool cSharedCallback::Register(const std::shared_ptr<cReceiver>& receiver) {
    if (!receiver) return false;
    if (ListenerDestination* d = Resolve())
        if (std::atomic_ref<int64_t>(d->callbackId).load() != 0 && m_pool == receiver->Pool()) return true;
    return Fill(receiver);
}

bool cSharedCallback::Renew() {
    std::shared_ptr<cReceiver> receiver = m_receiver.lock();
    ReleaseDestination();
    return receiver && Fill(receiver);
}

bool cSharedCallback::IsIdle() { return cCallback::IsIdle() || RefCount() > 2; }

bool cSharedCallback::ClearDestination() {
    cCallback::ClearDestination();
    return true;
}

bool cRouterSharedCallback::ClearDestination() {
    if (RefCount() > 2) return true;
    return cSharedCallback::ClearDestination();
}

}  // namespace qzm::client
