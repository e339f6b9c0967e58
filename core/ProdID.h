#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "stream/BlockCopyableExtension.h"
#include "stream/CoreClass.h"

namespace qz_core_ns {

namespace detail {
// The fixed block of a product identity: 24 bytes, sent raw in the fast form.
struct ProdIdBlockCopyableBase {
    int32_t srs_exch_id;
    int32_t prod_type;
    char prod_chr[16];  // not terminated when full
};
static_assert(sizeof(ProdIdBlockCopyableBase) == 24);
static_assert(offsetof(ProdIdBlockCopyableBase, prod_chr) == 8);
}  // namespace detail

// The identity of one product of one exchange (class code 153).
class ProdID : public qz_stream_ns::CoreClass,
               public qz_stream_ns::BlockCopyableExtension<detail::ProdIdBlockCopyableBase> {
public:
    using Block = qz_stream_ns::BlockCopyableExtension<detail::ProdIdBlockCopyableBase>;

    ProdID() = default;
    // Block, attachments and groups; the copy's tail is empty.
    ProdID(const ProdID& other) = default;
    // Block with its tail, attachments and groups.
    ProdID& operator=(const ProdID& other);
    ~ProdID() override;

    qz_stream_ns::StreamContext& Stream(qz_stream_ns::StreamContext& ctx, int mode) override;
    qz_stream_ns::VerClsId GetVerClsId() const override;
    void FasterRead(qz_stream_ns::FasterStreamContext& ctx) override;
    void FasterWrite(qz_stream_ns::FasterStreamContext& ctx) override;

    // Exchange id, then product type, then the characters as unsigned bytes (up to the first
    // NUL, at most 16); groups, tail and attachments take no part.
    bool operator<(const ProdID& other) const;

    std::vector<int32_t> prod_group;
};

}  // namespace qz_core_ns
