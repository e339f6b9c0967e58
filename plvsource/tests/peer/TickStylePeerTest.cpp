// A peer program's start-up tables: this program links the tables library and names none of its
// tables. The library's link options alone must keep the tables that are built before main, and
// the start-up must have completed them. The tables are reached through weak references only,
// which keep nothing in the program by themselves: a table the link options left out is null.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>

#include "tables/TickStyleTable.h"

extern "C" {
[[gnu::weak]] extern const bool qz_tables_tick_styles;
[[gnu::weak]] extern const bool qz_tables_price_formats;
}

namespace qz_core_ns {
[[gnu::weak]] const TickStyleTable& GetTickStyleTable();
}

namespace {

using qz_core_ns::TickStyleTable;

TEST(PeerTables, LinkingTheTablesLibraryKeepsTheStartUpTables) {
    EXPECT_NE(&qz_tables_price_formats, nullptr) << "the price-format table is not in the program";
    ASSERT_NE(&qz_tables_tick_styles, nullptr) << "the tick-style table is not in the program";
    ASSERT_NE(&qz_core_ns::GetTickStyleTable, nullptr);
}

TEST(PeerTables, TheStartUpCompletedTheThreeTickStyleEntries) {
    if (&qz_core_ns::GetTickStyleTable == nullptr) GTEST_FAIL() << "the tick-style table is not in the program";
    const TickStyleTable& table = qz_core_ns::GetTickStyleTable();
    ASSERT_TRUE(table.IsCompleted());
    ASSERT_EQ(table.Size(), 3u);
    const std::array<std::array<int32_t, 3>, 3> leading = {{{2, 5, 10}, {2, 6, 10}, {2, 7, 10}}};
    for (size_t e = 0; e < table.Size(); ++e) {
        EXPECT_EQ(table[e].leading, leading[e]) << e;
        for (size_t s = 0; s < 3; ++s) EXPECT_EQ(table[e].steps[s], &table.StepTableRow(e)[s]) << e << " " << s;
    }
}

}  // namespace
