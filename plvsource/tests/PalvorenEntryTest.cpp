// The palvoren program started as a real process beside a real messaging daemon.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <atomic>
#include <chrono>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

#include "GuiPeer.h"
#include "PalvorenProcess.h"
#include "SitePeer.h"
#include "core/TransactionCodes.h"
#include "platform/ServiceControl.h"

using namespace palvoren_testing;

namespace {

// The receiver's event loop notices a stop at its next 5 s wake-up at the latest.
constexpr int kStopBoundMs = 12000;

bool ExitedWith(int status, int code) { return WIFEXITED(status) && WEXITSTATUS(status) == code; }

// A program on the daemon's request port that accepts every link and never answers.
class SilentListener {
public:
    explicit SilentListener(uint16_t port) {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int on = 1;
        ::setsockopt(m_fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        m_listening = ::bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(m_fd, 8) == 0;
        if (m_listening) m_thread = std::thread([this] { Accept(); });
    }
    ~SilentListener() {
        ::shutdown(m_fd, SHUT_RDWR);
        if (m_thread.joinable()) m_thread.join();
        ::close(m_fd);
        for (int fd : m_links) ::close(fd);
    }
    bool Listening() const { return m_listening; }
    int Links() {
        std::lock_guard<std::mutex> g(m_lock);
        return static_cast<int>(m_links.size());
    }

private:
    void Accept() {
        for (;;) {
            const int fd = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) return;
            std::lock_guard<std::mutex> g(m_lock);
            m_links.push_back(fd);
        }
    }
    int m_fd = -1;
    bool m_listening = false;
    std::mutex m_lock;
    std::vector<int> m_links;
    std::thread m_thread;
};

// Whether the process has a handler for the signal (its "SigCgt" mask).
bool CatchesSignal(pid_t pid, int sig) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("SigCgt:", 0) == 0) return ((std::stoull(line.substr(7), nullptr, 16) >> (sig - 1)) & 1) != 0;
    return false;
}

// What a stopped or failed start must not leave: objects of the server (the daemon's own pool
// objects may stay).
std::string ServerObjects(const TestEnvironment& env) {
    std::string left;
    for (const std::string& name : env.Objects())
        if (name.find("QZ_SMQ_QZMD_") == std::string::npos) left += name + "\n";
    return left;
}

}  // namespace

// A server started in console mode whose listener thread runs.
class ListeningPalvoren : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(site.DaemonUp());
        ASSERT_TRUE(site.Start().Started());
        ASSERT_TRUE(site.WaitListening()) << site.AppLog() << site.Output();
    }
    // Ctrl+C, then a clean end of the process.
    void StopWithCtrlC() {
        site.Server().Signal(SIGINT);
        int status = 0;
        ASSERT_TRUE(site.WaitExit(kStopBoundMs, &status)) << site.AppLog();
        EXPECT_TRUE(ExitedWith(status, 0)) << status;
    }

    PalvorenSite site;
};

TEST_F(ListeningPalvoren, ConsoleModeStartsListensAndEndsOnCtrlC) {
    StopWithCtrlC();
    EXPECT_NE(site.Output().find("CTRL_C_EVENT detected\n"), std::string::npos) << site.Output();
    const std::string log = site.AppLog();
    for (const std::string& line :
         {std::string("| INFO | 10136201 | Waiting 0 seconds for networking to initialize"),
          "| INFO | 10136116 | Process ID: " + std::to_string(site.Server().Pid()), std::string("Starting up PALVOREN "),
          std::string("| 10136117 | [REMOTE_DAEMON]"), std::string("| 10136119 | Port = "),
          std::string("| 10136122 | [LOCAL_DAEMON]"), std::string("| 10136126 | Mcast_group = "),
          std::string("| INFO | 10136022 | ListenThread terminated"),
          std::string("| INFO | 10136013 | PalvorenStop() returning")})
        EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
    // A stop ends the server's life: the listener thread is not started again.
    EXPECT_EQ(log.find("| 10136014 | PalvorenStart() restart"), std::string::npos) << log;
}

// The stop routine waits until the GUI lets go of its mutex; a second SIGTERM meanwhile ends
// the server at once.
TEST(Palvoren, StopWaitsUntilTheGuiLetsGoOfItsMutexOrASecondSigterm) {
    for (const int stop : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(stop);
        PalvorenSite site;
        ASSERT_TRUE(site.DaemonUp());
        // The GUI peer: holds its single-instance mutex until told to let go.
        GuiMutexHolder gui;
        ASSERT_TRUE(gui.Held());
        ChildProcess& server = site.Start();
        ASSERT_TRUE(site.WaitListening()) << site.AppLog();
        server.Signal(stop);
        EXPECT_TRUE(site.AppLogHas("ListenThread terminated", kStopBoundMs)) << site.AppLog();
        int status = 0;
        EXPECT_FALSE(site.WaitExit(300, &status));
        EXPECT_EQ(site.AppLog().find("PalvorenStop() returning"), std::string::npos);
        if (stop == SIGTERM) {
            server.Signal(SIGTERM);
            ASSERT_TRUE(site.WaitExit(2000, &status));
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
            continue;
        }
        gui.Release();
        ASSERT_TRUE(site.WaitExit(kStopBoundMs, &status)) << site.AppLog();
        EXPECT_TRUE(ExitedWith(status, 0)) << status;
        EXPECT_NE(site.AppLog().find("PalvorenStop() returning"), std::string::npos);
        EXPECT_NE(site.Output().find("CTRL_C_EVENT detected"), std::string::npos);
    }
}

// The closing of the console ends the process after its report, without the stop routine; the
// objects the server held go with it. (SIGTERM is a stop: PalvorenServiceLifeTest.)
TEST(Palvoren, TheCloseEventEndsTheConsoleProcessAfterItsReport) {
    PalvorenSite site;
    ASSERT_TRUE(site.DaemonUp());
    ChildProcess& server = site.Start();
    ASSERT_TRUE(site.WaitListening()) << site.AppLog();
    const size_t daemonObjects = site.Env().Objects().size();
    server.Signal(SIGHUP);
    int status = 0;
    ASSERT_TRUE(site.WaitExit(kStopBoundMs, &status));
    EXPECT_TRUE(ExitedWith(status, 0)) << status;
    EXPECT_NE(site.Output().find("CTRL_CLOSE_EVENT detected"), std::string::npos) << site.Output();
    EXPECT_EQ(site.AppLog().find("PalvorenStop() returning"), std::string::npos);
    // What is left is the daemon's: its pool, less the queue events of the server.
    for (const std::string& name : site.Env().Objects()) EXPECT_NE(name.find("QZ_SMQ_QZMD_"), std::string::npos) << name;
    EXPECT_LT(site.Env().Objects().size(), daemonObjects);
}

TEST(Palvoren, CtrlCIsNotHandledWhenNosvcIsNotTheFirstArgument) {
    PalvorenSite site;
    ASSERT_TRUE(site.DaemonUp());
    ChildProcess& server = site.Start({"L2C", "NOSVC", "-SLEEP", "0", "-aconfigpath", site.ConfigDir()});
    // L2C with console mode: the log lines also reach standard output.
    ASSERT_TRUE(WaitUntil([&] { return site.Output().find("Waiting 0 seconds") != std::string::npos; }, 5000))
        << site.Output();
    server.Signal(SIGINT);
    int status = 0;
    ASSERT_TRUE(site.WaitExit(kStopBoundMs, &status));
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << status;
    EXPECT_EQ(site.Output().find("CTRL_C_EVENT detected"), std::string::npos);
}

TEST(Palvoren, ServiceModeStopsOnTheManagersRequest) {
    PalvorenSite site;
    ASSERT_TRUE(site.DaemonUp());
    auto manager = qz_platform_testing::StartServiceManager(site.Env(), QZ_TEST_BINARY_DIR "/platform/qzscm",
                                                            {"palvoren " + kPalvoren});
    ASSERT_TRUE(manager);
    // A service finds its configuration through the registry; its arguments come from the start request.
    qz_platform::RegKey location;
    location.Create(qz_platform::RegistryHive::LocalMachine, "SOFTWARE\\Quenmark\\AConfig", qz_platform::kKeyAllAccess);
    location.SetString("FileLocation", site.ConfigDir());
    qz_platform::ServiceManagerClient client;
    ASSERT_TRUE(client.Start("palvoren", {"-SLEEP", "0"}));
    qz_platform::ServiceProcessStatus s;
    ASSERT_TRUE(WaitUntil([&] { return client.Query("palvoren", &s) && s.status.currentState == qz_platform::kServiceRunning; }, 5000));
    ASSERT_TRUE(site.WaitListening()) << site.AppLog();
    ASSERT_TRUE(client.Control("palvoren", qz_platform::kServiceControlStop));
    ASSERT_TRUE(WaitUntil([&] { return client.Query("palvoren", &s) && s.processId == 0 && s.waitStatus >= 0; }, kStopBoundMs));
    EXPECT_EQ(s.status.currentState, qz_platform::kServiceStopped);
    EXPECT_EQ(s.status.win32ExitCode, 0u);
    EXPECT_TRUE(ExitedWith(s.waitStatus, 0));
    EXPECT_NE(site.AppLog().find("PalvorenStop() returning"), std::string::npos) << site.AppLog();
}

TEST(Palvoren, ServiceModeFromAConsoleFails) {
    TestEnvironment env;
    ::unsetenv("QZ_SCM_SOCKET");
    const std::string out = env.Dir() + "/out.txt";
    ChildProcess palvoren({kPalvoren, "L2C"}, out);
    int status = 0;
    ASSERT_TRUE(palvoren.Wait(5000, &status));
    EXPECT_TRUE(ExitedWith(status, 255));  // -1
    // Without a log file the logger writes to standard error, in the console form (no message id).
    EXPECT_NE(Slurp(out).find("| ERROR | Unable to start service control Dispatcher for service palvoren"),
              std::string::npos)
        << Slurp(out);
}

TEST_F(ListeningPalvoren, TheGuisCommunicationRestartRestartsTheListenerAfterItsWait) {
    GuiPeer gui(site.DaemonPort());
    ASSERT_TRUE(gui.Up());
    gui.Send(qz_core_ns::QZ_COMM_RESTART, 2000);
    ASSERT_TRUE(site.AppLogHas("| 10136014 | PalvorenStart() restart", kStopBoundMs)) << site.AppLog();
    ASSERT_TRUE(site.AppLogHas("[LOCAL_DAEMON]", kStopBoundMs, 2)) << site.AppLog();
    const std::string log = site.AppLog();
    // The first run ended, the wait of 2 s passed, then the second run began.
    const size_t ended = log.find("ListenThread terminated");
    const size_t restart = log.find("PalvorenStart() restart");
    const size_t second = log.find("[REMOTE_DAEMON]", log.find("[REMOTE_DAEMON]") + 1);
    ASSERT_NE(ended, std::string::npos);
    EXPECT_LT(ended, restart);
    EXPECT_LT(restart, second);
    auto secondsOf = [&](size_t at) {  // "dd.mm.yyyy hh:mm:ss.mmm" at the start of the line
        const size_t line = log.rfind('\n', at) + 1;
        return std::stoi(log.substr(line + 11, 2)) * 3600.0 + std::stoi(log.substr(line + 14, 2)) * 60.0 +
               std::stod(log.substr(line + 17, 6));
    };
    EXPECT_GE(secondsOf(second) - secondsOf(restart), 2.0 - 0.01);
    StopWithCtrlC();
}

TEST_F(ListeningPalvoren, AStopSoonAfterAGuiMessageSendsTheGlobalExitToTheServersOwnListener) {
    const std::string gui = "_LOCAL.DODOD.GUI2Palvoren";
    SitePeer peer(site.DaemonPort(), {gui, "DODOD.PV.PW.12"});
    ASSERT_TRUE(peer.Up());
    // A process-status request of the GUI: the server passes it on to the exchange's risk
    // servers, which shows that it has handled it (its time is the last activity).
    qz_core_ns::Request request;
    request.header.trnCode() = qz_core_ns::QZ_PROC_STAT_REQUEST;
    request.header.exchange() = 12;
    peer.Send(gui, request);
    ASSERT_EQ(peer.Wait("DODOD.PV.PW.12", qz_core_ns::QZ_PROC_STAT_REQUEST, 1, 20000).size(), 1u) << site.AppLog();
    StopWithCtrlC();
    EXPECT_EQ(peer.Heard(gui, qz_core_ns::QZ_GLOBAL_EXIT).size(), 1u);
    const std::string log = site.AppLog();
    EXPECT_NE(log.find("ListenThread terminated"), std::string::npos) << log;
    EXPECT_NE(log.find("PalvorenStop() returning"), std::string::npos) << log;
    EXPECT_EQ(log.find("| 10136014 |"), std::string::npos) << log;
}

TEST_F(ListeningPalvoren, TheTimersStopWhileTheDaemonIsAwayAndStartAgainWhenItIsBack) {
    ASSERT_TRUE(site.RestartDaemon());
    EXPECT_TRUE(site.AppLogHas(
        "| INFO | 10136003 | Received DaemonDisconnected advisory on local session, shutting down timers", 15000))
        << site.AppLog();
    EXPECT_TRUE(site.AppLogHas("| INFO | 10136007 | Received DaemonConnected advisory on local session, restarting timers",
                               20000))
        << site.AppLog();
    // The pool of the daemon that went is let go once the receivers are through with it, without
    // a leak report; the loss names the daemon's port.
    // (The messaging library logs to the application log.)
    EXPECT_TRUE(WaitUntil(
        [&] {
            const std::string app = site.AppLog();
            return app.find("| 10119952 | SMQ Pool ") != std::string::npos ||
                   app.find("| 10118518 | SMQ Pool ") != std::string::npos;
        },
        20000))
        << site.AppLog();
    const std::string logs = site.AppLog() + site.CoreLog();
    EXPECT_EQ(logs.find("SMQ resource leaks detected"), std::string::npos) << logs;
    EXPECT_NE(logs.find("SMQ Application disconnected from daemon on port " + std::to_string(site.DaemonPort()) +
                        ". Reconnecting 1 times"),
              std::string::npos)
        << logs;
    StopWithCtrlC();
}

// A program on the daemon's port that accepts and never answers: the start gives up after the
// handshake wait (5 s) as for no daemon, saying which port and what answered.
TEST(Palvoren, AStartThatMeetsASilentProgramOnTheDaemonsPortGivesUpWithItsLine) {
    PalvorenSite site(SiteDaemon::kServices, 0);
    SilentListener silent(site.DaemonPort());
    ASSERT_TRUE(silent.Listening());
    site.Start();
    int status = 0;
    ASSERT_TRUE(site.WaitExit(5000 + kStopBoundMs, &status)) << site.Output();
    EXPECT_TRUE(ExitedWith(status, 1)) << status << "\n" << site.Output();
    EXPECT_EQ(silent.Links(), 1);
    const std::string why = "The program on 127.0.0.1:" + std::to_string(site.DaemonPort()) +
                            " (QZM_SMQ_REQUEST_PORT) accepted the link but sent no pool name within 5 s: it is not a "
                            "messaging daemon";
    EXPECT_NE(site.Output().find("palvoren: QZ::Context failed in QZ::Init: " + why + "\n"), std::string::npos)
        << site.Output();
    EXPECT_NE(site.CoreLog().find("| WARNING | 10119953 | " + why), std::string::npos) << site.CoreLog();
    EXPECT_EQ(ServerObjects(site.Env()), "");
}

// Ctrl+C and SIGTERM stop the server within seconds at every stage of its start-up, and it
// leaves nothing behind: in its start-up wait, while a silent program holds its link set-up,
// while it starts with a daemon.
TEST(Palvoren, CtrlCAndSigtermStopEveryStageOfTheStartUpAtOnceLeavingNothing) {
    constexpr int kAtOnceMs = 4000;  // well below the 5 s a silent program could hold the start
    struct Stage {
        const char* name;
        bool daemon;
        std::vector<std::string> args;  // empty: the quick console start
        const char* reachedLine;        // on standard output or in the application log; nullptr: the silent link
    };
    const Stage stages[] = {
        {"the start-up wait", true, {"NOSVC", "-SLEEP", "60"}, nullptr},
        {"the silent link set-up", false, {}, nullptr},
        {"the wait after the daemon link", true, {}, "Starting up PALVOREN "},
    };
    for (const Stage& stage : stages) {
        for (const int stop : {SIGINT, SIGTERM}) {
            SCOPED_TRACE(std::string(stage.name) + (stop == SIGINT ? " / SIGINT" : " / SIGTERM"));
            PalvorenSite site(stage.daemon ? SiteDaemon::kOwnProcess : SiteDaemon::kServices, 0);
            std::optional<SilentListener> silent;
            if (stage.daemon) {
                ASSERT_TRUE(site.DaemonUp());
            } else {
                silent.emplace(site.DaemonPort());
                ASSERT_TRUE(silent->Listening());
            }
            std::vector<std::string> args = stage.args;
            if (!args.empty()) args.insert(args.end(), {"-aconfigpath", site.ConfigDir()});
            ChildProcess& server = site.Start(args);
            if (stage.reachedLine != nullptr) {
                ASSERT_TRUE(WaitUntil(
                    [&] { return (site.Output() + site.AppLog()).find(stage.reachedLine) != std::string::npos; }, 8000))
                    << site.Output() << site.AppLog();
            } else if (silent) {
                ASSERT_TRUE(WaitUntil([&] { return silent->Links() == 1; }, 8000)) << site.Output();
            } else {
                // Its console handler is in place before the wait begins.
                ASSERT_TRUE(WaitUntil([&] { return CatchesSignal(server.Pid(), stop); }, 8000));
            }
            server.Signal(stop);
            int status = 0;
            ASSERT_TRUE(site.WaitExit(kAtOnceMs, &status)) << site.Output() << site.AppLog();
            EXPECT_TRUE(ExitedWith(status, 0)) << status << "\n" << site.Output();
            EXPECT_NE(site.Output().find("CTRL_C_EVENT detected"), std::string::npos) << site.Output();
            EXPECT_EQ(ServerObjects(site.Env()), "");
            if (silent) {
                EXPECT_EQ(silent->Links(), 1);
            }
        }
    }
}
