#include "tables/PriceParse.h"

#include <algorithm>

#include "coreutils/osabstraction/ProcessIdentity.h"

namespace qz_core_ns {

namespace QZTick {

namespace {

// The longest whole part or digit run a parser reads.
constexpr int32_t kLongestRun = 10;

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

int32_t Mode(const int32_t* roundMode) { return roundMode != nullptr ? *roundMode : QZ_TICK_ROUND_NONE; }

// UP and DOWN exchanged, so that they act on the magnitude of a negative value.
int32_t Exchanged(int32_t mode) {
    if (mode == QZ_TICK_ROUND_UP) return QZ_TICK_ROUND_DOWN;
    if (mode == QZ_TICK_ROUND_DOWN) return QZ_TICK_ROUND_UP;
    return mode;
}
int32_t ForSign(int32_t sign, int32_t mode) { return sign < 0 ? Exchanged(mode) : mode; }

[[noreturn]] void Invalid() { throw Ex(kInvalidPrice); }

int64_t Multiply(int64_t a, int64_t b) {
    int64_t product = 0;
    if (__builtin_mul_overflow(a, b, &product)) Invalid();
    return product;
}
int64_t Add(int64_t a, int64_t b) {
    int64_t sum = 0;
    if (__builtin_add_overflow(a, b, &sum)) Invalid();
    return sum;
}

// A whole part or digit run of at most ten characters; a digit after the tenth is refused.
DigitRun ReadLongRun(PriceCursor& cursor, bool apostrophes) {
    const DigitRun run = ReadDigits(cursor, kLongestRun, false, apostrophes);
    if (run.chars == kLongestRun) {
        size_t ahead = 0;
        while (apostrophes && cursor.Peek(ahead) == '\'') ++ahead;
        const char next = cursor.Peek(ahead);
        if (next >= '0' && next <= '9') Invalid();
    }
    return run;
}

// ScaleFraction, whose refusal of a fraction beyond 64 bits is an invalid price here too.
int64_t Scale(int32_t sign, int32_t precision, int64_t numerator, int64_t denominator, int32_t mode) {
    try {
        return ScaleFraction(sign, precision, numerator, denominator, &mode);
    } catch (const Ex& e) {
        if (e.m_iCode == kInvalidPrice) throw;
        Invalid();
    }
}

int64_t PowerOfTen(int32_t exponent) {
    int64_t power = 1;
    for (int32_t i = 0; i < exponent; ++i) power *= 10;
    return power;
}

int64_t Signed(int32_t sign, int64_t magnitude) { return sign < 0 ? -magnitude : magnitude; }

// sign x (precision x whole + fraction)
int64_t Compose(int32_t sign, int64_t precision, int64_t whole, int64_t fraction) {
    return Signed(sign, Add(Multiply(precision, whole), fraction));
}

// "[sign] whole [. digits]": the sign, the whole part and the fraction in native units.
struct DecimalParts {
    int32_t sign = 1;
    int64_t whole = 0;
    int64_t fraction = 0;
};
DecimalParts ReadDecimal(PriceCursor& cursor, int32_t precision, int32_t mode) {
    DecimalParts parts;
    parts.sign = ReadSign(cursor);
    parts.whole = ReadWholeDigits(cursor);
    if (cursor.Accept('.')) {
        DigitRun digits = ReadLongRun(cursor, false);
        // Trailing zeros say nothing and would only bring the product with the precision
        // nearer its bound.
        while (digits.value != 0 && digits.value % 10 == 0) {
            digits.value /= 10;
            --digits.chars;
        }
        if (digits.value != 0)
            parts.fraction = Scale(parts.sign, precision, digits.value, PowerOfTen(digits.chars), mode);
    }
    return parts;
}

bool IsCode(const char* fractionalCode, char code) { return fractionalCode != nullptr && *fractionalCode == code; }

// The groups of a notation after its whole part, with what each counts in native units:
// a group's value / divisor x multiplier.
struct GroupSpec {
    const DigitGroup* group;
    int64_t multiplier;
    int64_t divisor;
};
struct NotationSpec {
    int64_t wholeMultiplier;
    int32_t count;
    GroupSpec groups[2];
};

// The end of every notation with groups: the trailing check, the rounding of the groups onto
// their allowed values and the result.
int64_t Finish(PriceCursor& cursor, int32_t sign, int64_t whole, int64_t* values, const NotationSpec& spec,
               int32_t mode) {
    CheckTrailing(cursor, mode);
    const DigitGroup* descriptors[2] = {spec.groups[0].group, spec.groups[1].group};
    RoundDigitGroups(sign, whole, descriptors, values, spec.count, mode);
    int64_t magnitude = Multiply(whole, spec.wholeMultiplier);
    for (int32_t i = 0; i < spec.count; ++i)
        magnitude = Add(magnitude, values[i] / spec.groups[i].divisor * spec.groups[i].multiplier);
    return Signed(sign, magnitude);
}

// The digit runs: all digits at once, split from the right into the groups, the rest being the
// whole part; then a rounding digit (after a dot) on the last group.
int64_t ParseDigitRun(const std::string& text, int32_t mode, const NotationSpec& spec, bool apostrophes) {
    PriceCursor cursor(text);
    const int32_t sign = ReadSign(cursor);
    int64_t run = ReadWholeDigits(cursor, apostrophes && qz_coreutils_ns::IsPriceSeparatorEnabled(true));
    int64_t values[2] = {0, 0};
    for (int32_t i = spec.count - 1; i >= 0; --i) {
        values[i] = run % spec.groups[i].group->width;
        run /= spec.groups[i].group->width;
    }
    ApplyRoundingDigit(cursor, values[spec.count - 1], sign, mode, true);
    return Finish(cursor, sign, run, values, spec, mode);
}

// The dot forms: the whole part, a dot, a two-character group (when the notation has one) and a
// last group of one character.
struct DotNotation {
    NotationSpec spec;
    bool pairGroup;            // a two-character group follows the dot
    bool apostropheDot;        // "'" may stand for the dot
    int32_t plus;              // the last group's value for "+"; -1 when "+" is not a last group
    bool plusAfterFullPair;    // under NONE "+" only after a two-character group
    bool spaceIsZero;          // one space is a last group of 0
    int32_t four;              // the value the digit "4" stands for; -1 its own
    int32_t plusAfterWhole;    // the last group's value for "+" right after the whole part; -1 none
    bool plusAfterWholeStrict; // that "+" refused under NONE
};

int64_t ParseDotForm(const std::string& text, int32_t mode, const DotNotation& form) {
    PriceCursor cursor(text);
    const int32_t sign = ReadSign(cursor);
    const int64_t whole = ReadWholeDigits(cursor);
    int64_t values[2] = {0, 0};
    int64_t& last = values[form.spec.count - 1];
    if (form.plusAfterWhole >= 0 && cursor.Accept('+')) {
        if (form.plusAfterWholeStrict && mode == QZ_TICK_ROUND_NONE) Invalid();
        last = form.plusAfterWhole;
    } else if (cursor.Accept('.') || (form.apostropheDot && cursor.Accept('\''))) {
        int32_t pairChars = 2;
        if (form.pairGroup) {
            const DigitRun pair = ReadDigits(cursor, 2, true, false);
            values[0] = pair.value;
            pairChars = pair.chars;
        }
        if (form.plus >= 0 && cursor.Accept('+')) {
            if (form.plusAfterFullPair && mode == QZ_TICK_ROUND_NONE && pairChars != 2) Invalid();
            last = form.plus;
        } else if (form.spaceIsZero && cursor.Accept(' ')) {
            last = 0;
        } else if (cursor.NextIsDigit()) {
            last = ReadDigits(cursor, 1, false, false).value;
            if (form.four >= 0 && last == 4) last = form.four;
            ApplyRoundingDigit(cursor, last, sign, mode, false);
        }
    }
    return Finish(cursor, sign, whole, values, form.spec, mode);
}

using namespace DigitGroups;

constexpr GroupSpec kNoGroup{nullptr, 0, 1};

// Dot forms, by home type.
constexpr DotNotation kDot1{{256, 2, {{&kUpTo31, 8, 1}, {&kUpTo7, 1, 1}}}, true, false, 4, true, true, -1, -1, false};
constexpr DotNotation kDot2{{800, 2, {{&kUpTo99, 8, 1}, {&kUpTo7, 1, 1}}}, true, false, -1, false, true, -1, -1, false};
constexpr DotNotation kDot4{{400, 2, {{&kUpTo99, 4, 1}, {&kUpTo3, 1, 1}}}, true, false, -1, false, true, -1, -1, false};
constexpr DotNotation kDot30{{64, 2, {{&kUpTo31, 2, 1}, {&kFives, 1, 5}}}, true, true, 5, true, true, 5, 5, true};
constexpr DotNotation kDot31{{4, 1, {{&kEvens, 1, 2}, kNoGroup}}, false, false, 4, false, true, -1, 4, false};
constexpr DotNotation kDot32{{128, 2, {{&kUpTo31, 4, 1}, {&kEvens, 1, 2}}}, true, true, 4, true, true, -1, -1, false};
constexpr DotNotation kDot33{{256, 2, {{&kUpTo31, 8, 1}, {&kUpTo7, 1, 1}}}, true, false, 4, true, false, -1, -1, false};
constexpr DotNotation kDot36{{256, 2, {{&kUpTo63, 4, 1}, {&kUpTo3, 1, 1}}}, true, false, 2, true, false, -1, -1, false};
constexpr DotNotation kDot37{{8, 1, {{&kUpTo7, 1, 1}, kNoGroup}}, false, false, 4, false, false, -1, 4, false};

// Digit runs, by home type.
constexpr NotationSpec kRun10{200, 2, {{&kUpTo99, 2, 1}, {&kFives, 1, 5}}};
constexpr NotationSpec kRun11{400, 2, {{&kUpTo99, 4, 1}, {&kEvens, 1, 2}}};
constexpr NotationSpec kRun12{400, 2, {{&kUpTo99, 4, 1}, {&kQuarters, 1, 2}}};
constexpr NotationSpec kRun13{800, 2, {{&kUpTo99, 8, 1}, {&kUpTo7, 1, 1}}};
constexpr NotationSpec kRun14{4, 1, {{&kQuarters, 1, 2}, kNoGroup}};
constexpr NotationSpec kRun15{32, 1, {{&kUpTo31, 1, 1}, kNoGroup}};
constexpr NotationSpec kRun16{64, 1, {{&kUpTo63, 1, 1}, kNoGroup}};
constexpr NotationSpec kRun17{64, 2, {{&kUpTo31, 2, 1}, {&kFives, 1, 5}}};
constexpr NotationSpec kRun18{128, 2, {{&kUpTo31, 4, 1}, {&kQuarters, 1, 2}}};
constexpr NotationSpec kRun19{128, 2, {{&kUpTo63, 2, 1}, {&kFives, 1, 5}}};
constexpr NotationSpec kRun20{20, 2, {{&kUpTo9, 2, 1}, {&kFives, 1, 5}}};
constexpr NotationSpec kRun21{2, 1, {{&kFives, 1, 5}, kNoGroup}};
constexpr NotationSpec kRun22{200, 2, {{&kUpTo99, 2, 1}, {&kFives, 1, 5}}};
constexpr NotationSpec kRun27{40, 2, {{&kUpTo9, 4, 1}, {&kQuarters, 1, 2}}};
// Type 6: eighths after the whole part.
constexpr NotationSpec kEighths{8, 1, {{&kUpTo7, 1, 1}, kNoGroup}};

template <const DotNotation& form>
int64_t DotParser(int32_t, const char*, const std::string& text, const int32_t* roundMode) {
    return ParseDotForm(text, Mode(roundMode), form);
}
template <const NotationSpec& spec, bool apostrophes>
int64_t RunParser(int32_t, const char*, const std::string& text, const int32_t* roundMode) {
    return ParseDigitRun(text, Mode(roundMode), spec, apostrophes);
}

// Type 0: a fraction for code "F", decimals otherwise.
int64_t ParseNormal(int32_t precision, const char* code, const std::string& text, const int32_t* roundMode) {
    return IsCode(code, 'F') ? ParseFractionPrice(precision, text, Mode(roundMode))
                             : ParseDecimalPrice(precision, text, Mode(roundMode));
}

// Types 3 and 9 say nothing about the price.
int64_t ParseNothing(int32_t, const char*, const std::string&, const int32_t*) { return 0; }

// Type 5: the whole value, a rounding digit after a dot rounding it.
int64_t ParseWhole(int32_t, const char*, const std::string& text, const int32_t* roundMode) {
    const int32_t mode = Mode(roundMode);
    PriceCursor cursor(text);
    const int32_t sign = ReadSign(cursor);
    int64_t whole = ReadWholeDigits(cursor);
    ApplyRoundingDigit(cursor, whole, sign, mode, true);
    CheckTrailing(cursor, mode);
    return Signed(sign, whole);
}

// Type 6: eighths, "+" for four of them.
int64_t ParseBasis(int32_t, const char*, const std::string& text, const int32_t* roundMode) {
    const int32_t mode = Mode(roundMode);
    PriceCursor cursor(text);
    const int32_t sign = ReadSign(cursor);
    int64_t run = ReadWholeDigits(cursor);
    int64_t eighths = 4;
    if (!cursor.Accept('+')) {
        eighths = run % 10;
        run /= 10;
    }
    ApplyRoundingDigit(cursor, eighths, sign, mode, true);
    return Finish(cursor, sign, run, &eighths, kEighths, mode);
}

std::string_view Trimmed(std::string_view text) {
    while (!text.empty() && IsSpace(text.front())) text.remove_prefix(1);
    while (!text.empty() && IsSpace(text.back())) text.remove_suffix(1);
    return text;
}

bool IsEven(std::string_view text) {
    static constexpr std::string_view kEven = "EVEN";
    if (text.size() != kEven.size()) return false;
    for (size_t i = 0; i < kEven.size(); ++i)
        if ((text[i] & ~0x20) != kEven[i]) return false;
    return true;
}

// Type 7: rolls in hundredths, "Pik" for a positive and "Giv" for a negative value.
int64_t ParseRoll(int32_t, const char*, const std::string& text, const int32_t* roundMode) {
    const int32_t mode = Mode(roundMode);
    const std::string_view blank = Trimmed(text);
    if (blank.empty() || IsEven(blank)) return 0;
    PriceCursor cursor(text);
    int32_t sign = ReadSign(cursor);
    int64_t whole = ReadWholeDigits(cursor);
    int64_t hundredths = 0;
    // The rounding digit waits for the sign, which "Giv" or "Pik" may still change.
    PriceCursor roundingDigit(std::string_view{});
    bool rounding = false;
    if (cursor.Accept('+')) {
        hundredths = 50;
    } else if (cursor.Accept('.')) {
        if (cursor.Accept('+')) {
            hundredths = 50;
        } else if (!cursor.Accept(' ')) {
            hundredths = ReadDigits(cursor, 2, true, false).value;
            if (cursor.NextIsDigit()) {
                roundingDigit = cursor;
                rounding = true;
                cursor.NoteDigit();
                cursor.Advance();
            }
        }
    }
    cursor.SkipSpaces();
    if (cursor.AcceptNoCase('G')) {
        sign = -1;
        if (cursor.AcceptNoCase('I')) cursor.AcceptNoCase('V');
    } else if (cursor.AcceptNoCase('P')) {
        sign = 1;
        if (cursor.AcceptNoCase('I')) cursor.AcceptNoCase('K');
    }
    if (rounding) ApplyRoundingDigit(roundingDigit, hundredths, sign, mode, false);
    if (hundredths > 99) {
        hundredths = 0;
        ++whole;
    }
    CheckTrailing(cursor, mode);
    const int64_t magnitude = whole * 100 + hundredths;
    return Signed(sign, magnitude);
}

// Type 8: decimals.
int64_t ParseDecimal(int32_t precision, const char*, const std::string& text, const int32_t* roundMode) {
    return ParseDecimalPrice(precision, text, Mode(roundMode));
}

// Type 34: hundredths and eighths at denominator 200; code "F" reads a fraction.
int64_t ParseHundredthsEighths(int32_t precision, const char* code, const std::string& text,
                               const int32_t* roundMode) {
    const int32_t mode = Mode(roundMode);
    if (IsCode(code, 'F')) return ParseFractionPrice(precision, text, mode);
    PriceCursor cursor(text);
    DecimalParts parts = ReadDecimal(cursor, precision, mode);
    if (parts.fraction % 2 != 0 && parts.fraction % 25 != 0) {
        switch (mode) {
            case QZ_TICK_ROUND_NONE: Invalid();
            case QZ_TICK_ROUND_UP:
            case QZ_TICK_ROUND_NEAREST: parts.fraction += parts.sign; break;
            case QZ_TICK_ROUND_DOWN: parts.fraction -= parts.sign; break;
            default: break;
        }
    }
    CheckTrailing(cursor, mode);
    return Compose(parts.sign, precision, parts.whole, parts.fraction);
}

// Type 40: a yield quoted as 100 minus the price.
int64_t ParseYield(int32_t precision, const char*, const std::string& text, const int32_t* roundMode) {
    const int64_t quoted = ParseDecimalPrice(precision, text, Exchanged(Mode(roundMode)));
    int64_t result = 0;
    if (__builtin_sub_overflow(Multiply(precision, 100), quoted, &result)) Invalid();
    return result;
}

// Type 51: the value x 25, read back to the nearest allowed multiple of 25 by the mode.
int64_t ParseQuarterHundredths(int32_t, const char*, const std::string& text, const int32_t* roundMode) {
    const int32_t mode = Mode(roundMode);
    PriceCursor cursor(text);
    const int32_t sign = ReadSign(cursor);
    const int64_t run = ReadWholeDigits(cursor);
    int64_t roundedUp = 0;
    ApplyRoundingDigit(cursor, roundedUp, sign, mode, true);
    CheckTrailing(cursor, mode);
    int64_t chosen = run;
    if (run % 25 != 0 || roundedUp != 0) {
        if (mode == QZ_TICK_ROUND_NONE) Invalid();
        const int64_t lower = run - run % 25;  // magnitudes
        const int64_t upper = lower + 25;
        const int64_t signedHigher = sign < 0 ? lower : upper;
        const int64_t signedLower = sign < 0 ? upper : lower;
        if (mode == QZ_TICK_ROUND_UP) {
            chosen = signedHigher;
        } else if (mode == QZ_TICK_ROUND_DOWN) {
            chosen = signedLower;
        } else {
            const int64_t below = run - lower;
            const int64_t above = upper - run;
            chosen = below < above ? lower : above < below ? upper : signedLower;
        }
    }
    return Signed(sign, chosen / 25);
}

// Type 57: thirty-seconds with halves of sixteenths of them ("101.162.5").
int64_t ParseSixteenthsOf32nds(int32_t, const char*, const std::string& text, const int32_t* roundMode) {
    const int32_t mode = Mode(roundMode);
    PriceCursor cursor(text);
    const int32_t sign = ReadSign(cursor);
    const int64_t whole = ReadWholeDigits(cursor);
    int64_t group = 0;
    int64_t last = 0;
    int64_t half = 0;
    if (cursor.Accept('.')) {
        const DigitRun pair = ReadDigits(cursor, 2, false, false);
        group = pair.value;
        if (cursor.Accept('+')) {
            if (mode == QZ_TICK_ROUND_NONE && pair.chars != 2) Invalid();
            last = 4;
        } else {
            last = ReadDigits(cursor, 3, false, false).value;
        }
        if (cursor.Accept('.')) {
            if (cursor.NextIsDigit()) cursor.NoteDigit();
            cursor.Advance();
            half = 1;
        }
        ApplyRoundingDigit(cursor, last, sign, mode, true);
    }
    CheckTrailing(cursor, mode);
    const int64_t magnitude = Add(Multiply(whole, 512), group * 16 + last * 2 + half);
    return Signed(sign, magnitude);
}

}  // namespace

bool PriceCursor::Accept(char c) {
    if (AtEnd() || Peek() != c) return false;
    Advance();
    return true;
}

bool PriceCursor::AcceptNoCase(char upper) {
    if (AtEnd() || (Peek() & ~0x20) != upper) return false;
    Advance();
    return true;
}

void PriceCursor::SkipSpaces() {
    while (!AtEnd() && IsSpace(Peek())) Advance();
}

int32_t ReadSign(PriceCursor& cursor) {
    cursor.SkipSpaces();
    if (cursor.Accept('-')) {
        cursor.SkipSpaces();
        return -1;
    }
    if (cursor.Accept('+')) cursor.SkipSpaces();
    return 1;
}

DigitRun ReadDigits(PriceCursor& cursor, int32_t maxChars, bool pad, bool apostrophes) {
    DigitRun run;
    while (run.chars < maxChars && !cursor.AtEnd()) {
        if (cursor.NextIsDigit()) {
            run.value = run.value * 10 + (cursor.Peek() - '0');
            cursor.NoteDigit();
        } else if (!apostrophes || cursor.Peek() != '\'') {
            break;
        }
        cursor.Advance();
        ++run.chars;
    }
    if (pad)
        for (int32_t i = run.chars; i < maxChars; ++i) run.value *= 10;
    return run;
}

int64_t ReadWholeDigits(PriceCursor& cursor, bool apostrophes) { return ReadLongRun(cursor, apostrophes).value; }

bool ApplyRoundingDigit(PriceCursor& cursor, int64_t& group, int32_t sign, int32_t mode, bool dotAllowed) {
    if (cursor.AtEnd()) return false;
    if (mode == QZ_TICK_ROUND_NONE) Invalid();
    if (cursor.Peek() == '.') {
        if (!dotAllowed) return false;
        cursor.Advance();
    }
    if (!cursor.NextIsDigit()) return false;
    const char digit = cursor.Peek();
    cursor.NoteDigit();
    cursor.Advance();
    mode = ForSign(sign, mode);
    if ((mode == QZ_TICK_ROUND_UP && digit != '0') || (mode == QZ_TICK_ROUND_NEAREST && digit > '4')) {
        ++group;
        return true;
    }
    return false;
}

void CheckTrailing(PriceCursor& cursor, int32_t mode) {
    if (mode != QZ_TICK_ROUND_NONE) return;
    cursor.SkipSpaces();
    if (!cursor.AtEnd() || !cursor.SawDigit()) Invalid();
}

void RoundDigitGroups(int32_t sign, int64_t& whole, const DigitGroup* const* descriptors, int64_t* groups,
                      int32_t count, int32_t mode) {
    mode = ForSign(sign, mode);
    const auto carryInto = [&](int32_t index) {
        if (index == 0)
            ++whole;
        else
            ++groups[index - 1];
    };
    const auto laterToZero = [&](int32_t index) {
        for (int32_t j = index + 1; j < count; ++j) groups[j] = 0;
    };
    const auto laterToLimit = [&](int32_t index) {
        for (int32_t j = index + 1; j < count; ++j) groups[j] = descriptors[j]->limit;
    };
    for (int32_t i = count - 1; i >= 0; --i) {
        const DigitGroup& group = *descriptors[i];
        if (group.kind == DigitGroup::kRange) {
            if (groups[i] <= group.limit) continue;
            int32_t groupMode = mode;
            if (groupMode == QZ_TICK_ROUND_NEAREST)
                groupMode = (group.width + group.limit) / 2 < groups[i] ? QZ_TICK_ROUND_UP : QZ_TICK_ROUND_DOWN;
            if (groupMode == QZ_TICK_ROUND_UP) {
                groups[i] = 0;
                laterToZero(i);
                carryInto(i);
            } else if (groupMode == QZ_TICK_ROUND_DOWN) {
                groups[i] = group.limit;
                laterToLimit(i);
            } else {
                Invalid();
            }
            continue;
        }
        const int64_t digit = std::clamp<int64_t>(groups[i], 0, 9);
        int64_t mapped = digit;
        if (mode == QZ_TICK_ROUND_UP)
            mapped = group.up[digit];
        else if (mode == QZ_TICK_ROUND_DOWN)
            mapped = group.down[digit];
        else if (mode == QZ_TICK_ROUND_NONE || mode == QZ_TICK_ROUND_NEAREST)
            mapped = group.nearest[digit];
        if (mapped != digit && mode == QZ_TICK_ROUND_NONE) Invalid();
        if (mapped > digit) {
            laterToZero(i);
            if (mapped == 10) {
                groups[i] = 0;
                carryInto(i);
            } else {
                groups[i] = mapped;
            }
        } else {
            groups[i] = mapped;
            if (mapped < digit) laterToLimit(i);
        }
    }
}

int64_t ParseDecimalPrice(int32_t precision, const std::string& text, int32_t mode) {
    PriceCursor cursor(text);
    const DecimalParts parts = ReadDecimal(cursor, precision, mode);
    CheckTrailing(cursor, mode);
    return Compose(parts.sign, precision, parts.whole, parts.fraction);
}

int64_t ParseFractionPrice(int32_t precision, const std::string& text, int32_t mode) {
    PriceCursor cursor(text);
    const int32_t sign = ReadSign(cursor);
    const int64_t first = ReadWholeDigits(cursor);
    cursor.SkipSpaces();
    int64_t whole = 0;
    int64_t numerator = first;
    bool slash = cursor.Accept('/');
    if (!slash) {
        whole = first;
        numerator = ReadWholeDigits(cursor);
        cursor.SkipSpaces();
        slash = cursor.Accept('/');
        if (slash) cursor.SkipSpaces();
    }
    int64_t fraction = 0;
    if (slash) {
        const int64_t denominator = ReadWholeDigits(cursor);
        if (denominator != 0) fraction = Scale(sign, precision, numerator, denominator, mode);
    }
    CheckTrailing(cursor, mode);
    return Compose(sign, precision, whole, fraction);
}

}  // namespace QZTick

PriceParser HomePriceParser(int32_t homeType) {
    using namespace QZTick;
    switch (homeType) {
        case 0: return &ParseNormal;
        case 1: return &DotParser<kDot1>;
        case 2: return &DotParser<kDot2>;
        case 3: return &ParseNothing;
        case 4: return &DotParser<kDot4>;
        case 5: return &ParseWhole;
        case 6: return &ParseBasis;
        case 7: return &ParseRoll;
        case 8: return &ParseDecimal;
        case 10: return &RunParser<kRun10, false>;
        case 11: return &RunParser<kRun11, true>;
        case 12: return &RunParser<kRun12, true>;
        case 13: return &RunParser<kRun13, true>;
        case 14: return &RunParser<kRun14, false>;
        case 15: return &RunParser<kRun15, true>;
        case 16: return &RunParser<kRun16, true>;
        case 17: return &RunParser<kRun17, true>;
        case 18: return &RunParser<kRun18, true>;
        case 19: return &RunParser<kRun19, true>;
        case 20: return &RunParser<kRun20, false>;
        case 21: return &RunParser<kRun21, false>;
        case 22: return &RunParser<kRun22, false>;
        case 27: return &RunParser<kRun27, false>;
        case 30: return &DotParser<kDot30>;
        case 31: return &DotParser<kDot31>;
        case 32: return &DotParser<kDot32>;
        case 33: return &DotParser<kDot33>;
        case 34: return &ParseHundredthsEighths;
        case 36: return &DotParser<kDot36>;
        case 37: return &DotParser<kDot37>;
        case 40: return &ParseYield;
        case 51: return &ParseQuarterHundredths;
        case 57: return &ParseSixteenthsOf32nds;
        default: return nullptr;
    }
}

}  // namespace qz_core_ns
