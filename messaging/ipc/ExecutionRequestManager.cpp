#include "messaging/ipc/ExecutionRequestManager.h"

#include <unistd.h>

#include <atomic>
#include <cstring>

#include "messaging/ipc/DaemonRecords.h"
#include "messaging/smq/MMSharedPool.h"
#include "messaging/sys/QZM_Log_Msg.h"

namespace qzm::ipc {

using namespace qz_smq_ns;

namespace {

template <class T>
std::atomic_ref<T> Atomic(T& value) {
    return std::atomic_ref<T>(value);
}

bool IsRecordOf(const PoolSlotHandle& h, uint32_t typeWord, uint32_t versionWord) {
    return h.IsValid() && h.HoldsRecord() && h.Header()->typeWord == typeWord && h.Header()->versionWord == versionWord;
}

constexpr qzm::daemon::RecordKind kCallableKind{kCallableType, kCallableVersion};

// Raises the count of a live record only (a record whose count is 0 is being destroyed).
bool Retain(ElementHeader* element) {
    auto count = Atomic(element->refCount);
    int32_t old = count.load();
    do {
        if (old <= 0) return false;
    } while (!count.compare_exchange_weak(old, old + 1));
    return true;
}

}  // namespace

cCallableItem::cCallableItem(const PoolSlotHandle& item) {
    if (IsRecordOf(item, kCallableType, kCallableVersion))
        m_record = reinterpret_cast<CallableRecord*>(item.Payload());
}

void cCallableItem::Arm() {
    Atomic(m_record->generation).fetch_add(1);
    Atomic(m_record->armedWord).store((Atomic(m_record->armedWord).load() & 0xFFFF0000u) | 1u);
}

void cCallableItem::Cancel() {
    Atomic(m_record->generation).fetch_add(1);
    Atomic(m_record->armedWord).store(Atomic(m_record->armedWord).load() & 0xFFFF0000u);
    ClearQueued();
}

bool cCallableItem::IsArmed() const { return (Atomic(m_record->armedWord).load() & 0xFFFFu) == 1; }

bool cCallableItem::MarkQueued() {
    uint16_t expected = 0;
    return Atomic(m_record->queued).compare_exchange_strong(expected, 1);
}

void cCallableItem::ClearQueued() { Atomic(m_record->queued).store(0); }

uint16_t cCallableItem::Busy() const { return Atomic(m_record->busy).load(); }

cExecutionRequestManager::cExecutionRequestManager(std::shared_ptr<cQZMPool> pool) : m_pool(std::move(pool)) {
    if (!m_pool || !m_pool->Pool()) return;
    m_requests.Open(m_pool->Pool(), kExecRequestType, kExecRequestVersion, true);
    m_callables.Open(m_pool->Pool(), kCallableType, kCallableVersion, true);
}

cExecutionRequestManager::~cExecutionRequestManager() {
    m_requests.Close();
    m_callables.Close();
}

bool cExecutionRequestManager::CreateCallable(const detail::cCallable& callable, PoolSlotHandle* item,
                                              uint32_t waitMs) {
    if (!m_callables.Allocate(item, waitMs)) return false;
    auto* record = reinterpret_cast<CallableRecord*>(item->Payload());
    std::memset(record, 0, sizeof *record);
    record->localHandle = m_pool->Callables()->Add(callable);
    record->ownerPid = ::getpid();
    return true;
}

cExecutionRequestManager::MoveResult cExecutionRequestManager::MoveCallable(const PoolSlotHandle& from,
                                                                            PoolSlotHandle* to, uint32_t waitMs) {
    cCallableItem old(from);
    if (!old.IsValid() || old.Busy() != 0) return MoveResult::kNoClone;
    if (!m_callables.Allocate(to, waitMs)) return MoveResult::kNoItem;
    auto* record = reinterpret_cast<CallableRecord*>(to->Payload());
    std::memset(record, 0, sizeof *record);
    if (!m_pool->Callables()->Clone(old.Record()->localHandle, &record->localHandle)) {
        m_callables.Return(to);
        return MoveResult::kNoClone;
    }
    record->ownerPid = ::getpid();
    record->generation = Atomic(old.Record()->generation).load();
    record->armedWord = Atomic(old.Record()->armedWord).load();
    return MoveResult::kMoved;
}

bool cExecutionRequestManager::MakeExecutionRequest(const PoolSlotHandle& item, PoolSlotHandle* request,
                                                    uint32_t waitMs) {
    if (!IsRecordOf(item, kCallableType, kCallableVersion)) return false;
    ElementHeader* element = item.Pool()->ResolveElement(item.Buffer(), item.Entry()->word2 & 0xFFFFu);
    if (element == nullptr || !(item.Pool() == m_pool->Pool())) return false;
    if (!m_requests.Allocate(request, waitMs)) return false;
    if (!IsRecordOf(*request, kExecRequestType, kExecRequestVersion) || !Retain(element)) {
        m_requests.Return(request);
        return false;
    }
    auto* record = reinterpret_cast<ExecutionRequestRecord*>(request->Payload());
    const auto* callable = reinterpret_cast<CallableRecord*>(item.Payload());
    record->generation = Atomic(const_cast<uint32_t&>(callable->generation)).load();
    record->armedWord = Atomic(const_cast<uint32_t&>(callable->armedWord)).load();
    record->callable.pinCount = 0;
    record->callable.offset = static_cast<uint16_t>(item.Entry()->word2 & 0xFFFFu);
    Atomic(record->callable.buffer).store(item.Entry()->buffer);
    return true;
}

void cExecutionRequestManager::ReleaseExecutionRequestSlot(PoolSlotHandle* request) {
    if (!IsRecordOf(*request, kExecRequestType, kExecRequestVersion)) {
        request->Release();
        return;
    }
    ElementHeader* element = request->Pool()->ResolveElement(request->Buffer(), request->Entry()->word2 & 0xFFFFu);
    if (element == nullptr || Atomic(element->refCount).load() != 1 || !(request->Pool() == m_pool->Pool())) {
        request->Release();
        return;
    }
    // This is the request's last count: give its callable back before the slot is reused, once
    // no reader follows the request's reference to it any more.
    auto* record = reinterpret_cast<ExecutionRequestRecord*>(request->Payload());
    qzm::daemon::RecordRefs(request->Pool().get()).Withdraw(&record->callable);
    record->generation = 0;
    record->armedWord = 0;
    m_requests.Return(request);
}

bool ExecuteRequestIfCurrent(const PoolSlotHandle& request, cCallableTable& callables, bool* decoded) {
    if (decoded != nullptr) *decoded = false;
    if (!IsRecordOf(request, kExecRequestType, kExecRequestVersion)) return false;
    const MMSharedPoolPtr& pool = request.Pool();
    if (pool->ResolveElement(request.Buffer(), request.Entry()->word2 & 0xFFFFu, sizeof(ExecutionRequestRecord)) ==
        nullptr)
        return false;
    auto* record = reinterpret_cast<ExecutionRequestRecord*>(request.Payload());
    // A counted reference to the callable item, opened under the request reference's pin count.
    const qzm::daemon::RecordRefs refs(pool.get());
    RecordRef ref{0, 0, kNoIndex};
    auto* item = reinterpret_cast<CallableRecord*>(refs.Follow(record->callable, kCallableKind, &ref));
    if (item == nullptr) {
        // An empty reference: the item was withdrawn (its timer went). Any other names no item.
        if (decoded != nullptr) *decoded = qzm::daemon::RecordRefs::IsEmpty(record->callable);
        return false;
    }
    if (decoded != nullptr) *decoded = true;
    auto current = [&] {
        const uint32_t armed = Atomic(item->armedWord).load();
        return (armed & 0xFFFFu) == 1 && Atomic(item->generation).load() == record->generation &&
               armed == record->armedWord;
    };
    bool ran = false;
    if (item->ownerPid == ::getpid() && current()) {
        Atomic(item->busy).fetch_add(1);
        if (current()) ran = callables.Execute(item->localHandle);
        Atomic(item->busy).fetch_sub(1);
        Atomic(item->queued).store(0);
    }
    pool->ReleaseRecordRef(&ref);
    return ran;
}

int PostExecutionRequest(QueueWriter& writer, PoolSlotHandle* request) {
    const int rc = writer.Push(request);
    if (rc == kSmqOk) writer.WakeReader();
    return rc;
}

}  // namespace qzm::ipc
