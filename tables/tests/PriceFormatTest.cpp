// The price display formats: every display type's text, the separator forms, the alternative
// value x, the decimal forms' bounds, the rounding helpers, the names, and the table with its
// start-up hook.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "config/InitHookRegistry.h"
#include "coreutils/osabstraction/ProcessIdentity.h"
#include "tables/PriceFormat.h"

using namespace qz_core_ns;

namespace {

// A format call at the type's native denominator for two decimals unless a precision is given.
struct FormatCase {
    int32_t type;
    int64_t value;
    const char* text;
    const char* code = "D";
    int32_t precision = 0;
    int32_t decimals = 2;
    double x = 0;
};

std::string Format(const FormatCase& c, bool separator = false) {
    const int32_t precision =
        c.precision != 0 ? c.precision : QZTick::NativeDenominator(static_cast<int8_t>(c.type), 2);
    return GetPriceFormatTable()[c.type].FormatPrice(precision, c.decimals, c.code, c.value, c.x, separator);
}

// The separator switch on for one test.
class SeparatorOn {
public:
    SeparatorOn() { qz_coreutils_ns::SetPriceSeparatorSwitch(true); }
    ~SeparatorOn() { qz_coreutils_ns::SetPriceSeparatorSwitch(false); }
};

TEST(PriceFormat, EveryDisplayTypeAtTwoDecimals) {
    const FormatCase cases[] = {
        {0, 10125, "101.25"},      {0, 10125, "101 1/4", "F"}, {1, 25988, "101.16+"},   {2, 80901, "101.125"},
        {3, 12345, "0"},           {4, 40451, "101.123"},       {5, 102, "102"},         {6, 100, "12+"},
        {7, 10125, "101.25Pik"},   {7, -150, "1.+Giv"},         {7, 0, "Even"},          {8, 10130, "101.3 "},
        {9, -777, "0"},            {10, 20225, "101125"},       {11, 40451, "101126"},   {12, 40451, "101127"},
        {13, 80901, "101125"},     {14, 407, "1017"},           {15, 3248, "10116"},     {16, 6497, "10133"},
        {17, 6497, "101165"},      {18, 12995, "101167"},       {19, 12995, "101335"},   {20, 2033, "10165"},
        {21, 203, "1015"},         {22, 2022345, "10111725"},   {23, 1010025, "1010025"}, {24, 1011, "1011"},
        {25, 101025, "101025"},    {26, 102, "102"},            {27, 4047, "10117"},     {28, 102, "102.00"},
        {29, 102, "102.00"},       {30, 6497, "101.16+"},       {31, 407, "101.6"},      {31, 406, "101+"},
        {32, 12995, "101.166"},    {33, 25988, "101.16+"},      {34, 20224, "101.12"},   {35, 10125, "101.25"},
        {36, 25990, "101.33+"},    {37, 812, "101+"},           {37, 813, "101.5"},      {38, 12995, "101167"},
        {39, 12995, "101167"},     {40, 9600, "76.00"},         {41, 20225, "101125"},   {42, 10125, "101.25"},
        {43, 10125, "101.25"},     {44, 10125, "101.25"},       {45, 2022345, "10111725"}, {46, 2022345, "10111725"},
        {47, 2022345, "10111725"}, {48, 101025, "101025"},      {49, 101025, "101025"},  {50, 101025, "101025"},
        {51, 40425, "1010625"},    {52, 10125, "101.25"},       {53, 10125, "101.25"},   {54, 10125, "101.25"},
        {55, 10125, "101.25"},     {56, 10125, "101.25"},       {57, 51973, "101.162.5"}, {57, 51976, "101.16+"},
        {58, 10125, "101.25"},     {59, 10125, "101.25"},
    };
    bool seen[kPriceDisplayTypeCount] = {};
    for (const FormatCase& c : cases) {
        EXPECT_EQ(Format(c), c.text) << "type " << c.type << " value " << c.value << " code " << c.code;
        seen[c.type] = true;
    }
    for (int32_t type = 0; type < kPriceDisplayTypeCount; ++type) EXPECT_TRUE(seen[type]) << "type " << type;
}

TEST(PriceFormat, EdgeCasesOfTheNotations) {
    const FormatCase cases[] = {
        // fractions of type 0, reduced
        {0, -25, "-1/4", "F", 100},
        {0, 16, "2", "F", 8},
        {0, -25988, "-101 33/64", "F", 256},
        {0, -200, "-2", "F", 100},
        {0, 0, "0", "F", 100},
        {0, 7, "7", "F", 1},
        {0, 10125, "101 1/4", nullptr, 100},
        // decimals below 0 count as 0, above 24 as 24
        {0, 10125, "101.250000000000000000000000", "D", 100, 30},
        {0, 10125, "101", "D", 100, -3},
        {34, 20225, "101.125000000000000000000000", "D", 200, 99},
        {40, 9600, "76", "D", 400, -1},
        // a trailing blank for no eighths; a half is "+"
        {1, 25856, "101.00 "},
        {1, -132, "-0.16+"},
        {2, -8, "-0.01 "},
        // rolls: two blanks for no hundredths, one after whole tenths
        {7, 100, "1.  Pik"},
        {7, -130, "1.3 Giv"},
        {7, 5, "0.05Pik"},
        {8, -100, "-1.  "},
        {57, 51970, "101.161"},
        {57, 51969, "101.160.5"},
        {57, -51968, "-101.16"},
        {15, 16, "16"},
        {10, -5, "-025"},
        {14, 0, "0"},
        {31, 405, "101.2"},
        {31, 404, "101"},
        {37, -4, "-0+"},
        // the value x 25 needs more than 64 bits here
        {51, INT64_MIN, "-230584300921369395200"},
        {51, INT64_MAX, "230584300921369395175"},
        {5, INT64_MIN, "-9223372036854775808"},
        {1, INT64_MIN, "-36028797018963968.00 "},
        // a precision below 1 counts as 1
        {1, 5, "5.00 ", "D", -1},
        {0, 5, "5.00", "D", -100},
    };
    for (const FormatCase& c : cases)
        EXPECT_EQ(Format(c), c.text) << "type " << c.type << " value " << c.value << " precision " << c.precision;
}

TEST(PriceFormat, SeparatorFormsNeedTheSwitchAndTheRequest) {
    const FormatCase cases[] = {
        {15, 3248, "101'16"}, {15, 16, "0'16"},    {15, -16, "-0'16"},  {11, 40451, "10112'6"}, {11, 3, "0'6"},
        {11, 23, "5'6"},      {11, 403, "100'6"}, {12, 40451, "10112'7"}, {13, 80901, "10112'5"}, {16, 6497, "101'33"},
        {17, 6497, "101'165"}, {17, 1, "0'005"},   {18, 12995, "101'167"}, {19, 12995, "101'335"},
        {30, 6497, "101'16+"},
        {32, 12995, "101'166"}, {1, 25988, "101.16+"}, {10, 20225, "101125"},
    };
    // Without the switch a requested separator changes nothing; with it only a request does.
    for (const FormatCase& c : cases) {
        const std::string plain = Format(c, false);
        EXPECT_EQ(Format(c, true), plain) << "type " << c.type;
        SeparatorOn on;
        EXPECT_EQ(Format(c, true), c.text) << "type " << c.type << " value " << c.value;
        EXPECT_EQ(Format(c, false), plain) << "type " << c.type;
    }
}

TEST(PriceFormat, AlternativeValueX) {
    const FormatCase cases[] = {
        // type 0 "D" prints x / precision instead of the value
        {0, 999, "123.45", "D", 100, 2, 12345},
        // type 11: the last digit is the distance of x from the shown hundredths, in thousandths
        {11, 40451, "101123", "D", 0, 2, 101.1234},
        {11, 40451, "101121100", "D", 0, 2, 102.22},
        // type 18: the last digit from x's own 128ths (67 x 2.5 = 167.5 rounds to 168), with a half
        {18, 12995, "101168", "D", 0, 2, 12995.0 / 128},
        {18, 12995, "101169", "D", 0, 2, 12995.5 / 128},
        {38, 12995, "101168", "D", 0, 2, 12995.0 / 128},
        // x not used
        {12, 40451, "101127", "D", 0, 2, 7.5},
        {34, 20224, "101.12", "D", 0, 2, 7.5},
        // an infinite or undefined x gives a text all the same
        {11, 40451, "101129223372036854775807", "D", 0, 2, INFINITY},
        {18, 12995, "101160", "D", 0, 2, NAN},
        {0, 0, "inf", "D", 100, 2, INFINITY},
    };
    for (const FormatCase& c : cases) EXPECT_EQ(Format(c), c.text) << "type " << c.type << " x " << c.x;
}

// The decimal forms print as printf's "%.*f" does; an x whose text does not fit 56 characters
// is printed whole in a wider buffer.
TEST(PriceFormat, DecimalFormsPrintLikePrintfAndWidenForLargeX) {
    const double values[] = {101.25, -0.005, 0.125, 1e-30, 12345678901234567.0, 9.2233720368547758e18,
                             1e30, -1e31, 1e300, -1.7976931348623157e308};
    for (const double v : values) {
        for (int32_t decimals : {0, 2, 24}) {
            char expected[400];
            std::snprintf(expected, sizeof expected, "%.*f", decimals, v);
            EXPECT_EQ(GetPriceFormatTable()[0].FormatPrice(1, decimals, "D", 0, v, false), expected) << v;
        }
    }
    const std::string widest = GetPriceFormatTable()[0].FormatPrice(1, 24, "D", 0, -1.7976931348623157e308, false);
    EXPECT_EQ(widest.size(), 335u);
    // The longest text of a value: 19 digits, sign, point and 24 decimals.
    EXPECT_EQ(GetPriceFormatTable()[0].FormatPrice(1, 24, "D", INT64_MIN, 0, false),
              "-9223372036854775808.000000000000000000000000");
}

TEST(PriceFormat, RoundDigitAndAlmostEqualUlps) {
    const struct {
        double y;
        int64_t digit;
    } rounds[] = {{9.7, 9},     {9.5, 9},       {2.5, 3},        {167.5, 168},     {0, 0},   {0.4, 0},
                  {10, 10},     {99.6, 99},     {99.4, 99},      {10.5, 11},       {-5.5, -5}, {NAN, 0},
                  {INFINITY, INT64_MAX}, {-INFINITY, INT64_MIN}, {1e300, INT64_MAX}};
    for (const auto& r : rounds) EXPECT_EQ(QZTick::RoundDigit(r.y), r.digit) << r.y;

    double four = 0.5;
    for (int i = 0; i < 4; ++i) four = std::nextafter(four, 1.0);
    EXPECT_TRUE(QZTick::AlmostEqualUlps(0.5, four));
    EXPECT_FALSE(QZTick::AlmostEqualUlps(0.5, std::nextafter(four, 1.0)));
    EXPECT_TRUE(QZTick::AlmostEqualUlps(0.0, -0.0));
    EXPECT_TRUE(QZTick::AlmostEqualUlps(std::nextafter(0.0, 1.0), std::nextafter(0.0, -1.0)));
    EXPECT_FALSE(QZTick::AlmostEqualUlps(1.0, -1.0));
    EXPECT_FALSE(QZTick::AlmostEqualUlps(-1.7976931348623157e308, 1.7976931348623157e308));
    EXPECT_FALSE(QZTick::AlmostEqualUlps(NAN, NAN));
    EXPECT_FALSE(QZTick::AlmostEqualUlps(0.5, NAN));
    EXPECT_TRUE(QZTick::AlmostEqualUlps(INFINITY, INFINITY));
}

TEST(PriceFormat, DisplayTypeNames) {
    EXPECT_EQ(PriceDisplayTypeName(QZ_PRICE_DISPLAY_NORMAL), "QZ_PRICE_DISPLAY_NORMAL");
    EXPECT_EQ(PriceDisplayTypeName(QZ_PRICE_DISPLAY_32), "QZ_PRICE_DISPLAY_32");
    EXPECT_EQ(PriceDisplayTypeName(28), "QZ_PRICE_DISPLAY_EIGHTH_THIRTY_SECONDS_NOT_IMPLEMENTED");
    EXPECT_EQ(PriceDisplayTypeName(34), "QZ_PRICE_DISPLAY_BTEC_1_100_AND_1_8");
    EXPECT_EQ(PriceDisplayTypeName(57), "QZ_PRICE_DISPLAY_1_16_OF_1_32");
    EXPECT_EQ(PriceDisplayTypeName(59), "QZ_PRICE_DISPLAY_NORMAL_10000X");
    EXPECT_EQ(PriceDisplayTypeName(60), "");
    EXPECT_EQ(PriceDisplayTypeName(-1), "");
    std::vector<std::string> names;
    for (int32_t type = 0; type < kPriceDisplayTypeCount; ++type) {
        names.push_back(PriceDisplayTypeName(type));
        EXPECT_EQ(names.back().rfind("QZ_PRICE_DISPLAY_", 0), 0u) << type;
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(std::unique(names.begin(), names.end()), names.end());
}

TEST(PriceFormatTable, BuiltBeforeMainWithItsTickRoutines) {
    const PriceFormatTable& table = GetPriceFormatTable();
    ASSERT_TRUE(table.IsBuilt());
    ASSERT_EQ(table.Size(), 60u);
    for (int32_t type = 0; type < kPriceDisplayTypeCount; ++type) {
        EXPECT_NE(table[type].FormatPrice, nullptr);
        EXPECT_NE(table[type].ParsePrice, nullptr);
        EXPECT_EQ(table[type].AddTicks, type == 34 ? &QZTick::AddTicksHundredthsEighths : &QZTick::AddTicks) << type;
    }
    EXPECT_THROW(table[60], std::out_of_range);
    EXPECT_THROW(table[-1], std::out_of_range);
}

TEST(PriceFormatTable, HookBuildsOnlyAtStartUpAndOnlyOnce) {
    PriceFormatTable table;
    RunPriceFormatHook(table, QZInitHookArg{false, "shutdown"});
    EXPECT_FALSE(table.IsBuilt());
    EXPECT_EQ(table.Size(), 0u);
    EXPECT_THROW(table[0], std::out_of_range);
    RunPriceFormatHook(table, QZInitHookArg{true, "startup"});
    EXPECT_TRUE(table.IsBuilt());
    EXPECT_EQ(table.Size(), 60u);
    table.Build();
    EXPECT_EQ(table.Size(), 60u);

    // The process-wide table, built before main, meets the hook again at the core start-up.
    const PriceFormatTable& process = GetPriceFormatTable();
    const PriceFormatEntry* first = &process[0];
    const PriceFormatter formatter = process[17].FormatPrice;
    GetInitHookRegistry()->RunInMode(1, QZInitHookArg{true, "PriceFormatTest"});
    GetInitHookRegistry()->RunInMode(1, QZInitHookArg{false, std::string()});
    BuildPriceFormatTable();
    EXPECT_EQ(process.Size(), 60u);
    EXPECT_EQ(&process[0], first);
    EXPECT_EQ(process[17].FormatPrice, formatter);
    EXPECT_EQ(table[17].FormatPrice, formatter);
}

// Formatting and parsing keep nothing between calls: eight threads at once get what one gets.
TEST(PriceFormatTable, ThreadsFormatAndParseAtOnce) {
    const PriceFormatTable& table = GetPriceFormatTable();
    const auto work = [&](int32_t type, int64_t value) {
        const int32_t precision = QZTick::NativeDenominator(static_cast<int8_t>(type), 2);
        const std::string text = table[type].FormatPrice(precision, 2, "D", value, 0, false);
        const int32_t mode = QZ_TICK_ROUND_NEAREST;
        return text + "=" + std::to_string(table[type].ParsePrice(precision, "D", text, &mode));
    };
    std::vector<std::string> expected;
    for (int32_t type = 0; type < kPriceDisplayTypeCount; ++type)
        for (int64_t value = -300; value <= 300; value += 7) expected.push_back(work(type, value));
    std::vector<std::thread> threads;
    std::vector<int> mismatches(8, 0);
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < 20; ++round) {
                size_t i = 0;
                for (int32_t type = 0; type < kPriceDisplayTypeCount; ++type)
                    for (int64_t value = -300; value <= 300; value += 7)
                        if (work(type, value) != expected[i++]) ++mismatches[t];
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    for (int t = 0; t < 8; ++t) EXPECT_EQ(mismatches[t], 0) << "thread " << t;
}

}  // namespace
