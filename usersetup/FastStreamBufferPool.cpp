#include "usersetup/FastStreamBufferPool.h"

namespace qz_stream_ns {

using qz_coreutils_ns::QZCriticalSectionLock;

FastStreamBufferPool& FastStreamBufferPool::Instance() {
    static FastStreamBufferPool pool;
    return pool;
}

FastStreamBufferPool::FastStreamBufferPool() {
    for (size_t i = 0; i < kInitialBuffers; ++i) m_free.push_back(std::make_unique<FastStreamBuffer>(kBufferSize, true));
}

std::unique_ptr<FastStreamBuffer> FastStreamBufferPool::Take() {
    {
        QZCriticalSectionLock guard(m_lock);
        if (!m_free.empty()) {
            std::unique_ptr<FastStreamBuffer> buffer = std::move(m_free.front());
            m_free.pop_front();
            return buffer;
        }
    }
    return std::make_unique<FastStreamBuffer>(kBufferSize, true);
}

void FastStreamBufferPool::GiveBack(std::unique_ptr<FastStreamBuffer> buffer) {
    if (!buffer) return;
    QZCriticalSectionLock guard(m_lock);
    m_free.push_back(std::move(buffer));
}

size_t FastStreamBufferPool::FreeCount() {
    QZCriticalSectionLock guard(m_lock);
    return m_free.size();
}

}  // namespace qz_stream_ns
