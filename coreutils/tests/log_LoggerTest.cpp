#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

#include "coreutils/log/LogLineStream.h"
#include "coreutils/log/LogStream.h"
#include "coreutils/log/QZLogger.h"
#include "log_TestSupport.h"

using namespace qz_log;
using logtest::CaptureStream;
using logtest::TextOf;

namespace {

// A logger with a capturing stream, started.
struct StartedLogger {
    StartedLogger() : stream(std::make_shared<CaptureStream>()) {
        EXPECT_NE(logger.StartWithStream(stream, "app", "env"), 0);
    }
    QZLogger logger;
    std::shared_ptr<CaptureStream> stream;
};

std::vector<std::string> Texts(CaptureStream& s) {
    std::vector<std::string> texts;
    for (auto& l : s.Lines()) texts.push_back(TextOf(l, 4));
    return texts;
}

}  // namespace

TEST(QZLogger, ThresholdIsClampedAndRequestedValueReturned) {
    QZLogger logger;
    EXPECT_EQ(logger.GetSeverityThreshold(), 2);
    EXPECT_EQ(logger.SetSeverityThresholdClamped(9), 9);
    EXPECT_EQ(logger.GetSeverityThreshold(), 4);
    EXPECT_EQ(logger.SetSeverityThresholdClamped(-7), -7);
    EXPECT_EQ(logger.GetSeverityThreshold(), -2);
}

TEST(QZLogger, StatementAboveThresholdIsNeitherFormattedNorWritten) {
    StartedLogger t;
    // Formatting this argument would read through an invalid pointer.
    const char* invalid = reinterpret_cast<const char*>(static_cast<uintptr_t>(1));
    EXPECT_TRUE(QZLogger::Log(&t.logger, kSeverityAudit, 5, "%s", invalid));
    EXPECT_TRUE(QZLogger::Log(&t.logger, kSeverityDebug, 5, "%s", invalid));
    t.logger.SetSeverityThresholdClamped(4);
    EXPECT_TRUE(QZLogger::Log(&t.logger, kSeverityDebug, 6, "debug %d", 1));
    ASSERT_TRUE(t.logger.Stop());
    EXPECT_EQ(Texts(*t.stream), std::vector<std::string>{"debug 1"});
}

TEST(QZLogger, LongTextsAreCutTo2044AndDots) {
    StartedLogger t;
    const std::string exact(2047, 'a');
    const std::string over(2048, 'b');
    const std::string far(5000, 'c');
    QZLogger::Log(&t.logger, 2, 1, "%s", exact.c_str());
    QZLogger::Log(&t.logger, 2, 1, "%s", over.c_str());
    QZLogger::Log(&t.logger, 2, 1, "%s", far.c_str());
    ASSERT_TRUE(t.logger.Stop());
    auto texts = Texts(*t.stream);
    ASSERT_EQ(texts.size(), 3u);
    EXPECT_EQ(texts[0], exact);
    EXPECT_EQ(texts[1], std::string(2044, 'b') + "...");
    EXPECT_EQ(texts[2], std::string(2044, 'c') + "...");
}

// A format is formatted only when every conversion in it is complete, known to the formatter
// and does not write through its argument; any other is written unformatted after a notice, both
// with the call's severity and id, and the call returns false. Every case gets the argument 7.
TEST(QZLogger, FormatsThatCannotBeFormattedSoundlyAreWrittenAsTheyStand) {
    const struct {
        const char* format;
        const char* text;  // null: not formatted
    } cases[] = {
        {"count %d%%", "count 7%"},
        {"%1$d and %1$d", "7 and 7"},
        {"[%-4d|%+d|%#x|%05d|%hhd|%'d|%*d|%.*d]", nullptr},  // sound; formatted below
        {"no conversion at all", "no conversion at all"},
        {"%n", nullptr},
        {"written %hhn", nullptr},
        {"ends in %", nullptr},
        {"%y is unknown", nullptr},
        {"%5.", nullptr},
        {"%l", nullptr},
        {"%1$", nullptr},
        {"%-", nullptr},
        {"tail %lly", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.format);
        StartedLogger t;
        const char* format = c.format;
        const bool many = c.format == cases[2].format;
        const bool formatted = many ? QZLogger::Log(&t.logger, kSeverityWarning, 7, format, 7, 7, 7, 7, 7, 7, 3, 7, 2, 7)
                                    : QZLogger::Log(&t.logger, kSeverityWarning, 7, format, 7);
        ASSERT_TRUE(t.logger.Stop());
        const auto lines = t.stream->Lines();
        if (c.text != nullptr || many) {
            EXPECT_TRUE(formatted);
            ASSERT_EQ(lines.size(), 1u);
            EXPECT_EQ(TextOf(lines[0], 4), many ? "[7   |+7|0x7|00007|7|7|  7|07]" : c.text);
            continue;
        }
        EXPECT_FALSE(formatted);
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_NE(lines[0].find(std::string("| WARNING | 00000007 | ") + QZLogger::kFormatFaultNotice), std::string::npos)
            << lines[0];
        EXPECT_NE(lines[1].find(std::string("| WARNING | 00000007 | ") + c.format), std::string::npos) << lines[1];
    }
}

TEST(QZLogger, BeforeStartOnly250AreKeptThenTheNotice) {
    QZLogger logger;
    auto stream = std::make_shared<CaptureStream>();
    ASSERT_NE(logger.AttachStream(stream), 0);
    for (int i = 0; i < 300; ++i) QZLogger::Log(&logger, 2, 100, "m%d", i);
    ASSERT_TRUE(logger.Start());
    ASSERT_TRUE(logger.Stop());
    auto lines = stream->Lines();
    ASSERT_EQ(lines.size(), 251u);
    for (int i = 0; i < 250; ++i) EXPECT_EQ(TextOf(lines[i], 4), std::string(1, 'm').append(std::to_string(i)));
    EXPECT_NE(lines[250].find(" | WARNING | 00000002 | Queue Full, some messages have been dropped"), std::string::npos);
}

TEST(QZLogger, ErrorWakesTheWriter) {
    StartedLogger t;
    QZLogger::Log(&t.logger, kSeverityError, 9, "now");
    for (int i = 0; i < 500 && t.stream->Lines().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(Texts(*t.stream), std::vector<std::string>{"now"});
}

TEST(QZLogger, ManyThreadsEveryLineWrittenInOrderPerThread) {
    StartedLogger t;
    constexpr int kThreads = 4, kEach = 5000;
    std::vector<std::thread> threads;
    for (int k = 0; k < kThreads; ++k)
        threads.emplace_back([&, k] {
            for (int i = 0; i < kEach; ++i) QZLogger::Log(&t.logger, 2, 1, "%d %d", k, i);
        });
    for (auto& th : threads) th.join();
    ASSERT_TRUE(t.logger.Stop());
    std::vector<int> next(kThreads, 0);
    int count = 0;
    for (auto& text : Texts(*t.stream)) {
        if (text.rfind("Queue High Water Mark: ", 0) == 0) continue;
        int k = 0, i = 0;
        ASSERT_EQ(std::sscanf(text.c_str(), "%d %d", &k, &i), 2) << text;
        EXPECT_EQ(i, next[k]++);
        ++count;
    }
    EXPECT_EQ(count, kThreads * kEach);
}

TEST(QZLogger, NeverStartedLoggerWritesItsQueueToStandardErrorOnStop) {
    QZLogger logger;
    auto stream = std::make_shared<CaptureStream>();
    logger.AttachStream(stream);
    QZLogger::Log(&logger, 2, 77, "waiting %s", "line");
    testing::internal::CaptureStderr();
    EXPECT_TRUE(logger.Stop());
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find(" | INFO | waiting line\r\n"), std::string::npos) << err;
    EXPECT_TRUE(stream->All().empty());
    EXPECT_FALSE(stream->HasOwner());
    EXPECT_EQ(logger.GetState(), QZLogger::kStopped);
}

TEST(QZLogger, StoppedLoggerWritesAtOnceOnTheCallersThread) {
    StartedLogger t;
    ASSERT_TRUE(t.logger.Stop());
    QZLogger::Log(&t.logger, 2, 1, "late");
    EXPECT_EQ(Texts(*t.stream), std::vector<std::string>{"late"});
}

TEST(QZLogger, StreamBelongsToOneLoggerAtATime) {
    QZLogger a, b;
    auto stream = std::make_shared<CaptureStream>();
    int32_t id = a.AttachStream(stream);
    EXPECT_NE(id, 0);
    EXPECT_EQ(b.AttachStream(stream), 0);
    EXPECT_TRUE(a.RemoveStream(id));
    EXPECT_FALSE(a.RemoveStream(id));
    EXPECT_EQ(b.AttachStream(stream), id);
}

TEST(QZLogger, StartRules) {
    QZLogger logger;
    EXPECT_EQ(logger.StartWithStream(nullptr, "a", "b"), 0);
    auto stream = std::make_shared<CaptureStream>();
    int32_t id = logger.StartWithStream(stream, "", "");
    EXPECT_EQ(id, stream->GetId());
    EXPECT_FALSE(logger.GetApplicationName().empty());
    EXPECT_EQ(logger.StartWithStream(std::make_shared<CaptureStream>(), "a", "b"), 0);
    EXPECT_FALSE(logger.Start());
    EXPECT_TRUE(logger.Stop());
    EXPECT_TRUE(logger.Stop());
}

TEST(QZLogger, SynchronousModeFollowsMutexTypeOneStreams) {
    QZLogger logger;
    EXPECT_FALSE(logger.IsSynchronous());
    std::ostringstream out;
    ASSERT_TRUE(AddStdLogStream(&logger, out, kFormatConsole, nullptr));
    EXPECT_TRUE(logger.IsSynchronous());
    ASSERT_TRUE(logger.Start());
    QZLogger::Log(&logger, 2, 1, "to console");
    ASSERT_TRUE(logger.Stop());
    EXPECT_NE(out.str().find(" | INFO | to console\r\n"), std::string::npos);
}

TEST(LogLineStream, ComposesAndSendsOnce) {
    StartedLogger t;
    {
        LogLineStream line(&t.logger, 2, 12);
        line << std::string("count ") << 42 << ' ' << "items";
        line.Flush();
        line.Flush();
        line << std::string("second");
        line.Flush();
        line << std::string("never flushed");
    }
    ASSERT_TRUE(t.logger.Stop());
    EXPECT_EQ(Texts(*t.stream), (std::vector<std::string>{"count 42 items", "second"}));
}

TEST(LogLineStream, NotAdmittedSendsNothingEvenWithNumbers) {
    StartedLogger t;
    {
        LogLineStream line(&t.logger, kSeverityDebug, 12);
        line << 42 << std::string("text");
        line.Flush();
        LogLineStream changed(&t.logger, kSeverityDebug, 13);
        changed << 7;
        changed.SetLevel(kSeverityInfo);
        changed << std::string("admitted");
        changed.Flush();
    }
    ASSERT_TRUE(t.logger.Stop());
    EXPECT_EQ(Texts(*t.stream), std::vector<std::string>{"admitted"});
}

TEST(QZLogger, PrivateLoggersComeAndGo) {
    for (int i = 0; i < 3; ++i) {
        StartedLogger t;
        QZLogger::Log(&t.logger, 2, 1, "round %d", i);
        ASSERT_TRUE(t.logger.Stop());
        EXPECT_EQ(Texts(*t.stream), std::vector<std::string>{"round " + std::to_string(i)});
    }
}

namespace {

// Holds the logger thread inside its next write until released, so that the test decides how
// many items the following batch takes.
class GatedStream : public CaptureStream {
public:
    void WriteToSink() override {
        {
            std::unique_lock<std::mutex> lock(gate);
            if (blockNext) {
                blocked = true;
                cv.notify_all();
                cv.wait(lock, [this] { return !blockNext; });
                blocked = false;
            }
        }
        CaptureStream::WriteToSink();
    }
    void Close() {
        std::lock_guard<std::mutex> lock(gate);
        blockNext = true;
    }
    bool WaitBlocked() {
        std::unique_lock<std::mutex> lock(gate);
        return cv.wait_for(lock, std::chrono::seconds(5), [this] { return blocked; });
    }
    void Open() {
        std::lock_guard<std::mutex> lock(gate);
        blockNext = false;
        cv.notify_all();
    }
    std::mutex gate;
    std::condition_variable cv;
    bool blockNext = false;
    bool blocked = false;
};

}  // namespace

TEST(QZLogger, HighWaterMarkNoticeFollowsBatchesLargerThanTheMark) {
    QZLogger logger;
    auto stream = std::make_shared<GatedStream>();
    ASSERT_NE(logger.StartWithStream(stream, "app", ""), 0);
    std::size_t expectedLines = 0;
    for (int batch : {2001, 1500, 3000}) {
        stream->Close();
        QZLogger::Log(&logger, kSeverityError, 1, "hold");
        ASSERT_TRUE(stream->WaitBlocked());
        for (int i = 0; i < batch; ++i) QZLogger::Log(&logger, 2, 1, "item");
        stream->Open();
        expectedLines += 1 + batch + (batch == 1500 ? 0 : 1);
        for (int i = 0; i < 500 && stream->Lines().size() < expectedLines; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_EQ(stream->Lines().size(), expectedLines) << batch;
    }
    ASSERT_TRUE(logger.Stop());
    std::vector<std::string> notices;
    for (auto& text : Texts(*stream))
        if (text.rfind("Queue High Water Mark: ", 0) == 0) notices.push_back(text);
    EXPECT_EQ(notices, (std::vector<std::string>{"Queue High Water Mark: 2001", "Queue High Water Mark: 3000"}));
    EXPECT_EQ(logger.GetHighWaterMark(), 3000u);
}

TEST(QZLogger, TwoHundredFiftyQueuedWakeTheWriter) {
    QZLogger logger;
    auto stream = std::make_shared<GatedStream>();
    ASSERT_NE(logger.StartWithStream(stream, "app", ""), 0);
    stream->Close();
    QZLogger::Log(&logger, kSeverityError, 1, "hold");  // the writer wakes and is held in this write
    ASSERT_TRUE(stream->WaitBlocked());
    for (int i = 0; i < 250; ++i) QZLogger::Log(&logger, 2, 1, "m%d", i);  // the 250th signals
    stream->Open();
    for (int i = 0; i < 500 && stream->Lines().size() < 251; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(stream->Lines().size(), 251u);
    EXPECT_TRUE(logger.Stop());
}

TEST(QZLogger, BacklogWakesOncePerTakeWhateverCountThePushesRead) {
    struct Case {
        const char* what;
        std::vector<uint32_t> counts;  // what successive pushes read; 0 stands for a take
        int wakes;
    };
    const Case cases[] = {
        {"one push after another", {1, 249, 250, 251, 252}, 1},
        {"the count jumped past 250 (pushes while the writer walked its chain)", {249, 260, 261}, 1},
        {"several threads read the count after each other's pushes", {251, 251, 252}, 1},
        {"a take lets the next filling wake again", {250, 251, 0, 3, 250, 0, 400}, 3},
        {"fewer than 250 never wake", {1, 100, 249, 0, 249}, 0},
    };
    for (const Case& c : cases) {
        detail::BacklogWake wake;
        int wakes = 0;
        for (uint32_t count : c.counts) {
            if (count == 0) {
                wake.Taking();
            } else if (wake.ShouldWake(count)) {
                ++wakes;
            }
        }
        EXPECT_EQ(wakes, c.wakes) << c.what;
    }
}

TEST(QZLogger, EveryFillingOfTheQueueWakesTheWriterAgain) {
    // Each round fills the queue anew while the writer is held, two threads pushing the lines
    // around the 250th at once; the writer is woken every time, long before its ten-second
    // time-out.
    QZLogger logger;
    auto stream = std::make_shared<GatedStream>();
    ASSERT_NE(logger.StartWithStream(stream, "app", ""), 0);
    std::size_t expected = 0;
    for (int round = 0; round < 50; ++round) {
        stream->Close();
        QZLogger::Log(&logger, kSeverityError, 1, "hold");
        ASSERT_TRUE(stream->WaitBlocked());
        for (int i = 0; i < 247; ++i) QZLogger::Log(&logger, 2, 1, "m%d", i);
        std::atomic<int> ready{0};
        auto racer = [&] {
            ready.fetch_add(1);
            while (ready.load() < 2) {
            }
            for (int i = 0; i < 3; ++i) QZLogger::Log(&logger, 2, 1, "r%d", i);
        };
        std::thread a(racer);
        std::thread b(racer);
        a.join();
        b.join();
        stream->Open();
        expected += 1 + 247 + 6;
        for (int i = 0; i < 500 && stream->Lines().size() < expected; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_EQ(stream->Lines().size(), expected) << "round " << round;
    }
    EXPECT_TRUE(logger.Stop());
}

namespace {

// Counts the lines written, without keeping them.
class CountingStream : public CaptureStream {
public:
    void WriteToSink() override {
        const std::string chunk(m_buffer.written_data(), m_buffer.written_size());
        std::size_t n = 0;
        for (std::size_t pos = chunk.find("\r\n"); pos != std::string::npos; pos = chunk.find("\r\n", pos + 2)) ++n;
        lines.fetch_add(n, std::memory_order_acq_rel);
    }
    std::atomic<std::size_t> lines{0};
};

}  // namespace

TEST(QZLogger, WriteOutWaitsForWhatTheWriterHasTaken) {
    // Each error wakes the writer thread, which may have taken the line off the queue, but not yet
    // written it, when the caller's write-out finds the queue empty.
    QZLogger logger;
    auto stream = std::make_shared<CountingStream>();
    ASSERT_NE(logger.StartWithStream(stream, "app", ""), 0);
    constexpr std::size_t kLines = 20000;
    std::size_t missing = 0;
    for (std::size_t i = 1; i <= kLines; ++i) {
        QZLogger::Log(&logger, kSeverityError, 1, "line %zu", i);
        logger.WriteOut(true);
        if (stream->lines.load(std::memory_order_acquire) != i) {
            ++missing;
            while (stream->lines.load(std::memory_order_acquire) < i) std::this_thread::yield();
        }
    }
    EXPECT_EQ(missing, 0u);
    EXPECT_TRUE(logger.Stop());
}
