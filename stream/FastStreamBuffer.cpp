#include "stream/FastStreamBuffer.h"

namespace NTLSStorage {

FastStreamBuffer::FastStreamBuffer(uint32_t capacity, bool growable)
    : m_pBuf(capacity == 0 ? nullptr : new char[capacity]), m_nCapacity(capacity), m_bOwns(true), m_bGrowable(growable) {}

bool FastStreamBuffer::Grow(uint32_t n) {
    if (!m_bGrowable) return false;
    const uint64_t needed = static_cast<uint64_t>(m_nLength) + n;
    // The usual step is 1.75 times the old capacity and the request; an empty buffer starts
    // at 1792 bytes. Either way the new array holds at least what is being written.
    uint64_t capacity = m_nCapacity == 0 ? 1792 : (static_cast<uint64_t>(m_nCapacity) + n) * 7 / 4;
    if (capacity < needed) capacity = needed;
    if (capacity > UINT32_MAX) capacity = UINT32_MAX;
    if (capacity < needed) return false;
    char* grown = new char[capacity];
    if (m_nLength != 0) std::memcpy(grown, m_pBuf, m_nLength);
    if (m_bOwns) delete[] m_pBuf;
    m_pBuf = grown;
    m_nCapacity = static_cast<uint32_t>(capacity);
    m_bOwns = true;
    return true;
}

}  // namespace NTLSStorage
