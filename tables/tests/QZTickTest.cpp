// The tick arithmetic: native denominators, multiplier codes, tick prices, the table lookups,
// the walks of AddTicks over a store's tick table, rounding and the error codes.
#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <optional>

#include "tables/QZTick.h"
#include "tables/tests/ProdTableTestSupport.h"

using namespace qz_core_ns;
using namespace pt_test;

namespace {

constexpr int32_t kNone = QZ_TICK_ROUND_NONE;
constexpr int32_t kUp = QZ_TICK_ROUND_UP;
constexpr int32_t kDown = QZ_TICK_ROUND_DOWN;
constexpr int32_t kNearest = QZ_TICK_ROUND_NEAREST;
constexpr int32_t kSpecial = QZ_TICK_ROUND_SPECIAL;
constexpr std::optional<int64_t> kThrows6;  // the case throws QZTick::Ex(6)

int32_t CodeOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const QZTick::Ex& e) {
        return e.m_iCode;
    }
    return -1;
}

// The result of the call, or the code 6 it throws when none is expected.
template <class Call>
void ExpectResult(const std::optional<int64_t>& expected, Call call, const std::string& what) {
    if (!expected) {
        EXPECT_EQ(CodeOf([&] { call(); }), 6) << what;
    } else {
        EXPECT_EQ(call(), *expected) << what;
    }
}

TEST(QZTick, NativeDenominatorsOfTheDisplayTypes) {
    struct Case {
        int8_t type;
        int32_t decimals;
        int32_t denominator;
    } cases[] = {
        {0, 4, 10000}, {0, 12, 100}, {0, 0, 1},    {0, -3, 1},  {0, 1, 10},   {0, 9, 1000000000},
        {0, 10, 100},  {35, 2, 100}, {59, 3, 1000}, {60, 4, 1}, {-1, 4, 1},   {1, 0, 256},
        {2, 0, 800},   {4, 0, 400},  {7, 0, 100},  {10, 0, 200}, {34, 2, 200}, {14, 0, 4},
        {15, 0, 32},   {16, 0, 64},  {18, 0, 128}, {20, 0, 20}, {21, 0, 2},   {22, 0, 20000},
        {23, 0, 10000}, {24, 0, 10}, {25, 0, 1000}, {27, 0, 40}, {57, 0, 512}, {3, 5, 1},
        {26, 0, 1},    {29, 0, 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(QZTick::NativeDenominator(c.type, c.decimals), c.denominator)
            << "type " << int{c.type} << " decimals " << c.decimals;
}

TEST(QZTick, MultiplierCodesByTheirFirstCharacter) {
    struct Case {
        const char* code;
        int32_t factor;
    } cases[] = {{"7", 25}, {"3", 1},  {"(", 1},   {"&", 4},    {"'", 2},     {")", 2},    {"*", 2},
                 {"-", 2},  {"0", 2},  {"+", 5},   {".", 5},    {"1x", 5},    {",", 100},  {"/", 10},
                 {"2", 10}, {"4", 10}, {"5", 50},  {"6", 500},  {":", 1000},  {";", 10000}, {"", 1},
                 {nullptr, 1}};
    for (const Case& c : cases) EXPECT_EQ(QZTick::TickMultiplier(c.code), c.factor) << (c.code ? c.code : "null");
}

TEST(QZTick, ErrorCodesAndTheirTexts) {
    const char* texts[] = {"No error.",
                           "Series is NULL.",
                           "Invalid price_display_type.",
                           "Invalid precision.",
                           "Series numerator and/or denominator <= 0",
                           "Product table denominator is inconsistent with native denominator, please check product "
                           "table.",
                           "Invalid price.",
                           "Invalid input parameter.",
                           "Tick error code out of range."};
    for (int32_t code = 0; code <= 8; ++code) {
        EXPECT_EQ(QZTick::ErrorText(code), texts[code]);
        const QZTick::Ex ex(code);
        EXPECT_STREQ(ex.what(), texts[code]);
        EXPECT_EQ(ex.m_iCode, code);
        EXPECT_EQ(ex.m_sMessage, texts[code]);
    }
    const QZTick::Ex nine(9);
    EXPECT_STREQ(nine.what(), "Tick error code out of range.");
    EXPECT_EQ(nine.m_iCode, 9);
    EXPECT_EQ(nine.m_sMessage, "");
    EXPECT_STREQ(QZTick::Ex(-1).what(), "");
    const QZTick::Ex given(5, "own words");
    const QZTick::Ex copy(given);
    EXPECT_STREQ(copy.what(), "own words");
    EXPECT_EQ(copy.m_iCode, 5);
    EXPECT_EQ(copy.m_sMessage, "own words");
    EXPECT_EQ(QZTick::RoundModeText(QZ_TICK_ROUND_NEAREST), "QZ_TICK_ROUND_NEAREST");
    EXPECT_EQ(QZTick::DirectionText(QZ_TICK_DOWN), "QZ_TICK_DOWN");
    EXPECT_EQ(QZTick::TickWarningText(TickWarningZeroTickSize), "TickWarningZeroTickSize");
    EXPECT_EQ(QZTick::RoundModeText(5), "");
}

TEST(QZTick, TickPriceOfTheProductOrElseOfTheSeries) {
    ProductTickSettings product;
    product.stTickPrice.n() = 0;
    product.stTickPrice.d() = 0;
    int32_t n = 1;
    int32_t d = 32;
    QZTick::CheckTickPrice(product, 256, n, d);
    EXPECT_EQ(n, 1);
    EXPECT_EQ(d, 32);
    EXPECT_EQ(256 * n / d, 8);  // one tick unit in native units

    product.stTickPrice.n() = 1;
    product.stTickPrice.d() = 4;
    QZTick::CheckTickPrice(product, 256, n, d);
    EXPECT_EQ(d, 4);

    product.stTickPrice.d() = 3;
    try {
        QZTick::CheckTickPrice(product, 100, n, d);
        ADD_FAILURE() << "no throw";
    } catch (const QZTick::Ex& e) {
        EXPECT_EQ(e.m_iCode, 5);
        EXPECT_STREQ(e.what(),
                     "Product table denominator 3 is inconsistent with native precision 100, please check product table.");
    }
    product.stTickPrice.n() = -1;
    n = 0;
    d = 32;
    EXPECT_EQ(CodeOf([&] { QZTick::CheckTickPrice(product, 256, n, d); }), 4);
}

TEST(QZTick, RoundingToTheGrid) {
    struct Case {
        int64_t value;
        int32_t direction;
        int32_t step;
        int32_t mode;
        std::optional<int64_t> result;
    } cases[] = {
        {7, 1, 4, kNone, 4},      {-3, 1, 4, kNearest, -4}, {5, -1, 4, kNone, 8},   {-3, -1, 4, kNone, 0},
        {6, 0, 4, kNearest, 4},   {7, 0, 4, kNearest, 8},   {7, 0, 4, kNone, kThrows6},
        {5, 0, 4, kUp, 8},        {7, 0, 4, kDown, 4},      {7, 0, 4, kSpecial, 8}, {-7, 0, 4, kNearest, -8},
        {-6, 0, 4, kNearest, -8}, {-7, 0, 4, kUp, -4},      {-7, 0, 4, kDown, -8},  {8, 0, 4, kNone, 8},
        {13, 1, 0, kNone, 13},    {INT64_MIN, 0, -1, kNone, INT64_MIN},
    };
    for (const Case& c : cases) {
        const int32_t mode = c.mode;
        ExpectResult(c.result, [&] { return QZTick::RoundToTick(c.value, c.direction, c.step, &mode); },
                     std::to_string(c.value) + " " + std::to_string(c.direction) + " " + std::to_string(c.step) +
                         " mode " + std::to_string(c.mode));
    }
    EXPECT_EQ(CodeOf([] { QZTick::RoundToTick(7, 0, 4, nullptr); }), 6);
}

TEST(QZTick, FractionsOfAPriceUnitInNativeUnits) {
    struct Case {
        int32_t sign;
        int32_t precision;
        int64_t numerator;
        int64_t denominator;
        int32_t mode;
        std::optional<int64_t> result;
    } cases[] = {
        {1, 100, 1, 8, kUp, 13},      {1, 100, 1, 8, kDown, 12},   {1, 100, 1, 8, kNearest, 13},
        {1, 100, 1, 8, kNone, kThrows6}, {1, 100, 1, 8, kSpecial, kThrows6}, {-1, 100, 1, 8, kUp, 12},
        {-1, 100, 1, 8, kDown, 13},   {1, 100, 1, 4, kNone, 25},   {1, 256, 3, 32, kNone, 24},
        {1, 100, 1, 3, kNearest, 33},
    };
    for (const Case& c : cases) {
        const int32_t mode = c.mode;
        ExpectResult(c.result,
                     [&] { return QZTick::ScaleFraction(c.sign, c.precision, c.numerator, c.denominator, &mode); },
                     std::to_string(c.sign) + " " + std::to_string(c.numerator) + "/" + std::to_string(c.denominator) +
                         " mode " + std::to_string(c.mode));
    }
    const int32_t up = kUp;
    EXPECT_EQ(CodeOf([&] { QZTick::ScaleFraction(1, 100, 1, 0, &up); }), 7);
    EXPECT_EQ(CodeOf([&] { QZTick::ScaleFraction(1, 0, 1, 8, &up); }), 7);
    EXPECT_EQ(CodeOf([&] { QZTick::ScaleFraction(1, 100, INT64_MAX / 10, 8, &up); }), 7);
}

TEST(QZTick, HundredthsAndEighthsCountOnlyTheirPositions) {
    struct Case {
        int64_t position;
        int32_t ticks;
        int32_t mode;
        std::optional<int64_t> result;
    } cases[] = {
        {24, 1, kNone, 25},     {25, 1, kNone, 26},  {31, 0, kNearest, 30}, {31, 0, kUp, 32},
        {31, 0, kDown, 30},     {31, 0, kNone, kThrows6}, {30, 0, kNone, 30}, {26, -1, kNone, 25},
        {25, -1, kNone, 24},    {0, 3, kNone, 6},    {48, 1, kNone, 50},    {74, 1, kNone, 75},
        {76, -2, kNone, 74},    {-24, -1, kNone, -25}, {-31, 0, kUp, -30},
    };
    const ProdID product;
    const TickPrice series;
    for (const Case& c : cases) {
        const int32_t mode = c.mode;
        ExpectResult(
            c.result,
            [&] { return QZTick::AddTicksHundredthsEighths(product, 200, "", series, 0, c.position, c.ticks, &mode); },
            std::to_string(c.position) + " " + std::to_string(c.ticks));
    }
}

// A product of exchange 5 with a tick price and tick table in the store.
class TickWalk : public StoreTest {
protected:
    void Product(const char* name, int32_t n, int32_t d, const TickTable& ticks) {
        ProdTableItem item = Item(kXeur, name, ticks.szName);
        item.stTickPrice.n() = n;
        item.stTickPrice.d() = d;
        ASSERT_EQ(PTStoreTickTable(kXeur, ticks, true), 1);
        ASSERT_EQ(PTAddProduct(*PTFindTable(kXeur, false), item), 1);
    }
    static ProdID Id(const char* name) { return Item(kXeur, name).stProd; }
};

TEST_F(TickWalk, TheTableLookupsFindTheRangeOfAPrice) {
    const TickTable table = Ticks("TT1", {{1000, 1}, {5000, 5}, {999999999, 10}});
    struct Case {
        int64_t price;
        int32_t precision;
        bool upward;
        int32_t index;
        int64_t boundary;
        int32_t step;
    } cases[] = {
        {999, 100, true, 0, 1000, 1},       {1000, 100, true, 1, 5000, 5},
        {1000, 100, false, 0, 1000, 1},     {4999, 100, true, 1, 5000, 5},
        {5000, 100, true, 2, 999999900, 10}, {999999900, 100, false, 2, 999999900, 10},
        {999999900, 100, true, 3, 0, 1},    {1999, 200, true, 0, 2000, 1},
        {2000, 200, true, 1, 10000, 5},     {10000, 200, true, 2, 999999900, 10},
        {-5, 100, true, 0, 1000, 1},
    };
    for (const Case& c : cases) {
        const QZTick::TickEntry e = QZTick::FindTickEntry(table, c.price, c.precision, c.upward);
        EXPECT_EQ(e.index, c.index) << c.price << " " << c.upward;
        EXPECT_EQ(e.boundary, c.boundary) << c.price << " " << c.upward;
        EXPECT_EQ(e.step, c.step) << c.price << " " << c.upward;
    }
    const QZTick::TickEntry empty = QZTick::FindTickEntry(TickTable(), 5, 100, true);
    EXPECT_EQ(empty.index, 0);
    EXPECT_EQ(empty.boundary, 0);
    EXPECT_EQ(empty.step, 1);
    EXPECT_EQ(QZTick::FindTickEntry(Ticks("Z", {{1000, 0}}), 5, 100, true).step, 1);

    ProductTickSettings settings;
    std::strcpy(settings.szTickTbl, "TT1");
    EXPECT_EQ(QZTick::TicksAtPrice(999, settings, table, 100, true), 1);
    EXPECT_EQ(QZTick::TicksAtPrice(1000, settings, table, 100, true), 5);
    EXPECT_EQ(QZTick::TicksAtPrice(1000, settings, table, 100, false), 1);
    EXPECT_EQ(QZTick::TicksAtPrice(999999950, settings, table, 100, true), 10);  // not capped here
    EXPECT_EQ(QZTick::TicksAtPrice(1000000000, settings, table, 100, true), 1);  // past the last entry
    EXPECT_EQ(QZTick::TicksAtPrice(5, settings, table, 0, true), 1);             // no number to compare
    std::strcpy(settings.szTickTbl, "None");
    EXPECT_EQ(QZTick::TicksAtPrice(1000, settings, table, 100, true), 1);
}

TEST_F(TickWalk, AddTicksWalksTheTableAndStepsOnceByTheLookup) {
    // One tick unit is one native unit: steps 1 below 10.00, 5 to 50.00, 10 above.
    Product("ES", 1, 100, Ticks("TT1", {{1000, 1}, {5000, 5}, {999999999, 10}}));
    // At precision 200 one tick unit is two native units and the first boundary is 2000.
    Product("EP", 1, 100, Ticks("TT2", {{1000, 1}, {999999999, 5}}));
    struct Case {
        const char* product;
        int32_t precision;
        const char* code;
        int64_t price;
        int64_t position;
        int32_t ticks;
        int32_t mode;
        std::optional<int64_t> result;
    } cases[] = {
        {"ES", 100, "", 990, 990, 2, kNone, 992},       // within the first range
        {"ES", 100, "", 999, 999, 3, kNone, 1010},      // the step changes on the boundary
        {"ES", 100, "", 1002, 1002, 2, kNone, 1010},    // from off the grid to the second grid point
        {"ES", 100, "", 1000, 1000, 1, kNone, 1005},    // one step: the range above a boundary
        {"ES", 100, "", 1000, 1000, -1, kNone, 999},    // and below it
        {"ES", 100, "", 1000, 1000, -2, kNone, 998},    // from the first range, down
        {"ES", 100, "", 1010, 1010, -3, kNone, 999},    // down across the first boundary
        {"ES", 100, "", 5010, 5010, -2, kNone, 4995},   // down across the second
        {"ES", 100, "", 1005, 1005, -7, kNone, 994},    // the rest of a move at the lowest step
        {"ES", 100, "", 1002, 1002, 0, kNearest, 1000}, // only onto the grid
        {"ES", 100, "", 1002, 1002, 0, kUp, 1005},
        {"ES", 100, "", 1002, 1002, 0, kNone, kThrows6},
        {"ES", 100, "7", 900, 900, 2, kNone, 950},      // steps times 25
        {"ES", 100, "", 1000, 1000, 0, kNone, 1000},
        {"EP", 200, "", 1998, 999, 2, kNone, 1005},     // (at 2000 the step becomes 5)
        {"EP", 200, "", 2000, 1000, -1, kNone, 999},
        {"XX", 100, "", 1000, 1000, 3, kNone, 1003},    // no product: the multiplier alone
        {"XX", 100, "2", 1003, 1003, -2, kNone, 990},   // ... landing on its grid
    };
    const TickPrice series;
    for (const Case& c : cases) {
        const int32_t mode = c.mode;
        ExpectResult(
            c.result,
            [&] { return QZTick::AddTicks(Id(c.product), c.precision, c.code, series, c.price, c.position, c.ticks, &mode); },
            std::string(c.product) + " " + std::to_string(c.price) + " " + std::to_string(c.ticks));
    }
}

TEST_F(TickWalk, ProductsThatDoNotFit32BitsAreRefused) {
    Product("BIG", 1, 100, Ticks("HUGE", {{1000, 1000000}}));
    Product("ONE", 3, 1, Ticks("FLAT", {{1000, 1}}));
    const TickPrice series;
    const int32_t mode = kNone;
    // step x multiplier, tick unit x step, precision x n, step x ticks.
    EXPECT_EQ(CodeOf([&] { QZTick::AddTicks(Id("BIG"), 100, ";", series, 0, 0, 2, &mode); }), 7);
    EXPECT_EQ(CodeOf([&] { QZTick::AddTicks(Id("BIG"), 1000000, "", series, 0, 0, 2, &mode); }), 7);
    EXPECT_EQ(CodeOf([&] { QZTick::AddTicks(Id("ONE"), 1000000000, "", series, 0, 0, 2, &mode); }), 7);
    EXPECT_EQ(CodeOf([&] { QZTick::AddTicks(Id("XX"), 100, ";", series, 0, 0, 300000, &mode); }), 7);
    EXPECT_EQ(QZTick::AddTicks(Id("XX"), 100, ";", series, 0, 0, 200000, &mode), 2000000000);
    // A tick price the precision does not take.
    Product("ODD", 1, 3, Ticks("TT3", {{1000, 1}}));
    EXPECT_EQ(CodeOf([&] { QZTick::AddTicks(Id("ODD"), 100, "", series, 0, 0, 2, &mode); }), 5);
}

}  // namespace
