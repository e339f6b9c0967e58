#include <gtest/gtest.h>

#include "config/agile/TypeSpec.h"

using namespace AgileNS;

TEST(TypeSpec, IntegerTextRule) {
    struct Case {
        const char* text;
        bool ok;
        int32_t value;
    } cases[] = {
        {"0", true, 0},          {"007", true, 7},         {"-", true, 0},
        {"2147483647", true, 2147483647}, {"2147483648", false, 0}, {"-2147483648", true, INT32_MIN},
        {"-2147483649", false, 0}, {"+5", false, 0},        {" 5", false, 0},
        {"5 ", false, 0},        {"0x10", false, 0},       {"", false, 0},
        {"--1", false, 0},       {"99999999999999999999", false, 0},
    };
    for (const Case& c : cases) {
        int32_t v = 12345;
        EXPECT_EQ(ParseConfigInt(c.text, v), c.ok) << c.text;
        EXPECT_EQ(v, c.ok ? c.value : 12345) << c.text;
    }
}

TEST(TypeSpec, BoolTextRule) {
    struct Case {
        const char* text;
        bool ok;
        bool value;
    } cases[] = {
        {"true", true, true}, {"YES", true, true},   {"On", true, true},    {"T", true, true},   {"1", true, true},
        {"False", true, false}, {"f", true, false},  {"0", true, false},    {"no", true, false}, {"OFF", true, false},
        {"y", false, false},  {"2", false, false},   {" true", false, false}, {"", false, false},
    };
    for (const Case& c : cases) {
        bool v = false;
        EXPECT_EQ(ParseConfigBool(c.text, v), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(v, c.value) << c.text;
        }
    }
}

TEST(TypeSpec, IntLimitsAreInclusive) {
    IntTypeSpec spec;
    EXPECT_TRUE(spec.IsValid(TaggedValue::FromInt(INT32_MIN)));
    EXPECT_TRUE(spec.IsValid(TaggedValue::FromInt(INT32_MAX)));
    spec.SetMinLimit(1);
    spec.SetMaxLimit(10);
    for (int v : {1, 10}) EXPECT_TRUE(spec.IsValid(TaggedValue::FromInt(v))) << v;
    for (int v : {0, 11}) EXPECT_FALSE(spec.IsValid(TaggedValue::FromInt(v))) << v;
    EXPECT_FALSE(spec.IsValid(TaggedValue::FromString("5")));
    TaggedValue out;
    EXPECT_TRUE(spec.FromString("50", out));  // limits are not applied when converting
    EXPECT_EQ(out.IntValue(), 50);
}

TEST(TypeSpec, TextForms) {
    IntTypeSpec i;
    BoolTypeSpec b;
    StringTypeSpec s;
    std::string text = "untouched";
    EXPECT_TRUE(i.ToString(TaggedValue::FromInt(-42), text));
    EXPECT_EQ(text, "-42");
    EXPECT_TRUE(b.ToString(TaggedValue::FromBool(true), text));
    EXPECT_EQ(text, "true");
    // A true written by another writer as a word other than -1 shows as false.
    EXPECT_TRUE(b.ToString(TaggedValue::FromBoolWord(1), text));
    EXPECT_EQ(text, "false");
    EXPECT_TRUE(s.ToString(TaggedValue::FromString("a b"), text));
    EXPECT_EQ(text, "a b");
    text = "untouched";
    EXPECT_FALSE(i.ToString(TaggedValue::FromString("1"), text));
    EXPECT_FALSE(b.ToString(TaggedValue::FromInt(1), text));
    EXPECT_FALSE(s.ToString(TaggedValue(), text));
    EXPECT_EQ(text, "untouched");
    EXPECT_EQ(std::string(i.TypeName()) + b.TypeName() + s.TypeName(), "intboolstring");
    EXPECT_EQ(i.TypeCode() * 100 + b.TypeCode() * 10 + s.TypeCode(), 12);
}
