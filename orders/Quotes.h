#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/SeriesID.h"
#include "coreutils/osabstraction/QZDate.h"
#include "coreutils/osabstraction/QZTime.h"
#include "orders/BlockRecord.h"

// Quote records and the modification stamp of a fill.
namespace qz_core_ns {

namespace detail {
struct SnglQuoteBlockCopyableBase {
    int32_t bid_qty;
    int32_t ask_qty;
    int32_t bid_prc;
    int32_t ask_prc;
    int32_t bid_reserve_qty;
    int32_t ask_reserve_qty;
    uint64_t bid_order_no;
    uint64_t ask_order_no;
    char bid_site_order_key[13];
    char ask_site_order_key[13];
    char padding[6];
};
static_assert(sizeof(SnglQuoteBlockCopyableBase) == 72);
static_assert(offsetof(SnglQuoteBlockCopyableBase, bid_order_no) == 24);
static_assert(offsetof(SnglQuoteBlockCopyableBase, ask_site_order_key) == 53);

struct QuoteBlockCopyableBase {
    int32_t quote_sts;     // AEnum_QuoteStatusCodes
    int32_t quote_action;  // AEnum_QuoteActionCodes
    int32_t bid_qty;
    int32_t ask_qty;
    int32_t bid_prc;
    int32_t ask_prc;
    uint64_t bid_order_no;
    uint64_t ask_order_no;
    int32_t quote_type;
    int32_t bid_reserve_qty;
    int32_t ask_reserve_qty;
    char memberId[12];
    char groupId[4];
    char traderId[12];
    char bid_site_order_key[13];
    char ask_site_order_key[13];
    char padding[6];
};
static_assert(sizeof(QuoteBlockCopyableBase) == 112);
static_assert(offsetof(QuoteBlockCopyableBase, quote_type) == 40);
static_assert(offsetof(QuoteBlockCopyableBase, memberId) == 52);
static_assert(offsetof(QuoteBlockCopyableBase, traderId) == 68);
static_assert(offsetof(QuoteBlockCopyableBase, ask_site_order_key) == 93);

struct MassQuoteBlockCopyableBase {
    int32_t quote_sts;
    int32_t quote_action;
    int32_t amount;
    char memberId[12];
    char groupId[4];
    char traderId[12];
};
static_assert(sizeof(MassQuoteBlockCopyableBase) == 40);
static_assert(offsetof(MassQuoteBlockCopyableBase, traderId) == 28);

struct QReplyBlockCopyableBase {
    int32_t reqTrnCode;  // AEnum_IntTrnCodes
    char msgTxt[128];
};
static_assert(sizeof(QReplyBlockCopyableBase) == 132);

struct FillModificationUserDataBlockCopyableBase {
    int32_t m_deprecatedFillRecordNumber;
    int32_t m_workstationIP;
    qz_coreutils_ns::QZDate m_modificationDate;
    qz_coreutils_ns::QZTime m_modificationTime;
    char m_deprecatedFillKey[26];
    char m_member[12];
    char m_group[4];
    char m_trader[12];
    char m_deprecatedNewExchangeClearingAccountValue[16];
    char reserved[4];
};
static_assert(sizeof(qz_coreutils_ns::QZTime) == 6);
static_assert(sizeof(FillModificationUserDataBlockCopyableBase) == 92);
static_assert(offsetof(FillModificationUserDataBlockCopyableBase, m_modificationTime) == 12);
static_assert(offsetof(FillModificationUserDataBlockCopyableBase, m_deprecatedFillKey) == 18);
static_assert(offsetof(FillModificationUserDataBlockCopyableBase, m_member) == 44);
static_assert(offsetof(FillModificationUserDataBlockCopyableBase, m_deprecatedNewExchangeClearingAccountValue) == 72);
}  // namespace detail

// A quote of one series: the block, the series and the quoting user's name. The fast form is
// the attachments, the block, the series and the name.
template <class Block>
class SeriesQuote : public BlockRecord<Block> {
public:
    void FasterRead(qz_stream_ns::FasterStreamContext& ctx) override {
        BlockRecord<Block>::FasterRead(ctx);
        srs.FasterRead(ctx);
        qz_stream_ns::ReadString16FromFastBuffer(ctx, user_name);
    }
    void FasterWrite(qz_stream_ns::FasterStreamContext& ctx) override {
        BlockRecord<Block>::FasterWrite(ctx);
        srs.FasterWrite(ctx);
        qz_stream_ns::WriteString16ToFastBuffer(ctx, user_name);
    }

    SeriesID srs;
    std::string user_name;
};

// One bid and ask for one series (class code 163), an entry of a mass quote.
class SnglQuote : public SeriesQuote<detail::SnglQuoteBlockCopyableBase> {
public:
    ~SnglQuote() override;
    qz_stream_ns::StreamContext& Stream(qz_stream_ns::StreamContext& ctx, int mode) override;
    qz_stream_ns::VerClsId GetVerClsId() const override;
};

// A bid and ask for one series with its status, action, type and quoting trader (167).
class Quote : public SeriesQuote<detail::QuoteBlockCopyableBase> {
public:
    ~Quote() override;
    qz_stream_ns::StreamContext& Stream(qz_stream_ns::StreamContext& ctx, int mode) override;
    qz_stream_ns::VerClsId GetVerClsId() const override;
};

// Up to 12 single quotes with one status, action and trader (class code 165); "amount"
// counts the valid entries, the first ones of the array.
class MassQuote : public BlockRecord<detail::MassQuoteBlockCopyableBase> {
public:
    static constexpr int32_t kMaxQuotes = 12;

    MassQuote() = default;
    MassQuote(const MassQuote& other) = default;
    // All 12 entries, whatever "amount" says.
    MassQuote& operator=(const MassQuote& other) = default;
    ~MassQuote() override;

    // An "amount" below 0 or above 12 is refused in both forms, reading and writing.
    qz_stream_ns::StreamContext& Stream(qz_stream_ns::StreamContext& ctx, int mode) override;
    qz_stream_ns::VerClsId GetVerClsId() const override;
    void FasterRead(qz_stream_ns::FasterStreamContext& ctx) override;
    void FasterWrite(qz_stream_ns::FasterStreamContext& ctx) override;

    SnglQuote quotes[kMaxQuotes];
    std::string user_name;
};

// The reply to a quote transaction (class code 107): the transaction answered, the quote or
// mass quote it concerns and a message text.
class QReply : public BlockRecord<detail::QReplyBlockCopyableBase> {
public:
    QReply() = default;
    QReply(const QReply& other) = default;
    QReply& operator=(const QReply& other) = default;
    ~QReply() override;

    qz_stream_ns::StreamContext& Stream(qz_stream_ns::StreamContext& ctx, int mode) override;
    qz_stream_ns::VerClsId GetVerClsId() const override;
    void FasterRead(qz_stream_ns::FasterStreamContext& ctx) override;
    void FasterWrite(qz_stream_ns::FasterStreamContext& ctx) override;

    MassQuote mq;
    Quote sq;
};

// Who changed a fill and when (class code 175).
class FillModificationUserData : public BlockRecord<detail::FillModificationUserDataBlockCopyableBase> {
public:
    FillModificationUserData();
    FillModificationUserData(const FillModificationUserData& other) = default;
    FillModificationUserData& operator=(const FillModificationUserData& other) = default;
    ~FillModificationUserData() override;

    qz_stream_ns::StreamContext& Stream(qz_stream_ns::StreamContext& ctx, int mode) override;
    qz_stream_ns::VerClsId GetVerClsId() const override;
    // Back to the state of a new record.
    void Clear() override;
    void FasterRead(qz_stream_ns::FasterStreamContext& ctx) override;
    void FasterWrite(qz_stream_ns::FasterStreamContext& ctx) override;

    std::string text145;
};

}  // namespace qz_core_ns
