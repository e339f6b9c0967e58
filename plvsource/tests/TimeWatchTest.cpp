// The system-time watch over a fake clock: the analysis against its period, the correction's
// rewrite, and which threads a configuration starts. No test touches the machine's clock.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/tests/ConfigTestSupport.h"
#include "platform/Registry.h"
#include "platform/testing/TestEnvironment.h"
#include "plvsource/TimeWatch.h"

namespace {

class FakeClock : public TimeWatchClock {
public:
    int32_t Now() override { return now; }
    void SleepMicroseconds(uint32_t microseconds) override {
        sleeps.push_back(microseconds);
        now += advance;
    }
    void RewriteSystemTime() override { ++rewrites; }
    int32_t now = 1000;
    int32_t advance = 0;  // what the wall clock moves during a sleep
    std::vector<uint32_t> sleeps;
    int rewrites = 0;
};

struct Started {
    std::vector<std::string> names;
    TimeWatch::ThreadStarter Starter() {
        return [this](const char* name, std::function<void()>) {
            names.emplace_back(name);
            return true;
        };
    }
};

void SetTimeConfig(const char* analyse, const char* correct) {
    qz_platform::RegKey key;
    ASSERT_EQ(key.Create(qz_platform::RegistryHive::LocalMachine, "SOFTWARE\\Quenmark\\TimeConfig",
                         qz_platform::kKeyAllAccess),
              0u);
    if (analyse != nullptr) key.SetString("AnalyseTime", analyse);
    if (correct != nullptr) key.SetString("CorrectTime", correct);
}

TEST(TimeWatch, TheElapsedTimeAgainstThePeriodGivesSlowDownNothingOrSpeedUp) {
    config_test::Log().Clear();
    const struct {
        int32_t elapsed;
        const char* expected;  // the log line, or null for none
    } cases[] = {{54, "WARNING | 10136139 | Systime slow down detected 54"},
                 {55, nullptr},
                 {65, nullptr},
                 {66, "WARNING | 10136140 | Systime speed up detected 66"}};
    for (const auto& c : cases) {
        FakeClock clock;
        clock.advance = c.elapsed;
        Started started;
        TimeWatch watch(clock, started.Starter());
        int32_t previous = clock.now;
        watch.AnalyseOnce(60, previous);
        EXPECT_EQ(previous, 1000 + c.elapsed);
        ASSERT_EQ(clock.sleeps, std::vector<uint32_t>{60000000u});
        const std::string log = config_test::Log().Take();
        if (c.expected == nullptr) {
            EXPECT_EQ(log.find("Systime"), std::string::npos) << c.elapsed << log;
        } else {
            EXPECT_NE(log.find(c.expected), std::string::npos) << c.elapsed << log;
        }
    }
}

TEST(TimeWatch, TheCorrectionRewritesTheTimeAfterEachPeriodAndLongPeriodsAreCut) {
    config_test::Log().Clear();
    FakeClock clock;
    Started started;
    TimeWatch watch(clock, started.Starter());
    watch.CorrectOnce(30);
    watch.CorrectOnce(30);
    EXPECT_EQ(clock.rewrites, 2);
    // 5000 s would not fit the 32-bit microsecond count: the sleep is 4294 s, and an elapsed
    // time of 4294 s is no speed-up.
    clock.advance = 4294;
    int32_t previous = clock.now;
    watch.AnalyseOnce(5000, previous);
    EXPECT_EQ(clock.sleeps, (std::vector<uint32_t>{30000000u, 30000000u, 4294000000u}));
    EXPECT_EQ(config_test::Log().Take().find("Systime"), std::string::npos);
}

TEST(TimeWatch, TheConfigurationSaysWhichThreadsStartAndOnlyTheFirstCallStartsAny) {
    qz_platform_testing::TestEnvironment env;
    FakeClock clock;
    {
        // No key: nothing.
        Started started;
        TimeWatch watch(clock, started.Starter());
        EXPECT_EQ(watch.Start(), 1);
        EXPECT_TRUE(started.names.empty());
    }
    SetTimeConfig("0", "30");
    {
        Started started;
        TimeWatch watch(clock, started.Starter());
        EXPECT_EQ(watch.Start(), 1);
        EXPECT_EQ(started.names, std::vector<std::string>{"_CorrectTime"});
    }
    SetTimeConfig("60", "no number");
    {
        Started started;
        TimeWatch watch(clock, started.Starter());
        EXPECT_EQ(watch.Start(), 1);
        EXPECT_EQ(watch.Start(), 1);
        EXPECT_EQ(started.names, std::vector<std::string>{"_AnalyseTime"});
        const TimeConfig config = ReadTimeConfig();
        EXPECT_EQ(config.analyseTime, 60);
        EXPECT_EQ(config.correctTime, 0);
    }
}

}  // namespace
