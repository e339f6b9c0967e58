#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>

#include "coreutils/log/EventLogStream.h"
#include "coreutils/log/LogStream.h"
#include "coreutils/log/QZLogger.h"
#include "coreutils/osabstraction/SysThreadId.h"
#include "log_TestSupport.h"
#include "platform/Registry.h"
#include "platform/testing/TestEnvironment.h"

using namespace qz_log;
using qz_platform::RegistryHive;
using qz_platform::RegKey;

namespace {

using Value = LoggerSettings::Value;

Value Dword(uint32_t v) { return Value{true, true, v}; }
Value Text() { return Value{true, false, 0}; }

class EventLogTest : public ::testing::Test {
protected:
    void SetUp() override {
        eventFile = env.Dir() + "/events.txt";
        ::setenv("QZ_EVENTLOG_FILE", eventFile.c_str(), 1);
        settings.modulePath = "/opt/qz/bin/palvoren";
    }
    void TearDown() override { ::unsetenv("QZ_EVENTLOG_FILE"); }
    std::vector<std::string> Events() {
        std::vector<std::string> lines;
        std::string all = logtest::ReadFile(eventFile);
        for (std::size_t pos = 0, end; (end = all.find('\n', pos)) != std::string::npos; pos = end + 1)
            lines.push_back(all.substr(pos, end - pos));
        return lines;
    }
    qz_platform_testing::TestEnvironment env;
    std::string eventFile;
    LoggerSettings settings;
};

}  // namespace

TEST(LoggerSettings, RegistryValuesAreCheckedAndClamped) {
    const struct {
        Value mode, threshold, decrease;
        int32_t expectedMode, expectedThreshold;
        bool expectedDecrease;
    } cases[] = {
        {Value{}, Value{}, Value{}, 0, -1, false},
        {Dword(1), Value{}, Value{}, 1, -1, false},
        {Dword(2), Dword(9), Dword(1), 2, 4, true},
        {Dword(3), Dword(static_cast<uint32_t>(-5)), Dword(2), 0, -2, false},
        {Text(), Text(), Text(), 0, -1, false},
        {Dword(0), Dword(3), Dword(0), 0, 3, false},
    };
    for (const auto& c : cases) {
        LoggerSettings s;
        s.Apply([&](const char* name) {
            std::string n = name;
            return n == "LogToWindowsEventLog" ? c.mode : n == "SeverityThreshold" ? c.threshold : c.decrease;
        });
        EXPECT_EQ(s.logToEventLog, c.expectedMode);
        EXPECT_EQ(s.eventLogThreshold, c.expectedThreshold);
        EXPECT_EQ(s.decreaseLoggingPerformance, c.expectedDecrease);
    }
}

TEST_F(EventLogTest, ReportsItemsAtOrBelowItsThresholdAndRegistersTheSource) {
    settings.logToEventLog = 1;
    auto stream = std::make_shared<detail::WindowsEventLogLogStream>("palvoren.exe", settings);
    ASSERT_TRUE(stream->HasEventSource());
    EXPECT_EQ(settings.eventSourceName, "palvoren");
    logtest::SetNow(2024, 3, 5, 14, 7, 9, 4);
    QZLogger logger;
    ASSERT_NE(logger.StartWithStream(stream, "A", "B"), 0);
    QZLogger::Log(&logger, kSeverityWarning, 10, "only in the files");
    QZLogger::Log(&logger, kSeverityError, 11, "reported");
    ASSERT_TRUE(logger.Stop());
    SetLogClock(nullptr);
    auto events = Events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0], "palvoren\tERROR\t05.03.2024 14:07:09.004 | A/B | " +
                             std::to_string(qz_coreutils_ns::SysGetCurrentThreadId()) + " | ERROR | 00000011 | reported");

    RegKey key;
    ASSERT_EQ(key.Open(RegistryHive::LocalMachine, "SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\palvoren",
                       qz_platform::kKeyRead),
              0u);
    qz_platform::RegistryValue v;
    ASSERT_EQ(key.GetValue("TypesSupported", &v), 0u);
    EXPECT_EQ(v.type, qz_platform::kRegDword);
    EXPECT_EQ(v.data, (std::vector<uint8_t>{7, 0, 0, 0}));
    ASSERT_EQ(key.GetValue("CategoryCount", &v), 0u);
    EXPECT_EQ(v.data, (std::vector<uint8_t>{0xff, 0x0f, 0, 0}));
    ASSERT_EQ(key.GetValue("EventMessageFile", &v), 0u);
    EXPECT_EQ(qz_platform::RegistryValueText(v), "/opt/qz/bin/palvoren");
    ASSERT_EQ(key.GetValue("CategoryMessageFile", &v), 0u);
}

TEST_F(EventLogTest, EventTypesFollowSeverity) {
    settings.logToEventLog = 2;
    settings.eventLogThreshold = 4;
    auto stream = std::make_shared<detail::WindowsEventLogLogStream>("", settings);
    ASSERT_TRUE(stream->HasEventSource());
    EXPECT_EQ(settings.eventSourceName, "palvoren");  // from the module path
    QZLogger logger;
    logger.SetSeverityThresholdClamped(4);
    ASSERT_NE(logger.StartWithStream(stream, "A", ""), 0);
    for (int s = -1; s <= 4; ++s) QZLogger::Log(&logger, s, 1, "s%d", s);
    ASSERT_TRUE(logger.Stop());
    auto events = Events();
    ASSERT_EQ(events.size(), 6u);
    const char* types[] = {"ERROR", "WARNING", "INFORMATION", "INFORMATION", "INFORMATION", "INFORMATION"};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(events[i].rfind(std::string("palvoren\t") + types[i] + "\t", 0), 0u) << events[i];
    RegKey key;
    EXPECT_EQ(key.Open(RegistryHive::LocalMachine, "SYSTEM\\CurrentControlSet\\Services\\EventLog\\Quenmark\\palvoren",
                       qz_platform::kKeyRead),
              0u);
}

TEST_F(EventLogTest, FirstStreamFixesTheSourceName) {
    settings.logToEventLog = 1;
    detail::WindowsEventLogLogStream first("C:\\qz\\bin\\first.exe", settings);
    detail::WindowsEventLogLogStream second("second", settings);
    EXPECT_EQ(settings.eventSourceName, "first");
    EXPECT_TRUE(second.HasEventSource());
}

TEST_F(EventLogTest, NoSourceWithoutAValidModeOrModulePath) {
    settings.logToEventLog = 3;
    EXPECT_FALSE(detail::WindowsEventLogLogStream("x", settings).HasEventSource());
    settings.logToEventLog = 1;
    settings.modulePath.clear();
    EXPECT_FALSE(detail::WindowsEventLogLogStream("x", settings).HasEventSource());
}

TEST_F(EventLogTest, StartBuildsTheStreamFromTheRegistrySettings) {
    RegKey key;
    ASSERT_EQ(key.Create(RegistryHive::LocalMachine, "Software\\Quenmark\\QZLogger", qz_platform::kKeyAllAccess), 0u);
    ASSERT_EQ(key.SetDword("LogToWindowsEventLog", 1), 0u);
    ASSERT_EQ(key.SetDword("SeverityThreshold", 9), 0u);
    const LoggerSettings& process = GetLoggerSettings();
    EXPECT_EQ(process.logToEventLog, 1);
    EXPECT_EQ(process.eventLogThreshold, 4);
    QZLogger logger;
    auto files = std::make_shared<logtest::CaptureStream>();
    ASSERT_NE(logger.StartWithStream(files, "svc", ""), 0);
    QZLogger::Log(&logger, kSeverityInfo, 3, "info reaches the event log");
    QZLogger::Log(&logger, kSeverityDebug, 3, "not admitted by the logger");
    ASSERT_TRUE(logger.Stop());
    EXPECT_EQ(files->Lines().size(), 1u);
    auto events = Events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].rfind("svc\tINFORMATION\t", 0), 0u) << events[0];
    EXPECT_NE(events[0].find(" | svc | "), std::string::npos);
}

TEST_F(EventLogTest, NoRegistryKeyNoEventStream) {
    EXPECT_EQ(GetLoggerSettings().logToEventLog, 0);
    EXPECT_FALSE(GetLoggerSettings().decreaseLoggingPerformance);
    QZLogger logger;
    auto files = std::make_shared<logtest::CaptureStream>();
    ASSERT_NE(logger.StartWithStream(files, "svc", ""), 0);
    QZLogger::Log(&logger, kSeverityError, 3, "error");
    ASSERT_TRUE(logger.Stop());
    EXPECT_FALSE(std::filesystem::exists(eventFile));
}
