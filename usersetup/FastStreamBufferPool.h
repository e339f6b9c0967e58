#pragma once
// The process's pool of message buffers for queued deliveries.
#include <deque>
#include <memory>

#include "coreutils/osabstraction/QZCriticalSection.h"
#include "stream/FastStreamBuffer.h"

namespace qz_stream_ns {

// Made on first use with 4 growable buffers of 1024 bytes; a buffer taken when none is free is
// made new, and every buffer given back stays in the pool (it never shrinks) until the process ends.
class FastStreamBufferPool {
public:
    static constexpr size_t kInitialBuffers = 4;
    static constexpr uint32_t kBufferSize = 1024;

    static FastStreamBufferPool& Instance();

    // The front of the free buffers, or a new one.
    std::unique_ptr<FastStreamBuffer> Take();
    // Appends the buffer at the back of the free buffers.
    void GiveBack(std::unique_ptr<FastStreamBuffer> buffer);
    size_t FreeCount();

private:
    FastStreamBufferPool();
    qz_coreutils_ns::QZCriticalSection m_lock{3000};
    std::deque<std::unique_ptr<FastStreamBuffer>> m_free;
};

namespace detail {

// Holds a buffer of the pool and gives it back when it goes.
class PooledFastStreamBufferHolder {
public:
    explicit PooledFastStreamBufferHolder(std::unique_ptr<FastStreamBuffer> buffer) : m_buffer(std::move(buffer)) {}
    ~PooledFastStreamBufferHolder() {
        if (m_buffer) FastStreamBufferPool::Instance().GiveBack(std::move(m_buffer));
    }
    PooledFastStreamBufferHolder(const PooledFastStreamBufferHolder&) = delete;
    PooledFastStreamBufferHolder& operator=(const PooledFastStreamBufferHolder&) = delete;

protected:
    FastStreamBuffer* PooledBuffer() const { return m_buffer.get(); }
    std::unique_ptr<FastStreamBuffer> TakePooledBuffer() { return std::move(m_buffer); }

private:
    std::unique_ptr<FastStreamBuffer> m_buffer;
};

}  // namespace detail

}  // namespace qz_stream_ns
