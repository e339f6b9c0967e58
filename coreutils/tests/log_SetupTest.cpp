#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "coreutils/log/LogFileSetup.h"
#include "coreutils/log/LogStream.h"
#include "coreutils/log/QZLogger.h"
#include "log_TestSupport.h"
#include "platform/testing/TestEnvironment.h"

using namespace qz_log;
namespace fs = std::filesystem;

namespace {

class LogSetupTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir = env.Dir() + "/logs";
        fs::create_directories(dir);
        config.values["AConfig.Core.LogfileDir"] = dir;
        config.values["AConfig.Core.Palv.Environment"] = "prod";
        qz_coreutils_ns::InstallConfigLookup(&config);
        logtest::SetNow(2024, 3, 5, 14, 7, 9, 4);
    }
    void TearDown() override {
        qz_coreutils_ns::InstallConfigLookup(nullptr);
        SetLogClock(nullptr);
    }
    qz_platform_testing::TestEnvironment env;
    logtest::FakeConfig config;
    std::string dir;
};

}  // namespace

TEST_F(LogSetupTest, ApplicationLogIsDatedModeThreeUnderTheFileBaseName) {
    QZLogger logger;
    int32_t id = SetUpLogFile(&logger, "a/b/APP", true, 9, "");
    ASSERT_NE(id, 0);
    EXPECT_EQ(logger.GetSeverityThreshold(), 4);
    QZLogger::Log(&logger, 4, 42, "abc");
    ASSERT_TRUE(logger.Stop());
    auto lines = logtest::CaptureStream::SplitLines(logtest::ReadFile(dir + "/APP_2024-03-05.log"));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("05.03.2024 14:07:09.004 | "), std::string::npos);
    EXPECT_NE(lines[0].find(" | DEBUG | 00000042 | abc"), std::string::npos);
    EXPECT_EQ(lines[0].find("PROD"), std::string::npos);
}

TEST_F(LogSetupTest, SharedLogIsModeZeroWithPrefixAndEnvironment) {
    QZLogger logger;
    ASSERT_NE(SetUpProcessSharedLogFile(&logger, "QZ\\", true, 2, "Core"), 0);
    EXPECT_TRUE(logger.IsSynchronous());
    QZLogger::Log(&logger, 2, 7, "shared");
    ASSERT_TRUE(logger.Stop());
    std::string text = logtest::ReadFile(dir + "/QZ_2024-03-05.log");
    EXPECT_EQ(text.find("05.03.2024 14:07:09.004 | Core coreutils_tests/PROD | "), 0u) << text;
    EXPECT_NE(text.find(" | INFO | 00000007 | shared\r\n"), std::string::npos);
}

TEST_F(LogSetupTest, UndatedFile) {
    QZLogger logger;
    ASSERT_NE(SetUpLogFile(&logger, "plain", false, 2, "x"), 0);
    ASSERT_TRUE(logger.Stop());
    EXPECT_TRUE(fs::exists(dir + "/plain.log"));
}

TEST_F(LogSetupTest, RefusedSetUps) {
    QZLogger logger;
    EXPECT_EQ(SetUpLogFile(&logger, "", true, 2, ""), 0);
    EXPECT_EQ(SetUpLogFile(&logger, nullptr, true, 2, ""), 0);
    EXPECT_EQ(logger.GetState(), QZLogger::kNotStarted);
    ASSERT_NE(SetUpLogFile(&logger, "APP", true, 2, ""), 0);
    EXPECT_EQ(SetUpLogFile(&logger, "APP2", true, 2, ""), 0);
    EXPECT_TRUE(logger.Stop());
}

TEST_F(LogSetupTest, MissingEnvironmentIsReportedOnTheCoreLogger) {
    config.values.erase("AConfig.Core.Palv.Environment");
    auto core = std::make_shared<logtest::CaptureStream>();
    ASSERT_NE(GetCoreLogger()->StartWithStream(core, "core", ""), 0);
    QZLogger logger;
    EXPECT_EQ(SetUpLogFile(&logger, "APP", true, 2, ""), 0);
    ASSERT_TRUE(GetCoreLogger()->Stop());
    auto lines = core->Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find(" | WARNING | 10000352 | Failure to get environment from AConfig"), std::string::npos);
}

TEST_F(LogSetupTest, AppSeverityLevelFromConfiguration) {
    EXPECT_EQ(GetAppLogSeverityLevel(), 2);
    config.values["AConfig.Core.LoggingSeverityLevel.AppSpecificLogFile"] = "4";
    EXPECT_EQ(GetAppLogSeverityLevel(), 4);
}
