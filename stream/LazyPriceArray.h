#pragma once
#include <cstdint>
#include <memory>

#include "stream/StreamContext.h"

namespace qz_core_ns {

// The on-demand array of prices of a series price: a heap array of PriceT records, its
// element count, and an optional initialiser run on every newly allocated array. The count
// that travels belongs to the owning record and is passed to Stream.
template <class PriceT>
class LazyPriceArray {
public:
    using Initialiser = void (*)(PriceT* prices, int32_t count);

    explicit LazyPriceArray(int32_t capacity = 0, Initialiser initialiser = nullptr)
        : m_nCapacity(capacity < 0 ? 0 : capacity), m_initialiser(initialiser) {}
    LazyPriceArray(const LazyPriceArray& other) : m_nCapacity(other.m_nCapacity), m_initialiser(other.m_initialiser) {
        if (other.m_pArray) Assign(other.m_pArray.get(), other.m_nCapacity);
    }
    LazyPriceArray& operator=(const LazyPriceArray& other) {
        if (this != &other) Assign(other.m_pArray.get(), other.m_nCapacity);
        return *this;
    }

    PriceT* Prices() const { return m_pArray.get(); }
    int32_t Capacity() const { return m_nCapacity; }
    bool IsAllocated() const { return m_pArray != nullptr; }

    // The array at its element count, default prices.
    void Allocate() {
        m_pArray = MakeArray(m_nCapacity);
    }
    // Room for the given index: index + 1 prices, the old ones copied.
    void GrowTo(int32_t index) {
        const int32_t count = index + 1;
        std::unique_ptr<PriceT[]> grown = MakeArray(count);
        for (int32_t i = 0; i < m_nCapacity && i < count && m_pArray; ++i) grown[i] = m_pArray[i];
        m_pArray = std::move(grown);
        m_nCapacity = count;
    }
    // Copies count prices; with no source the array is freed and the count kept.
    void Assign(const PriceT* prices, int32_t count) {
        if (count < 0) count = 0;
        if (prices == nullptr) {
            m_pArray.reset();
            m_nCapacity = count;
            return;
        }
        if (!m_pArray || count != m_nCapacity) {
            m_nCapacity = count;
            m_pArray = MakeArray(count);
        }
        for (int32_t i = 0; i < count; ++i) m_pArray[i] = prices[i];
    }

    void Stream(qz_stream_ns::StreamContext& ctx, int mode, int32_t& count) {
        if (mode == qz_stream_ns::kStreamWrite) {
            if (count > m_nCapacity) count = m_nCapacity;
            ctx.WriteIntCompressed("count", count);
        } else {
            ctx.ReadIntCompressed(count);
            // Every price takes at least one byte: a count the input cannot hold is refused
            // before the array is grown for it.
            if (count < 0 || static_cast<uint64_t>(count) > ctx.RemainingInput())
                throw qz_stream_ns::StreamUnderflow(qz_stream_ns::kReadDataFailed);
        }
        if (!m_pArray && m_nCapacity > 0) Allocate();
        if (mode != qz_stream_ns::kStreamWrite && count > m_nCapacity) GrowTo(count - 1);
        for (int32_t i = 0; i < count; ++i) {
            if (mode == qz_stream_ns::kStreamWrite) {
                const std::string name = "m_pArray[" + std::to_string(i) + "]";
                ctx.WriteStreamable(name.c_str(), m_pArray[i]);
            } else {
                ctx.ReadStreamable(m_pArray[i]);
            }
        }
    }

private:
    std::unique_ptr<PriceT[]> MakeArray(int32_t count) const {
        std::unique_ptr<PriceT[]> array(count > 0 ? new PriceT[count] : nullptr);
        if (array && m_initialiser != nullptr) m_initialiser(array.get(), count);
        return array;
    }

    std::unique_ptr<PriceT[]> m_pArray;
    int32_t m_nCapacity;
    Initialiser m_initialiser;
};

}  // namespace qz_core_ns
