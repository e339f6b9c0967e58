#pragma once
#include <cstdint>

#include "messaging/ipc/DaemonRecords.h"
#include "messaging/smq/MMSharedPoolPtr.h"

namespace qzm::client {

// One thread's counted reference to a record of the pool, opened from a record reference that
// another process may withdraw at any time: the reference's pin count is raised while its
// slot word is read again and the record's count taken, so that the owner can tell that an
// opener is at work. Released on destruction.
// It holds no count on the pool: the caller's pool handle must outlive it (it lives on the
// caller's stack, beside that handle).
class PooledRecordRef {
public:
    PooledRecordRef() = default;
    ~PooledRecordRef() { Release(); }
    PooledRecordRef(const PooledRecordRef&) = delete;
    PooledRecordRef& operator=(const PooledRecordRef&) = delete;

    // Opens the record the reference names when it is a record of that kind; false (and
    // empty) otherwise.
    bool Open(const qz_smq_ns::MMSharedPoolPtr& pool, qz_smq_ns::RecordRef& ref, const qzm::daemon::RecordKind& kind);
    // Drops the count; the last one runs the record's clean-up and frees its slot.
    void Release();

    bool IsEmpty() const { return m_body == nullptr; }
    template <class T>
    T* Get() const {
        return reinterpret_cast<T*>(m_body);
    }

private:
    qz_smq_ns::MMSharedPool* m_pool = nullptr;
    uint8_t* m_body = nullptr;
    qz_smq_ns::RecordRef m_held{0, 0, qz_smq_ns::kNoIndex};
};

// One thread's use of a record while it follows a reference that another process may
// withdraw at any time, without a count of its own: the reference's pin count is raised before
// its slot word is read and stays raised for as long as the record is used, and an owner that
// withdraws a reference waits for its pins before it gives the record's count back. For a use
// that ends before its thread does anything else: the walk over the destinations of one message.
class PinnedRecord {
public:
    PinnedRecord() = default;
    ~PinnedRecord() { Unpin(); }
    PinnedRecord(const PinnedRecord&) = delete;
    PinnedRecord& operator=(const PinnedRecord&) = delete;

    // The body of the record the reference names when it is a record of that kind (the pin
    // stays raised); null (and nothing pinned) otherwise.
    uint8_t* Pin(qz_smq_ns::MMSharedPool* pool, qz_smq_ns::RecordRef& ref, const qzm::daemon::RecordKind& kind);
    template <class T>
    T* Pin(qz_smq_ns::MMSharedPool* pool, qz_smq_ns::RecordRef& ref, const qzm::daemon::RecordKind& kind) {
        return reinterpret_cast<T*>(Pin(pool, ref, kind));
    }
    void Unpin();

private:
    uint16_t* m_pin = nullptr;
};

}  // namespace qzm::client
