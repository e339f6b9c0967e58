#pragma once
// Reading price texts back into native units, one parser per price notation. The parsers
// accept what the price formatters write, with optional white space and sign, missing trailing
// groups, and extra digits rounded by the caller's rounding mode. Everything here is constant
// data and the caller's arguments, so any thread may parse at once. The only failure raised is
// QZTick::Ex(6) ("Invalid price.").
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "tables/QZTick.h"

namespace qz_core_ns {

// One digit group that a parser reads after the whole part.
struct DigitGroup {
    enum Kind : int32_t { kRange = 1, kDigitSet = 2 };
    int32_t kind;   // kRange: any value up to the limit; kDigitSet: one digit, mapped
    int32_t limit;  // the largest allowed value (for a digit set, its largest digit)
    int32_t width;  // 10 to the power of the group's digit count
    // For a digit set: the allowed digit each digit 0-9 rounds to under UP, DOWN and NEAREST;
    // 10 is 0 with a carry of one into the group before.
    std::array<int8_t, 10> up;
    std::array<int8_t, 10> down;
    std::array<int8_t, 10> nearest;
};

namespace DigitGroups {
inline constexpr DigitGroup kUpTo3{DigitGroup::kRange, 3, 10, {}, {}, {}};
inline constexpr DigitGroup kUpTo7{DigitGroup::kRange, 7, 10, {}, {}, {}};
inline constexpr DigitGroup kUpTo9{DigitGroup::kRange, 9, 10, {}, {}, {}};
inline constexpr DigitGroup kUpTo31{DigitGroup::kRange, 31, 100, {}, {}, {}};
inline constexpr DigitGroup kUpTo63{DigitGroup::kRange, 63, 100, {}, {}, {}};
inline constexpr DigitGroup kUpTo99{DigitGroup::kRange, 99, 100, {}, {}, {}};
// {0, 5}
inline constexpr DigitGroup kFives{DigitGroup::kDigitSet, 5, 10,
                                   {0, 5, 5, 5, 5, 5, 10, 10, 10, 10},
                                   {0, 0, 0, 0, 0, 5, 5, 5, 5, 5},
                                   {0, 0, 0, 5, 5, 5, 5, 5, 10, 10}};
// {0, 2, 4, 6}
inline constexpr DigitGroup kEvens{DigitGroup::kDigitSet, 6, 10,
                                   {0, 2, 2, 4, 4, 6, 6, 10, 10, 10},
                                   {0, 0, 2, 2, 4, 4, 6, 6, 6, 6},
                                   {0, 2, 2, 4, 4, 6, 6, 6, 10, 10}};
// {0, 2, 5, 7}: quarters written as the first digit of 0, .25, .5 and .75
inline constexpr DigitGroup kQuarters{DigitGroup::kDigitSet, 7, 10,
                                      {0, 2, 2, 5, 5, 5, 7, 7, 10, 10},
                                      {0, 0, 2, 2, 2, 5, 5, 7, 7, 7},
                                      {0, 2, 2, 2, 5, 5, 7, 7, 7, 10}};
}  // namespace DigitGroups

// A parser: precision (native denominator), fractional code, text, rounding mode (null is
// QZ_TICK_ROUND_NONE) -> native units.
using PriceParser = int64_t (*)(int32_t precision, const char* fractionalCode, const std::string& text,
                                const int32_t* roundMode);

// The parser of a home display type (the lowest display type that uses it); null for a
// display type that is no parser's home.
PriceParser HomePriceParser(int32_t homeType);

namespace QZTick {

// A read position in a price text; it notes whether a digit was consumed.
class PriceCursor {
public:
    explicit PriceCursor(std::string_view text) : m_text(text) {}

    bool AtEnd() const { return m_pos >= m_text.size(); }
    // The character ahead, '\0' past the end.
    char Peek(size_t ahead = 0) const { return m_pos + ahead < m_text.size() ? m_text[m_pos + ahead] : '\0'; }
    void Advance(size_t count = 1) { m_pos = m_pos + count < m_text.size() ? m_pos + count : m_text.size(); }
    // Consumes the character when it is next.
    bool Accept(char c);
    bool AcceptNoCase(char upper);
    void SkipSpaces();
    bool NextIsDigit() const { return Peek() >= '0' && Peek() <= '9'; }
    void NoteDigit() { m_sawDigit = true; }
    bool SawDigit() const { return m_sawDigit; }

private:
    std::string_view m_text;
    size_t m_pos = 0;
    bool m_sawDigit = false;
};

// Skips white space, then "-" gives -1 and "+" gives +1 (each followed by white space, also
// skipped); anything else gives +1 and is left.
int32_t ReadSign(PriceCursor& cursor);

// A run of decimal digits: its value and the characters it took (apostrophes included).
struct DigitRun {
    int64_t value = 0;
    int32_t chars = 0;
};
// Reads at most maxChars characters of digits. An apostrophe is skipped (and counted) when
// apostrophes are allowed, else it ends the run like any other non-digit. With pad set the
// value is multiplied by 10 for every unused character of the maximum ("5" of two reads 50).
DigitRun ReadDigits(PriceCursor& cursor, int32_t maxChars, bool pad, bool apostrophes);
// The whole part or a whole digit run: ReadDigits(10, no pad, apostrophes), refusing (Ex(6)) a
// digit that follows the tenth character rather than leaving it unread.
int64_t ReadWholeDigits(PriceCursor& cursor, bool apostrophes = false);

// Looks at the character after a group: at the end nothing happens; under NONE any character
// is refused; a "." is skipped when dots are allowed, else it ends the look; a digit is
// consumed and rounds the group up by one under UP (any digit but "0") and NEAREST ("5" to
// "9"), UP and DOWN exchanged for a negative sign. Answers whether the group went up.
bool ApplyRoundingDigit(PriceCursor& cursor, int64_t& group, int32_t sign, int32_t mode, bool dotAllowed);

// Under NONE only: refuses a text with characters left after white space, or one in which no
// digit was read. Under any other mode trailing text is ignored.
void CheckTrailing(PriceCursor& cursor, int32_t mode);

// Puts the groups on their allowed values, from the last group to the first, carrying into the
// group before (or the whole part). UP and DOWN are exchanged for a negative sign. Under NONE a
// group off its allowed values is refused.
void RoundDigitGroups(int32_t sign, int64_t& whole, const DigitGroup* const* descriptors, int64_t* groups,
                      int32_t count, int32_t mode);

// "[sign] whole [. digits]" in native units; an inexact fraction is rounded by the mode.
int64_t ParseDecimalPrice(int32_t precision, const std::string& text, int32_t mode);
// "[sign] whole", "[sign] whole numerator/denominator" or "[sign] numerator/denominator".
int64_t ParseFractionPrice(int32_t precision, const std::string& text, int32_t mode);

}  // namespace QZTick

}  // namespace qz_core_ns
