// Every display type's text read back by its own parser under QZ_TICK_ROUND_NONE, at the
// type's native denominator for two decimals, with the codes "D" and "F": every native step
// from -3 to +3 whole units (which holds every group boundary, 31/32, 63/64, 99/100 ...) and
// values near 10^9 units.
//
// Where the formatter and the parser disagree the value's outcome is kept here as found:
// - type 34 with "F": the formatter writes decimals whatever the code, the parser reads a
//   fraction for "F" and refuses the decimals that follow its whole part (every value);
// - a whole part or digit run is read with at most ten characters, so a text whose digits run
//   longer is refused: near 10^9 units the digit-run forms (10 to 22, 27, 38, 39, 41, 45 to 47,
//   51), the eighths of types 6 and 37 (whose whole part counts eighths) and the plain numbers
//   of types 23 to 25 and 48 to 50.
// Types 3 and 9 always give 0, and the decimal forms of types 34 and 40 give the value rounded
// to the two decimals they show.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tables/PriceFormat.h"

using namespace qz_core_ns;

namespace {

enum class Outcome { Same, Zero, ShownDecimals, Refused };

size_t LongestDigitRun(const std::string& text) {
    size_t longest = 0;
    size_t run = 0;
    for (const char c : text) {
        run = c >= '0' && c <= '9' ? run + 1 : 0;
        longest = std::max(longest, run);
    }
    return longest;
}

bool NearBillion(int64_t value, int64_t precision) { return std::llabs(value) > 3 * precision; }

Outcome Expected(int32_t type, char code, int64_t value, int64_t precision, const std::string& text) {
    if (type == 3 || type == 9) return Outcome::Zero;
    if (type == 34 && code == 'F') return Outcome::Refused;
    if (NearBillion(value, precision) && LongestDigitRun(text) > 10) return Outcome::Refused;
    if (type == 34 || type == 40) return Outcome::ShownDecimals;
    return Outcome::Same;
}

std::vector<int64_t> Values(int64_t precision) {
    std::vector<int64_t> values;
    for (int64_t v = -3 * precision; v <= 3 * precision; ++v) values.push_back(v);
    for (const int64_t units : {int64_t{999999999}, int64_t{1000000000}, int64_t{1000000001}})
        for (const int64_t step : {int64_t{0}, int64_t{1}, precision - 1}) {
            values.push_back(units * precision + step);
            values.push_back(-(units * precision + step));
        }
    return values;
}

TEST(PriceRoundTrip, EveryDisplayTypeReadsItsOwnText) {
    const PriceFormatTable& table = GetPriceFormatTable();
    const int32_t none = QZ_TICK_ROUND_NONE;
    std::vector<std::string> failures;
    std::set<int32_t> refusedNearBillion;
    for (int32_t type = 0; type < kPriceDisplayTypeCount; ++type) {
        const int32_t precision = QZTick::NativeDenominator(static_cast<int8_t>(type), 2);
        for (const char* code : {"D", "F"}) {
            for (const int64_t v : Values(precision)) {
                const std::string text = table[type].FormatPrice(precision, 2, code, v, 0, false);
                const Outcome outcome = Expected(type, *code, v, precision, text);
                std::ostringstream problem;
                try {
                    const int64_t back = table[type].ParsePrice(precision, code, text, &none);
                    const int64_t step = precision / 100;
                    switch (outcome) {
                        case Outcome::Same:
                            if (back != v) problem << "read back " << back;
                            break;
                        case Outcome::Zero:
                            if (back != 0) problem << "read back " << back << " for 0";
                            break;
                        case Outcome::ShownDecimals:
                            if (back % step != 0 || std::llabs(back - v) > step / 2) problem << "read back " << back;
                            break;
                        case Outcome::Refused: problem << "read back " << back << " where Ex(6) was found"; break;
                    }
                } catch (const QZTick::Ex& e) {
                    if (outcome != Outcome::Refused || e.m_iCode != 6)
                        problem << "threw Ex(" << e.m_iCode << ")";
                    else if (NearBillion(v, precision) && !(type == 34 && *code == 'F'))
                        refusedNearBillion.insert(type);
                }
                if (!problem.str().empty() && failures.size() < 20)
                    failures.push_back("type " + std::to_string(type) + " code " + code + " value " +
                                       std::to_string(v) + " text \"" + text + "\": " + problem.str());
            }
        }
    }
    for (const std::string& failure : failures) ADD_FAILURE() << failure;
    const std::set<int32_t> longRuns = {6,  10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23,
                                        24, 25, 27, 37, 38, 39, 41, 45, 46, 47, 48, 49, 50, 51};
    EXPECT_EQ(refusedNearBillion, longRuns);
}

}  // namespace
