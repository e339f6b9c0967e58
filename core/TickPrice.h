#pragma once
#include <cstdint>

#include "stream/BlockCopyableExtension.h"
#include "stream/Streamable.h"

namespace qz_core_ns {

namespace detail {
struct TickPriceBlockCopyableBase {
    int32_t n;
    int32_t d;
};
static_assert(sizeof(TickPriceBlockCopyableBase) == 8);
}  // namespace detail

// A price step as the fraction n / d (class code 155). It keeps no attachments: its named
// form is the class header, then n and d; its fast form the class header, then the block.
class TickPrice : public qz_stream_ns::Streamable,
                  public qz_stream_ns::BlockCopyableExtension<detail::TickPriceBlockCopyableBase> {
public:
    TickPrice() { BlockData().d = 1; }
    TickPrice(int32_t n, int32_t d) {
        BlockData().n = n;
        BlockData().d = d;
    }
    TickPrice(const TickPrice& other) = default;
    TickPrice& operator=(const TickPrice& other);
    ~TickPrice() override;

    qz_stream_ns::StreamContext& Stream(qz_stream_ns::StreamContext& ctx, int mode) override;
    qz_stream_ns::VerClsId GetVerClsId() const override;
    void Clear() override {}
    void FasterRead(qz_stream_ns::FasterStreamContext& ctx) override;
    void FasterWrite(qz_stream_ns::FasterStreamContext& ctx) override;
};

}  // namespace qz_core_ns
