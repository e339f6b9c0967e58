#pragma once
#include <cstdint>
#include <string>

// The enumerations of the trader-limit records and their name tables.
namespace qz_deprecated_core_ns {

enum LCPermitted : int32_t { LC_PERMITTED_NO = 0, LC_PERMITTED_YES = 1 };
enum LCIgnorePL : int32_t { LC_IGNOREPL_NO = 0, LC_IGNOREPL_YES = 1 };
// Runs the other way from its siblings: 0 means the risk check is on.
enum LCRiskCheck : int32_t { LC_RISKCHECK_ON = 0, LC_RISKCHECK_OFF = 1 };
enum LCTradeout : int32_t { LC_TRADEOUT_NO = 0, LC_TRADEOUT_YES = 1 };

// A name-table class: the value's name for text and log output (empty for a value outside
// the table). An enumeration field travels as a 4-byte value of this type, so that a text
// Protocol sees the class's name as the field's type.
#define QZ_LIMIT_ENUM_NAMES(Class)                                         \
    class Class {                                                          \
    public:                                                                \
        explicit constexpr Class(int32_t v = 0) : value(v) {}              \
        explicit constexpr operator int32_t() const { return value; }      \
        static std::string AsString(int32_t v);                            \
        int32_t value;                                                     \
    };                                                                     \
    static_assert(sizeof(Class) == 4);

QZ_LIMIT_ENUM_NAMES(AEnum_LCPermitted)
QZ_LIMIT_ENUM_NAMES(AEnum_LCIgnorePL)
QZ_LIMIT_ENUM_NAMES(AEnum_LCRiskCheck)
QZ_LIMIT_ENUM_NAMES(AEnum_LCTradeout)

#undef QZ_LIMIT_ENUM_NAMES

}  // namespace qz_deprecated_core_ns
