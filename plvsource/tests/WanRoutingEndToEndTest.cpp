// The WAN-routing switch as a site sees it: the service manager running the local daemon and
// the router as its services, the server, and the GUI as its peer, each in this test's own
// namespace, port and folder.
#include <signal.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "GuiPeer.h"
#include "MainRoadFixture.h"
#include "PalvorenProcess.h"
#include "WanSwitchStep.h"
#include "core/TransactionCodes.h"
#include "coreutils/osabstraction/ProcessChecks.h"
#include "messaging/QZMException.h"
#include "platform/ServiceControl.h"

using namespace palvoren_testing;

namespace {

const std::string kBin = QZ_TEST_BINARY_DIR;
constexpr uint16_t kStatusService = 7502;
constexpr const char* kWanStatusSubject = "QZLOCALDOV.Palvoren.0";
constexpr int kSwitchBoundMs = 60000;  // the clients relink to the new daemon while the server is down

// The site: the daemon and the router as services of the manager (the router's program as
// given), the daemon started, the server listening. The switch's steps take 100 ms (400 ms
// under ThreadSanitizer, where the daemon takes longer than ten short steps to stop).
class WanSite {
public:
    explicit WanSite(const std::string& routerProgram = kBin + "/qzmd/qzmrd", const std::string& routerStart = "disabled")
        : site(SiteDaemon::kServices, kStatusService) {
        const std::string common = " --port=" + std::to_string(site.DaemonPort()) + " --buffers=4096 --buffer-size=1024" +
                                   " --entries=120000 --banks=1 --grace-ms=300";
        const std::string dir = site.Env().Dir();
        manager = qz_platform_testing::StartServiceManager(
            site.Env(), kBin + "/platform/qzscm",
            {"qzmd display=QZMessaging " + kBin + "/qzmd/qzmd --service --log=" + dir + "/qzmd.log" + common,
             "qzmrd start=" + routerStart + " display=QZMessagingRouter " + routerProgram + " -s --log=" + dir + "/qzmrd.log" +
                 common});
        ::setenv("QZ_WAN_SWITCH_STEP_MS", std::to_string(plvsource_testing::kSwitchStepMs).c_str(), 1);
        // The clients start the daemon's service again when it is gone and enabled.
        ::setenv("QZM_DAEMON_SVC_NAME", "qzmd", 1);
        ::setenv("QZM_CONFIG_FILE_PATH", site.ConfigDir().c_str(), 1);
        std::ofstream(site.ConfigDir() + "/qzmrd.cfg") << "[router]\nprimary=10.1.1.1\n";
    }
    ~WanSite() {
        ::unsetenv("QZ_WAN_SWITCH_STEP_MS");
        ::unsetenv("QZM_CONFIG_FILE_PATH");
    }
    bool Start(int timeoutMs = 8000) {
        if (!manager || !qz_platform::ServiceManagerClient().Start("qzmd")) return false;
        site.Start();
        return site.WaitListening(timeoutMs);
    }
    qz_platform::ServiceProcessStatus Query(const std::string& name) {
        qz_platform::ServiceProcessStatus status;
        qz_platform::ServiceManagerClient().Query(name, &status);
        return status;
    }
    uint32_t StartType(const std::string& name) {
        qz_platform::ServiceConfig config;
        return qz_platform::ServiceManagerClient().QueryConfig(name, &config) ? config.startType : 0;
    }
    bool ServiceRuns(const std::string& name, int timeoutMs = kSwitchBoundMs) {
        return WaitUntil([&] { return Query(name).status.currentState == qz_platform::kServiceRunning; }, timeoutMs);
    }
    std::string Logs() const { return AllLogs(site.Env().Dir() + "/logs"); }
    bool LogsHave(const std::string& text, int timeoutMs = kSwitchBoundMs) const {
        return WaitUntil([&] { return Logs().find(text) != std::string::npos; }, timeoutMs);
    }

    PalvorenSite site;
    std::unique_ptr<ChildProcess> manager;
};

// The GUI's events of the switch.
struct SwitchEvents {
    EventCounter kill{"Global\\QZPALVOREN_KILL_VOZ_EVENT"};
    EventCounter launched{"Global\\QZPALVOREN_START_VOZA_EVENT"};
    EventCounter failed{"Global\\QZPALVOREN_VOZA_FAILED_EVENT"};
    EventCounter startComm{"Global\\QZPALVOREN_START_COMM_EVENT"};
    bool Ok() const { return kill.Ok() && launched.Ok() && failed.Ok() && startComm.Ok(); }
};

// The daemon is asked to end again when it has not gone after the ten signals of an attempt
// (a loaded host may take that long to end it): ten 1064 for every attempt logged.
void ExpectTenKillsPerAttempt(const SwitchEvents& events, const std::string& appLog) {
    const int attempts = PalvorenSite::CountOf(appLog, "| INFO | 10136175 | StartWanRouter::Terminating local daemon");
    EXPECT_GE(attempts, 1);
    EXPECT_EQ(events.kill.Count(), 10 * attempts) << appLog;
}

// The time stamp ("dd.mm.yyyy hh:mm:ss.mmm") of the first log line that holds what, rewritten
// so that stamps compare in time order as text; empty when no line holds it.
std::string StampOf(const std::string& log, const std::string& what) {
    const size_t at = log.find(what);
    if (at == std::string::npos) return {};
    const size_t newline = log.rfind('\n', at);
    const std::string line = log.substr(newline == std::string::npos ? 0 : newline + 1, 23);
    if (line.size() < 23 || line[2] != '.' || line[5] != '.' || line[10] != ' ') return {};
    return line.substr(6, 4) + line.substr(3, 2) + line.substr(0, 2) + line.substr(10);
}

}  // namespace

// 18291: the daemon is stopped through the manager (ten 1064), the router's service started
// (ten 1065), the start types switched, 1067; the server comes back over the router and reports
// the WAN status. A daemon of another namespace is never touched. Then 18292, heard over the
// router: the router's service stopped, the start types switched back, the daemon's service
// started again by its clients, and the server relinked to it hears the GUI's next 18291.
TEST(WanRoutingSwitch, ToTheRouterThroughTheServiceManager) {
    WanSite wan;
    SwitchEvents events;
    ASSERT_TRUE(events.Ok());
    const std::string own = wan.site.Env().Namespace();
    ::setenv("QZ_OBJECT_NAMESPACE", (own + "other").c_str(), 1);
    ChildProcess elsewhere({kBin + "/qzmd/qzmd", "--port=" + std::to_string(qzmd_testing::FreePort()),
                            "--log=" + wan.site.Env().Dir() + "/elsewhere.log", "--buffers=256"});
    ::setenv("QZ_OBJECT_NAMESPACE", own.c_str(), 1);
    ASSERT_TRUE(wan.Start()) << wan.site.AppLog();
    EXPECT_FALSE(wan.ServiceRuns("qzmrd", 0));  // disabled: not started at start-up

    GuiPeer gui(wan.site.DaemonPort());
    ASSERT_TRUE(gui.Up());
    SitePeer status(wan.site.DaemonPort(), {kWanStatusSubject}, 1, kStatusService);
    ASSERT_TRUE(status.Up());
    const uint32_t daemonPid = wan.Query("qzmd").processId;
    gui.Send(qz_core_ns::QZ_START_WAN_ROUTING);

    ASSERT_TRUE(WaitUntil([&] { return events.launched.Count() == 10; }, kSwitchBoundMs)) << wan.Logs();
    ExpectTenKillsPerAttempt(events, wan.site.AppLog());
    ASSERT_TRUE(wan.LogsHave("| 10136179 | StartWanRouter::WAN Router successfully started")) << wan.Logs();
    EXPECT_NE(wan.Logs().find("| INFO | 10136175 | StartWanRouter::Terminating local daemon"), std::string::npos);
    EXPECT_NE(wan.Logs().find("| INFO | 10136177 | StartWanRouter::Starting WAN Router"), std::string::npos);
    EXPECT_TRUE(WaitUntil([&] { return events.startComm.Count() >= 1; }, 2000));
    EXPECT_EQ(events.failed.Count(), 0);
    const qz_platform::ServiceProcessStatus daemon = wan.Query("qzmd");
    EXPECT_EQ(daemon.status.currentState, qz_platform::kServiceStopped);
    EXPECT_EQ(daemon.status.win32ExitCode, 0u);  // stopped by its control, not killed
    EXPECT_NE(daemon.processId, daemonPid);
    ASSERT_TRUE(wan.ServiceRuns("qzmrd"));
    EXPECT_EQ(wan.StartType("qzmrd"), qz_platform::kServiceAutoStart);
    EXPECT_EQ(wan.StartType("qzmd"), qz_platform::kServiceDisabled);

    // Over the router: the server's WAN status, with bit 0 set and this host's address.
    const auto heard = status.Wait(kWanStatusSubject, qz_core_ns::QZ_WAN_STATUS, 1, kSwitchBoundMs);
    ASSERT_FALSE(heard.empty()) << wan.Logs();
    EXPECT_EQ(heard[0].wanStatus, 1);
    EXPECT_EQ(heard[0].wanRouterIP, OwnHostAddress());
    EXPECT_EQ(heard[0].nElements, 1);

    // Back to the daemon, asked for by the GUI over the router.
    const int listening = PalvorenSite::CountOf(wan.site.AppLog(), "[LOCAL_DAEMON]");
    gui.Send(qz_core_ns::QZ_STOP_WAN_ROUTING);
    ASSERT_TRUE(WaitUntil([&] { return wan.Query("qzmrd").status.currentState == qz_platform::kServiceStopped; },
                          kSwitchBoundMs))
        << "the server did not hear 18292 over the router\n"
        << wan.Logs();
    EXPECT_EQ(wan.StartType("qzmrd"), qz_platform::kServiceDisabled);
    EXPECT_EQ(wan.StartType("qzmd"), qz_platform::kServiceAutoStart);
    ASSERT_TRUE(wan.ServiceRuns("qzmd")) << "no client started the daemon again";
    ASSERT_TRUE(wan.site.AppLogHas("[LOCAL_DAEMON]", kSwitchBoundMs, listening + 1)) << wan.Logs();
    // Relinked to the daemon, the server hears the GUI again: 18291 once more stops the daemon.
    const int kills = events.kill.Count(), launches = events.launched.Count();
    const bool heardAgain = WaitUntil(
        [&] {
            try {
                gui.Send(qz_core_ns::QZ_START_WAN_ROUTING);
            } catch (const QZMException&) {  // the GUI's own link not back yet
            }
            return WaitUntil([&] { return events.kill.Count() > kills; }, 3000);
        },
        kSwitchBoundMs);
    ASSERT_TRUE(heardAgain) << wan.Logs();
    ASSERT_TRUE(WaitUntil([&] { return events.launched.Count() == launches + 10; }, kSwitchBoundMs)) << wan.Logs();
    EXPECT_TRUE(wan.ServiceRuns("qzmrd")) << wan.Logs();
    EXPECT_EQ(wan.StartType("qzmrd"), qz_platform::kServiceAutoStart);
    EXPECT_EQ(wan.StartType("qzmd"), qz_platform::kServiceDisabled);

    int status_ = 0;
    EXPECT_FALSE(elsewhere.Wait(0, &status_));
    wan.site.Server().Signal(SIGINT);
    EXPECT_TRUE(wan.site.WaitExit(15000, &status_));
}

// A router that does not start: ten 1065, then the services are switched back, 1066 and the
// warning; the daemon's service, enabled again, is started again by its clients.
TEST(WanRoutingSwitch, ARouterThatDoesNotStartSwitchesBack) {
    WanSite wan(kBin + "/no/such/qzmrd");
    SwitchEvents events;
    ASSERT_TRUE(events.Ok());
    ASSERT_TRUE(wan.Start()) << wan.site.AppLog();
    GuiPeer gui(wan.site.DaemonPort());
    ASSERT_TRUE(gui.Up());
    gui.Send(qz_core_ns::QZ_START_WAN_ROUTING);
    ASSERT_TRUE(wan.LogsHave("| WARNING | 10136178 | StartWanRouter::Failed to start the WAN Router")) << wan.Logs();
    EXPECT_TRUE(WaitUntil([&] { return events.failed.Count() == 1; }, 2000));
    ExpectTenKillsPerAttempt(events, wan.site.AppLog());
    EXPECT_EQ(events.launched.Count(), 10);
    EXPECT_EQ(wan.StartType("qzmrd"), qz_platform::kServiceDisabled);
    EXPECT_EQ(wan.StartType("qzmd"), qz_platform::kServiceAutoStart);
    EXPECT_EQ(wan.Logs().find("10136179"), std::string::npos);
    EXPECT_TRUE(wan.ServiceRuns("qzmd")) << "no client started the daemon again";
    wan.site.Server().Signal(SIGINT);
    int status = 0;
    EXPECT_TRUE(wan.site.WaitExit(15000, &status));
}

// QZ_REFRESH_WAN_STATUS with this host's address as its request id opens a transfer of the
// router's configuration file to the requester (a peer with its own engine accepts it); another
// host's request and another transaction code are ignored. The transfer runs on the service of
// the server's own session, where its engine's inbox listens, and the file arrives whole.
TEST(WanRoutingSwitch, TheRoutersConfigurationGoesToARequesterOfThisHost) {
    WanSite wan;
    ASSERT_TRUE(wan.Start()) << wan.site.AppLog();
    const std::string dir = wan.site.Env().Dir();
    const std::string requests = "WANCFG." + std::to_string(::getpid());
    ChildProcess receiver({kBin + "/tables/ftp_peer", "--role=accept", "--requests=" + requests, "--direction=0",
                           "--mode=1", "--file=" + dir + "/received.cfg", "--events=" + dir + "/ftp.events",
                           "--port=" + std::to_string(wan.site.DaemonPort())},
                          dir + "/ftp.out");
    ASSERT_TRUE(WaitUntil([&] { return Slurp(dir + "/ftp.events").find("READY") != std::string::npos; }, 10000))
        << Slurp(dir + "/ftp.out");
    SitePeer peer(wan.site.DaemonPort(), {});
    ASSERT_TRUE(peer.Up());
    struct Case {
        int32_t trnCode;
        uint32_t address;
        bool answered;
    } cases[] = {{qz_core_ns::QZ_REFRESH_WAN_STATUS, Address("10.200.1.2"), false},
                 {qz_core_ns::QZ_WAN_STATUS, OwnHostAddress(), false},
                 {qz_core_ns::QZ_REFRESH_WAN_STATUS, OwnHostAddress(), true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answered);
        qz_core_ns::Header request;
        request.trnCode() = c.trnCode;
        request.requestId() = static_cast<int32_t>(c.address);
        qz_stream_ns::DOVmSender(qz_stream_ns::DOVmSubject("QZLOCALDOV.Palvoren.7", kStatusService))
            .SendWithReply(request, qz_stream_ns::DOVmSubject(requests, 0));
        const bool accepted = WaitUntil([&] { return Slurp(dir + "/ftp.events").find("ACCEPT 0") != std::string::npos; },
                                        c.answered ? 10000 : kQuietMs);
        EXPECT_EQ(accepted, c.answered) << Slurp(dir + "/ftp.events") << wan.Logs();
    }
    EXPECT_TRUE(wan.LogsHave("Requesting outbound file transfer of " + wan.site.ConfigDir() + "/qzmrd.cfg")) << wan.Logs();
    const std::string sent = Slurp(wan.site.ConfigDir() + "/qzmrd.cfg");
    ASSERT_TRUE(WaitUntil([&] { return Slurp(dir + "/ftp.events").find("EVENT " + std::to_string(qz_core_ns::QZ_FTP_END)) !=
                                       std::string::npos; },
                          10000))
        << Slurp(dir + "/ftp.events") << wan.Logs();
    EXPECT_EQ(Slurp(dir + "/received.cfg"), sent);
    // The sender logs its end after it has sent QZ_FTP_END, once the peer has taken it.
    EXPECT_TRUE(wan.LogsHave("Outbound file transfer of " + wan.site.ConfigDir() + "/qzmrd.cfg successfully completed"))
        << wan.Logs();
    wan.site.Server().Signal(SIGINT);
    int status = 0;
    EXPECT_TRUE(wan.site.WaitExit(15000, &status));
}

// A router service that is enabled but not running at start-up is started before the listener
// thread: the daemon's service is stopped and the start types switched.
TEST(WanRoutingSwitch, AnEnabledRouterIsStartedAtStartUp) {
    WanSite wan(kBin + "/qzmd/qzmrd", "demand");
    SwitchEvents events;
    ASSERT_TRUE(events.Ok());
    ASSERT_TRUE(wan.Start(kSwitchBoundMs)) << wan.site.AppLog();
    // The outcome goes to the core log, the listener's start to the application log: files of
    // their own, compared by their lines' time stamps.
    const std::string app = wan.site.AppLog();
    const std::string started = StampOf(wan.site.CoreLog(), "| 10136179 | StartWanRouter::WAN Router successfully started");
    ASSERT_FALSE(started.empty()) << wan.Logs();
    const size_t starting = app.find("StartWanRouter::Starting WAN Router");
    ASSERT_NE(starting, std::string::npos) << app;
    EXPECT_LT(starting, app.find("[LOCAL_DAEMON]"));
    EXPECT_LE(started, StampOf(app, "[LOCAL_DAEMON]")) << wan.Logs();
    ExpectTenKillsPerAttempt(events, app);
    EXPECT_TRUE(WaitUntil([&] { return events.launched.Count() == 10; }, 2000));
    EXPECT_TRUE(wan.ServiceRuns("qzmrd"));
    EXPECT_EQ(wan.Query("qzmd").status.currentState, qz_platform::kServiceStopped);
    EXPECT_EQ(wan.StartType("qzmrd"), qz_platform::kServiceAutoStart);
    EXPECT_EQ(wan.StartType("qzmd"), qz_platform::kServiceDisabled);
    wan.site.Server().Signal(SIGINT);
    int status = 0;
    EXPECT_TRUE(wan.site.WaitExit(15000, &status));
}
