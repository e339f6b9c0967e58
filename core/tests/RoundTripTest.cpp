// Every registered class survives both of its forms, driven by the registry, so a class
// registered later is covered without a test of its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <vector>

#include "core/CoreRegistration.h"
#include "core/tests/CoreTestSupport.h"
#include "core/tests/RegistryRoundTrip.h"
#include "stream/tests/ClassCodeTable.h"

using namespace qz_stream_ns;
using namespace qz_core_test;

namespace {

TEST(RoundTrip, EveryRegisteredClassInBothForms) {
    ASSERT_TRUE(qz_core_ns::RegisterCoreRecordClasses());
    size_t named = 0, fast = 0;
    for (const auto& [code, name] : DOVFactoryRegistry::Entries()) {
        SCOPED_TRACE(name);
        Streamable* original = DOVFactoryRegistry::CreateObject(VerClsId(code, name));
        const std::string bytes = Named(*original);
        FactoryCreatedObject back = Received(bytes);
        ASSERT_NE(back.Object(), nullptr);
        EXPECT_EQ(back.Object()->GetVerClsId().GetClassCode(), code);
        EXPECT_EQ(ToHex(Named(*back.Object())), ToHex(bytes));
        back.Release();
        ++named;
        try {
            const std::string image = Fast(*original);
            Streamable* fresh = DOVFactoryRegistry::CreateObject(VerClsId(code, name));
            ReadFast(image, *fresh);
            EXPECT_EQ(ToHex(Fast(*fresh)), ToHex(image));
            DOVFactoryRegistry::DestroyObject(fresh);
            ++fast;
        } catch (const std::logic_error& e) {
            EXPECT_STREQ(e.what(), "Faster is not supported with this object");
        }
        DOVFactoryRegistry::DestroyObject(original);
    }
    EXPECT_GE(named, 49u);
    EXPECT_GE(fast, 6u);
}

TEST(RoundTrip, CoreClassesAreRegisteredUnderTheirTableNames) {
    std::map<uint16_t, std::string> registered;
    for (const auto& [code, name] : DOVFactoryRegistry::Entries()) registered[code] = name;
    const uint16_t ours[] = {5,   7,   9,   11,  13,  15,  17,  31,  35,  39,  43,  59,  71,  73,  85,  87,  89,  91,
                             93,  103, 113, 115, 129, 131, 145, 153, 155, 157, 171, 173, 185, 187, 191, 225, 227,
                             257, 263, 267, 269, 271, 277, 325, 333, 335, 337, 345, 347, 501, 503, 515,
                             19,  41,  57,  65,  193, 259, 355, 491, 509, 519, 521, 523, 525, 527};
    for (uint16_t code : ours) {
        ASSERT_EQ(registered.count(code), 1u) << code;
        bool inTable = false;
        for (const auto& e : qz_stream_test::kClassCodeTable)
            if (e.code == code) {
                inTable = true;
                EXPECT_EQ(registered[code], e.name);
            }
        EXPECT_TRUE(inTable) << code;
    }
}

// Every class of this library in the class-code table but the envelopes, whose payload is a
// tunnelled record, and the exchange status, which takes exactly 54 flags: neither can be
// filled through its fields by a Protocol that answers each read with a small value.
std::vector<VerClsId> CoreClasses() {
    std::vector<VerClsId> classes;
    for (const auto& e : qz_stream_test::kClassCodeTable)
        if (e.subsystem == 5 && e.code != 5 && e.code != 9 && e.code != 11 && e.code != 13 && e.code != 89)
            classes.emplace_back(e.code, e.name);
    return classes;
}

TEST(RoundTrip, EveryClassFilledThroughItsFieldsSurvivesBothForms) {
    const RoundTripCounts counts = ExpectFilledRoundTrips(CoreClasses());
    EXPECT_GE(counts.classes, 66u);
    EXPECT_GE(counts.fastForms, 20u);
}

TEST(RoundTrip, DeepCopyByClassCodeGivesAnEqualIndependentRecord) { EXPECT_GE(ExpectDeepCopiesOfInstalledRows(), 30u); }

TEST(RoundTrip, CopyRowsOfTheConnectionAndMessageRecordsAreInstalled) {
    using qz_core_ns::PayloadTable;
    const struct {
        PayloadTable table;
        std::vector<uint16_t> codes;
    } tables[] = {{PayloadTable::Request, {19, 41, 57, 259, 355, 519}},
                  {PayloadTable::Reply, {65, 193, 355, 521, 523, 525, 527}}};
    for (const auto& t : tables) {
        const std::vector<uint16_t> installed = InstalledCopyRows(t.table);
        for (uint16_t code : t.codes) EXPECT_EQ(std::count(installed.begin(), installed.end(), code), 1) << code;
    }
}

}  // namespace
