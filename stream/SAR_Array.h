#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <typeinfo>

#include "stream/CoreClass.h"
#include "stream/DoesNotSupportFaster.h"
#include "stream/StreamContext.h"

namespace qz_core_ns {

// A record whose content is an array of m_size records (or bytes, for char). The elements
// are created on first need; an array record carries no attachment list on the wire and has
// no fast form.
// Largest byte array accepted from a stream (far above any message of the system).
inline constexpr uint32_t kMaxByteArraySize = 16u * 1024 * 1024;

// The fewest bytes an element's named form can take: an element class may declare it as
// kMinNamedBytes, so that a size read from the input is held against what the bytes left can
// carry; otherwise one byte.
template <class T>
constexpr uint32_t MinimumNamedBytes() {
    if constexpr (requires { T::kMinNamedBytes; }) {
        return T::kMinNamedBytes;
    } else {
        return 1;
    }
}

template <class T>
class SAR_Array : public qz_stream_ns::DoesNotSupportFasterNoQZLinkDLL<qz_stream_ns::CoreClass> {
public:
    explicit SAR_Array(uint32_t size = 0) : m_size(size) {}
    SAR_Array(const SAR_Array& other) : DoesNotSupportFasterNoQZLinkDLL(other) { CopyFrom(other); }
    SAR_Array& operator=(const SAR_Array& other) {
        if (this != &other) {
            CoreClass::operator=(other);
            CopyFrom(other);
        }
        return *this;
    }
    ~SAR_Array() override = default;

    uint32_t Size() const { return m_size; }
    // Drops the elements and sets a new size; they are created again on first need.
    void SetSize(uint32_t size) {
        m_elements.reset();
        m_bAllocated = false;
        m_size = size;
    }
    void Allocate() {
        if (m_bAllocated) return;
        m_bAllocated = true;
        if (m_size != 0) m_elements = MakeElements(m_size);
    }
    T& operator[](uint32_t i) {
        Allocate();
        return m_elements[i];
    }
    const T& At(uint32_t i) const { return m_elements[i]; }

    qz_stream_ns::StreamContext& Stream(qz_stream_ns::StreamContext& ctx, int mode) override {
        Streamable::Stream(ctx, mode);
        if (mode == qz_stream_ns::kStreamWrite) {
            ctx.WriteUIntCompressed("m_size", m_size);
            Allocate();
            WriteElements(ctx);
        } else {
            SetSize(0);
            uint32_t size = 0;
            ctx.ReadUIntCompressed(size);
            if constexpr (std::is_same_v<T, char>) {
                // A byte array sends only its text, so its size is a capacity: it is bounded.
                if (size > kMaxByteArraySize) throw qz_stream_ns::StreamUnderflow(qz_stream_ns::kReadDataFailed);
                m_size = size;
                Allocate();
                ctx.ReadCharBuffer(m_elements.get(), m_size);
            } else {
                // The element count is held against the size first, with the array's own
                // text; then every element takes at least one byte (or what its class
                // declares), so a size that the bytes left cannot hold is refused before
                // anything is allocated for it.
                const uint32_t count = ctx.ReadRecordArrayCount<T>(size);
                if (static_cast<uint64_t>(size) * MinimumNamedBytes<T>() > ctx.RemainingInput())
                    throw qz_stream_ns::StreamUnderflow(qz_stream_ns::kReadDataFailed);
                m_size = size;
                Allocate();
                ctx.ReadRecordArrayElements(m_elements.get(), count);
            }
        }
        return ctx;
    }

private:
    static std::unique_ptr<T[]> MakeElements(uint32_t n) {
        if constexpr (std::is_same_v<T, char>) {
            return std::make_unique<T[]>(n);  // zero-filled
        } else {
            return std::unique_ptr<T[]>(new T[n]);
        }
    }
    void CopyFrom(const SAR_Array& other) {
        SetSize(other.m_size);
        if (!other.m_bAllocated) return;
        Allocate();
        for (uint32_t i = 0; i < m_size; ++i) m_elements[i] = other.m_elements[i];
    }
    void WriteElements(qz_stream_ns::StreamContext& ctx) {
        if constexpr (std::is_same_v<T, char>) {
            ctx.WriteCharBuffer("array", m_elements.get(), m_size);
        } else {
            ctx.WriteRecordArray("array", m_elements.get(), m_size);
        }
    }

    uint32_t m_size;
    bool m_bAllocated = false;
    std::unique_ptr<T[]> m_elements;
};

// The streamable byte array (class code 111); a factory-made one starts with 256 bytes.
class SAR_char : public SAR_Array<char> {
public:
    explicit SAR_char(uint32_t size = 256) : SAR_Array<char>(size) {}
    ~SAR_char() override;
    qz_stream_ns::VerClsId GetVerClsId() const override;
};

}  // namespace qz_core_ns
