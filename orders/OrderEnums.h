#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/RecordSupport.h"

// The enumerations of the order, fill, position, quote and request-for-quote records and the
// names of their values. The records stream numbers only; the names serve text dumps and logs.
namespace qz_core_ns {

// The value names of one coded field, sorted by value; a value may have several names (the
// first one is its name).
struct ValueNameTable {
    const detail::ValueName* rows;
    size_t count;
    // The name of a value; empty for a value the table does not hold.
    std::string NameOf(int32_t value) const { return detail::LookupValueName(rows, count, value); }
};

// Fields that travel as plain integers.
extern const ValueNameTable kOrderStatusNames;
extern const ValueNameTable kOrderStatusModifierNames;
extern const ValueNameTable kOrderHintNames;       // bits
extern const ValueNameTable kOrderActionNames;     // order_action, order_action_orig
extern const ValueNameTable kPriceCheckNames;
extern const ValueNameTable kHandlingNames;
extern const ValueNameTable kOrderFlagNames;       // bits
extern const ValueNameTable kCustomerTypeNames;    // cti_code
extern const ValueNameTable kOrderOriginNames;     // origin

// An enumeration as a record field: a 4-byte value of this type, so that a text Protocol sees
// the class's name as the field's type.
#define QZ_ORDERS_ENUM(Class)                                          \
    class Class {                                                      \
    public:                                                            \
        constexpr Class(int32_t v = 0) : value(v) {}                   \
        explicit constexpr operator int32_t() const { return value; }  \
        static const ValueNameTable& Names();                          \
        static std::string AsString(int32_t v) { return Names().NameOf(v); } \
        int32_t value;                                                 \
    };                                                                 \
    static_assert(sizeof(Class) == 4);

QZ_ORDERS_ENUM(AEnum_PosTypeCodes)
QZ_ORDERS_ENUM(AEnum_CrossOrderFlags)
QZ_ORDERS_ENUM(AEnum_FillDownloadType)
QZ_ORDERS_ENUM(AEnum_QuoteStatusCodes)
QZ_ORDERS_ENUM(AEnum_QuoteActionCodes)
QZ_ORDERS_ENUM(AEnum_QuoteType)
QZ_ORDERS_ENUM(AEnum_OrderSourceCodes)
QZ_ORDERS_ENUM(AEnum_HoldOrderFeaturesCodes)
QZ_ORDERS_ENUM(AEnum_OrderPassingState)
QZ_ORDERS_ENUM(AEnum_OrderTypeCodes)
QZ_ORDERS_ENUM(AEnum_OrderResCodes)
QZ_ORDERS_ENUM(BuySellCodesEnum)
QZ_ORDERS_ENUM(AEnum_OpenCloseCodes)
QZ_ORDERS_ENUM(AEnum_FeeCodes)
QZ_ORDERS_ENUM(AEnum_FillTransCodes)
QZ_ORDERS_ENUM(AEnum_PartFillCodes)
QZ_ORDERS_ENUM(AEnum_FillStatusCodes)
QZ_ORDERS_ENUM(AEnum_RFQActionCodes)
QZ_ORDERS_ENUM(AEnum_RFQStatusCodes)
QZ_ORDERS_ENUM(AEnum_OrderStatusMessageSource)
QZ_ORDERS_ENUM(AEnum_GiveupTransCodes)

#undef QZ_ORDERS_ENUM

// A transaction code as a record field; its names are those of the transaction-code table.
class AEnum_IntTrnCodes {
public:
    constexpr AEnum_IntTrnCodes(int32_t v = 0) : value(v) {}
    explicit constexpr operator int32_t() const { return value; }
    static std::string AsString(int32_t v);
    int32_t value;
};
static_assert(sizeof(AEnum_IntTrnCodes) == 4);

// Values the records name in their code.
inline constexpr int32_t QZ_FILL_TRANS_TRADE = 1000;
inline constexpr int32_t QZ_GIVEUP_TRANS_GIVEUP = 900;

}  // namespace qz_core_ns
