#include "tables/PriceFormat.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <numeric>
#include <stdexcept>
#include <string_view>

#include "coreutils/osabstraction/ProcessIdentity.h"

namespace qz_core_ns {

namespace {

constexpr const char* kDisplayTypeNames[kPriceDisplayTypeCount] = {
    "QZ_PRICE_DISPLAY_NORMAL",
    "QZ_PRICE_DISPLAY_32",
    "QZ_PRICE_DISPLAY_YIELD1",
    "QZ_PRICE_DISPLAY_YIELD2",
    "QZ_PRICE_DISPLAY_DISCOUNT",
    "QZ_PRICE_DISPLAY_DECIMAL",
    "QZ_PRICE_DISPLAY_BASIS",
    "QZ_PRICE_DISPLAY_ROLL",
    "QZ_PRICE_DISPLAY_SPREAD",
    "QZ_PRICE_DISPLAY_512TH",
    "QZ_PRICE_DISPLAY_HALVES",
    "QZ_PRICE_DISPLAY_FOURTHS",
    "QZ_PRICE_DISPLAY_MODIFIED_FOURTHS",
    "QZ_PRICE_DISPLAY_EIGHTHS",
    "QZ_PRICE_DISPLAY_MODIFIED_DECIMAL_FOURTHS",
    "QZ_PRICE_DISPLAY_THIRTY_SECONDS",
    "QZ_PRICE_DISPLAY_SIXTY_FOURTHS",
    "QZ_PRICE_DISPLAY_HALF_THIRTY_SECONDS",
    "QZ_PRICE_DISPLAY_QUARTER_THIRTY_SECONDS",
    "QZ_PRICE_DISPLAY_HALF_SIXTY_FOURTHS",
    "QZ_PRICE_DISPLAY_FIVES",
    "QZ_PRICE_DISPLAY_HALF_POINTS",
    "QZ_PRICE_DISPLAY_FIVE_ONE_THOUSANDTHS",
    "QZ_PRICE_DISPLAY_ONE_HUNDREDTHS",
    "QZ_PRICE_DISPLAY_TENTHS",
    "QZ_PRICE_DISPLAY_TEN_HUNDREDTHS",
    "QZ_PRICE_DISPLAY_NO_DECIMALS",
    "QZ_PRICE_DISPLAY_MODIFIED_ONE_FORTIETHS",
    "QZ_PRICE_DISPLAY_EIGHTH_THIRTY_SECONDS_NOT_IMPLEMENTED",
    "QZ_PRICE_DISPLAY_ISLAND_NOT_IMPLEMENTED",
    "QZ_PRICE_DISPLAY_BTEC_1_64",
    "QZ_PRICE_DISPLAY_BTEC_2_8",
    "QZ_PRICE_DISPLAY_BTEC_2_8_OF_1_32",
    "QZ_PRICE_DISPLAY_BTEC_1_8_OF_1_32",
    "QZ_PRICE_DISPLAY_BTEC_1_100_AND_1_8",
    "QZ_PRICE_DISPLAY_BTEC_NORMAL",
    "QZ_PRICE_DISPLAY_BTEC_1_4_OF_1_64",
    "QZ_PRICE_DISPLAY_BTEC_WHOLE_1_8_OF_1_32",
    "QZ_PRICE_DISPLAY_QUARTER_THIRTY_SECONDS_4X",
    "QZ_PRICE_DISPLAY_QUARTER_THIRTY_SECONDS_2X",
    "QZ_PRICE_DISPLAY_BTEC_YIELD",
    "QZ_PRICE_DISPLAY_HALVES_2X",
    "QZ_PRICE_DISPLAY_NORMAL_2X",
    "QZ_PRICE_DISPLAY_NORMAL_5X",
    "QZ_PRICE_DISPLAY_NORMAL_100X",
    "QZ_PRICE_DISPLAY_FIVE_ONE_THOUSANDTHS_2X",
    "QZ_PRICE_DISPLAY_FIVE_ONE_THOUSANDTHS_5X",
    "QZ_PRICE_DISPLAY_FIVE_ONE_THOUSANDTHS_10X",
    "QZ_PRICE_DISPLAY_TEN_HUNDREDTHS_2X",
    "QZ_PRICE_DISPLAY_TEN_HUNDREDTHS_5X",
    "QZ_PRICE_DISPLAY_TEN_HUNDREDTHS_10X",
    "QZ_PRICE_DISPLAY_QUARTER_ONE_HUNDREDTHS",
    "QZ_PRICE_DISPLAY_NORMAL_10X",
    "QZ_PRICE_DISPLAY_NORMAL_50X",
    "QZ_PRICE_DISPLAY_NORMAL_500X",
    "QZ_PRICE_DISPLAY_NORMAL_25X",
    "QZ_PRICE_DISPLAY_BTEC_INVERTED",
    "QZ_PRICE_DISPLAY_1_16_OF_1_32",
    "QZ_PRICE_DISPLAY_NORMAL_1000X",
    "QZ_PRICE_DISPLAY_NORMAL_10000X",
};

// The home type of each display type's formatter and parser (the same for both).
constexpr int8_t kHomeTypes[kPriceDisplayTypeCount] = {
    0,  1,  2,  3,  4,  5,  6,  7,  8,  3,   // 0-9
    10, 11, 12, 13, 14, 15, 16, 17, 18, 19,  // 10-19
    20, 21, 22, 5,  5,  5,  5,  27, 0,  0,   // 20-29
    30, 31, 32, 33, 34, 0,  36, 37, 18, 18,  // 30-39
    40, 10, 0,  0,  0,  22, 22, 22, 5,  5,   // 40-49
    5,  51, 0,  0,  0,  0,  0,  57, 0,  0,   // 50-59
};

// The digit forms: the longest text (a 19-digit whole part, a group from a precision of up to
// ten digits, a last group from RoundDigit of up to 19 digits, sign and separators) stays below
// this; a text is cut at the capacity rather than written past it.
constexpr size_t kTextCapacity = 64;
// The decimal forms are formed in 56 characters, which every value / precision fits. An x whose
// text does not fit (beyond 10^30 at 24 decimals) is formed in the wide buffer instead, which
// holds the longest fixed-point text of a double: sign, 309 digits, point and 24 decimals.
constexpr size_t kDecimalCapacity = 56;
constexpr size_t kWideDecimalCapacity = 336;
constexpr int32_t kMostDecimals = 24;

class PriceText {
public:
    void Put(char c) {
        if (m_length < kTextCapacity) m_text[m_length++] = c;
    }
    void Put(std::string_view text) {
        const size_t count = std::min(text.size(), kTextCapacity - m_length);
        std::memcpy(m_text + m_length, text.data(), count);
        m_length += count;
    }
    // The number with at least width digits (leading zeros).
    void Number(uint64_t value, size_t width = 0) {
        char digits[24];
        const size_t length = static_cast<size_t>(std::to_chars(digits, digits + sizeof digits, value).ptr - digits);
        for (size_t i = length; i < width; ++i) Put('0');
        Put(std::string_view(digits, length));
    }
    void Sign(bool negative) {
        if (negative) Put('-');
    }
    std::string Text() const { return std::string(m_text, m_length); }

private:
    char m_text[kTextCapacity];
    size_t m_length = 0;
};

// W and R of a divisor: the magnitudes of the whole part and of the remainder.
struct Split {
    Split(int64_t value, int64_t divisor)
        : negative(value < 0),
          whole(Magnitude(value) / static_cast<uint64_t>(divisor)),
          rest(Magnitude(value) % static_cast<uint64_t>(divisor)) {}
    static uint64_t Magnitude(int64_t value) {
        return value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
    }
    bool negative;
    uint64_t whole;
    uint64_t rest;
};

// A formatter divides by the precision; one below 1 counts as 1.
int64_t Divisor(int32_t precision) { return precision < 1 ? 1 : precision; }

bool IsCode(const char* fractionalCode, char code) { return fractionalCode != nullptr && *fractionalCode == code; }

std::string Fixed(double value, int32_t decimals) {
    decimals = std::clamp(decimals, 0, kMostDecimals);
    char text[kDecimalCapacity];
    auto result = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, decimals);
    if (result.ec == std::errc()) return std::string(text, result.ptr);
    char wide[kWideDecimalCapacity];
    result = std::to_chars(wide, wide + sizeof wide, value, std::chars_format::fixed, decimals);
    return result.ec == std::errc() ? std::string(wide, result.ptr) : std::string();
}

// Type 0: decimals for code "D", else a whole part and a reduced fraction.
std::string FormatNormal(int32_t precision, int32_t decimals, const char* code, int64_t value, double x, bool) {
    const int64_t divisor = Divisor(precision);
    if (IsCode(code, 'D'))
        return Fixed((x != 0 ? x : static_cast<double>(value)) / static_cast<double>(divisor), decimals);
    const Split split(value, divisor);
    PriceText text;
    text.Sign(split.negative);
    if (divisor > 1 && split.rest != 0) {
        const uint64_t common = std::gcd(split.rest, static_cast<uint64_t>(divisor));
        if (split.whole != 0) {
            text.Number(split.whole);
            text.Put(' ');
        }
        text.Number(split.rest / common);
        text.Put('/');
        text.Number(static_cast<uint64_t>(divisor) / common);
    } else {
        text.Number(split.whole);
    }
    return text.Text();
}

// s W "." P2(R / step), then the text of R mod step; the dot is an apostrophe with the
// separator on where the notation says so.
struct DotFormat {
    int32_t step;
    bool apostrophe;
    const char* const* lastTexts;  // by R mod step
};
constexpr const char* kEighthsPlus[] = {" ", "1", "2", "3", "+", "5", "6", "7"};
constexpr const char* kEighthsDigits[] = {" ", "1", "2", "3", "4", "5", "6", "7"};
constexpr const char* kQuartersDigits[] = {" ", "1", "2", "3"};
constexpr const char* kHalvesPlus[] = {"", "+"};
constexpr const char* kQuarterEighths[] = {"", "2", "+", "6"};
constexpr const char* kEighthsOrNothing[] = {"", "1", "2", "3", "+", "5", "6", "7"};
constexpr const char* kQuartersPlus[] = {"", "1", "+", "3"};
constexpr const char* kHalfSixteenths[] = {"",  "0.5", "1", "1.5", "2", "2.5", "3", "3.5",
                                           "+", "4.5", "5", "5.5", "6", "6.5", "7", "7.5"};
constexpr DotFormat kDot1{8, false, kEighthsPlus};
constexpr DotFormat kDot2{8, false, kEighthsDigits};
constexpr DotFormat kDot4{4, false, kQuartersDigits};
constexpr DotFormat kDot30{2, true, kHalvesPlus};
constexpr DotFormat kDot32{4, true, kQuarterEighths};
constexpr DotFormat kDot33{8, false, kEighthsOrNothing};
constexpr DotFormat kDot36{4, false, kQuartersPlus};
// h = (R mod 16) x 0.5: "+" for 4, the digit for a whole h, one decimal ("%.1lf") for a half.
constexpr DotFormat kDot57{16, false, kHalfSixteenths};

template <const DotFormat& form>
std::string FormatDot(int32_t precision, int32_t, const char*, int64_t value, double, bool separator) {
    const Split split(value, Divisor(precision));
    PriceText text;
    text.Sign(split.negative);
    text.Number(split.whole);
    text.Put(form.apostrophe && qz_coreutils_ns::IsPriceSeparatorEnabled(separator) ? '\'' : '.');
    text.Number(split.rest / static_cast<uint64_t>(form.step), 2);
    text.Put(form.lastTexts[split.rest % static_cast<uint64_t>(form.step)]);
    return text.Text();
}

// s, W when non-zero, then R x multiplier / divisor with width digits.
struct FractionDigits {
    int32_t divisor;
    uint64_t multiplier;
    uint64_t quotient;
    size_t width;
};
constexpr FractionDigits kTenths5{200, 5, 1, 3};   // types 10 and 22: P2(R / 2) and (R mod 2) x 5
constexpr FractionDigits kQuarterDigit{4, 5, 2, 1};
constexpr FractionDigits kTwentieths{20, 5, 1, 2};
constexpr FractionDigits kHalfDigit{2, 5, 1, 1};
constexpr FractionDigits kFortieths{40, 5, 2, 2};

template <const FractionDigits& form>
std::string FormatFractionDigits(int32_t, int32_t, const char*, int64_t value, double, bool) {
    const Split split(value, form.divisor);
    PriceText text;
    text.Sign(split.negative);
    if (split.whole != 0) text.Number(split.whole);
    text.Number(split.rest * form.multiplier / form.quotient, form.width);
    return text.Text();
}

// Types 11 to 13: hundredths and a last digit. Separator off: s W H L (W left out when 0).
// Separator on: s W H "'" L, or with W = 0 the hundredths without leading zero, "'" and L.
void PutHundredthsAndLast(PriceText& text, const Split& split, uint64_t hundredths, uint64_t last, bool separator) {
    text.Sign(split.negative);
    if (!qz_coreutils_ns::IsPriceSeparatorEnabled(separator)) {
        if (split.whole != 0) text.Number(split.whole);
        text.Number(hundredths, 2);
    } else if (split.whole != 0) {
        text.Number(split.whole);
        text.Number(hundredths, 2);
        text.Put('\'');
    } else {
        text.Number(hundredths);
        text.Put('\'');
    }
    text.Number(last);
}

std::string FormatFourths(int32_t, int32_t, const char*, int64_t value, double x, bool separator) {
    const Split split(value, 400);
    const uint64_t hundredths = split.rest / 4;
    uint64_t last = split.rest % 4 * 2;
    if (x != 0) {
        const double shown = static_cast<double>(split.whole) + static_cast<double>(hundredths) / 100;
        last = static_cast<uint64_t>(QZTick::RoundDigit(std::fabs(shown - x) * 1000));
    }
    PriceText text;
    PutHundredthsAndLast(text, split, hundredths, last, separator);
    return text.Text();
}

std::string FormatModifiedFourths(int32_t, int32_t, const char*, int64_t value, double, bool separator) {
    const Split split(value, 400);
    PriceText text;
    PutHundredthsAndLast(text, split, split.rest / 4, split.rest % 4 * 5 / 2, separator);
    return text.Text();
}

std::string FormatEighths(int32_t, int32_t, const char*, int64_t value, double, bool separator) {
    const Split split(value, 800);
    PriceText text;
    PutHundredthsAndLast(text, split, split.rest / 8, split.rest % 8, separator);
    return text.Text();
}

// Types 15 to 19: a body after the whole part. Separator off: s W body (W left out when 0);
// on: s W "'" body, or s "0'" body.
void PutWholeAndBody(PriceText& text, const Split& split, uint64_t body, size_t width, bool separator) {
    text.Sign(split.negative);
    if (qz_coreutils_ns::IsPriceSeparatorEnabled(separator)) {
        text.Number(split.whole);
        text.Put('\'');
    } else if (split.whole != 0) {
        text.Number(split.whole);
    }
    text.Number(body, width);
}

// Thirty-seconds and sixty-fourths (P2(R)), and their halves (P2(R / 2) and (R mod 2) x 5,
// which is P3(R x 5)).
struct BodyFormat {
    int32_t divisor;
    uint64_t multiplier;
    size_t width;
};
constexpr BodyFormat kThirtySeconds{32, 1, 2};
constexpr BodyFormat kSixtyFourths{64, 1, 2};
constexpr BodyFormat kHalf32nds{64, 5, 3};
constexpr BodyFormat kHalf64ths{128, 5, 3};

template <const BodyFormat& form>
std::string FormatBody(int32_t, int32_t, const char*, int64_t value, double, bool separator) {
    const Split split(value, form.divisor);
    PriceText text;
    PutWholeAndBody(text, split, split.rest * form.multiplier, form.width, separator);
    return text.Text();
}

// Type 18: P2(R / 4) and the quarter digit; with x the digit comes from x's own 128ths.
std::string FormatQuarter32nds(int32_t, int32_t, const char*, int64_t value, double x, bool separator) {
    const Split split(value, 128);
    uint64_t last = split.rest % 4 * 5 / 2;
    if (x != 0) {
        const double scaled = x * 128;
        const double whole = std::trunc(scaled);
        const double k = std::fmod(whole, 128.0);
        const double h = QZTick::AlmostEqualUlps(scaled - whole, 0.5) ? 0.5 : 0;
        last = static_cast<uint64_t>(QZTick::RoundDigit(std::fabs((k + h) * 2.5)) % 10);
    }
    PriceText text;
    PutWholeAndBody(text, split, split.rest / 4 * 10 + last, 3, separator);
    return text.Text();
}

std::string FormatNothing(int32_t, int32_t, const char*, int64_t, double, bool) { return "0"; }

std::string FormatWhole(int32_t, int32_t, const char*, int64_t value, double, bool) {
    char digits[24];
    return std::string(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
}

// Type 6: eighths, "+" for four of them.
std::string FormatBasis(int32_t, int32_t, const char*, int64_t value, double, bool) {
    const Split split(value, 8);
    PriceText text;
    text.Sign(split.negative);
    text.Number(split.whole);
    if (split.rest == 4)
        text.Put('+');
    else
        text.Number(split.rest);
    return text.Text();
}

// Hundredths after the dot: two spaces for none, one digit and a space for whole tenths.
void PutHundredths(PriceText& text, uint64_t rest) {
    if (rest == 0) {
        text.Put("  ");
    } else if (rest % 10 == 0) {
        text.Number(rest / 10);
        text.Put(' ');
    } else {
        text.Number(rest, 2);
    }
}

// Type 7: rolls, "Pik" for a positive and "Giv" for a negative value, "+" for a half.
std::string FormatRoll(int32_t precision, int32_t, const char*, int64_t value, double, bool) {
    if (value == 0) return "Even";
    const Split split(value, Divisor(precision));
    PriceText text;
    text.Number(split.whole);
    text.Put('.');
    if (split.rest == 50)
        text.Put('+');
    else
        PutHundredths(text, split.rest);
    text.Put(split.negative ? "Giv" : "Pik");
    return text.Text();
}

std::string FormatSpread(int32_t precision, int32_t, const char*, int64_t value, double, bool) {
    const Split split(value, Divisor(precision));
    PriceText text;
    text.Sign(split.negative);
    text.Number(split.whole);
    text.Put('.');
    PutHundredths(text, split.rest);
    return text.Text();
}

// Type 31: quarters, "+" for a half, else "." and twice the quarters.
std::string FormatTwoEighths(int32_t precision, int32_t, const char*, int64_t value, double, bool) {
    const Split split(value, Divisor(precision));
    PriceText text;
    text.Sign(split.negative);
    text.Number(split.whole);
    if (split.rest == 2) {
        text.Put('+');
    } else if (split.rest != 0) {
        text.Put('.');
        text.Number(split.rest * 2);
    }
    return text.Text();
}

// Type 37: eighths, "+" for four of them, else "." and the eighths.
std::string FormatWholeEighths(int32_t, int32_t, const char*, int64_t value, double, bool) {
    const Split split(value, 8);
    PriceText text;
    text.Sign(split.negative);
    text.Number(split.whole);
    if (split.rest == 4) {
        text.Put('+');
    } else if (split.rest != 0) {
        text.Put('.');
        text.Number(split.rest);
    }
    return text.Text();
}

std::string FormatHundredthsEighths(int32_t precision, int32_t decimals, const char*, int64_t value, double, bool) {
    return Fixed(static_cast<double>(value) / static_cast<double>(Divisor(precision)), decimals);
}

std::string FormatYield(int32_t precision, int32_t decimals, const char*, int64_t value, double, bool) {
    return Fixed(100 - static_cast<double>(value) / static_cast<double>(Divisor(precision)), decimals);
}

// Type 51: the value x 25, which may need more than 64 bits.
std::string FormatQuarterHundredths(int32_t, int32_t, const char*, int64_t value, double, bool) {
    unsigned __int128 magnitude = static_cast<unsigned __int128>(Split::Magnitude(value)) * 25;
    char digits[48];
    char* end = digits + sizeof digits;
    char* begin = end;
    do {
        *--begin = static_cast<char>('0' + static_cast<int>(magnitude % 10));
        magnitude /= 10;
    } while (magnitude != 0);
    if (value < 0) *--begin = '-';
    return std::string(begin, end);
}

PriceFormatTable& ProcessTable() {
    static PriceFormatTable* table = new PriceFormatTable();  // lives to process exit
    return *table;
}

// The table is built before main and the builder registered as the core start-up hook 50.
struct PriceFormatStart {
    PriceFormatStart() {
        BuildPriceFormatTable();
        GetInitHookRegistry()->Register(&PriceFormatInitHook, 50);
    }
};
const PriceFormatStart g_priceFormatStart;

}  // namespace

std::string PriceDisplayTypeName(int32_t displayType) {
    if (displayType < 0 || displayType >= kPriceDisplayTypeCount) return std::string();
    return kDisplayTypeNames[displayType];
}

PriceFormatter HomePriceFormatter(int32_t homeType) {
    switch (homeType) {
        case 0: return &FormatNormal;
        case 1: return &FormatDot<kDot1>;
        case 2: return &FormatDot<kDot2>;
        case 3: return &FormatNothing;
        case 4: return &FormatDot<kDot4>;
        case 5: return &FormatWhole;
        case 6: return &FormatBasis;
        case 7: return &FormatRoll;
        case 8: return &FormatSpread;
        case 10: return &FormatFractionDigits<kTenths5>;
        case 11: return &FormatFourths;
        case 12: return &FormatModifiedFourths;
        case 13: return &FormatEighths;
        case 14: return &FormatFractionDigits<kQuarterDigit>;
        case 15: return &FormatBody<kThirtySeconds>;
        case 16: return &FormatBody<kSixtyFourths>;
        case 17: return &FormatBody<kHalf32nds>;
        case 18: return &FormatQuarter32nds;
        case 19: return &FormatBody<kHalf64ths>;
        case 20: return &FormatFractionDigits<kTwentieths>;
        case 21: return &FormatFractionDigits<kHalfDigit>;
        case 22: return &FormatFractionDigits<kTenths5>;
        case 27: return &FormatFractionDigits<kFortieths>;
        case 30: return &FormatDot<kDot30>;
        case 31: return &FormatTwoEighths;
        case 32: return &FormatDot<kDot32>;
        case 33: return &FormatDot<kDot33>;
        case 34: return &FormatHundredthsEighths;
        case 36: return &FormatDot<kDot36>;
        case 37: return &FormatWholeEighths;
        case 40: return &FormatYield;
        case 51: return &FormatQuarterHundredths;
        case 57: return &FormatDot<kDot57>;
        default: return nullptr;
    }
}

void PriceFormatTable::Build() {
    if (IsBuilt()) return;
    std::lock_guard<std::mutex> lock(m_buildLock);
    if (IsBuilt()) return;
    const PriceFormatEntry defaults{HomePriceFormatter(0), HomePriceParser(0), &QZTick::AddTicks};
    m_entries.resize(kPriceDisplayTypeCount, defaults);
    for (int32_t type = 0; type < kPriceDisplayTypeCount; ++type) {
        PriceFormatEntry& entry = m_entries[static_cast<size_t>(type)];
        entry.FormatPrice = HomePriceFormatter(kHomeTypes[type]);
        entry.ParsePrice = HomePriceParser(kHomeTypes[type]);
        entry.AddTicks = type == QZ_PRICE_DISPLAY_BTEC_1_100_AND_1_8 ? &QZTick::AddTicksHundredthsEighths
                                                                      : &QZTick::AddTicks;
    }
    m_built.store(true, std::memory_order_release);
}

const PriceFormatEntry& PriceFormatTable::operator[](int32_t displayType) const {
    if (displayType < 0 || static_cast<size_t>(displayType) >= m_entries.size())
        throw std::out_of_range("price display type " + std::to_string(displayType) + " has no entry");
    return m_entries[static_cast<size_t>(displayType)];
}

const PriceFormatTable& GetPriceFormatTable() { return ProcessTable(); }

void BuildPriceFormatTable() { ProcessTable().Build(); }

void RunPriceFormatHook(PriceFormatTable& table, const QZInitHookArg& arg) {
    if (arg.bStartup) table.Build();
}

void PriceFormatInitHook(qz_hook_ns::HookContext&, const QZInitHookArg& arg) {
    RunPriceFormatHook(ProcessTable(), arg);
}

namespace QZTick {

int64_t RoundDigit(double y) {
    if (std::isnan(y)) return 0;
    double rounded = std::trunc(y);
    if (std::isfinite(y)) {
        int32_t divisions = 0;
        for (double scaled = y; scaled > 10; scaled /= 10) ++divisions;
        double limit = std::pow(10.0, 1 + divisions);
        if (y <= 0) limit = -limit;
        const double half = y + 0.5;
        if (!(half > limit || AlmostEqualUlps(half, limit))) rounded = std::floor(half);
    }
    constexpr double kBound = 9223372036854775808.0;  // 2^63
    if (rounded >= kBound) return INT64_MAX;
    if (rounded < -kBound) return INT64_MIN;
    return static_cast<int64_t>(rounded);
}

bool AlmostEqualUlps(double a, double b) {
    if (std::isnan(a) || std::isnan(b)) return false;
    const auto ordered = [](double value) {
        int64_t bits = 0;
        std::memcpy(&bits, &value, sizeof bits);
        return bits < 0 ? -(bits & INT64_MAX) : bits;
    };
    const __int128 difference = static_cast<__int128>(ordered(a)) - ordered(b);
    return difference >= -4 && difference <= 4;
}

}  // namespace QZTick

}  // namespace qz_core_ns

// Keeps this module (and with it the table built before main) in every program that links the
// library, whether or not it formats a price.
extern "C" {
extern const bool qz_tables_price_formats;
const bool qz_tables_price_formats = true;
}
