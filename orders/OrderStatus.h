#pragma once
#include <cstdint>

#include "orders/Fill.h"
#include "orders/Order.h"
#include "stream/CoreClass.h"
#include "stream/DoesNotSupportFaster.h"

// An order or a fill with a verdict about it. Neither has a fast form.
namespace qz_core_ns {

// An order as it was routed, with a message and its source (class code 179).
class OrderStatus : public qz_stream_ns::DoesNotSupportFaster<qz_stream_ns::CoreClass> {
public:
    OrderStatus() = default;
    OrderStatus(const OrderStatus& other) = default;
    OrderStatus& operator=(const OrderStatus& other);
    ~OrderStatus() override;

    qz_stream_ns::StreamContext& Stream(qz_stream_ns::StreamContext& ctx, int mode) override;
    qz_stream_ns::VerClsId GetVerClsId() const override;

    Order routed;
    char msgTxt[128] = {};
    int32_t messageSource = 0;  // AEnum_OrderStatusMessageSource
};

// A fill given up by one member and taken up by another (class code 181).
class Giveup : public qz_stream_ns::DoesNotSupportFaster<qz_stream_ns::CoreClass> {
public:
    Giveup() = default;
    Giveup(const Giveup& other) = default;
    Giveup& operator=(const Giveup& other);
    ~Giveup() override;

    qz_stream_ns::StreamContext& Stream(qz_stream_ns::StreamContext& ctx, int mode) override;
    qz_stream_ns::VerClsId GetVerClsId() const override;

    int32_t trans_code = 900;  // AEnum_GiveupTransCodes
    int32_t res_code = 0;
    char giveup_mbr[12] = {};
    char takeup_mbr[12] = {};
    Fill fill;
};

}  // namespace qz_core_ns
