#pragma once
#include <cstdint>

#include "stream/BlockCopyableExtension.h"
#include "stream/Streamable.h"

namespace qz_core_ns {

namespace detail {
// The tick as a fraction n / d: 8 bytes, sent raw in the fast form.
struct TickPriceBlockCopyableBase {
    int32_t n;
    int32_t d;
};
static_assert(sizeof(TickPriceBlockCopyableBase) == 8);
}  // namespace detail

// A price step as the fraction n over d (class code 155); no attachment list, so a tick
// nested in another record carries its two values only.
class TickPrice : public qz_stream_ns::Streamable,
                  public qz_stream_ns::BlockCopyableExtension<detail::TickPriceBlockCopyableBase> {
public:
    using Block = qz_stream_ns::BlockCopyableExtension<detail::TickPriceBlockCopyableBase>;

    TickPrice() { BlockData().d = 1; }
    // n and d; the copy's tail is empty.
    TickPrice(const TickPrice& other) = default;
    // n and d with the tail.
    TickPrice& operator=(const TickPrice& other);
    ~TickPrice() override;

    qz_stream_ns::StreamContext& Stream(qz_stream_ns::StreamContext& ctx, int mode) override;
    qz_stream_ns::VerClsId GetVerClsId() const override;
    void FasterRead(qz_stream_ns::FasterStreamContext& ctx) override;
    void FasterWrite(qz_stream_ns::FasterStreamContext& ctx) override;

    int32_t& n() { return BlockData().n; }
    int32_t& d() { return BlockData().d; }
    int32_t n() const { return BlockData().n; }
    int32_t d() const { return BlockData().d; }
};

}  // namespace qz_core_ns
