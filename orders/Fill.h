#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/RoutingData.h"
#include "core/SeriesID.h"
#include "coreutils/osabstraction/QZDate.h"
#include "coreutils/osabstraction/QZTime.h"
#include "orders/BlockRecord.h"
#include "orders/Quotes.h"
#include "orders/RoutingIdentity.h"

namespace qz_core_ns {

namespace detail {
// The fill as the fast form carries it: 344 bytes, copied whole.
struct FillBlockCopyableBase {
    uint64_t order_no;
    int32_t record_no;
    int32_t trans_code;      // AEnum_FillTransCodes
    int32_t open_close;      // AEnum_OpenCloseCodes
    int32_t partial_fill;    // AEnum_PartFillCodes
    int32_t order_type;      // AEnum_OrderTypeCodes
    int32_t order_restrict;  // AEnum_OrderResCodes
    int32_t order_flags;
    int32_t long_qty;
    int32_t short_qty;
    int32_t wrk_qty;
    int32_t match_prc;
    int32_t fee_amount;
    int32_t iSession;
    int32_t fee_code;  // AEnum_FeeCodes
    int32_t acct;      // AEnum_Account
    int32_t m_firstSourceAppliedToOrder;
    char cti_code;
    char buy_sell;
    int16_t fill_cmb_code;
    qz_coreutils_ns::QZTime order_time;
    qz_coreutils_ns::QZDate order_date;
    qz_coreutils_ns::QZTime trans_time;
    qz_coreutils_ns::QZDate trans_date;
    qz_coreutils_ns::QZDate date186;
    char origin;
    bool flag213;
    char giveup_mbr[12];
    char cntr_party[12];
    char cntr_clg[12];
    char clearing_mbr[12];
    char m_exchangeClearingAccount[16];
    char m_exchangeSubAccount[16];
    char m_freeText[16];
    char source_id[16];
    char exchange_order_id[64];
    char fillKey[26];
    char site_order_key[13];
    char reserved317;
    int16_t orderSource;
    uint64_t orderSourcesMask;
    char reserved328[16];
};
static_assert(sizeof(FillBlockCopyableBase) == 344);
static_assert(offsetof(FillBlockCopyableBase, cti_code) == 72);
static_assert(offsetof(FillBlockCopyableBase, fill_cmb_code) == 74);
static_assert(offsetof(FillBlockCopyableBase, order_time) == 76);
static_assert(offsetof(FillBlockCopyableBase, order_date) == 82);
static_assert(offsetof(FillBlockCopyableBase, trans_date) == 92);
static_assert(offsetof(FillBlockCopyableBase, date186) == 96);
static_assert(offsetof(FillBlockCopyableBase, origin) == 100);
static_assert(offsetof(FillBlockCopyableBase, giveup_mbr) == 102);
static_assert(offsetof(FillBlockCopyableBase, m_exchangeClearingAccount) == 150);
static_assert(offsetof(FillBlockCopyableBase, exchange_order_id) == 214);
static_assert(offsetof(FillBlockCopyableBase, fillKey) == 278);
static_assert(offsetof(FillBlockCopyableBase, site_order_key) == 304);
static_assert(offsetof(FillBlockCopyableBase, orderSource) == 318);
static_assert(offsetof(FillBlockCopyableBase, orderSourcesMask) == 320);

struct FillStatusBlockCopyableBase {
    int32_t m_fillStatus;  // AEnum_FillStatusCodes
    char m_messageText[128];
};
static_assert(sizeof(FillStatusBlockCopyableBase) == 132);

struct SessionIdBlockCopyableBase {
    int32_t m_previousSessionId;
    int32_t m_currentSessionId;
    char reserved[4];
};
static_assert(sizeof(SessionIdBlockCopyableBase) == 12);
}  // namespace detail

// Attachment key of a fill's transaction number as an integer.
inline constexpr int16_t kFillTransactionNumberAttachment = 209;

// One execution of an order as the fill servers report it (class code 177).
class Fill : public BlockRecord<detail::FillBlockCopyableBase>, public RoutingData {
public:
    Fill();
    // Everything but the tails of the two blocks.
    Fill(const Fill& other) = default;
    Fill& operator=(const Fill& other);
    ~Fill() override;

    qz_stream_ns::StreamContext& Stream(qz_stream_ns::StreamContext& ctx, int mode) override;
    qz_stream_ns::VerClsId GetVerClsId() const override;
    // A default fill.
    void Clear() override;
    void FasterRead(qz_stream_ns::FasterStreamContext& ctx) override;
    void FasterWrite(qz_stream_ns::FasterStreamContext& ctx) override;

    // Equal when they travel as the same bytes of the fast form.
    bool operator==(const Fill& other) const;

    SeriesID srs;
    FillModificationUserData m_fillModificationUserData;
    std::string user_name;
    std::string text150;
    std::string transactionNumber;
    qz_orders_and_fills_ns::IdentityRoutingTable identityRoutingTable;
    std::string text233;
    std::string text242;
    std::string text243;
    std::string text245;
    int32_t orderPassingState = 0;  // AEnum_OrderPassingState

private:
    void WriteNamed(qz_stream_ns::StreamContext& ctx);
    void ReadNamed(qz_stream_ns::StreamContext& ctx);
};

// A fill status code with a fill and a message text (class code 489).
class FillStatus : public BlockRecord<detail::FillStatusBlockCopyableBase> {
public:
    ~FillStatus() override;
    qz_stream_ns::StreamContext& Stream(qz_stream_ns::StreamContext& ctx, int mode) override;
    qz_stream_ns::VerClsId GetVerClsId() const override;
    void FasterRead(qz_stream_ns::FasterStreamContext& ctx) override;
    void FasterWrite(qz_stream_ns::FasterStreamContext& ctx) override;

    Fill m_fill;
};

// A previous and a current session number (class code 495).
class SessionId : public BlockRecord<detail::SessionIdBlockCopyableBase> {
public:
    ~SessionId() override;
    qz_stream_ns::StreamContext& Stream(qz_stream_ns::StreamContext& ctx, int mode) override;
    qz_stream_ns::VerClsId GetVerClsId() const override;
};

}  // namespace qz_core_ns
