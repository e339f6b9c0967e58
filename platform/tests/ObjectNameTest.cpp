#include "platform/ObjectName.h"

#include <gtest/gtest.h>

#include <cstdlib>

using qz_platform::PosixObjectName;

TEST(ObjectName, MapsWindowsNames) {
    unsetenv("QZ_OBJECT_NAMESPACE");
    struct Case { const char* in; const char* out; } cases[] = {
        {"Global\\Mutex_Palvoren_Is_Running", "/Mutex_Palvoren_Is_Running"},
        {"Local\\abc", "/abc"},
        {"QZLoggerConsoleMutex_42", "/QZLoggerConsoleMutex_42"},
        {"Global\\a b/c:d", "/a_b_c_d"},
    };
    for (const auto& c : cases) EXPECT_EQ(PosixObjectName(c.in), c.out) << c.in;
    setenv("QZ_OBJECT_NAMESPACE", "t1-", 1);
    EXPECT_EQ(PosixObjectName("Global\\X"), "/t1-X");
    unsetenv("QZ_OBJECT_NAMESPACE");
    EXPECT_THROW(PosixObjectName("Global\\"), std::invalid_argument);
    EXPECT_THROW(PosixObjectName(std::string(300, 'a')), std::invalid_argument);
}
