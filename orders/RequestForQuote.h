#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/RoutingData.h"
#include "core/SeriesID.h"
#include "orders/BlockRecord.h"

// Requests for quote and their answers.
namespace qz_core_ns {

namespace detail {
struct RFQCBlockCopyableBase {
    int32_t qty;
    int32_t prc;
    int32_t action;     // AEnum_RFQActionCodes
    int32_t quoteType;  // AEnum_QuoteType
    char code214[3];
    char code215[4];
    bool flag219;
    char text227[64];
    uint32_t value228;
};
static_assert(sizeof(RFQCBlockCopyableBase) == 92);
static_assert(offsetof(RFQCBlockCopyableBase, code215) == 19);
static_assert(offsetof(RFQCBlockCopyableBase, flag219) == 23);
static_assert(offsetof(RFQCBlockCopyableBase, value228) == 88);

struct RFQCResBlockCopyableBase {
    int32_t rfq_sts;  // AEnum_RFQStatusCodes
    char text229[64];
};
static_assert(sizeof(RFQCResBlockCopyableBase) == 68);
}  // namespace detail

// A request for quote in a series (class code 169).
class RFQC : public BlockRecord<detail::RFQCBlockCopyableBase>, public RoutingData {
public:
    RFQC() = default;
    RFQC(const RFQC& other) = default;
    RFQC& operator=(const RFQC& other);
    ~RFQC() override;

    qz_stream_ns::StreamContext& Stream(qz_stream_ns::StreamContext& ctx, int mode) override;
    qz_stream_ns::VerClsId GetVerClsId() const override;
    void FasterRead(qz_stream_ns::FasterStreamContext& ctx) override;
    void FasterWrite(qz_stream_ns::FasterStreamContext& ctx) override;

    SeriesID srs;
    std::string user_name;
    std::string text237;
};

// The answer to a request for quote (class code 189): the request and a status.
class RFQCRes : public BlockRecord<detail::RFQCResBlockCopyableBase> {
public:
    ~RFQCRes() override;
    qz_stream_ns::StreamContext& Stream(qz_stream_ns::StreamContext& ctx, int mode) override;
    qz_stream_ns::VerClsId GetVerClsId() const override;
    void FasterRead(qz_stream_ns::FasterStreamContext& ctx) override;
    void FasterWrite(qz_stream_ns::FasterStreamContext& ctx) override;

    RFQC rfq;
    std::string text226;
};

}  // namespace qz_core_ns
