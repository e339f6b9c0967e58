#pragma once
#include <cstdint>
#include <cstring>
#include <string>

#include "coreutils/log/TLSItem.h"
#include "stream/StreamExceptions.h"

namespace NTLSStorage {

// The flat byte buffer of the serialisation framework: a write position (the length), a read
// position and a capacity. A buffer either owns its array or looks at someone else's bytes;
// a growable buffer reallocates when a write does not fit.
class FastStreamBuffer {
public:
    // An owned, growable buffer of the given capacity (0: no storage until the first write).
    explicit FastStreamBuffer(uint32_t capacity = 0, bool growable = true);
    // A view of someone else's bytes for reading: not owned, growable, length and capacity
    // equal to the byte count. A write would first copy the bytes into an owned array.
    FastStreamBuffer(const void* bytes, uint32_t length)
        : m_pBuf(const_cast<char*>(static_cast<const char*>(bytes))),
          m_nLength(length),
          m_nCapacity(length),
          m_bOwns(false),
          m_bGrowable(true) {}
    ~FastStreamBuffer() {
        if (m_bOwns) delete[] m_pBuf;
    }
    FastStreamBuffer(const FastStreamBuffer&) = delete;
    FastStreamBuffer& operator=(const FastStreamBuffer&) = delete;

    const char* Data() const { return m_pBuf; }
    uint32_t Length() const { return m_nLength; }
    uint32_t ReadPos() const { return m_nReadPos; }
    uint32_t Capacity() const { return m_nCapacity; }
    uint32_t Remaining() const { return m_nLength - m_nReadPos; }
    bool IsGrowable() const { return m_bGrowable; }
    bool OwnsStorage() const { return m_bOwns; }
    std::string ToString() const { return std::string(m_pBuf == nullptr ? "" : m_pBuf, m_nLength); }

    // Read position and length 0 (a fresh write).
    void Empty() { m_nReadPos = 0; m_nLength = 0; }
    void SetReadPos(uint32_t pos) { m_nReadPos = pos <= m_nLength ? pos : m_nLength; }

    // Makes room for n more bytes; false when the buffer may not grow (or the size would
    // pass 4 GiB).
    bool Grow(uint32_t n);

    // Appends n bytes; StreamOverflow "Attempt to write n bytes to FastStreamBuffer failed;
    // capacity=c pos=p" when they do not fit and the buffer cannot grow.
    void Write(const void* bytes, uint32_t n) {
        if (n == 0) return;
        if (n > m_nCapacity - m_nLength && !Grow(n)) qz_stream_ns::RaiseFastBufferOverflow(n, m_nCapacity, m_nLength);
        std::memcpy(m_pBuf + m_nLength, bytes, n);
        m_nLength += n;
    }
    void WriteByte(uint8_t b) {
        if (m_nLength == m_nCapacity && !Grow(1)) qz_stream_ns::RaiseFastBufferOverflow(1, m_nCapacity, m_nLength);
        m_pBuf[m_nLength++] = static_cast<char>(b);
    }

    // Room for at least n more bytes at the write position, or null when the buffer is full
    // and may not grow; Commit then adds what was written there.
    char* Reserve(uint32_t n) {
        if (n > m_nCapacity - m_nLength && !Grow(n)) return nullptr;
        return m_pBuf + m_nLength;
    }
    void Commit(uint32_t n) { m_nLength += n; }

    // Copies n bytes out from the read position; StreamUnderflow with the given text when
    // fewer remain (nothing is consumed then).
    void Read(void* target, uint32_t n, const char* failureText) {
        if (n > m_nLength - m_nReadPos) throw qz_stream_ns::StreamUnderflow(failureText);
        if (n == 0) return;
        std::memcpy(target, m_pBuf + m_nReadPos, n);
        m_nReadPos += n;
    }
    // The next n bytes, consumed; null when fewer remain (nothing is consumed then).
    const char* Consume(uint32_t n) {
        if (n > m_nLength - m_nReadPos) return nullptr;
        const char* in = m_pBuf + m_nReadPos;
        m_nReadPos += n;
        return in;
    }
    // Skips n bytes with the same test.
    void Skip(uint32_t n, const char* failureText) {
        if (n > m_nLength - m_nReadPos) throw qz_stream_ns::StreamUnderflow(failureText);
        m_nReadPos += n;
    }
    // The byte reader of the compressed-integer decoders.
    uint8_t ReadNext() {
        if (m_nReadPos >= m_nLength) throw qz_stream_ns::StreamUnderflow(qz_stream_ns::kFastBufferReadNextFailed);
        return static_cast<uint8_t>(m_pBuf[m_nReadPos++]);
    }

private:
    char* m_pBuf = nullptr;
    uint32_t m_nLength = 0;
    uint32_t m_nReadPos = 0;
    uint32_t m_nCapacity = 0;
    bool m_bOwns = true;
    bool m_bGrowable = true;
};

// The per-thread item of this kind: a buffer of 1024 bytes that owns its storage and may grow.
template <>
struct TLSItemFactory<FastStreamBuffer> {
    static FastStreamBuffer* Create() { return new FastStreamBuffer(1024, true); }
};

}  // namespace NTLSStorage

namespace qz_stream_ns {
using NTLSStorage::FastStreamBuffer;
}
