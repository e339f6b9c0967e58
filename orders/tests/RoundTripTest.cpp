// Every class of this library, driven by the class registry: filled through its own fields,
// written and read back in both forms, and deep-copied by its class code. A class registered
// later is covered without a test of its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <vector>

#include "core/tests/RegistryRoundTrip.h"
#include "stream/tests/ClassCodeTable.h"

using namespace qz_core_test;
using qz_core_ns::PayloadTable;

namespace {

// The classes of the order records: those of the subsystem in the class-code table and their
// two arrays, without the carrier and its batch, which the core library defines.
std::vector<qz_stream_ns::VerClsId> OrderClasses() {
    std::vector<qz_stream_ns::VerClsId> classes;
    for (const auto& e : qz_stream_test::kClassCodeTable)
        if ((e.subsystem == 8 || e.code == 139 || e.code == 151) && e.code != 61 && e.code != 317)
            classes.emplace_back(e.code);
    return classes;
}

TEST(OrdersRoundTrip, EveryClassFilledThroughItsFieldsSurvivesBothForms) {
    const RoundTripCounts counts = ExpectFilledRoundTrips(OrderClasses());
    EXPECT_GE(counts.classes, 27u);
    EXPECT_GE(counts.fastForms, 21u);
}

TEST(OrdersRoundTrip, DeepCopyByClassCodeGivesAnEqualIndependentRecord) {
    EXPECT_GE(ExpectDeepCopiesOfInstalledRows(), 40u);
}

TEST(OrdersRoundTrip, EveryCopyRowOfTheOrderClassesIsInstalled) {
    const std::set<uint16_t> request = {25, 37, 45, 159, 161, 165, 167, 169, 175};
    const std::set<uint16_t> reply = {67, 69, 107, 139, 151, 159, 165, 167, 169, 177, 179, 189, 489, 495};
    for (const auto& [table, codes] : {std::pair{PayloadTable::Request, request}, std::pair{PayloadTable::Reply, reply}}) {
        const std::vector<uint16_t> installed = InstalledCopyRows(table);
        for (uint16_t code : codes)
            EXPECT_EQ(std::count(installed.begin(), installed.end(), code), 1) << code;
    }
}

}  // namespace
