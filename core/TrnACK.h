#pragma once
#include <cstdint>

#include "stream/BlockCopyableExtension.h"
#include "stream/CoreClass.h"

namespace qz_core_ns {

namespace detail {
struct TrnACKBlockCopyableBase {
    uint32_t clAddr;  // IPv4 address in network byte order
    int32_t pid;
};
static_assert(sizeof(TrnACKBlockCopyableBase) == 8);
}  // namespace detail

// The acknowledgement of a transaction by the client at an address and process id (class
// code 57).
class TrnACK : public qz_stream_ns::CoreClass,
               public qz_stream_ns::BlockCopyableExtension<detail::TrnACKBlockCopyableBase> {
public:
    using Block = qz_stream_ns::BlockCopyableExtension<detail::TrnACKBlockCopyableBase>;

    TrnACK() = default;
    TrnACK(const TrnACK& other) = default;
    TrnACK& operator=(const TrnACK& other);
    ~TrnACK() override;

    qz_stream_ns::StreamContext& Stream(qz_stream_ns::StreamContext& ctx, int mode) override;
    qz_stream_ns::VerClsId GetVerClsId() const override;
    void FasterRead(qz_stream_ns::FasterStreamContext& ctx) override;
    void FasterWrite(qz_stream_ns::FasterStreamContext& ctx) override;

    detail::TrnACKBlockCopyableBase& Fields() { return Block::BlockData(); }
    const detail::TrnACKBlockCopyableBase& Fields() const { return Block::BlockData(); }
};

}  // namespace qz_core_ns
