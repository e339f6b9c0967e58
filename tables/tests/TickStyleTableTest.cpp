// The tick-style table as the start-up leaves it: its three entries completed from the rows of
// the table of step tables, in order, before main runs.
#include "tables/TickStyleTable.h"

#include <gtest/gtest.h>

#include <array>
#include <set>

namespace {

using qz_core_ns::GetTickStyleTable;
using qz_core_ns::TickStepTable;
using qz_core_ns::TickStyleTable;

TEST(TickStyleTable, TheStartUpCompletesTheLastThreeEntriesFromTheTableOfStepTables) {
    const TickStyleTable& table = GetTickStyleTable();
    ASSERT_TRUE(table.IsCompleted());
    ASSERT_EQ(table.Size(), 3u);
    const std::array<std::array<int32_t, 3>, 3> leading = {{{2, 5, 10}, {2, 6, 10}, {2, 7, 10}}};
    std::set<const TickStepTable*> seen;
    for (size_t e = 0; e < table.Size(); ++e) {
        EXPECT_EQ(table[e].leading, leading[e]) << e;
        for (size_t s = 0; s < 3; ++s) {
            EXPECT_EQ(table[e].steps[s], &table.StepTableRow(e)[s]) << e << " " << s;
            seen.insert(table[e].steps[s]);
        }
    }
    EXPECT_EQ(seen.size(), 9u);  // every reference its own step table
    EXPECT_THROW(table[3], std::out_of_range);
}

TEST(TickStyleTable, ANewTableCarriesNoReferencesUntilCompletedAndIsCompletedOnce) {
    TickStyleTable table;
    EXPECT_FALSE(table.IsCompleted());
    for (size_t e = 0; e < table.Size(); ++e)
        for (const TickStepTable* step : table[e].steps) EXPECT_EQ(step, nullptr) << e;
    table.Complete();
    const auto first = table[1].steps;
    table.Complete();
    EXPECT_TRUE(table.IsCompleted());
    EXPECT_EQ(table[1].steps, first);
    EXPECT_EQ(table[1].leading, (std::array<int32_t, 3>{2, 6, 10}));
}

}  // namespace
