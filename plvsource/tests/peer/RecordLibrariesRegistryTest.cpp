// A peer program's class registry: this program links every record library and names none of
// their records, as a peer that only receives records by class code does. The libraries' link
// options alone must bring in every registration of the class-code table.
#include <gtest/gtest.h>

#include "stream/DOVFactoryRegistry.h"
#include "stream/tests/ClassCodeTable.h"

using namespace qz_stream_ns;

namespace {

TEST(PeerRegistry, LinkingTheRecordLibrariesRegistersTheWholeClassTable) {
    const auto [byCode, byName] = qz_stream_test::ReadRegistry();
    size_t codes = 0, names = 0;
    for (const auto& e : qz_stream_test::kClassCodeTable) {
        if (e.code == 0) {
            ++names;
            EXPECT_EQ(byName.count(e.name), 1u) << "not registered: " << e.name;
            continue;
        }
        ++codes;
        const auto it = byCode.find(e.code);
        if (it == byCode.end()) {
            ADD_FAILURE() << "not registered: " << e.code << " " << e.name;
            continue;
        }
        EXPECT_EQ(it->second, e.name) << e.code;
        Streamable* object = DOVFactoryRegistry::CreateObject(VerClsId(e.code, e.name));
        ASSERT_NE(object, nullptr) << e.name;
        EXPECT_EQ(object->GetVerClsId().GetClassCode(), e.code) << e.name;
        EXPECT_EQ(object->GetVerClsId().GetClassName(), e.name) << e.code;
        DOVFactoryRegistry::DestroyObject(object);
    }
    // The table itself: 139 codes and 5 names, and nothing registered beyond it.
    EXPECT_EQ(codes, 139u);
    EXPECT_EQ(names, 5u);
    EXPECT_EQ(byCode.size(), codes);
    EXPECT_EQ(byName.size(), names);
}

}  // namespace
