#include "tables/QZTick.h"

#include <algorithm>
#include <cmath>
#include <iterator>

#include "core/RecordSupport.h"
#include "tables/ProdTableStore.h"

namespace qz_core_ns::QZTick {

namespace {

constexpr detail::ValueName kErrorTexts[] = {
    {kNoError, "No error."},
    {kSeriesNull, "Series is NULL."},
    {kBadDisplayType, "Invalid price_display_type."},
    {kBadPrecision, "Invalid precision."},
    {kBadTickPrice, "Series numerator and/or denominator <= 0"},
    {kInconsistentDenominator,
     "Product table denominator is inconsistent with native denominator, please check product table."},
    {kInvalidPrice, "Invalid price."},
    {kInvalidInput, "Invalid input parameter."},
    {kCodeOutOfRange, "Tick error code out of range."},
};
constexpr detail::ValueName kDirectionNames[] = {
    {QZ_TICK_DOWN, "QZ_TICK_DOWN"}, {QZ_TICK_NONE, "QZ_TICK_NONE"}, {QZ_TICK_UP, "QZ_TICK_UP"}};
constexpr detail::ValueName kRoundModeNames[] = {
    {QZ_TICK_ROUND_NONE, "QZ_TICK_ROUND_NONE"},       {QZ_TICK_ROUND_UP, "QZ_TICK_ROUND_UP"},
    {QZ_TICK_ROUND_DOWN, "QZ_TICK_ROUND_DOWN"},       {QZ_TICK_ROUND_NEAREST, "QZ_TICK_ROUND_NEAREST"},
    {QZ_TICK_ROUND_SPECIAL, "QZ_TICK_ROUND_SPECIAL"},
};
constexpr detail::ValueName kTickWarningNames[] = {{TickWarningNone, "TickWarningNone"},
                                                   {TickWarningNoProdTable, "TickWarningNoProdTable"},
                                                   {TickWarningZeroTickSize, "TickWarningZeroTickSize"}};

int32_t Mode(const int32_t* roundMode) { return roundMode != nullptr ? *roundMode : QZ_TICK_ROUND_NONE; }

// The 32-bit products and the 64-bit sums of the walks; one that does not fit is refused.
int32_t Multiply32(int64_t a, int64_t b) {
    int32_t product = 0;
    if (__builtin_mul_overflow(a, b, &product)) throw Ex(kInvalidInput);
    return product;
}
int64_t Add64(int64_t a, int64_t b) {
    int64_t sum = 0;
    if (__builtin_add_overflow(a, b, &sum)) throw Ex(kInvalidInput);
    return sum;
}

int32_t UsedEntries(const TickTable& table) {
    return std::clamp(table.iNumEntries, 0, static_cast<int32_t>(TickTable::kEntries));
}

// An entry's boundary in native units and its step; past the used entries 0 and 1.
TickEntry EntryAt(const TickTable& table, int32_t index, int32_t precision) {
    TickEntry entry;
    entry.index = index;
    if (index >= UsedEntries(table)) return entry;
    const double boundary = table.pTickItem[index].iPrice / 100.0 * precision;
    entry.boundary = boundary > static_cast<double>(kBoundaryCap) ? kBoundaryCap : static_cast<int64_t>(boundary);
    entry.step = std::max(table.pTickItem[index].iTicks, 1);
    return entry;
}

bool IsHundredthOrEighth(int64_t position) { return position % 2 == 0 || position % 25 == 0; }

}  // namespace

std::string DirectionText(int32_t value) {
    return detail::LookupValueName(kDirectionNames, std::size(kDirectionNames), value);
}
std::string RoundModeText(int32_t value) {
    return detail::LookupValueName(kRoundModeNames, std::size(kRoundModeNames), value);
}
std::string TickWarningText(int32_t value) {
    return detail::LookupValueName(kTickWarningNames, std::size(kTickWarningNames), value);
}

std::string ErrorText(int32_t code) { return detail::LookupValueName(kErrorTexts, std::size(kErrorTexts), code); }

Ex::Ex(int32_t code)
    : std::runtime_error(ErrorText(code < kCodeOutOfRange ? code : kCodeOutOfRange)), m_iCode(code),
      m_sMessage(ErrorText(code)) {}

Ex::Ex(int32_t code, const std::string& message) : std::runtime_error(message), m_iCode(code), m_sMessage(message) {}

Ex::~Ex() = default;

int32_t NativeDenominator(int8_t displayType, int32_t decimals) {
    switch (displayType) {
        case 0: case 35: case 42: case 43: case 44: case 52: case 53: case 54: case 55: case 56: case 58: case 59: {
            if (decimals <= 0) return 1;
            if (decimals >= 10) return 100;
            int32_t denominator = 1;
            for (int32_t i = 0; i < decimals; ++i) denominator *= 10;
            return denominator;
        }
        case 1: case 6: case 33: case 36: case 37: return 256;
        case 2: case 13: return 800;
        case 4: case 11: case 12: case 40: case 51: return 400;
        case 7: case 8: return 100;
        case 10: case 34: case 41: return 200;
        case 14: case 31: return 4;
        case 15: return 32;
        case 16: case 17: case 30: return 64;
        case 18: case 19: case 32: case 38: case 39: return 128;
        case 20: return 20;
        case 21: return 2;
        case 22: case 45: case 46: case 47: return 20000;
        case 23: return 10000;
        case 24: return 10;
        case 25: case 48: case 49: case 50: return 1000;
        case 27: return 40;
        case 57: return 512;
        default: return 1;  // 3, 5, 9, 26, 28, 29 and every type outside 0..59
    }
}

int32_t TickMultiplier(const char* code) {
    if (code == nullptr) return 1;
    switch (*code) {
        case '&': return 4;
        case '\'': case ')': case '*': case '-': case '0': return 2;
        case '+': case '.': case '1': return 5;
        case ',': return 100;
        case '/': case '2': case '4': return 10;
        case '5': return 50;
        case '6': return 500;
        case '7': return 25;
        case ':': return 1000;
        case ';': return 10000;
        default: return 1;
    }
}

void CheckTickPrice(const ProductTickSettings& settings, int32_t precision, int32_t& n, int32_t& d) {
    int32_t chosenN = settings.stTickPrice.n();
    int32_t chosenD = settings.stTickPrice.d();
    if (chosenN <= 0 || chosenD <= 0) {
        chosenN = n;
        chosenD = d;
    }
    if (chosenN <= 0 || chosenD <= 0) throw Ex(kBadTickPrice);
    if (precision % chosenD != 0)
        throw Ex(kInconsistentDenominator, "Product table denominator " + std::to_string(chosenD) +
                                               " is inconsistent with native precision " + std::to_string(precision) +
                                               ", please check product table.");
    n = chosenN;
    d = chosenD;
}

TickEntry FindTickEntry(const TickTable& table, int64_t price, int32_t precision, bool upward) {
    const int32_t used = UsedEntries(table);
    TickEntry entry = EntryAt(table, 0, precision);
    while (entry.index < used && price >= entry.boundary && !(price == entry.boundary && !upward))
        entry = EntryAt(table, entry.index + 1, precision);
    return entry;
}

int32_t TicksAtPrice(int64_t price, const ProductTickSettings& settings, const TickTable& table, int32_t precision,
                     bool upward) {
    const size_t nameLength = strnlen(settings.szTickTbl, sizeof settings.szTickTbl);
    if (nameLength == 0 || std::string_view(settings.szTickTbl, nameLength) == "None") return 1;
    const double p = static_cast<double>(price) / precision;
    const int32_t used = UsedEntries(table);
    for (int32_t i = 0; i < used; ++i) {
        const double boundary = table.pTickItem[i].iPrice / 100.0;
        if (boundary > p || (!upward && boundary == p)) return std::max(table.pTickItem[i].iTicks, 1);
    }
    return 1;
}

int64_t AddTicks(const ProdID& product, int32_t precision, const char* multiplierCode, const TickPrice& seriesTick,
                 int64_t nativePrice, int64_t tickPosition, int32_t ticks, const int32_t* roundMode) {
    ProductTickSettings settings;
    TickTable table;
    const bool found = PTGetProductTickSettings(product, settings) != 0 &&
                       PTGetTickTable(product.BlockData().srs_exch_id, settings.szTickTbl, table) != 0;
    const int32_t multiplier = TickMultiplier(multiplierCode);

    if (!found || ticks == 1 || ticks == -1) {
        const int32_t t =
            found ? Multiply32(TicksAtPrice(nativePrice, settings, table, precision, ticks > 0), multiplier) : multiplier;
        return RoundToTick(Add64(tickPosition, Multiply32(t, ticks)), ticks, t, roundMode);
    }

    const int32_t used = UsedEntries(table);
    TickEntry entry = FindTickEntry(table, nativePrice, precision, ticks > 0);
    int32_t t = Multiply32(entry.step, multiplier);
    int32_t n = seriesTick.n();
    int32_t d = seriesTick.d();
    CheckTickPrice(settings, precision, n, d);
    const int32_t unit = Multiply32(precision, n) / d;  // native units of one tick unit
    int32_t step = Multiply32(unit, t);

    if (ticks > 0) {
        for (int32_t i = 0; i < ticks; ++i) {
            if (entry.boundary <= nativePrice) {
                if (entry.index < used) entry = EntryAt(table, entry.index + 1, precision);
                t = Multiply32(entry.step, multiplier);
                step = Multiply32(unit, t);
            }
            nativePrice = Add64(nativePrice, step);
            tickPosition = Add64(tickPosition, t);
        }
        return RoundToTick(tickPosition, ticks, t, roundMode);
    }

    if (entry.index == 0) return RoundToTick(Add64(tickPosition, Multiply32(t, ticks)), ticks, t, roundMode);
    // The lower edge of the current range and the step of the range below it.
    TickEntry lower = EntryAt(table, entry.index - 1, precision);
    if (ticks == 0) return RoundToTick(tickPosition, 0, t, roundMode);
    for (int64_t remaining = ticks; remaining < 0; ++remaining) {
        if (nativePrice <= lower.boundary) {
            if (lower.index == 0) {
                t = Multiply32(lower.step, multiplier);
                tickPosition = Add64(tickPosition, Multiply32(t, remaining));
                break;
            }
            t = Multiply32(lower.step, multiplier);
            step = Multiply32(unit, t);
            lower = EntryAt(table, lower.index - 1, precision);
        }
        nativePrice = Add64(nativePrice, -static_cast<int64_t>(step));
        tickPosition = Add64(tickPosition, -static_cast<int64_t>(t));
    }
    return RoundToTick(tickPosition, ticks, t, roundMode);
}

int64_t AddTicksHundredthsEighths(const ProdID&, int32_t, const char*, const TickPrice&, int64_t, int64_t tickPosition,
                                  int32_t ticks, const int32_t* roundMode) {
    if (ticks != 0) {
        const int64_t direction = ticks > 0 ? 1 : -1;
        int64_t left = ticks > 0 ? static_cast<int64_t>(ticks) : -static_cast<int64_t>(ticks);
        while (left > 0) {
            tickPosition = Add64(tickPosition, direction);
            if (IsHundredthOrEighth(tickPosition)) --left;
        }
        return tickPosition;
    }
    if (IsHundredthOrEighth(tickPosition)) return tickPosition;
    switch (Mode(roundMode)) {
        case QZ_TICK_ROUND_NONE: throw Ex(kInvalidPrice);
        case QZ_TICK_ROUND_UP: return tickPosition + 1;
        default: return tickPosition - 1;  // DOWN, and the tie of NEAREST goes down
    }
}

int64_t RoundToTick(int64_t value, int32_t direction, int32_t step, const int32_t* roundMode) {
    if (step == 0) return value;
    const int64_t r = step == -1 ? 0 : value % step;
    if (r == 0) return value;
    if (direction != 0) {
        const int64_t s = value < 0 ? -1 : 1;
        const int64_t t = direction > 0 ? 1 : -1;
        const int64_t offset = s * t < 1 ? (t * r + step) * t : r;
        return value - offset;
    }
    const int64_t lower = value >= 0 ? value - r : value - r - step;
    const int64_t upper = lower + step;
    switch (Mode(roundMode)) {
        case QZ_TICK_ROUND_NONE: throw Ex(kInvalidPrice);
        case QZ_TICK_ROUND_UP: return upper;
        case QZ_TICK_ROUND_DOWN: return lower;
        default: return upper - value < value - lower ? upper : lower;  // a tie goes to lower
    }
}

int64_t ScaleFraction(int32_t sign, int32_t precision, int64_t numerator, int64_t denominator,
                      const int32_t* roundMode) {
    int64_t scaled = 0;
    if (precision == 0 || denominator == 0 || __builtin_mul_overflow(static_cast<int64_t>(precision), numerator, &scaled) ||
        (scaled == INT64_MIN && denominator == -1))
        throw Ex(kInvalidInput);
    const int64_t q = scaled / denominator;
    const uint64_t back = static_cast<uint64_t>(q) * static_cast<uint64_t>(denominator);
    if (back / static_cast<uint64_t>(static_cast<int64_t>(precision)) == static_cast<uint64_t>(numerator)) return q;
    int32_t mode = Mode(roundMode);
    if (sign < 0 && (mode == QZ_TICK_ROUND_UP || mode == QZ_TICK_ROUND_DOWN))
        mode = mode == QZ_TICK_ROUND_UP ? QZ_TICK_ROUND_DOWN : QZ_TICK_ROUND_UP;
    switch (mode) {
        case QZ_TICK_ROUND_UP: return q + 1;
        case QZ_TICK_ROUND_DOWN: return q;
        case QZ_TICK_ROUND_NEAREST:
            return static_cast<int64_t>(
                std::trunc(static_cast<double>(precision) * static_cast<double>(numerator) / static_cast<double>(denominator) +
                           0.5));
        default: throw Ex(kInvalidPrice);
    }
}

}  // namespace qz_core_ns::QZTick
