#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <vector>

#include "coreutils/osabstraction/QZCriticalSection.h"

namespace qzm::ipc {

namespace detail {

// Room a callable object takes in its process's callable table.
constexpr size_t kCallableStorage = 32;

// A task that runs on the thread reading the queue its execution request was pushed onto.
class cCallable {
public:
    cCallable() = default;
    explicit cCallable(void* target) : m_pTarget(target) {}
    virtual ~cCallable() { m_pTarget = nullptr; }
    // Runs the task; the base does nothing.
    virtual void Execute() {}
    // Builds a copy in storage (kCallableStorage bytes) and returns it; the base builds a base.
    virtual cCallable* CloneInto(void* storage) const { return new (storage) cCallable(m_pTarget); }

    void* Target() const { return m_pTarget; }

protected:
    uint32_t m_uWord = 0;
    void* m_pTarget = nullptr;
};

}  // namespace detail

// Calls a member function of T without arguments on its target.
template <class T, void (T::*Method)()>
class cCallableWithNoArg : public detail::cCallable {
public:
    explicit cCallableWithNoArg(T* target) : cCallable(target) {}
    void Execute() override {
        if (m_pTarget != nullptr) (static_cast<T*>(m_pTarget)->*Method)();
    }
    cCallable* CloneInto(void* storage) const override {
        return new (storage) cCallableWithNoArg(static_cast<T*>(m_pTarget));
    }
};

// The callable objects of this process, named in shared memory by a handle (slot in bits
// 0..23, slot generation in bits 24..31) since the pool holds no pointers. A handle that is
// not current names nothing.
class cCallableTable {
public:
    cCallableTable();
    ~cCallableTable();
    cCallableTable(const cCallableTable&) = delete;
    cCallableTable& operator=(const cCallableTable&) = delete;

    // Stores a clone of the callable; returns its handle.
    uint32_t Add(const detail::cCallable& callable);
    // Stores a clone of the callable the handle names; false when the handle is not current.
    bool Clone(uint32_t handle, uint32_t* cloned);
    bool Remove(uint32_t handle);
    // Runs the callable of the handle; false when the handle is not current.
    bool Execute(uint32_t handle);
    bool Contains(uint32_t handle);
    size_t Count();

private:
    struct Slot {
        alignas(std::max_align_t) unsigned char storage[detail::kCallableStorage];
        detail::cCallable* callable = nullptr;
        uint8_t generation = 0;
        uint32_t running = 0;     // executions in progress (under the lock)
        bool removeAfter = false;  // removed while it ran
    };
    Slot* Find(uint32_t handle);
    void Destroy(Slot* slot);
    qz_coreutils_ns::QZCriticalSection m_lock;
    std::vector<std::unique_ptr<Slot>> m_slots;
    std::vector<uint32_t> m_free;
};

}  // namespace qzm::ipc
