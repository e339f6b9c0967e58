// The program's class registry after start-up: every record class of the class-code table
// whose library is built is registered under its code and name; the rest wait for their
// libraries, listed here in one place.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "stream/DOVFactoryRegistry.h"
#include "stream/tests/ClassCodeTable.h"

using namespace qz_stream_ns;

namespace {

// Classes of the table whose libraries are not built yet; each later piece of work takes its
// classes out of this list when it registers them.
const std::set<std::string> kWaiting = {};

TEST(ProgramRegistry, EveryBuiltClassIsRegisteredUnderItsCodeAndName) {
    auto [byCode, byName] = qz_stream_test::ReadRegistry();
    std::set<std::string> missing;
    for (const auto& e : qz_stream_test::kClassCodeTable) {
        const bool registered = e.code == 0 ? byName.count(e.name) != 0 : byCode.count(e.code) != 0;
        if (kWaiting.count(e.name) != 0) {
            EXPECT_FALSE(registered) << e.name << " (" << e.code << ") is registered: take it out of the waiting list";
            continue;
        }
        if (!registered) {
            missing.insert(std::to_string(e.code) + " " + e.name);
            continue;
        }
        if (e.code != 0) {
            EXPECT_EQ(byCode[e.code], e.name) << e.code;
        }
        // The factory makes an object of the identity it was registered under.
        Streamable* object = DOVFactoryRegistry::CreateObject(VerClsId(e.code, e.name));
        ASSERT_NE(object, nullptr) << e.name;
        EXPECT_EQ(object->GetVerClsId().GetClassCode(), e.code) << e.name;
        EXPECT_EQ(object->GetVerClsId().GetClassName(), e.name) << e.code;
        DOVFactoryRegistry::DestroyObject(object);
    }
    for (const std::string& m : missing) ADD_FAILURE() << "not registered: " << m;
    for (const std::string& w : kWaiting) {
        bool inTable = false;
        for (const auto& e : qz_stream_test::kClassCodeTable) inTable = inTable || w == e.name;
        EXPECT_TRUE(inTable) << w << " is not in the class-code table";
    }
}

}  // namespace
