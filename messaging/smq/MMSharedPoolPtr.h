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
    MMSharedPoolPtr(MMSharedPoolPtr&& other) noexcept;
    MMSharedPoolPtr& operator=(const MMSharedPoolPtr& other);
    MMSharedPoolPtr& operator=(MMSharedPoolPtr&& other) noexcept;
    ~MMSharedPoolPtr();

    void reset();
    MMSharedPool* get() const { return m_pool; }
    MMSharedPool* operator->() const { return m_pool; }
    MMSharedPool& operator*() const { return *m_pool; }
    explicit operator bool() const { return m_pool != nullptr; }
    bool operator==(const MMSharedPoolPtr& other) const { return m_pool == other.m_pool; }

private:
    void Take(MMSharedPool* pool);
    MMSharedPool* m_pool = nullptr;
};

}  // namespace qz_smq_ns
