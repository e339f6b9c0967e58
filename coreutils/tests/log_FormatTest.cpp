#include <gtest/gtest.h>

#include <memory>

#include "coreutils/log/LogStream.h"
#include "coreutils/log/QZLogger.h"
#include "log_TestSupport.h"

using namespace qz_log;
using logtest::CaptureStream;

namespace {

LogItem MakeItem(int32_t severity, uint32_t id, const char* text) {
    LogItem item;
    item.severity = severity;
    item.messageId = id;
    item.threadId = 4711;
    item.text = text;
    item.time = LogDateTime{4, 9, 7, 14, 5, 3, 2024};
    return item;
}

std::string Format(int32_t mode, const LogItem& item, const std::string& app, const std::string& extra) {
    CaptureStream stream(mode);
    LogItem copy = item;
    stream.WriteMessage(LogBatch{&copy}, app, extra);
    return stream.All();
}

}  // namespace

TEST(LogLineFormat, ModesAndSeveritiesByteExact) {
    struct Case {
        int32_t mode;
        int32_t severity;
        const char* app;
        const char* extra;
        const char* expected;
    } cases[] = {
        {3, 2, "", "", "05.03.2024 14:07:09.004 | 4711 | INFO | 00000042 | abc\r\n"},
        {2, 2, "", "", "05.03.2024 14:07:09.004 | 4711 | INFO | abc\r\n"},
        {0, 2, "A", "B", "05.03.2024 14:07:09.004 | A/B | 4711 | INFO | 00000042 | abc\r\n"},
        {0, 2, "A", "", "05.03.2024 14:07:09.004 | A | 4711 | INFO | 00000042 | abc\r\n"},
        {3, -2, "", "", "05.03.2024 14:07:09.004 | 4711 | CRITICAL ERROR | 00000042 | abc\r\n"},
        {3, -1, "", "", "05.03.2024 14:07:09.004 | 4711 | ERROR | 00000042 | abc\r\n"},
        {2, 0, "", "", "05.03.2024 14:07:09.004 | 4711 | WARNING | abc\r\n"},
        {3, 1, "", "", "05.03.2024 14:07:09.004 | 4711 | RISKINFO | 00000042 | abc\r\n"},
        {0, 3, "QZ palvoren", "PROD", "05.03.2024 14:07:09.004 | QZ palvoren/PROD | 4711 | AUDIT | 00000042 | abc\r\n"},
        {2, 4, "", "", "05.03.2024 14:07:09.004 | 4711 | DEBUG | abc\r\n"},
        {3, -3, "", "", "05.03.2024 14:07:09.004 | 4711 | Bad severity value | 00000042 | abc\r\n"},
        {3, 7, "", "", "05.03.2024 14:07:09.004 | 4711 | Bad severity value | 00000042 | abc\r\n"},
        {1, 2, "", "", "When using a Custom Log Format, you must override this method"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(Format(c.mode, MakeItem(c.severity, 42, "abc"), c.app, c.extra), c.expected);
    }
}

TEST(LogLineFormat, LongMessageIdAndPrefixCutAt127) {
    LogItem item = MakeItem(2, 10000310, "t");
    EXPECT_EQ(Format(3, item, "", ""), "05.03.2024 14:07:09.004 | 4711 | INFO | 10000310 | t\r\n");
    std::string longApp(200, 'a');
    std::string line = Format(0, item, longApp, "");
    EXPECT_EQ(line, "05.03.2024 14:07:09.004 | " + std::string(127 - 26, 'a') + "t\r\n");
}

TEST(LogLineFormat, BatchIsWrittenInChunksOf250AndFlushedOnce) {
    CaptureStream stream;
    std::vector<LogItem> items(600, MakeItem(2, 1, "x"));
    LogBatch batch;
    for (auto& i : items) batch.push_back(&i);
    stream.WriteMessage(batch, "", "");
    ASSERT_EQ(stream.chunks.size(), 3u);
    EXPECT_EQ(CaptureStream::SplitLines(stream.chunks[0]).size(), 250u);
    EXPECT_EQ(CaptureStream::SplitLines(stream.chunks[1]).size(), 250u);
    EXPECT_EQ(CaptureStream::SplitLines(stream.chunks[2]).size(), 100u);
    EXPECT_EQ(stream.flushes, 1);
}

TEST(LogLineFormat, AbsentEntryIsWrittenAsLostNotice) {
    CaptureStream stream;
    LogItem item = MakeItem(2, 1, "x");
    stream.WriteMessage(LogBatch{&item, nullptr}, "", "");
    auto lines = stream.Lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[1].find("| ERROR | 00000002 | Log messages lost"), std::string::npos) << lines[1];
}

TEST(LogLineFormat, SeverityNames) {
    const char* names[] = {"CRITICAL ERROR", "ERROR", "WARNING", "RISKINFO", "INFO", "AUDIT", "DEBUG"};
    for (int s = -2; s <= 4; ++s) EXPECT_STREQ(GetSeverityName(s), names[s + 2]);
    EXPECT_STREQ(GetSeverityName(-3), "Bad severity value");
    EXPECT_STREQ(GetSeverityName(5), "Bad severity value");
}

TEST(LogLineFormat, ConsoleMutexName) {
    EXPECT_EQ(MakeLoggerConsoleMutexName(), "QZLoggerConsoleMutex_" + std::to_string(::getpid()));
}
