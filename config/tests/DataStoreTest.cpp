#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "config/agile/DataStore.h"

using namespace AgileNS;

namespace {

std::shared_ptr<TypeSpecBase> IntSpec(int lo, int hi) {
    auto s = std::make_shared<IntTypeSpec>();
    s->SetMinLimit(lo);
    s->SetMaxLimit(hi);
    return s;
}

class DataStoreTest : public ::testing::Test {
protected:
    DataStoreTest() : store("DataStoreTest_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name())) {}
    DataStore store;
};

}  // namespace

TEST_F(DataStoreTest, UndeclaredKeyFailsEverywhere) {
    TaggedValue v = TaggedValue::FromInt(7);
    int32_t level = 99;
    bool first = false;
    EXPECT_FALSE(store.GetEffectiveValue("X", v, level, first));
    EXPECT_EQ(level, 99);
    EXPECT_FALSE(store.GetValueAt("X", 0, v, first));
    EXPECT_FALSE(store.SetValueAt("X", 0, TaggedValue::FromInt(1)));
    EXPECT_FALSE(store.SetValueFromText("X", 0, "1"));
    EXPECT_FALSE(store.ClearValueAt("X", 0));
    EXPECT_EQ(v.IntValue(), 7);
    EXPECT_TRUE(store.IsEmpty());
}

TEST_F(DataStoreTest, LevelsCoverEachOther) {
    ASSERT_TRUE(store.RegisterEntry("K", "text", true, IntSpec(1, 100)));
    TaggedValue v;
    int32_t level = 5;
    bool first = false;
    EXPECT_FALSE(store.GetEffectiveValue("K", v, level, first));
    EXPECT_EQ(level, kNoLevel);
    EXPECT_TRUE(store.GetValueAt("K", kRuntimeLevel, v, first));
    EXPECT_TRUE(v.IsEmpty());

    EXPECT_TRUE(store.SetValueAt("K", kDefaultLevel, TaggedValue::FromInt(5)));
    EXPECT_TRUE(store.SetValueFromText("K", kFileLevel, "7"));
    EXPECT_TRUE(store.SetValueAt("K", kRuntimeLevel, TaggedValue::FromInt(9)));
    EXPECT_TRUE(store.GetEffectiveValue("K", v, level, first));
    EXPECT_EQ(v.IntValue(), 9);
    EXPECT_EQ(level, kRuntimeLevel);
    // Lower levels cannot be set while a higher one holds a value.
    EXPECT_FALSE(store.SetValueAt("K", kFileLevel, TaggedValue::FromInt(8)));
    EXPECT_FALSE(store.SetValueAt("K", kDefaultLevel, TaggedValue::FromInt(8)));
    EXPECT_TRUE(store.ClearValueAt("K", kRuntimeLevel));
    EXPECT_TRUE(store.GetEffectiveValue("K", v, level, first));
    EXPECT_EQ(v.IntValue(), 7);
    EXPECT_EQ(level, kFileLevel);
    EXPECT_FALSE(store.ClearValueAt("K", kRuntimeLevel));  // current 1 is below 2
    EXPECT_TRUE(store.ClearValueAt("K", kFileLevel));
    EXPECT_FALSE(store.ClearValueAt("K", kFileLevel));
    EXPECT_TRUE(store.GetEffectiveValue("K", v, level, first));
    EXPECT_EQ(level, kDefaultLevel);
    EXPECT_FALSE(store.ClearValueAt("K", kNoLevel));
}

TEST_F(DataStoreTest, RefusesWrongKindAndLimits) {
    ASSERT_TRUE(store.RegisterEntry("K", "", false, IntSpec(1, 10)));
    EXPECT_FALSE(store.SetValueAt("K", kFileLevel, TaggedValue::FromString("5")));
    EXPECT_FALSE(store.SetValueAt("K", kFileLevel, TaggedValue::FromInt(11)));
    EXPECT_FALSE(store.SetValueFromText("K", kFileLevel, "0"));
    EXPECT_FALSE(store.SetValueFromText("K", kFileLevel, "five"));
    EXPECT_FALSE(store.SetValueAt("K", kNoLevel, TaggedValue::FromInt(5)));
    EXPECT_FALSE(store.SetValueAt("K", 3, TaggedValue::FromInt(5)));
    TaggedValue v;
    int32_t level = 0;
    bool first = false;
    EXPECT_FALSE(store.GetEffectiveValue("K", v, level, first));
}

TEST_F(DataStoreTest, ResetDropsFileAndRuntime) {
    ASSERT_TRUE(store.RegisterEntry("A", "", false, IntSpec(0, 100)));
    ASSERT_TRUE(store.RegisterEntry("B", "", false, IntSpec(0, 100)));
    store.SetValueAt("A", kDefaultLevel, TaggedValue::FromInt(1));
    store.SetValueAt("A", kRuntimeLevel, TaggedValue::FromInt(2));
    store.SetValueAt("B", kFileLevel, TaggedValue::FromInt(3));
    EXPECT_TRUE(store.ResetToDefaults());
    TaggedValue v;
    int32_t level = 0;
    bool first = false;
    EXPECT_TRUE(store.GetEffectiveValue("A", v, level, first));
    EXPECT_EQ(v.IntValue(), 1);
    EXPECT_FALSE(store.GetEffectiveValue("B", v, level, first));
    EXPECT_EQ(level, kNoLevel);
}

TEST_F(DataStoreTest, RegisterKeepsFirstDeclarationAndCloneStartsUnreported) {
    EXPECT_FALSE(store.RegisterEntry("", "", false, IntSpec(0, 1)));
    EXPECT_FALSE(store.RegisterEntry("K", "", false, nullptr));
    ASSERT_TRUE(store.RegisterEntry("K", "first", true, IntSpec(0, 100)));
    EXPECT_FALSE(store.RegisterEntry("K", "second", false, std::make_shared<StringTypeSpec>()));
    std::string text;
    bool global = false;
    std::shared_ptr<TypeSpecBase> spec;
    ASSERT_TRUE(store.GetEntryInfo("K", text, global, spec));
    EXPECT_EQ(text, "first");
    EXPECT_TRUE(global);
    EXPECT_EQ(spec->TypeCode(), 0);

    store.SetValueAt("K", kDefaultLevel, TaggedValue::FromInt(4));
    TaggedValue v;
    int32_t level = 0;
    bool first = false;
    ASSERT_TRUE(store.GetEffectiveValue("K", v, level, first));
    EXPECT_TRUE(first);
    ASSERT_TRUE(store.GetValueAt("K", kDefaultLevel, v, first));
    EXPECT_FALSE(first);

    EXPECT_TRUE(store.CloneEntry("K", "K2"));
    EXPECT_FALSE(store.CloneEntry("missing", "K3"));
    EXPECT_FALSE(store.CloneEntry("K", ""));
    ASSERT_TRUE(store.GetEffectiveValue("K2", v, level, first));
    EXPECT_TRUE(first);
    EXPECT_EQ(v.IntValue(), 4);
    std::shared_ptr<TypeSpecBase> spec2;
    store.GetEntryInfo("K2", text, global, spec2);
    EXPECT_EQ(spec2.get(), spec.get());  // clones share one type object

    std::vector<std::string> keys;
    EXPECT_FALSE(store.FindKeysContaining("", keys));
    EXPECT_TRUE(store.FindKeysContaining("K", keys));
    EXPECT_EQ(keys.size(), 2u);
    EXPECT_TRUE(store.EraseEntry("K"));
    EXPECT_TRUE(store.EraseEntry("K"));
    EXPECT_FALSE(store.GetEntryInfo("K", text, global, spec));
}

TEST(DataStoreSharing, TwoObjectsShareOneRecordUntilBothAreGone) {
    auto a = std::make_unique<DataStore>("SharingTest");
    auto b = std::make_unique<DataStore>("SharingTest");
    ASSERT_TRUE(a->RegisterEntry("K", "", false, std::make_shared<StringTypeSpec>()));
    EXPECT_FALSE(b->IsEmpty());
    TaggedValue v;
    int32_t level = 0;
    bool first = false;
    a->SetValueAt("K", kFileLevel, TaggedValue::FromString("x"));
    ASSERT_TRUE(b->GetEffectiveValue("K", v, level, first));
    EXPECT_TRUE(first);
    ASSERT_TRUE(a->GetEffectiveValue("K", v, level, first));
    EXPECT_FALSE(first);  // the first read was b's
    a.reset();
    EXPECT_FALSE(b->IsEmpty());
    b.reset();
    DataStore c("SharingTest");
    EXPECT_TRUE(c.IsEmpty());
}

TEST_F(DataStoreTest, ConcurrentReadersAndWritersSeeWholeValuesAndOneFirstRead) {
    ASSERT_TRUE(store.RegisterEntry("S", "", false, std::make_shared<StringTypeSpec>()));
    store.SetValueAt("S", kDefaultLevel, TaggedValue::FromString(std::string(64, 'a')));
    std::atomic<int> firsts{0};
    std::atomic<bool> torn{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 2000; ++i) {
                if (t < 2) {
                    char c = static_cast<char>('a' + (i % 26));
                    store.SetValueAt("S", kRuntimeLevel, TaggedValue::FromString(std::string(64, c)));
                    if (i % 3 == 0) store.ClearValueAt("S", kRuntimeLevel);
                } else {
                    TaggedValue v;
                    int32_t level = 0;
                    bool first = false;
                    if (store.GetEffectiveValue("S", v, level, first)) {
                        if (first) ++firsts;
                        const std::string& s = v.StringValue();
                        if (s.size() != 64 || s.find_first_not_of(s[0]) != std::string::npos) torn = true;
                    }
                }
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(firsts.load(), 1);
    EXPECT_FALSE(torn.load());
}
