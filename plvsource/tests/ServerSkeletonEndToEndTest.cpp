// The server's life seen from outside: without a daemon, through the GUI's named events, and
// across a communication restart asked for by the GUI.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <boost/regex.hpp>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include "GuiPeer.h"
#include "PalvorenProcess.h"
#include "core/TransactionCodes.h"
#include "coreutils/osabstraction/SysThreadCondition.h"
#include "messaging/testing/DaemonProcess.h"

using namespace palvoren_testing;

namespace {

constexpr int kStopBoundMs = 12000;

// Every log file and the standard output of the server, concatenated.
std::string AllOutput(const PalvorenSite& site, const std::string& logDir) {
    std::string text = site.Output();
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(logDir, ec)) text += Slurp(e.path().string());
    return text;
}

// The time of day in seconds of the log line ("dd.mm.yyyy hh:mm:ss.mmm | ...") that holds the
// nth occurrence of the text; -1 when there is none.
double StampOf(const std::string& log, const std::string& text, int nth = 1) {
    size_t at = std::string::npos;
    for (int n = 0; n < nth; ++n) {
        at = log.find(text, at == std::string::npos ? 0 : at + 1);
        if (at == std::string::npos) return -1;
    }
    const size_t line = log.rfind('\n', at);
    const std::string stamp = log.substr(line == std::string::npos ? 0 : line + 1, 23);
    int hours = 0, minutes = 0, seconds = 0, millis = 0;
    if (std::sscanf(stamp.c_str(), "%*2d.%*2d.%*4d %2d:%2d:%2d.%3d", &hours, &minutes, &seconds, &millis) != 4) return -1;
    return hours * 3600.0 + minutes * 60.0 + seconds + millis / 1000.0;
}

// Seconds from the line of the first text to the line of the nth occurrence of the second.
double SecondsBetween(const std::string& log, const std::string& first, const std::string& second, int nth) {
    const double from = StampOf(log, first), to = StampOf(log, second, nth);
    if (from < 0 || to < 0) return -1;
    return to >= from ? to - from : to + 86400 - from;  // across midnight
}

}  // namespace

// The core library cannot start without the local daemon: the run routine raises its error and
// the process ends at once, without a listener thread and without a restart.
TEST(PalvorenWithoutDaemon, EndsWithTheCoreLibrarysErrorInsteadOfRetrying) {
    PalvorenSite site;
    // Nobody listens on this port.
    ::setenv("QZM_SMQ_REQUEST_PORT", std::to_string(qzmd_testing::FreePort()).c_str(), 1);
    ASSERT_TRUE(site.Start().Started());
    int status = 0;
    ASSERT_TRUE(site.WaitExit(kStopBoundMs, &status)) << site.AppLog() << site.Output();
    EXPECT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    const std::string all = AllOutput(site, site.Env().Dir() + "/logs");
    EXPECT_NE(all.find("| WARNING | 10119885 | Unable to connect to daemon!"), std::string::npos) << all;
    EXPECT_NE(all.find("QZ::Context failed in QZ::Init"), std::string::npos) << all;
    EXPECT_EQ(all.find("PalvorenStart() restart"), std::string::npos) << all;
    EXPECT_EQ(all.find("ListenThread terminated"), std::string::npos) << all;
}

TEST(PalvorenGuiEvents, TheUpEventComesWithTheWatchDogsTickAndTheTermEventWithTheStop) {
    PalvorenSite site;
    ASSERT_TRUE(site.DaemonUp());
    EventCounter up("Global\\QZPALVOREN_PALV_UP_EVENT");
    EventCounter term("Global\\QZPALVOREN_PALV_TERM_EVENT");
    ASSERT_TRUE(up.Ok() && term.Ok());
    ASSERT_TRUE(site.Start().Started());
    ASSERT_TRUE(site.WaitListening()) << site.AppLog();
    // Without a status service the status loop does not start, so the first signal is the
    // watch-dog's first tick, 7 s after the listener thread began.
    const auto listening = std::chrono::steady_clock::now();
    EXPECT_TRUE(WaitUntil([&] { return up.Count() >= 1; }, 9000)) << up.Count();
    const double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - listening).count();
    EXPECT_GT(waited, 5.0);
    EXPECT_EQ(up.Count(), 1);
    EXPECT_EQ(term.Count(), 0);
    site.Server().Signal(SIGINT);
    int status = 0;
    ASSERT_TRUE(site.WaitExit(kStopBoundMs, &status)) << site.AppLog();
    EXPECT_TRUE(WaitUntil([&] { return term.Count() == 1; }, 1000)) << term.Count();
}

TEST(PalvorenGuiEvents, ACommunicationRestartSignalsTheStartEventTwiceAndStartsAgain) {
    PalvorenSite site;
    ASSERT_TRUE(site.DaemonUp());
    EventCounter startComm("Global\\QZPALVOREN_START_COMM_EVENT");
    ASSERT_TRUE(startComm.Ok());
    ASSERT_TRUE(site.Start().Started());
    ASSERT_TRUE(site.WaitListening()) << site.AppLog();
    EXPECT_EQ(startComm.Count(), 0);
    GuiPeer gui(site.DaemonPort());
    ASSERT_TRUE(gui.Up());
    gui.Send(qz_core_ns::QZ_COMM_RESTART, 2000);
    ASSERT_TRUE(site.AppLogHas("| INFO | 10136022 | ListenThread terminated", kStopBoundMs)) << site.AppLog();
    // The first signal comes before the wait of 2 s (the GUI's thread wakes to it alone), the
    // second after it; the server's own stamps show the wait between its restart line, just
    // before the first, and the listener's next start, just after the second.
    ASSERT_TRUE(WaitUntil([&] { return startComm.Count() >= 2; }, kStopBoundMs));
    EXPECT_TRUE(startComm.WokeAt(1));
    ASSERT_TRUE(site.AppLogHas("[LOCAL_DAEMON]", kStopBoundMs, 2)) << site.AppLog();
    EXPECT_GE(SecondsBetween(site.AppLog(), "| 10136014 | PalvorenStart() restart", "[LOCAL_DAEMON]", 2), 1.95)
        << site.AppLog();
    EXPECT_EQ(startComm.Count(), 2);
    site.Server().Signal(SIGINT);
    int status = 0;
    ASSERT_TRUE(site.WaitExit(kStopBoundMs, &status)) << site.AppLog();
}

// The single-instance wait is 10 s in the program and has no setting: the second server logs the
// failed lock after it and starts anyway.
TEST(PalvorenSecondInstance, LogsTheFailedLockAfterItsWaitAndGoesOn) {
    PalvorenSite site;
    ASSERT_TRUE(site.DaemonUp());
    ASSERT_TRUE(site.Start().Started());
    ASSERT_TRUE(site.WaitListening()) << site.AppLog();
    const std::string logDir = site.Env().Dir() + "/logs";
    ChildProcess second({kPalvoren, "NOSVC", "-SLEEP", "0", "-aconfigpath", site.ConfigDir()},
                        site.Env().Dir() + "/second.out");
    ASSERT_TRUE(second.Started());
    const std::string pid = " | " + std::to_string(second.Pid()) + " | ";
    const std::string failed = pid + "ERROR | 10136314 | Mutex lock failed: unknown reason, 0";
    const std::string started = pid + "INFO | 10136201 | Waiting 0 seconds for networking to initialize";
    std::this_thread::sleep_for(std::chrono::milliseconds(8000));
    EXPECT_EQ(AllOutput(site, logDir).find(failed), std::string::npos);
    EXPECT_TRUE(WaitUntil([&] { return AllOutput(site, logDir).find(started) != std::string::npos; }, 5000))
        << AllOutput(site, logDir);
    const std::string all = AllOutput(site, logDir);
    EXPECT_NE(all.find(failed), std::string::npos) << all;
    // Both listener threads run.
    EXPECT_TRUE(site.AppLogHas("| 10136122 | [LOCAL_DAEMON]", 8000, 2)) << site.AppLog();
    second.Signal(SIGINT);
    site.Server().Signal(SIGINT);
    int status = 0;
    EXPECT_TRUE(second.Wait(kStopBoundMs, &status));
    EXPECT_TRUE(site.WaitExit(kStopBoundMs, &status));
}

// A Ctrl+C while the server is still starting, before its listener thread runs, ends it too.
TEST(PalvorenEarlyStop, CtrlCBeforeTheListenerThreadRunsEndsTheServer) {
    PalvorenSite site;
    ASSERT_TRUE(site.DaemonUp());
    ASSERT_TRUE(site.Start().Started());
    ASSERT_TRUE(site.AppLogHas("Waiting 0 seconds for networking to initialize", 5000)) << site.AppLog();
    site.Server().Signal(SIGINT);
    int status = 0;
    ASSERT_TRUE(site.WaitExit(kStopBoundMs, &status)) << site.AppLog();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// The daemon goes away after the core library started, during the wait before the listener
// thread: building the listeners fails, the thread ends as terminated and the run routine
// starts it again after 3 s, until a stop.
TEST(PalvorenWithoutDaemon, AFailedListenerBuildIsRetriedEveryThreeSeconds) {
    PalvorenSite site;
    auto daemon = std::make_unique<qzmd_testing::Daemon>(site.Env(), qzmd_testing::FreePort(), "qzmd-own");
    ASSERT_TRUE(daemon->Up());
    ::setenv("QZM_SMQ_REQUEST_PORT", std::to_string(daemon->Port()).c_str(), 1);
    ASSERT_TRUE(site.Start().Started());
    ASSERT_TRUE(site.AppLogHas("| 10136116 | Process ID: ", 5000)) << site.AppLog();
    ASSERT_TRUE(daemon->Stop());
    ASSERT_TRUE(site.AppLogHas("| INFO | 10136014 | PalvorenStart() restart", 9000, 2)) << site.AppLog();
    int status = 0;
    EXPECT_FALSE(site.WaitExit(0, &status));
    const std::string log = site.AppLog();
    auto secondsOf = [&](size_t at) {  // "dd.mm.yyyy hh:mm:ss.mmm" at the start of the line
        const size_t line = log.rfind('\n', at) + 1;
        return std::stoi(log.substr(line + 11, 2)) * 3600.0 + std::stoi(log.substr(line + 14, 2)) * 60.0 +
               std::stod(log.substr(line + 17, 6));
    };
    const size_t first = log.find("PalvorenStart() restart");
    const size_t second = log.find("PalvorenStart() restart", first + 1);
    EXPECT_LT(log.find("ListenThread terminated"), first);
    EXPECT_GE(secondsOf(second) - secondsOf(first), 3.0 - 0.01);
    const std::string all = AllOutput(site, site.Env().Dir() + "/logs");
    const bool logged = all.find("| ERROR | 10136018 | Error in listen thread: ") != std::string::npos ||
                        all.find("| ERROR | 10136019 | Exception: ") != std::string::npos;
    EXPECT_TRUE(logged) << all;
    EXPECT_EQ(all.find("Unable to connect to remote daemon"), std::string::npos);
    site.Server().Signal(SIGINT);
    ASSERT_TRUE(site.WaitExit(kStopBoundMs, &status)) << site.AppLog();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// "-diag:200": the memory diagnostics write their own dated log, one tracker line every 200 ms,
// and close it once when the server stops.
TEST(PalvorenDiagnostics, TheDiagOptionWritesTicksIntoADiagnosticLogClosedOnceAtTheStop) {
    PalvorenSite site;
    ASSERT_TRUE(site.DaemonUp());
    ASSERT_TRUE(site.Start({"NOSVC", "-SLEEP", "0", "-aconfigpath", site.ConfigDir(), "-diag:200"}).Started());
    ASSERT_TRUE(site.WaitListening()) << site.AppLog();
    const std::string logDir = site.Env().Dir() + "/logs";
    const std::string prefix = "palvoren_Diagnostic_" + std::to_string(site.Server().Pid()) + "_";
    auto diagnosticLog = [&] {
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator(logDir, ec))
            if (e.path().filename().string().rfind(prefix, 0) == 0) return e.path().string();
        return std::string();
    };
    ASSERT_TRUE(WaitUntil([&] { return Slurp(diagnosticLog()).find("tick 3, reason 2") != std::string::npos; }, 5000))
        << AllOutput(site, logDir);
    site.Server().Signal(SIGINT);
    int status = 0;
    ASSERT_TRUE(site.WaitExit(kStopBoundMs, &status)) << site.AppLog();

    const std::string file = diagnosticLog();
    EXPECT_TRUE(boost::regex_match(std::filesystem::path(file).filename().string(),
                                 boost::regex(prefix + R"(\d{4}-\d{2}-\d{2}\.log)")))
        << file;
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0660u);
    const std::string text = Slurp(file);
    size_t at = 0;
    for (int tick = 1; tick <= 3; ++tick) {
        const size_t next = text.find("Memory tracker: tick " + std::to_string(tick) + ", reason 2,", at);
        ASSERT_NE(next, std::string::npos) << tick << "\n" << text;
        at = next;
    }
    EXPECT_EQ(PalvorenSite::CountOf(text, "End Diagnostic Log"), 1) << text;
    EXPECT_NE(AllOutput(site, logDir).find("| INFO | 10000354 | Starting Diagnostic Log: palvoren ("), std::string::npos);
}
