#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/BofRec.h"
#include "core/RoutingData.h"
#include "core/SeriesID.h"
#include "coreutils/osabstraction/QZDate.h"
#include "coreutils/osabstraction/QZTime.h"
#include "orders/RoutingIdentity.h"
#include "stream/BlockCopyableExtension.h"
#include "stream/CoreClass.h"
#include "stream/SAR_Array.h"

namespace qz_core_ns {

namespace detail {
// The order as the fast form carries it: 464 bytes, copied whole.
struct OrderBlockCopyableBase {
    int32_t order_status;
    int32_t order_status_modifier;
    int32_t status_history;
    int32_t hints;
    int32_t order_action;
    int32_t order_action_orig;
    int32_t order_type;
    int32_t order_restrict;
    char buy_sell;
    char origin;
    char price_check;
    char cti_code;
    int32_t approve_flag;
    int32_t open_close;
    int32_t m_firstSourceAppliedToOrder;  // AEnum_OrderSourceCodes
    int32_t order_qty;
    int32_t exec_qty;
    int32_t fill_qty;
    int32_t chg_qty;
    int32_t intended_qty;
    int32_t wrk_qty;
    int32_t min_qty;
    int32_t disclosed_qty;
    int32_t deviation_qty;
    int32_t limit_prc;
    int32_t stop_prc;
    int32_t stop_trigger_qty;
    uint64_t order_no;
    uint64_t order_no_old;
    uint64_t order_key;
    int32_t sender;
    int32_t order_flags;
    int32_t acct;  // AEnum_Account
    int32_t fee_code;
    int32_t holdOrderFeatures;  // AEnum_HoldOrderFeaturesCodes
    int32_t handling;
    int32_t iSession;
    qz_coreutils_ns::QZDate order_exp_date;
    qz_coreutils_ns::QZTime order_exp_time;
    qz_coreutils_ns::QZDate order_submit_date;
    qz_coreutils_ns::QZTime order_submit_time;
    qz_coreutils_ns::QZDate order_date;
    qz_coreutils_ns::QZTime time_sent;
    qz_coreutils_ns::QZDate date_received;
    qz_coreutils_ns::QZTime time_received;
    qz_coreutils_ns::QZDate date_processed;
    qz_coreutils_ns::QZTime time_processed;
    qz_coreutils_ns::QZDate date_exch;
    qz_coreutils_ns::QZTime time_exch;
    bool flag213;
    char code214[3];
    char code215[4];
    char site_order_key[13];
    char clearing_mbr[12];
    char m_exchangeClearingAccount[16];
    char m_exchangeSubAccount[16];
    char m_freeText[16];
    char cntr_member[12];
    char cntr_group[4];
    char cntr_trader[12];
    char destination[32];
    char exchange_order_id[64];
    bool flag219;
    int16_t orderSource;
    char reserved416[16];
    uint64_t orderSourcesMask;
    char reserved440[8];
    int16_t value448;
    int16_t value249;
    int32_t orderPassingState;  // AEnum_OrderPassingState
    uint32_t value256;
    char reserved460[4];
};
static_assert(sizeof(OrderBlockCopyableBase) == 464);
static_assert(offsetof(OrderBlockCopyableBase, buy_sell) == 32);
static_assert(offsetof(OrderBlockCopyableBase, approve_flag) == 36);
static_assert(offsetof(OrderBlockCopyableBase, m_firstSourceAppliedToOrder) == 44);
static_assert(offsetof(OrderBlockCopyableBase, intended_qty) == 64);
static_assert(offsetof(OrderBlockCopyableBase, limit_prc) == 84);
static_assert(offsetof(OrderBlockCopyableBase, order_no) == 96);
static_assert(offsetof(OrderBlockCopyableBase, order_key) == 112);
static_assert(offsetof(OrderBlockCopyableBase, acct) == 128);
static_assert(offsetof(OrderBlockCopyableBase, handling) == 140);
static_assert(offsetof(OrderBlockCopyableBase, order_exp_date) == 148);
static_assert(offsetof(OrderBlockCopyableBase, order_exp_time) == 152);
static_assert(offsetof(OrderBlockCopyableBase, time_exch) == 202);
static_assert(offsetof(OrderBlockCopyableBase, flag213) == 208);
static_assert(offsetof(OrderBlockCopyableBase, code214) == 209);
static_assert(offsetof(OrderBlockCopyableBase, code215) == 212);
static_assert(offsetof(OrderBlockCopyableBase, site_order_key) == 216);
static_assert(offsetof(OrderBlockCopyableBase, clearing_mbr) == 229);
static_assert(offsetof(OrderBlockCopyableBase, m_exchangeClearingAccount) == 241);
static_assert(offsetof(OrderBlockCopyableBase, cntr_member) == 289);
static_assert(offsetof(OrderBlockCopyableBase, destination) == 317);
static_assert(offsetof(OrderBlockCopyableBase, exchange_order_id) == 349);
static_assert(offsetof(OrderBlockCopyableBase, flag219) == 413);
static_assert(offsetof(OrderBlockCopyableBase, orderSource) == 414);
static_assert(offsetof(OrderBlockCopyableBase, orderSourcesMask) == 432);
static_assert(offsetof(OrderBlockCopyableBase, value448) == 448);
static_assert(offsetof(OrderBlockCopyableBase, value249) == 450);
static_assert(offsetof(OrderBlockCopyableBase, orderPassingState) == 452);
static_assert(offsetof(OrderBlockCopyableBase, value256) == 456);
}  // namespace detail

// The source normalisation of an order or fill after every read: with an empty mask the first
// source applied decides the order source and the mask's bits.
void NormaliseOrderSource(int32_t& firstSourceAppliedToOrder, int16_t& orderSource, uint64_t& orderSourcesMask);
// flag219 of an order received without it: true for the sources 1, 2, 3, 6, 7, 10, 11, 12, 19.
bool Flag219FromSource(int32_t firstSourceAppliedToOrder);

// One order as the order servers of an exchange gateway describe it (class code 159).
class Order : public qz_stream_ns::CoreClass,
              public qz_stream_ns::BlockCopyableExtension<detail::OrderBlockCopyableBase>,
              public RoutingData {
public:
    using OrderBlock = qz_stream_ns::BlockCopyableExtension<detail::OrderBlockCopyableBase>;
    // No order's named form is shorter (a size read from the input is held against it).
    static constexpr uint32_t kMinNamedBytes = 128;

    Order();
    // Everything but the tails of the order block and of the routing block.
    Order(const Order& other) = default;
    // Everything, the tails included.
    Order& operator=(const Order& other);
    ~Order() override;

    qz_stream_ns::StreamContext& Stream(qz_stream_ns::StreamContext& ctx, int mode) override;
    qz_stream_ns::VerClsId GetVerClsId() const override;
    // A default order.
    void Clear() override;
    void FasterRead(qz_stream_ns::FasterStreamContext& ctx) override;
    void FasterWrite(qz_stream_ns::FasterStreamContext& ctx) override;

    // Equal when they travel as the same bytes of the fast form.
    bool operator==(const Order& other) const;

    detail::OrderBlockCopyableBase& Fields() { return OrderBlock::BlockData(); }
    const detail::OrderBlockCopyableBase& Fields() const { return OrderBlock::BlockData(); }
    const std::vector<char>& OrderTail() const { return OrderBlock::Tail(); }

    SeriesID srs;
    std::vector<std::string> parents;
    std::vector<std::string> children;
    std::string exchTransNo;
    std::string user_name;
    std::string text150;
    std::string text243;
    qz_orders_and_fills_ns::IdentityRoutingTable identityRoutingTable;
    std::string text233;
    std::string text242;
    std::string text255;
    std::string text258;

private:
    void WriteNamed(qz_stream_ns::StreamContext& ctx);
    void ReadNamed(qz_stream_ns::StreamContext& ctx);
    // The routing key that the order's forms send: the clearing account's text.
    void KeyFromClearingAccount();
};

// An array of orders (class code 151); one when made by its factory.
class SAR_Order : public SAR_Array<Order> {
public:
    explicit SAR_Order(uint32_t size = 1) : SAR_Array<Order>(size) {}
    ~SAR_Order() override;
    qz_stream_ns::VerClsId GetVerClsId() const override;
};

// A batch of orders of a download, registered as "DownloadOrderBlock" (class code 315).
template <>
qz_stream_ns::VerClsId DownloadBlock<Order>::GetVerClsId() const;

}  // namespace qz_core_ns
