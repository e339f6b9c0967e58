#pragma once
#include <cstdint>

#include "stream/FastStreamBuffer.h"
#include "stream/Streamable.h"

namespace qz_stream_ns {

// A fast-form payload may travel with its body scrambled: bit 0x02 of the tag's fourth byte (the
// byte after "DOV") marks it, and every byte after the 8-byte header (tag, class code, class
// version) is then XORed with the scramble byte. Senders and receivers of scrambled bodies share
// this one value.
inline constexpr uint8_t kFastFormScrambledFlag = 0x02;
inline constexpr uint8_t kFastFormScrambleByte = 0xA5;
inline constexpr uint32_t kFastFormHeaderSize = 8;

// The context of the fast binary form: one FastStreamBuffer, its own tag state, and the
// header-done, version-written and version-read flags.
class FasterStreamContext {
public:
    explicit FasterStreamContext(FastStreamBuffer& buffer) : m_buffer(buffer) { m_tag.Init(); }

    FastStreamBuffer& Buffer() { return m_buffer; }
    DovTag& Tag() { return m_tag; }
    bool m_bHeaderDone = false;
    bool m_bVersionWritten = false;
    bool m_bVersionRead = false;

    // Raw values of the fast form (writer's byte order).
    template <class T>
    void WriteValue(T value) {
        m_buffer.Write(&value, sizeof value);
    }
    template <class T>
    void ReadValue(T& target) {
        m_buffer.Read(&target, sizeof target, kReadDataFailed);
    }
    void WriteBytes(const void* bytes, uint32_t n) { m_buffer.Write(bytes, n); }
    void ReadBytes(void* target, uint32_t n) { m_buffer.Read(target, n, kReadMultipleDataFailed); }
    void SkipBytes(uint32_t n) { m_buffer.Skip(n, kReadMultipleDataFailed); }

private:
    FastStreamBuffer& m_buffer;
    DovTag m_tag;
};

}  // namespace qz_stream_ns
