#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/RoutingData.h"
#include "core/SeriesID.h"
#include "coreutils/osabstraction/QZDate.h"
#include "coreutils/osabstraction/QZTime.h"
#include "orders/BlockRecord.h"
#include "orders/Order.h"
#include "stream/SAR_Array.h"

// Order requests, positions, position inquiries and cross orders.
namespace qz_core_ns {

namespace detail {
struct OrderReqBlockCopyableBase {
    int32_t realTime;
    int32_t pacing;
};
static_assert(sizeof(OrderReqBlockCopyableBase) == 8);

struct PositionBlockCopyableBase {
    int32_t position_type_code;  // AEnum_PosTypeCodes
    int32_t long_position;
    int32_t short_position;
    int32_t net_position;
    int32_t avg_buy_price;
    int32_t avg_sell_price;
    int32_t avg_net_price;
    int32_t avg_decimals;
    int32_t avg_precision;
    int32_t iSession;
    int32_t iSeqNo;
    qz_coreutils_ns::QZDate pos_date;
    qz_coreutils_ns::QZTime pos_time;
    char reserved[10];
};
static_assert(sizeof(PositionBlockCopyableBase) == 64);
static_assert(offsetof(PositionBlockCopyableBase, pos_date) == 44);
static_assert(offsetof(PositionBlockCopyableBase, pos_time) == 48);
static_assert(offsetof(PositionBlockCopyableBase, reserved) == 54);

struct BofPosInquiryReqBlockCopyableBase {
    int32_t position_type_code;
    char member_id[12];
    char group_id[4];
    char trader_id[12];
};
static_assert(sizeof(BofPosInquiryReqBlockCopyableBase) == 32);
static_assert(offsetof(BofPosInquiryReqBlockCopyableBase, trader_id) == 20);

struct CrossOrderBlockCopyableBase {
    int32_t cross_order_flag;  // AEnum_CrossOrderFlags
};
static_assert(sizeof(CrossOrderBlockCopyableBase) == 4);
}  // namespace detail

// A request about order handling (class code 25).
class OrderReq : public BlockRecord<detail::OrderReqBlockCopyableBase> {
public:
    ~OrderReq() override;
    qz_stream_ns::StreamContext& Stream(qz_stream_ns::StreamContext& ctx, int mode) override;
    qz_stream_ns::VerClsId GetVerClsId() const override;
};

// The position of a trader in one series (class code 183).
class Position : public BlockRecord<detail::PositionBlockCopyableBase>, public RoutingData {
public:
    // No position's named form is shorter (a size read from the input is held against it).
    static constexpr uint32_t kMinNamedBytes = 64;

    Position() = default;
    // Everything but the tails of the two blocks.
    Position(const Position& other) = default;
    Position& operator=(const Position& other);
    ~Position() override;

    qz_stream_ns::StreamContext& Stream(qz_stream_ns::StreamContext& ctx, int mode) override;
    qz_stream_ns::VerClsId GetVerClsId() const override;
    // A default position.
    void Clear() override;
    void FasterRead(qz_stream_ns::FasterStreamContext& ctx) override;
    void FasterWrite(qz_stream_ns::FasterStreamContext& ctx) override;

    // Equal when they travel as the same bytes of the fast form.
    bool operator==(const Position& other) const;

    SeriesID srs;
    std::string text243;
};

// An array of positions (class code 139); four when made by its factory.
class SAR_Position : public SAR_Array<Position> {
public:
    explicit SAR_Position(uint32_t size = 4) : SAR_Array<Position>(size) {}
    ~SAR_Position() override;
    qz_stream_ns::VerClsId GetVerClsId() const override;
};

// An inquiry for positions of a series and a member, group and trader (class code 45).
class BofPosInquiryReq : public BlockRecord<detail::BofPosInquiryReqBlockCopyableBase> {
public:
    BofPosInquiryReq() = default;
    BofPosInquiryReq(const BofPosInquiryReq& other) = default;
    BofPosInquiryReq& operator=(const BofPosInquiryReq& other) = default;
    ~BofPosInquiryReq() override;

    qz_stream_ns::StreamContext& Stream(qz_stream_ns::StreamContext& ctx, int mode) override;
    qz_stream_ns::VerClsId GetVerClsId() const override;
    void FasterRead(qz_stream_ns::FasterStreamContext& ctx) override;
    void FasterWrite(qz_stream_ns::FasterStreamContext& ctx) override;

    SeriesID srs;
};

// Two orders that cross each other (class code 161).
class CrossOrder : public BlockRecord<detail::CrossOrderBlockCopyableBase> {
public:
    CrossOrder() = default;
    CrossOrder(const CrossOrder& other) = default;
    CrossOrder& operator=(const CrossOrder& other) = default;
    ~CrossOrder() override;

    qz_stream_ns::StreamContext& Stream(qz_stream_ns::StreamContext& ctx, int mode) override;
    qz_stream_ns::VerClsId GetVerClsId() const override;
    void FasterRead(qz_stream_ns::FasterStreamContext& ctx) override;
    void FasterWrite(qz_stream_ns::FasterStreamContext& ctx) override;

    Order order1;
    Order order2;
    std::string msgTxt;
};

}  // namespace qz_core_ns
