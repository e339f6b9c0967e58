#pragma once
#include <netinet/in.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "core/ProdID.h"
#include "coreutils/osabstraction/QZDate.h"
#include "coreutils/osabstraction/QZTime.h"
#include "limits/LimitClassCodes.h"
#include "limits/LimitEnums.h"
#include "stream/BlockCopyableExtension.h"
#include "stream/CoreClass.h"
#include "stream/SAR_Array.h"

// The free-standing trader-limit records: a trader's information, credit limit, exchange
// traders, product limits, and the two record arrays.
namespace qz_deprecated_core_ns {

// Puts a text into a fixed text field: false, and the field unchanged, when the text with
// its terminating NUL does not fit.
template <size_t N>
bool SetFixedText(char (&field)[N], const std::string& text) {
    if (text.size() >= N) return false;
    std::memset(field, 0, N);
    std::memcpy(field, text.data(), text.size());
    return true;
}
// The text of a fixed text field, up to its first NUL and never past its end.
template <size_t N>
std::string GetFixedText(const char (&field)[N]) {
    return std::string(field, strnlen(field, N));
}

namespace detail {
// Integers and enumerations in the writer's byte order, addresses in network byte order,
// dates and times of day in their memory images.
struct LCTraderInfoBlockCopyableBase {
    char szMember[12];
    char szGroup[4];
    char szTrader[12];
    char szAlias[12];
};
static_assert(sizeof(LCTraderInfoBlockCopyableBase) == 40);
static_assert(offsetof(LCTraderInfoBlockCopyableBase, szAlias) == 28);

struct LCCreditLimitBlockCopyableBase {
    int32_t iCredit;
    LCPermitted eTradingPermitted;
    LCIgnorePL eIgnorePL;
    LCRiskCheck eRiskCheck;
    in_addr stIPAddress;
    qz_coreutils_ns::QZDate stDate;
    qz_coreutils_ns::QZTime stTime;
    char szWhoModified[32];
    char szCurrency[4];
    char padding[2];
};
static_assert(sizeof(qz_coreutils_ns::QZDate) == 4 && sizeof(qz_coreutils_ns::QZTime) == 6);
static_assert(sizeof(LCCreditLimitBlockCopyableBase) == 68);
static_assert(offsetof(LCCreditLimitBlockCopyableBase, stIPAddress) == 16);
static_assert(offsetof(LCCreditLimitBlockCopyableBase, stDate) == 20);
static_assert(offsetof(LCCreditLimitBlockCopyableBase, stTime) == 24);
static_assert(offsetof(LCCreditLimitBlockCopyableBase, szWhoModified) == 30);
static_assert(offsetof(LCCreditLimitBlockCopyableBase, szCurrency) == 62);

struct LCExchTraderBlockCopyableBase {
    int32_t iExchange;
    char szMember[12];
    char szGroup[4];
    char szTrader[12];
};
static_assert(sizeof(LCExchTraderBlockCopyableBase) == 32);
static_assert(offsetof(LCExchTraderBlockCopyableBase, szTrader) == 20);

struct LCProductLimitBlockCopyableBase {
    int32_t iTrdMargin;
    LCTradeout eTradeOut;
    int32_t iMaxOrdQty;
    int32_t iMaxPos;
    in_addr stIPAddress;
    qz_coreutils_ns::QZDate stDate;
    qz_coreutils_ns::QZTime stTime;
    char szWhoModified[32];
    char padding[2];
};
static_assert(sizeof(LCProductLimitBlockCopyableBase) == 64);
static_assert(offsetof(LCProductLimitBlockCopyableBase, stIPAddress) == 16);
static_assert(offsetof(LCProductLimitBlockCopyableBase, stTime) == 24);
static_assert(offsetof(LCProductLimitBlockCopyableBase, szWhoModified) == 30);

struct LCPriceBlockCopyableBase {
    int32_t precision;
    int32_t decimals;
    int32_t value;
};
static_assert(sizeof(LCPriceBlockCopyableBase) == 12);
}  // namespace detail

// The members of a record with a block, a copy without the block's tail and an assignment
// with it; QZ_LIMIT_RECORD_MEMBERS adds the default constructor.
#define QZ_LIMIT_RECORD_COPY_AND_STREAM(Class)                                             \
    Class(const Class& other) = default;                                                   \
    Class& operator=(const Class& other);                                                  \
    ~Class() override;                                                                     \
    qz_stream_ns::StreamContext& Stream(qz_stream_ns::StreamContext& ctx, int mode) override; \
    qz_stream_ns::VerClsId GetVerClsId() const override;                                   \
    void FasterRead(qz_stream_ns::FasterStreamContext& ctx) override;                      \
    void FasterWrite(qz_stream_ns::FasterStreamContext& ctx) override;
#define QZ_LIMIT_RECORD_MEMBERS(Class) \
    Class() = default;                 \
    QZ_LIMIT_RECORD_COPY_AND_STREAM(Class)

// A trader's identity, alias, user and accounts (class code 201).
class LCTraderInfo : public qz_stream_ns::CoreClass,
                     public qz_stream_ns::BlockCopyableExtension<detail::LCTraderInfoBlockCopyableBase> {
public:
    QZ_LIMIT_RECORD_MEMBERS(LCTraderInfo)
    std::string sUserId;
    // The trader's accounts as one comma-separated list.
    std::string szBofAccount;
};

// A trader's credit limit and when, by whom and from where it was last changed (class code 203).
class LCCreditLimit : public qz_stream_ns::CoreClass,
                      public qz_stream_ns::BlockCopyableExtension<detail::LCCreditLimitBlockCopyableBase> {
public:
    QZ_LIMIT_RECORD_MEMBERS(LCCreditLimit)
};

// A trader's member, group and trader id on one exchange (class code 205).
class LCExchTrader : public qz_stream_ns::CoreClass,
                     public qz_stream_ns::BlockCopyableExtension<detail::LCExchTraderBlockCopyableBase> {
public:
    QZ_LIMIT_RECORD_MEMBERS(LCExchTrader)
};

// A trader's limits for one product (class code 207).
class LCProductLimit : public qz_stream_ns::CoreClass,
                       public qz_stream_ns::BlockCopyableExtension<detail::LCProductLimitBlockCopyableBase> {
public:
    QZ_LIMIT_RECORD_MEMBERS(LCProductLimit)
    qz_core_ns::ProdID stProduct;
};

// A price of three integers (class code 209); registered so that it can be received.
class LCPrice : public qz_stream_ns::CoreClass,
                public qz_stream_ns::BlockCopyableExtension<detail::LCPriceBlockCopyableBase> {
public:
    QZ_LIMIT_RECORD_MEMBERS(LCPrice)
};

// The record arrays (class codes 135 and 137): no attachment list, no fast form.
class SAR_LCExchTrader : public qz_core_ns::SAR_Array<LCExchTrader> {
public:
    static constexpr uint32_t kDefaultCapacity = 39;
    explicit SAR_LCExchTrader(uint32_t size = kDefaultCapacity) : SAR_Array<LCExchTrader>(size) {}
    ~SAR_LCExchTrader() override;
    qz_stream_ns::VerClsId GetVerClsId() const override;
};

class SAR_LCProductLimit : public qz_core_ns::SAR_Array<LCProductLimit> {
public:
    static constexpr uint32_t kDefaultCapacity = 11;
    explicit SAR_LCProductLimit(uint32_t size = kDefaultCapacity) : SAR_Array<LCProductLimit>(size) {}
    ~SAR_LCProductLimit() override;
    qz_stream_ns::VerClsId GetVerClsId() const override;
};

#undef QZ_LIMIT_RECORD_MEMBERS

}  // namespace qz_deprecated_core_ns
