#pragma once
// The integer price arithmetic: a price is a signed 64-bit count of native units, the native
// denominator (precision) follows from the product's price display type, and the product's tick
// price and tick table define the grid on which prices move. Nothing here keeps state; the two
// store lookups copy what they need under the store's lock.
#include <cstdint>
#include <stdexcept>
#include <string>

#include "core/CatalogueReplies.h"
#include "core/ProdID.h"
#include "core/TickPrice.h"
#include "tables/ProdTableRecords.h"

namespace qz_core_ns {

// The direction of a tick move.
enum QZTickDirection : int32_t { QZ_TICK_DOWN = -1, QZ_TICK_NONE = 0, QZ_TICK_UP = 1 };

// How an off-grid value is put on the grid. Passed by pointer; the caller owns the value.
enum QZTickRoundMode : int32_t {
    QZ_TICK_ROUND_NONE = 0,
    QZ_TICK_ROUND_UP = 1,
    QZ_TICK_ROUND_DOWN = 2,
    QZ_TICK_ROUND_NEAREST = 3,
    QZ_TICK_ROUND_SPECIAL = 4,
};

// Part of the vocabulary of the price formats; nothing here produces them.
enum TickWarning : int32_t { TickWarningNone = 0, TickWarningNoProdTable = 1, TickWarningZeroTickSize = 2 };

namespace QZTick {

// The names of the three enumerations; empty for a value they do not hold.
std::string DirectionText(int32_t value);
std::string RoundModeText(int32_t value);
std::string TickWarningText(int32_t value);

// The text of an error code 0 to 8; empty for any other code.
std::string ErrorText(int32_t code);

// A failure of the tick arithmetic, with its code.
class Ex : public std::runtime_error {
public:
    // what() is the code's text, or the text of code 8 for a code of 8 or more; the message is
    // the code's text (empty for a code the table does not hold).
    explicit Ex(int32_t code);
    // what() and the message are the given text.
    Ex(int32_t code, const std::string& message);
    Ex(const Ex& other) = default;
    ~Ex() override;

    int32_t m_iCode;
    std::string m_sMessage;
};

// The codes of Ex.
inline constexpr int32_t kNoError = 0;
inline constexpr int32_t kSeriesNull = 1;
inline constexpr int32_t kBadDisplayType = 2;
inline constexpr int32_t kBadPrecision = 3;
inline constexpr int32_t kBadTickPrice = 4;
inline constexpr int32_t kInconsistentDenominator = 5;
inline constexpr int32_t kInvalidPrice = 6;
inline constexpr int32_t kInvalidInput = 7;
inline constexpr int32_t kCodeOutOfRange = 8;

// A boundary above this many native units is taken as this value.
inline constexpr int64_t kBoundaryCap = 999999900;

// The native denominator of a display type: 1 outside 0..59. For the decimal display types,
// 10^decimals for 1 to 9 decimals, 1 for 0 or fewer, and 100 (two decimals) for 10 or more:
// 10^10 does not fit the 32-bit result.
int32_t NativeDenominator(int8_t displayType, int32_t decimals);

// The factor of a multiplier code's first character; 1 for any other character and for none.
int32_t TickMultiplier(const char* code);

// The tick price to use: the product's when its n and d are both positive, else the series'
// (n and d on entry). Throws Ex(4) when neither is positive, Ex(5) when d does not divide the
// precision.
void CheckTickPrice(const ProductTickSettings& settings, int32_t precision, int32_t& n, int32_t& d);

// The tick-table entry whose range holds the price (in native units).
struct TickEntry {
    int32_t index = 0;     // the entry count when the walk ran past the last entry
    int64_t boundary = 0;  // native units, capped; 0 past the last entry
    int32_t step = 1;      // tick units, at least 1
};
// With upward set a price on a boundary selects the range above it, else the range below.
TickEntry FindTickEntry(const TickTable& table, int64_t price, int32_t precision, bool upward);

// The step (tick units) at a price, found in floating point: 1 for a product without a tick
// table ("" or "None"), past the last entry, for an empty table and for a step below 1.
int32_t TicksAtPrice(int64_t price, const ProductTickSettings& settings, const TickTable& table, int32_t precision,
                     bool upward);

// The new tick position after moving by ticks (positive up, negative down, 0 only puts the
// position on the grid). The native price chooses the tick-table entries. The product's tick
// settings and table are copied from the store. A 32-bit product that does not fit
// (step x ticks, tick unit x step, precision x n) throws Ex(7).
int64_t AddTicks(const ProdID& product, int32_t precision, const char* multiplierCode, const TickPrice& seriesTick,
                 int64_t nativePrice, int64_t tickPosition, int32_t ticks, const int32_t* roundMode);
// The tick routine of display type 34 (hundredths and eighths at denominator 200): only the
// tick position, the ticks and the rounding mode are read.
int64_t AddTicksHundredthsEighths(const ProdID& product, int32_t precision, const char* multiplierCode,
                                  const TickPrice& seriesTick, int64_t nativePrice, int64_t tickPosition,
                                  int32_t ticks, const int32_t* roundMode);

// The value on the grid of the step: after a move (direction non-zero) to the grid point that
// the move reached, otherwise by the rounding mode (Ex(6) for QZ_TICK_ROUND_NONE). A null mode
// is QZ_TICK_ROUND_NONE.
int64_t RoundToTick(int64_t value, int32_t direction, int32_t step, const int32_t* roundMode);

// The native units in numerator / denominator of a price unit, rounded by the mode when
// inexact (UP and DOWN exchanged for a negative sign). Ex(6) for an inexact value under NONE or
// SPECIAL; Ex(7) for a precision or denominator of 0 or a product beyond 64 bits.
int64_t ScaleFraction(int32_t sign, int32_t precision, int64_t numerator, int64_t denominator,
                      const int32_t* roundMode);

}  // namespace QZTick

}  // namespace qz_core_ns
