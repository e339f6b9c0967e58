#pragma once
// The price display formats: one entry per price display type (0 to 59) with the type's
// formatter, parser and tick routine. The process-wide table is built once during static
// initialisation (and again, doing nothing, by the core start-up hook 50) and never changes
// afterwards, so any thread may format and parse at once.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "config/InitHookRegistry.h"
#include "tables/PriceParse.h"
#include "tables/QZTick.h"

namespace qz_core_ns {

enum QZPriceDisplayType : int32_t {
    QZ_PRICE_DISPLAY_NORMAL = 0,
    QZ_PRICE_DISPLAY_32 = 1,
    QZ_PRICE_DISPLAY_YIELD1 = 2,
    QZ_PRICE_DISPLAY_YIELD2 = 3,
    QZ_PRICE_DISPLAY_DISCOUNT = 4,
    QZ_PRICE_DISPLAY_DECIMAL = 5,
    QZ_PRICE_DISPLAY_BASIS = 6,
    QZ_PRICE_DISPLAY_ROLL = 7,
    QZ_PRICE_DISPLAY_SPREAD = 8,
    QZ_PRICE_DISPLAY_512TH = 9,
    QZ_PRICE_DISPLAY_HALVES = 10,
    QZ_PRICE_DISPLAY_FOURTHS = 11,
    QZ_PRICE_DISPLAY_MODIFIED_FOURTHS = 12,
    QZ_PRICE_DISPLAY_EIGHTHS = 13,
    QZ_PRICE_DISPLAY_MODIFIED_DECIMAL_FOURTHS = 14,
    QZ_PRICE_DISPLAY_THIRTY_SECONDS = 15,
    QZ_PRICE_DISPLAY_SIXTY_FOURTHS = 16,
    QZ_PRICE_DISPLAY_HALF_THIRTY_SECONDS = 17,
    QZ_PRICE_DISPLAY_QUARTER_THIRTY_SECONDS = 18,
    QZ_PRICE_DISPLAY_HALF_SIXTY_FOURTHS = 19,
    QZ_PRICE_DISPLAY_FIVES = 20,
    QZ_PRICE_DISPLAY_HALF_POINTS = 21,
    QZ_PRICE_DISPLAY_FIVE_ONE_THOUSANDTHS = 22,
    QZ_PRICE_DISPLAY_ONE_HUNDREDTHS = 23,
    QZ_PRICE_DISPLAY_TENTHS = 24,
    QZ_PRICE_DISPLAY_TEN_HUNDREDTHS = 25,
    QZ_PRICE_DISPLAY_NO_DECIMALS = 26,
    QZ_PRICE_DISPLAY_MODIFIED_ONE_FORTIETHS = 27,
    QZ_PRICE_DISPLAY_EIGHTH_THIRTY_SECONDS_NOT_IMPLEMENTED = 28,
    QZ_PRICE_DISPLAY_ISLAND_NOT_IMPLEMENTED = 29,
    QZ_PRICE_DISPLAY_BTEC_1_64 = 30,
    QZ_PRICE_DISPLAY_BTEC_2_8 = 31,
    QZ_PRICE_DISPLAY_BTEC_2_8_OF_1_32 = 32,
    QZ_PRICE_DISPLAY_BTEC_1_8_OF_1_32 = 33,
    QZ_PRICE_DISPLAY_BTEC_1_100_AND_1_8 = 34,
    QZ_PRICE_DISPLAY_BTEC_NORMAL = 35,
    QZ_PRICE_DISPLAY_BTEC_1_4_OF_1_64 = 36,
    QZ_PRICE_DISPLAY_BTEC_WHOLE_1_8_OF_1_32 = 37,
    QZ_PRICE_DISPLAY_QUARTER_THIRTY_SECONDS_4X = 38,
    QZ_PRICE_DISPLAY_QUARTER_THIRTY_SECONDS_2X = 39,
    QZ_PRICE_DISPLAY_BTEC_YIELD = 40,
    QZ_PRICE_DISPLAY_HALVES_2X = 41,
    QZ_PRICE_DISPLAY_NORMAL_2X = 42,
    QZ_PRICE_DISPLAY_NORMAL_5X = 43,
    QZ_PRICE_DISPLAY_NORMAL_100X = 44,
    QZ_PRICE_DISPLAY_FIVE_ONE_THOUSANDTHS_2X = 45,
    QZ_PRICE_DISPLAY_FIVE_ONE_THOUSANDTHS_5X = 46,
    QZ_PRICE_DISPLAY_FIVE_ONE_THOUSANDTHS_10X = 47,
    QZ_PRICE_DISPLAY_TEN_HUNDREDTHS_2X = 48,
    QZ_PRICE_DISPLAY_TEN_HUNDREDTHS_5X = 49,
    QZ_PRICE_DISPLAY_TEN_HUNDREDTHS_10X = 50,
    QZ_PRICE_DISPLAY_QUARTER_ONE_HUNDREDTHS = 51,
    QZ_PRICE_DISPLAY_NORMAL_10X = 52,
    QZ_PRICE_DISPLAY_NORMAL_50X = 53,
    QZ_PRICE_DISPLAY_NORMAL_500X = 54,
    QZ_PRICE_DISPLAY_NORMAL_25X = 55,
    QZ_PRICE_DISPLAY_BTEC_INVERTED = 56,
    QZ_PRICE_DISPLAY_1_16_OF_1_32 = 57,
    QZ_PRICE_DISPLAY_NORMAL_1000X = 58,
    QZ_PRICE_DISPLAY_NORMAL_10000X = 59,
};

inline constexpr int32_t kPriceDisplayTypeCount = 60;

// "QZ_PRICE_DISPLAY_NORMAL" and so on; empty outside 0..59.
std::string PriceDisplayTypeName(int32_t displayType);

// A formatter: precision (native denominator), decimals, fractional code, value in native
// units, an alternative value x (0 when not supplied), separator requested.
using PriceFormatter = std::string (*)(int32_t precision, int32_t decimals, const char* fractionalCode,
                                       int64_t value, double x, bool separator);
// A tick routine, as QZTick::AddTicks.
using PriceTickRoutine = int64_t (*)(const ProdID& product, int32_t precision, const char* multiplierCode,
                                     const TickPrice& seriesTick, int64_t nativePrice, int64_t tickPosition,
                                     int32_t ticks, const int32_t* roundMode);

struct PriceFormatEntry {
    PriceFormatter FormatPrice = nullptr;
    PriceParser ParsePrice = nullptr;
    PriceTickRoutine AddTicks = nullptr;
};

// The formatter of a home display type (the lowest display type that uses it); null for a
// display type that is no formatter's home.
PriceFormatter HomePriceFormatter(int32_t homeType);

// The entries by display type, and the flag that they are built.
class PriceFormatTable {
public:
    // Sets every entry once; later calls return at once.
    void Build();
    bool IsBuilt() const { return m_built.load(std::memory_order_acquire); }
    size_t Size() const { return m_entries.size(); }
    // Callers check the display type first: one outside 0..59 throws std::out_of_range.
    const PriceFormatEntry& operator[](int32_t displayType) const;

private:
    std::vector<PriceFormatEntry> m_entries;
    std::atomic<bool> m_built{false};
    std::mutex m_buildLock;
};

// The process-wide table.
const PriceFormatTable& GetPriceFormatTable();
// Builds the process-wide table (once).
void BuildPriceFormatTable();
// The start-up hook 50: builds the table when the argument's first byte (its start-up flag)
// is 1.
void PriceFormatInitHook(qz_hook_ns::HookContext& context, const QZInitHookArg& arg);
// The hook's work on a given table.
void RunPriceFormatHook(PriceFormatTable& table, const QZInitHookArg& arg);

namespace QZTick {

// y rounded half up to a whole number, unless that would add a digit (9.5 and 9.7 give 9, 2.5
// gives 3, 167.5 gives 168). Not a number gives 0; a value beyond 64 bits is held at the limit.
int64_t RoundDigit(double y);
// True when neither is a NaN and the two are at most 4 representable doubles apart.
bool AlmostEqualUlps(double a, double b);

}  // namespace QZTick

}  // namespace qz_core_ns
