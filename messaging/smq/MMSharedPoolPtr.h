#pragma once
#include <utility>

namespace qz_smq_ns {

class MMSharedPool;

// Counted pointer to an MMSharedPool: the count lives in the pool object, the last release
// destroys it. With "traceIntrusivePtrLeaks" on the command line every holder registers its
// address with the pool's leak tracer while it holds the pool.
class MMSharedPoolPtr {
public:
    MMSharedPoolPtr() = default;
    explicit MMSharedPoolPtr(MMSharedPool* pool);
    MMSharedPoolPtr(const MMSharedPoolPtr& other);
    // The count moves with the pointer.
    MMSharedPoolPtr(MMSharedPoolPtr&& other) noexcept : m_pool(other.m_pool) {
        if (m_pool == nullptr) return;
        other.m_pool = nullptr;
        Moved(&other);
    }
    MMSharedPoolPtr& operator=(const MMSharedPoolPtr& other);
    MMSharedPoolPtr& operator=(MMSharedPoolPtr&& other) noexcept;
    ~MMSharedPoolPtr() { reset(); }

    void reset() {
        if (m_pool != nullptr) Drop();
    }
    MMSharedPool* get() const { return m_pool; }
    MMSharedPool* operator->() const { return m_pool; }
    MMSharedPool& operator*() const { return *m_pool; }
    explicit operator bool() const { return m_pool != nullptr; }
    bool operator==(const MMSharedPoolPtr& other) const { return m_pool == other.m_pool; }

private:
    void Take(MMSharedPool* pool);
    // Tells the leak tracer that the pointer (not null) came over from another holder.
    void Moved(const MMSharedPoolPtr* from);
    // Gives the count back (the pointer is not null).
    void Drop();
    MMSharedPool* m_pool = nullptr;
};

}  // namespace qz_smq_ns
