#pragma once
// Intrusive LIFO stacks changed by interlocked operations, and pools of reusable objects on them.
// A node type derives from LocklessNode<T>. Pushes and take-all are single atomic operations;
// single pops are serialised by a short spin lock, so a popper never reads the link of a node
// that another thread has taken and given back (or freed) meanwhile.
#include <atomic>
#include <cstdint>
#include <new>
#include <thread>

namespace qz_coreutils_ns {

template <class T>
struct LocklessNode {
    T* m_pNext = nullptr;
};

template <class T>
class LocklessStackBase {
public:
    LocklessStackBase() = default;
    LocklessStackBase(const LocklessStackBase&) = delete;
    LocklessStackBase& operator=(const LocklessStackBase&) = delete;

    void Push(T* node) { PushChain(node, node, 1); }

    // Pushes k nodes already linked from first to last.
    void PushChain(T* first, T* last, uint32_t k) {
        T* head = m_head.load(std::memory_order_relaxed);
        do {
            last->m_pNext = head;
        } while (!m_head.compare_exchange_weak(head, first, std::memory_order_release, std::memory_order_relaxed));
        m_count.fetch_add(k, std::memory_order_relaxed);
    }

    T* Pop() {
        while (m_popLock.exchange(true, std::memory_order_acquire)) std::this_thread::yield();
        T* head = m_head.load(std::memory_order_acquire);
        while (head != nullptr &&
               !m_head.compare_exchange_weak(head, head->m_pNext, std::memory_order_acquire,
                                             std::memory_order_acquire)) {
        }
        m_popLock.store(false, std::memory_order_release);
        if (head != nullptr) {
            m_count.fetch_sub(1, std::memory_order_relaxed);
            head->m_pNext = nullptr;
        }
        return head;
    }

    // Takes every node; the chain is newest first. *taken receives the number of nodes.
    T* TakeAll(uint32_t* taken) {
        T* head = TakeAllUncounted();
        uint32_t n = 0;
        for (T* p = head; p != nullptr; p = p->m_pNext) ++n;
        Taken(n);
        if (taken != nullptr) *taken = n;
        return head;
    }
    // The same in two steps, for a caller that walks the chain anyway: takes every node, then
    // Taken with the number of nodes corrects the count.
    T* TakeAllUncounted() {
        while (m_popLock.exchange(true, std::memory_order_acquire)) std::this_thread::yield();
        T* head = m_head.exchange(nullptr, std::memory_order_acquire);
        m_popLock.store(false, std::memory_order_release);
        return head;
    }
    void Taken(uint32_t n) { m_count.fetch_sub(n, std::memory_order_relaxed); }

    uint32_t Count() const { return m_count.load(std::memory_order_relaxed); }
    bool Empty() const { return m_head.load(std::memory_order_relaxed) == nullptr; }

private:
    std::atomic<T*> m_head{nullptr};
    std::atomic<uint32_t> m_count{0};
    std::atomic<bool> m_popLock{false};
};

template <class T>
using LocklessStack = LocklessStackBase<T>;

// A lock-free stack of free objects plus a limit. Taking from an empty pool allocates a new
// object; an object given back stays when the pool holds fewer than the limit, else it is freed.
// Reset(T&) runs on every object given back; it keeps the object's storage.
template <class T, class Reset>
class LocklessStackBasedPoolWithResetableObjects {
public:
    // Filled with prefill new objects, each first handed to prepare when one is given.
    explicit LocklessStackBasedPoolWithResetableObjects(uint32_t limit, uint32_t prefill = 0,
                                                        void (*prepare)(T&) = nullptr)
        : m_limit(limit) {
        for (uint32_t i = 0; i < prefill; ++i) {
            T* p = new T();
            if (prepare != nullptr) prepare(*p);
            m_free.Push(p);
        }
    }
    LocklessStackBasedPoolWithResetableObjects(const LocklessStackBasedPoolWithResetableObjects&) = delete;
    LocklessStackBasedPoolWithResetableObjects& operator=(const LocklessStackBasedPoolWithResetableObjects&) = delete;
    ~LocklessStackBasedPoolWithResetableObjects() {
        T* p = m_free.TakeAll(nullptr);
        while (p != nullptr) {
            T* next = p->m_pNext;
            delete p;
            p = next;
        }
    }

    // nullptr when memory is exhausted.
    T* Take() {
        T* p = m_free.Pop();
        if (p != nullptr) return p;
        return new (std::nothrow) T();
    }

    void GiveBack(T* p) {
        if (p == nullptr) return;
        Reset()(*p);
        if (m_free.Count() < m_limit) {
            m_free.Push(p);
        } else {
            delete p;
        }
    }

    // Gives back the objects of a range (null entries skipped) in one pass: as many as there is
    // room for go back with one push, the rest are freed.
    template <class It>
    void GiveBackRange(It first, It last) {
        const uint32_t count = m_free.Count();
        const uint32_t room = count < m_limit ? m_limit - count : 0;
        T* keepFirst = nullptr;
        T* keepLast = nullptr;
        uint32_t kept = 0;
        for (; first != last; ++first) {
            T* p = *first;
            if (p == nullptr) continue;
            if (kept < room) {
                Reset()(*p);
                p->m_pNext = keepFirst;
                if (keepFirst == nullptr) keepLast = p;
                keepFirst = p;
                ++kept;
            } else {
                delete p;
            }
        }
        if (kept > 0) m_free.PushChain(keepFirst, keepLast, kept);
    }

    uint32_t FreeCount() const { return m_free.Count(); }
    uint32_t Limit() const { return m_limit; }

private:
    LocklessStackBase<T> m_free;
    uint32_t m_limit;
};

}  // namespace qz_coreutils_ns
