#pragma once
#include <cstddef>
#include <string>

#include "core/Leg.h"
#include "core/RoutingData.h"
#include "stream/BlockCopyableExtension.h"
#include "stream/CoreClass.h"

namespace qz_core_ns {

namespace detail {
// Two short codes, each text of at most 2 (3) characters and a NUL.
struct SeriesCreateReqBlockCopyableBase {
    char code214[3];  // attachment 214 in the named form
    char code215[4];  // attachment 215 in the named form
};
static_assert(sizeof(SeriesCreateReqBlockCopyableBase) == 7);
static_assert(offsetof(SeriesCreateReqBlockCopyableBase, code215) == 3);
}  // namespace detail

inline constexpr int16_t kSeriesCreateText147Key = 147;
inline constexpr int16_t kSeriesCreateCode214Key = 214;
inline constexpr int16_t kSeriesCreateCode215Key = 215;

// A request to create a combination series from its legs (class code 41), with routing data.
// The named form carries the exchange trader, the identifiers and the two codes as
// attachments, which it removes again after each write; a request read without an exchange
// member, group or trader takes the own ones.
class SeriesCreateReq : public qz_stream_ns::CoreClass,
                        public qz_stream_ns::BlockCopyableExtension<detail::SeriesCreateReqBlockCopyableBase>,
                        public RoutingData {
public:
    using Block = qz_stream_ns::BlockCopyableExtension<detail::SeriesCreateReqBlockCopyableBase>;

    SeriesCreateReq() = default;
    // The attachments, both blocks, the routing key, the legs and the text; the copy's tails
    // are empty.
    SeriesCreateReq(const SeriesCreateReq& other) = default;
    SeriesCreateReq& operator=(const SeriesCreateReq& other);
    ~SeriesCreateReq() override;

    qz_stream_ns::StreamContext& Stream(qz_stream_ns::StreamContext& ctx, int mode) override;
    qz_stream_ns::VerClsId GetVerClsId() const override;
    void FasterRead(qz_stream_ns::FasterStreamContext& ctx) override;
    void FasterWrite(qz_stream_ns::FasterStreamContext& ctx) override;

    detail::SeriesCreateReqBlockCopyableBase& Fields() { return Block::BlockData(); }
    const detail::SeriesCreateReqBlockCopyableBase& Fields() const { return Block::BlockData(); }
    const std::vector<char>& BlockTail() const { return Block::Tail(); }

    FullLegList legs;
    std::string text147;  // attachment 147 in both forms

private:
    void TakeText147();
};

}  // namespace qz_core_ns
