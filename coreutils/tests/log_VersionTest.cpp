#include <gtest/gtest.h>

#include <fstream>

#include "coreutils/Version.h"
#include "coreutils/log/LogStream.h"
#include "coreutils/log/QZLogger.h"
#include "log_TestSupport.h"
#include "platform/testing/TestEnvironment.h"

using qz_coreutils_ns::Version;

TEST(Version, FormatsAndParts) {
    Version v(7, 9, 2, 570, "D", "PALVOREN", nullptr);
    std::string text;
    v.FormatVersion(text);
    EXPECT_EQ(text, "PALVOREN 7.9.2.570.\r\nPALVOREN compiled: D");
    v.GetVRM(text);
    EXPECT_EQ(text, "7.9.2");
    EXPECT_EQ(v.GetVRMF(), "7.9.2.570");
    char small[6] = "zzzzz";
    EXPECT_STREQ(v.CopyVRMF(small, 6), "7.9.2");
    char untouched[4] = "abc";
    v.CopyVRM(untouched, 0);
    EXPECT_STREQ(untouched, "abc");
    v.GetBannerText(text);
    EXPECT_EQ(text.rfind("PALVOREN 7.9.2.570.\r\nPALVOREN compiled: D\r\n* ", 0), 0u);
    EXPECT_EQ(text.substr(text.size() - 4), "\r\n\r\n");
}

TEST(Version, ExtraLineOnlyWhenGiven) {
    Version with("1", "2", "3", "4", "today", "LIB", "beta");
    std::string text;
    with.FormatVersion(text);
    EXPECT_EQ(text, "LIB 1.2.3.4.\r\nLIB compiled: today\r\nLIB beta");
    Version without("1", "2", "3", "4", "today", "LIB", "");
    without.FormatVersion(text);
    EXPECT_EQ(text, "LIB 1.2.3.4.\r\nLIB compiled: today");
}

TEST(Version, FromModuleFiles) {
    qz_platform_testing::TestEnvironment env;
    const std::string plain = env.Dir() + "/plain.bin";
    std::ofstream(plain) << "no version here";
    Version none(plain.c_str());
    EXPECT_EQ(none.GetVRMF(), "...");
    std::string text;
    none.FormatVersion(text);
    EXPECT_EQ(text, " ....\r\n compiled: ");

    const std::string marked = env.Dir() + "/marked.bin";
    {
        std::ofstream out(marked, std::ios::binary);
        out << "junk" << '\0' << std::string("QZVER") + "SION=1.2.3.4" << '\0' << std::string("QZLE") + "GAL=(c) Q"
            << '\0';
    }
    Version read(marked.c_str());
    EXPECT_EQ(read.GetVRMF(), "1.2.3.4");
    read.GetBannerText(text);
    EXPECT_EQ(text, " 1.2.3.4.\r\n compiled: (c) Q");

    Version running(nullptr);
    EXPECT_EQ(running.GetVRMF(), "7.4.0.0");
}

TEST(Version, StartAndStopBannersGoToTheApplicationLog) {
    auto stream = std::make_shared<logtest::CaptureStream>();
    ASSERT_NE(GetAppLogger()->StartWithStream(stream, "app", ""), 0);
    Version v(7, 9, 2, 570, "D", "PALVOREN", nullptr);
    v.LogStartingUp();
    v.LogShuttingDown();
    ASSERT_TRUE(GetAppLogger()->Stop());
    std::string all = stream->All();
    EXPECT_NE(all.find(" | INFO | 10000355 | Starting up PALVOREN 7.9.2.570.\r\nPALVOREN compiled: D\r\n"),
              std::string::npos);
    EXPECT_NE(all.find(" | INFO | 10000356 | Shutting down PALVOREN 7.9.2.570."), std::string::npos);
}
