// Price parsing: every notation read back under each rounding mode, the refusals (always
// QZTick::Ex(6)), the bounds of the digit readers, and the toolkit's pieces.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <optional>
#include <string>

#include "coreutils/osabstraction/ProcessIdentity.h"
#include "tables/PriceFormat.h"
#include "tables/PriceParse.h"

using namespace qz_core_ns;

namespace {

constexpr int32_t kNone = QZ_TICK_ROUND_NONE;
constexpr int32_t kUp = QZ_TICK_ROUND_UP;
constexpr int32_t kDown = QZ_TICK_ROUND_DOWN;
constexpr int32_t kNearest = QZ_TICK_ROUND_NEAREST;
constexpr int32_t kSpecial = QZ_TICK_ROUND_SPECIAL;
constexpr std::optional<int64_t> kInvalid;  // the parser throws QZTick::Ex(6)

struct ParseCase {
    int32_t type;
    int32_t precision;  // 0: the type's native denominator at two decimals
    const char* text;
    int32_t mode;
    std::optional<int64_t> result;
    const char* code = "D";
};

// The parser's result, or nullopt for the Ex(6) it threw; any other failure fails the test.
std::optional<int64_t> Parse(const ParseCase& c) {
    const int32_t precision =
        c.precision != 0 ? c.precision : QZTick::NativeDenominator(static_cast<int8_t>(c.type), 2);
    try {
        return GetPriceFormatTable()[c.type].ParsePrice(precision, c.code, c.text, &c.mode);
    } catch (const QZTick::Ex& e) {
        EXPECT_EQ(e.m_iCode, 6) << "type " << c.type << " text \"" << c.text << "\"";
        EXPECT_STREQ(e.what(), "Invalid price.");
        return std::nullopt;
    }
}

void ExpectParses(const ParseCase* begin, const ParseCase* end) {
    for (const ParseCase* c = begin; c != end; ++c) {
        const std::optional<int64_t> got = Parse(*c);
        const auto show = [](const std::optional<int64_t>& v) { return v ? std::to_string(*v) : std::string("Ex(6)"); };
        EXPECT_EQ(show(got), show(c->result)) << "type " << c->type << " text \"" << c->text << "\" mode " << c->mode
                                              << " code " << c->code;
    }
}

TEST(PriceParse, TheNotationsUnderEachMode) {
    const ParseCase cases[] = {
        // type 1: 32nds and eighths of them; "101.5" reads the 32nds as 50, above 31
        {1, 256, "101.16+", kNone, 25988},
        {1, 256, "101.5", kUp, 26112},
        {1, 256, "101.5", kDown, 26111},
        {1, 256, "101.5", kNearest, 26111},
        {1, 256, "101.5", kNone, kInvalid},
        {1, 256, "101.5", kSpecial, kInvalid},
        {1, 256, "101.00 ", kNone, 25856},
        {1, 256, "-0.16+", kNone, -132},
        {1, 256, " - 101.167", kNone, -25991},
        {1, 256, "101", kNone, 25856},
        {1, 256, "101.1+", kNone, kInvalid},
        {1, 256, "101.1+", kUp, 25940},
        {1, 256, "101.168", kNone, kInvalid},
        {1, 256, "101.168", kUp, 25992},
        {1, 256, "101.1675", kUp, 25992},
        {1, 256, "101.1675", kNone, kInvalid},
        {1, 256, "-101.1675", kUp, -25991},
        // type 17: 8 rounds to 10 and carries, the 32nds become 32 and round down to 31.5
        {17, 64, "101318", kNearest, 6527},
        {17, 64, "101165", kNone, 6497},
        {17, 64, "101163", kNone, kInvalid},
        {17, 64, "101163", kSpecial, 6496},
        {17, 64, "101165.7", kUp, 6498},
        // type 15: the rounding digit after a dot
        {15, 32, "10116.7", kUp, 3249},
        {15, 32, "10116.7", kNone, kInvalid},
        {15, 32, "10116.7", kDown, 3248},
        {15, 32, "-10116.7", kDown, -3249},
        {15, 32, "10199", kNone, kInvalid},
        {15, 32, "10199", kNearest, 3264},
        {15, 32, "10160", kNearest, 3263},
        {15, 32, "10199", kSpecial, kInvalid},
        // type 51: the nearest allowed multiple of 25
        {51, 400, "1010630", kNearest, 40425},
        {51, 400, "1010630", kUp, 40426},
        {51, 400, "1010630", kDown, 40425},
        {51, 400, "1010630", kNone, kInvalid},
        {51, 400, "1010640", kNearest, 40426},
        {51, 400, "1010625", kNone, 40425},
        {51, 400, "-1010630", kUp, -40425},
        {51, 400, "-1010630", kDown, -40426},
        {51, 400, "1010625.3", kUp, 40426},
        {51, 400, "1010625.3", kNearest, 40425},
        {51, 400, "-1010625.3", kDown, -40426},
        // type 34: hundredths and eighths at 200
        {34, 200, "101.125", kNone, 20225},
        {34, 200, "101.135", kNone, kInvalid},
        {34, 200, "101.135", kUp, 20228},
        {34, 200, "101.135", kNearest, 20228},
        {34, 200, "101.135", kDown, 20226},
        {34, 200, "101.135", kSpecial, 20227},
        {34, 200, "-101.135", kUp, -20226},
        {34, 200, "101.12", kNone, 20224},
        {34, 200, "101 1/8", kNone, 20225, "F"},
        // decimals and fractions
        {0, 100, "101.255", kUp, 10126},
        {0, 100, "101.255", kDown, 10125},
        {0, 100, "-101.255", kUp, -10125},
        {0, 100, "101.255", kNearest, 10126},
        {0, 100, "101.255", kNone, kInvalid},
        {0, 100, "101.25", kNone, 10125},
        {0, 100, "101.2500000000", kNone, 10125},
        {0, 100, "101.", kNone, 10100},
        {0, 100, ".5", kNone, 50},
        {0, 100, "101 1/4", kNone, 10125, "F"},
        {0, 100, "-1/4", kNone, -25, "F"},
        {0, 100, "2", kNone, 200, "F"},
        {0, 100, "101 1/3", kNone, kInvalid, "F"},
        {0, 100, "101 1/3", kNearest, 10133, "F"},
        {0, 100, "101 1/0", kNone, 10100, "F"},
        {0, 100, "101 1", kUp, 10100, "F"},
        {0, 100, "101 1/4", kNone, kInvalid},  // decimals without "F"
        {0, 100, "101 1/4", kUp, 10100, nullptr},
        {8, 100, "101.3 ", kNone, 10130},
        {8, 100, "-1.  ", kNone, -100},
        {40, 400, "76.00", kNone, 9600},
        {40, 400, "76.001", kUp, 9600},
        {40, 400, "76.001", kDown, 9599},
        {40, 400, "-25.00", kNone, 50000},
        // rolls
        {7, 100, "1.3 Giv", kNone, -130},
        {7, 100, "1.+Giv", kNone, -150},
        {7, 100, "1+ pik", kNone, 150},
        {7, 100, "even", kNone, 0},
        {7, 100, " EvEn ", kNone, 0},
        {7, 100, "", kNone, 0},
        {7, 100, "   ", kNone, 0},
        {7, 100, "101.25Pik", kNone, 10125},
        {7, 100, "1.  Pik", kNone, 100},
        {7, 100, "-1.3 Pik", kNone, 130},
        {7, 100, "1.3", kNone, 130},
        {7, 100, "1.3 G", kNone, -130},
        {7, 100, "1.3 Gix", kNone, kInvalid},
        {7, 100, "1.3 Gix", kUp, -130},
        {7, 100, "1.305 Giv", kNone, kInvalid},
        // the rounding digit acts on the signed value that "Giv" makes
        {7, 100, "1.305 Giv", kUp, -130},
        {7, 100, "1.305 Giv", kDown, -131},
        {7, 100, "1.305 Pik", kUp, 131},
        {7, 100, "1.995Pik", kUp, 200},
        // the other dot forms
        {2, 800, "101.125", kNone, 80901},
        {2, 800, "101.12 ", kNone, 80896},
        {2, 800, "101.129", kUp, 80904},
        {2, 800, "101.129", kNone, kInvalid},
        {4, 400, "101.123", kNone, 40451},
        {4, 400, "101.12", kNone, 40448},
        {4, 400, "101.125", kDown, 40451},
        {30, 64, "101.16+", kNone, 6497},
        {30, 64, "101'16+", kNone, 6497},
        {30, 64, "101.164", kNone, 6497},
        {30, 64, "101.16", kNone, 6496},
        {30, 64, "101+", kNone, kInvalid},
        {30, 64, "101+", kUp, 6465},
        {30, 64, "101.1+", kNone, kInvalid},
        {30, 64, "101.1+", kUp, 6485},
        {30, 64, "101.163", kNearest, 6497},
        {30, 64, "101.168", kNearest, 6498},
        {31, 4, "101+", kNone, 406},
        {31, 4, "101.+", kNone, 406},
        {31, 4, "101.6", kNone, 407},
        {31, 4, "101. ", kNone, 404},
        {31, 4, "101.3", kNone, kInvalid},
        {31, 4, "101.3", kNearest, 406},
        {31, 4, "101.3", kDown, 405},
        {31, 4, "101.7", kUp, 408},
        {32, 128, "101.166", kNone, 12995},
        {32, 128, "101'16+", kNone, 12994},
        {32, 128, "101.162", kNone, 12993},
        {32, 128, "101.165", kNone, kInvalid},
        {33, 256, "101.16+", kNone, 25988},
        {33, 256, "101.167", kNone, 25991},
        {33, 256, "101.1+", kNone, kInvalid},
        {36, 256, "101.33+", kNone, 25990},
        {36, 256, "101.333", kNone, 25991},
        {36, 256, "101.334", kUp, 25992},
        {37, 256, "101+", kNone, 812},
        {37, 256, "101.+", kNone, 812},
        {37, 256, "101.5", kNone, 813},
        {37, 256, "101.8", kNone, kInvalid},
        {37, 256, "101.8", kDown, 815},
        {57, 512, "101.162.5", kNone, 51973},
        {57, 512, "101.161", kNone, 51970},
        {57, 512, "101.16+", kNone, 51976},
        {57, 512, "101.160.5", kNone, 51969},
        {57, 512, "101.1+", kNone, kInvalid},
        {57, 512, "101.1+", kUp, 51736},
        {57, 512, "-101.162.5", kNone, -51973},
        // whole values and eighths
        {5, 1, "102", kNone, 102},
        {5, 1, "102.5", kUp, 103},
        {5, 1, "102.5", kNearest, 103},
        {5, 1, "102.4", kNearest, 102},
        {5, 1, "102.5", kDown, 102},
        {5, 1, "-102.5", kUp, -102},
        {5, 1, "-102.5", kDown, -103},
        {5, 1, "102 ", kNone, kInvalid},  // under NONE any character after the digits
        {6, 256, "12+", kNone, 100},
        {6, 256, "125", kNone, 101},
        {6, 256, "129", kNone, kInvalid},
        {6, 256, "129", kUp, 104},
        {6, 256, "129", kDown, 103},
        {6, 256, "12+.9", kUp, 101},
        // digit runs
        {10, 200, "101125", kNone, 20225},
        {10, 200, "101123", kNearest, 20225},
        {10, 200, "101123", kDown, 20224},
        {11, 400, "101126", kNone, 40451},
        {11, 400, "101127", kUp, 40452},
        {12, 400, "101127", kNone, 40451},
        {12, 400, "101128", kNone, kInvalid},
        {12, 400, "101128", kNearest, 40451},
        {12, 400, "101128", kUp, 40452},
        {13, 800, "101125", kNone, 80901},
        {13, 800, "101128", kUp, 80904},
        {14, 4, "1017", kNone, 407},
        {14, 4, "1018", kNone, kInvalid},
        {14, 4, "1019", kNearest, 408},
        {16, 64, "10133", kNone, 6497},
        {16, 64, "10164", kNearest, 6527},
        {16, 64, "10182", kNearest, 6528},
        {16, 64, "10164", kUp, 6528},
        {18, 128, "101167", kNone, 12995},
        {19, 128, "101335", kNone, 12995},
        {20, 20, "10165", kNone, 2033},
        {21, 2, "1015", kNone, 203},
        {22, 20000, "10111725", kNone, 2022345},
        {27, 40, "10117", kNone, 4047},
        {27, 40, "10118", kDown, 4047},
        {38, 128, "101167", kNone, 12995},
        {41, 200, "101125", kNone, 20225},
        {45, 20000, "10111725", kNone, 2022345},
        {23, 10000, "1010025", kNone, 1010025},
        // types 3 and 9 say nothing
        {3, 1, "anything at all", kNone, 0},
        {9, 1, "", kNone, 0},
    };
    ExpectParses(std::begin(cases), std::end(cases));
}

// Trailing text is refused under NONE only; a text without any digit is refused under NONE
// and reads as 0 under the other modes.
TEST(PriceParse, TrailingTextAndTextsWithoutDigits) {
    const ParseCase cases[] = {
        {15, 32, "10116x", kNone, kInvalid},
        {15, 32, "10116x", kUp, 3248},
        {0, 100, "101.25 abc", kNone, kInvalid},
        {0, 100, "101.25 abc", kDown, 10125},
        {0, 100, "101.25  ", kNone, 10125},
        {0, 100, "101 1/4 x", kNone, kInvalid, "F"},
        {0, 100, "101 1/4 x", kSpecial, 10125, "F"},
        {1, 256, "101.16+x", kNone, kInvalid},
        {1, 256, "101.16+x", kNearest, 25988},
        {1, 256, "101.16+ ", kNone, 25988},
        // under NONE the look for a rounding digit refuses any character, a blank too
        {57, 512, "101.16+ ", kNone, kInvalid},
        {15, 32, "10116 ", kNone, kInvalid},
        {15, 32, "10116 ", kDown, 3248},
        {7, 100, "1.3 Givx", kNone, kInvalid},
        {15, 32, "", kNone, kInvalid},
        {15, 32, "", kUp, 0},
        {15, 32, "-", kNone, kInvalid},
        {15, 32, "  +  ", kNearest, 0},
        {0, 100, "", kNone, kInvalid},
        {0, 100, "", kDown, 0},
        {0, 100, ".", kNone, kInvalid},
        {0, 100, "/", kNone, kInvalid, "F"},
        {1, 256, ".+", kNone, kInvalid},
        {5, 1, "-", kNone, kInvalid},
        {7, 100, "Pik", kNone, kInvalid},
        {7, 100, "Pik", kUp, 0},
        {34, 200, "", kNone, kInvalid},
        {40, 400, "", kNone, kInvalid},
        {51, 400, "", kNone, kInvalid},
        {51, 400, "", kUp, 0},
        {57, 512, "", kNone, kInvalid},
        {6, 256, "+", kNone, kInvalid},
    };
    ExpectParses(std::begin(cases), std::end(cases));
}

// A digit after the tenth character of a whole part or digit run, and a whole part whose
// product with the precision does not fit 64 bits, are refused in every mode.
TEST(PriceParse, BoundsOfTheDigitReaders) {
    const ParseCase cases[] = {
        {15, 32, "9999999931", kNone, 99999999LL * 32 + 31},
        {15, 32, "12345678901", kUp, kInvalid},
        {15, 32, "12345678901", kNone, kInvalid},
        {5, 1, "9999999999", kNone, 9999999999LL},
        {5, 1, "99999999999", kUp, kInvalid},
        {0, 100, "9999999999.99", kNone, 999999999999LL},
        {0, 100, "12345678901.5", kUp, kInvalid},
        {0, 100, "1.12345678901", kUp, kInvalid},
        {0, 100, "1.1234567890", kNearest, 112},
        {0, 100, "12345678901 1/2", kNone, kInvalid, "F"},
        {0, 100, "1 1/12345678901", kUp, kInvalid, "F"},
        {1, 256, "12345678901.16", kNone, kInvalid},
        {1, 256, "9999999999.31 ", kNone, 9999999999LL * 256 + 31 * 8},
        {7, 100, "12345678901.25Pik", kNone, kInvalid},
        {0, 1000000000, "9999999999.5", kUp, kInvalid},
        {0, 1000000000, "9223372036.854775807", kNone, 9223372036854775807LL},
        {0, 1000000000, "9223372036.854775808", kUp, kInvalid},
        {0, 1000000000, "-9223372036.854775807", kNone, -9223372036854775807LL},
        // precision x numerator beyond 64 bits in the fraction: refused as an invalid price
        {0, 2000000000, "1.9999999999", kNearest, kInvalid},
        {0, 2000000000, "1 9999999999/9999999999", kNone, kInvalid, "F"},
        {34, 2000000000, "9999999999", kNone, kInvalid},
        {40, 2000000000, "1", kNone, 198000000000LL},
        {51, 400, "9999999975", kNone, 399999999},
    };
    ExpectParses(std::begin(cases), std::end(cases));
}

TEST(PriceParse, ApostrophesWithTheSeparatorSwitch) {
    const ParseCase cases[] = {
        {11, 400, "10112'6", kNone, 40451}, {11, 400, "0'6", kNone, 3},       {15, 32, "101'16", kNone, 3248},
        {15, 32, "-0'16", kNone, -16},      {17, 64, "101'165", kNone, 6497}, {13, 800, "10112'5", kNone, 80901},
        {10, 200, "1011'25", kNone, kInvalid}, {10, 200, "1011'25", kUp, 203},
        {15, 32, "12345678'9'0", kUp, kInvalid},
    };
    const ParseCase off[] = {
        {11, 400, "10112'6", kNone, kInvalid},
        {11, 400, "10112'6", kUp, 4045},  // "10112" as W 10, H 11, q 2
        {15, 32, "101'16", kNone, kInvalid},
    };
    ExpectParses(std::begin(off), std::end(off));
    qz_coreutils_ns::SetPriceSeparatorSwitch(true);
    ExpectParses(std::begin(cases), std::end(cases));
    qz_coreutils_ns::SetPriceSeparatorSwitch(false);
}

TEST(PriceParse, NullRoundingModeIsNone) {
    const PriceFormatEntry& entry = GetPriceFormatTable()[15];
    EXPECT_EQ(entry.ParsePrice(32, "D", "10116", nullptr), 3248);
    EXPECT_THROW(entry.ParsePrice(32, "D", "10116.7", nullptr), QZTick::Ex);
}

TEST(PriceParseToolkit, ReadSignAndReadDigits) {
    const struct {
        const char* text;
        int32_t sign;
        char next;
    } signs[] = {{"  -  12", -1, '1'}, {"+7", 1, '7'}, {" 7", 1, '7'},
                 {"x", 1, 'x'},         {"", 1, '\0'},  {"\t-\n3", -1, '3'}};
    for (const auto& s : signs) {
        QZTick::PriceCursor cursor(s.text);
        EXPECT_EQ(QZTick::ReadSign(cursor), s.sign) << s.text;
        EXPECT_EQ(cursor.Peek(), s.next) << s.text;
    }

    const struct {
        const char* text;
        int32_t max;
        bool pad;
        bool apostrophes;
        int64_t value;
        int32_t chars;
    } runs[] = {
        {"5", 2, true, false, 50, 1},         {"", 2, true, false, 0, 0},          {"123", 2, true, false, 12, 2},
        {"5x", 2, false, false, 5, 1},        {"1'2", 10, false, true, 12, 3},     {"1'2", 10, false, false, 1, 1},
        {"1'2'3", 3, true, true, 12, 3},      {"''5", 2, true, true, 0, 2},        {"0012", 10, false, false, 12, 4},
        {"9999999999", 10, false, false, 9999999999LL, 10},
    };
    for (const auto& r : runs) {
        QZTick::PriceCursor cursor(r.text);
        const QZTick::DigitRun run = QZTick::ReadDigits(cursor, r.max, r.pad, r.apostrophes);
        EXPECT_EQ(run.value, r.value) << r.text;
        EXPECT_EQ(run.chars, r.chars) << r.text;
    }
}

TEST(PriceParseToolkit, RoundingDigitAndGroups) {
    const struct {
        const char* text;
        int32_t sign;
        int32_t mode;
        bool dot;
        int64_t group;  // from 4
        char next;
    } digits[] = {
        {"7", 1, kUp, true, 5, '\0'},      {"0", 1, kUp, true, 4, '\0'},     {"5", 1, kNearest, true, 5, '\0'},
        {"4", 1, kNearest, true, 4, '\0'}, {"9", 1, kDown, true, 4, '\0'},   {"9", -1, kDown, true, 5, '\0'},
        {"9", -1, kUp, true, 4, '\0'},     {".7", 1, kUp, true, 5, '\0'},    {".7", 1, kUp, false, 4, '.'},
        {"x", 1, kUp, true, 4, 'x'},       {".x", 1, kUp, true, 4, 'x'},     {"9", 1, kSpecial, true, 4, '\0'},
        {"", 1, kNone, true, 4, '\0'},
    };
    for (const auto& d : digits) {
        QZTick::PriceCursor cursor(d.text);
        int64_t group = 4;
        QZTick::ApplyRoundingDigit(cursor, group, d.sign, d.mode, d.dot);
        EXPECT_EQ(group, d.group) << d.text << " mode " << d.mode;
        EXPECT_EQ(cursor.Peek(), d.next) << d.text;
    }
    QZTick::PriceCursor space(" ");
    int64_t group = 0;
    EXPECT_THROW(QZTick::ApplyRoundingDigit(space, group, 1, kNone, true), QZTick::Ex);

    using namespace DigitGroups;
    const DigitGroup* groups[] = {&kUpTo31, &kFives};
    const struct {
        int64_t whole, a, b;
        int32_t sign, mode;
        int64_t wantWhole, wantA, wantB;
    } rounds[] = {
        {1, 31, 8, 1, kUp, 2, 0, 0},        // 8 rounds to 10, carries into 31, which carries on
        {1, 31, 8, 1, kNearest, 1, 31, 5},  // 32 is not above 65: down, the later group at its limit
        {1, 70, 0, 1, kNearest, 2, 0, 0},   // 70 is above 65: up
        {1, 40, 3, 1, kDown, 1, 31, 5},
        {1, 40, 3, -1, kUp, 1, 31, 5},      // exchanged for a negative sign
        {1, 12, 3, 1, kDown, 1, 12, 0},
        {1, 12, 3, 1, kUp, 1, 12, 5},
        {1, 12, 3, 1, kSpecial, 1, 12, 3},
        {1, 12, 5, 1, kNone, 1, 12, 5},
    };
    for (const auto& r : rounds) {
        int64_t whole = r.whole;
        int64_t values[] = {r.a, r.b};
        QZTick::RoundDigitGroups(r.sign, whole, groups, values, 2, r.mode);
        EXPECT_EQ(whole, r.wantWhole) << r.a << " " << r.b << " mode " << r.mode;
        EXPECT_EQ(values[0], r.wantA) << r.a << " " << r.b << " mode " << r.mode;
        EXPECT_EQ(values[1], r.wantB) << r.a << " " << r.b << " mode " << r.mode;
    }
    int64_t whole = 1;
    int64_t off[] = {12, 3};
    EXPECT_THROW(QZTick::RoundDigitGroups(1, whole, groups, off, 2, kNone), QZTick::Ex);
    int64_t above[] = {32, 0};
    EXPECT_THROW(QZTick::RoundDigitGroups(1, whole, groups, above, 2, kSpecial), QZTick::Ex);
}

TEST(PriceParseToolkit, HomeParsersCoverEveryHomeType) {
    const int32_t homes[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 10, 11, 12, 13, 14, 15, 16, 17,
                             18, 19, 20, 21, 22, 27, 30, 31, 32, 33, 34, 36, 37, 40, 51, 57};
    int32_t found = 0;
    for (int32_t type = -1; type <= 60; ++type) {
        const bool home = std::find(std::begin(homes), std::end(homes), type) != std::end(homes);
        EXPECT_EQ(HomePriceParser(type) != nullptr, home) << type;
        EXPECT_EQ(HomePriceFormatter(type) != nullptr, home) << type;
        found += home ? 1 : 0;
    }
    EXPECT_EQ(found, 33);
}

}  // namespace
