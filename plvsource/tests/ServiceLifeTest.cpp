// The server and its daemon run as a Linux site runs them: started as their systemd units
// start them, stopped with SIGTERM, and what they leave behind; the command line's answers and
// exit codes; the run command's healthy start; a peer built against the installed package.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "PalvorenProcess.h"
#include "RunShSite.h"
#include "SitePeer.h"
#include "core/Header.h"
#include "core/TransactionCodes.h"
#include "messaging/testing/DaemonProcess.h"
#include "platform/Registry.h"
#include "platform/ServiceControl.h"

using namespace palvoren_testing;

namespace {

constexpr int kStopBoundMs = 15000;
const std::string kSource = QZ_TEST_SOURCE_DIR;
const std::string kBinary = QZ_TEST_BINARY_DIR;

bool ExitedWith(int status, int code) { return WIFEXITED(status) && WEXITSTATUS(status) == code; }

// The mode bits of a path, 0 when it is not there.
unsigned ModeOf(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

std::string Lines(const std::vector<std::string>& names) {
    std::string text;
    for (const std::string& n : names) text += n + "\n";
    return text;
}

// The folders of a site, its configuration (the sample site file and a local file naming the
// folders), and the daemon and the server started with the arguments of their systemd units.
class SystemdSite {
public:
    SystemdSite() {
        for (const std::string* dir : {&m_config, &m_logs, &m_data, &m_audit}) std::filesystem::create_directories(*dir);
        std::filesystem::copy_file(kSource + "/examples/site/aconfig.xml", m_config + "/aconfig.xml");
        std::ofstream local(m_config + "/aconfig_local.xml");
        local << "<?xml version=\"1.0\"?>\n<config-values>\n";
        for (const auto& [key, value] : {std::pair{"AConfig.Core.LogfileDir", m_logs}, {"AConfig.Core.DatfileDir", m_data},
                                         {"AConfig.Core.ConfigDir", m_config}, {"AConfig.Core.Palv.ConfigDir", m_config},
                                         {"AConfig.Core.AuditfileDir", m_audit}})
            local << "  <config-value dn=\"" << key << "\"><value>" << value << "</value></config-value>\n";
        local << "</config-values>\n";
        // The loggers write every 500 ms instead of every 10 s.
        qz_platform::RegKey logger;
        logger.Create(qz_platform::RegistryHive::LocalMachine, "SOFTWARE\\Quenmark\\QZLogger", qz_platform::kKeyAllAccess);
        logger.SetDword("DecreaseLoggingPerformance", 1);
        ::setenv("QZM_SMQ_REQUEST_PORT", std::to_string(m_port).c_str(), 1);
        ::setenv("QZM_DAEMON_SVC_NAME", "no_such_daemon", 1);
    }
    ~SystemdSite() {
        m_server.reset();
        m_daemon.reset();
        ::unsetenv("QZM_SMQ_REQUEST_PORT");
        ::unsetenv("QZM_DAEMON_SVC_NAME");
    }

    // The arguments of the unit's ExecStart, with this site's programs and folders.
    std::vector<std::string> ExecStart(const std::string& unit) const {
        std::ifstream in(kSource + "/systemd/" + unit + ".service.in");
        std::string line;
        while (std::getline(in, line) && line.rfind("ExecStart=", 0) != 0) {
        }
        std::istringstream words(line.substr(std::string("ExecStart=").size()));
        std::vector<std::string> args;
        for (std::string w; words >> w;) {
            if (w == "@bindir@/qzmd") w = qzmd_testing::kDaemon;
            if (w == "@bindir@/palvoren") w = kPalvoren;
            for (const auto& [from, to] : {std::pair{std::string("/var/log/palvoren"), m_logs},
                                           {std::string("/etc/palvoren"), m_config}})
                if (const size_t at = w.find(from); at != std::string::npos) w.replace(at, from.size(), to);
            args.push_back(w);
        }
        return args;
    }
    bool StartDaemon() {
        m_daemon = std::make_unique<ChildProcess>(ExecStart("qzmd"), m_env.Dir() + "/qzmd.out");
        const uint16_t port = m_port;
        return WaitUntil([port] {
            const int fd = qzmd_testing::ConnectPort(port);
            if (fd >= 0) ::close(fd);
            return fd >= 0;
        }, 5000);
    }
    // The run'th start of the server in this site's log: true once it is up.
    bool StartServer(int run = 1) {
        m_server = std::make_unique<ChildProcess>(ExecStart("palvoren"), m_env.Dir() + "/palvoren.out");
        return WaitUntil([this, run] { return PalvorenSite::CountOf(AppLog(), "| 10136402 | palvoren is up") >= run; },
                         12000);
    }
    uint16_t Port() const { return m_port; }
    ChildProcess& Daemon() { return *m_daemon; }
    ChildProcess& Server() { return *m_server; }
    const TestEnvironment& Env() const { return m_env; }
    std::string AppLog() const { return Logs("PALVOREN_"); }
    std::string Logs(const std::string& prefix = std::string()) const {
        std::string text;
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator(m_logs, ec))
            if (e.path().filename().string().rfind(prefix, 0) == 0) text += Slurp(e.path().string());
        return text;
    }
    // Every file and folder the run made (the site's folders and the registry), with its mode.
    std::vector<std::pair<std::string, unsigned>> MadeByTheRun() const {
        std::vector<std::pair<std::string, unsigned>> made;
        std::error_code ec;
        for (const std::string& root : {m_logs, m_data, m_audit, m_env.Dir() + "/registry"})
            for (const auto& e : std::filesystem::recursive_directory_iterator(root, ec))
                made.emplace_back(e.path().string(), ModeOf(e.path().string()));
        return made;
    }

private:
    TestEnvironment m_env;
    uint16_t m_port = qzmd_testing::FreePort();
    std::string m_config = m_env.Dir() + "/etc";
    std::string m_logs = m_env.Dir() + "/log";
    std::string m_data = m_env.Dir() + "/data";
    std::string m_audit = m_env.Dir() + "/audit";
    std::unique_ptr<ChildProcess> m_daemon;
    std::unique_ptr<ChildProcess> m_server;
};

}  // namespace

// systemd's stop of both units: SIGTERM to the server runs its orderly stop and ends it with
// 0, SIGTERM to the daemon ends it with 0, and nothing of the run is left in /dev/shm. Under
// umask 022 every object and every file the run made is 0660 (folders 0770).
TEST(PalvorenServiceLife, SigtermStopsBothAndLeavesNothingBehind) {
    qz_platform_testing::ScopedUmask umask(022);
    SystemdSite site;
    ASSERT_TRUE(site.StartDaemon()) << Slurp(site.Env().Dir() + "/qzmd.out");
    ASSERT_TRUE(site.StartServer()) << site.Logs() << Slurp(site.Env().Dir() + "/palvoren.out");
    const std::vector<std::string> running = site.Env().Objects();
    EXPECT_GE(running.size(), 10u) << Lines(running);
    for (const std::string& name : running) EXPECT_EQ(ModeOf("/dev/shm/" + name), 0660u) << name;

    site.Server().Signal(SIGTERM);
    int status = 0;
    ASSERT_TRUE(site.Server().Wait(kStopBoundMs, &status)) << site.AppLog();
    EXPECT_TRUE(ExitedWith(status, 0)) << status;
    ASSERT_TRUE(WaitUntil([&] { return site.AppLog().find("successfully released") != std::string::npos; }, 3000))
        << site.AppLog();
    // The stop routine and the listener thread end, then the messaging client lets go of the pool.
    const std::string log = site.AppLog();
    const size_t shutdown = log.find("| INFO | 10119895 | Shutting down the QZM API.");
    for (const char* line : {"| INFO | 10136013 | PalvorenStop() returning", "| INFO | 10136022 | ListenThread terminated"})
        EXPECT_LT(log.find(line), shutdown) << line << "\n" << log;
    EXPECT_LT(shutdown, log.find("| INFO | 10118518 | SMQ Pool QZMD_")) << log;

    site.Daemon().Signal(SIGTERM);
    ASSERT_TRUE(site.Daemon().Wait(kStopBoundMs, &status));
    EXPECT_TRUE(ExitedWith(status, 0)) << status;
    EXPECT_TRUE(site.Env().Objects().empty()) << Lines(site.Env().Objects());
    const auto made = site.MadeByTheRun();
    EXPECT_GE(made.size(), 3u);  // the server's and the daemon's logs at least
    for (const auto& [path, mode] : made)
        EXPECT_EQ(mode, std::filesystem::is_directory(path) ? 0770u : 0660u) << path << " " << std::oct << mode;
}

// A server that was killed cannot let go of anything; the daemon's stop removes its pool all
// the same. (The server's own objects are what it held when it was killed.)
TEST(PalvorenServiceLife, AfterAKilledServerTheDaemonsStopStillRemovesItsPool) {
    SystemdSite site;
    ASSERT_TRUE(site.StartDaemon());
    ASSERT_TRUE(site.StartServer()) << site.Logs();
    site.Server().Signal(SIGKILL);
    int status = 0;
    ASSERT_TRUE(site.Server().Wait(kStopBoundMs, &status));
    site.Daemon().Signal(SIGTERM);
    ASSERT_TRUE(site.Daemon().Wait(kStopBoundMs, &status));
    EXPECT_TRUE(ExitedWith(status, 0)) << status;
    const std::vector<std::string> left = site.Env().Objects();
    for (const std::string& name : left) EXPECT_EQ(name.find("QZ_SMQ_"), std::string::npos) << name;
    EXPECT_NE(site.Logs("qzmd").find("object(s) left by clients removed"), std::string::npos) << site.Logs("qzmd");
}

// A server killed under traffic and started again: a peer subscribed to the server's subjects,
// pinging it all along, is answered by the new server over its same link to the daemon; the
// server and the daemon stopped with SIGTERM then leave nothing of the run in /dev/shm, also
// of what the killed server held.
TEST(PalvorenServiceLife, AServerKilledUnderTrafficServesAgainAfterItsRestart) {
    SystemdSite site;
    ASSERT_TRUE(site.StartDaemon());
    ASSERT_TRUE(site.StartServer()) << site.Logs();
    {
        // The services of the sample site's default subjects.
        constexpr uint16_t kDefaultService = 7500;
        SitePeer peer(site.Port(), {"_LOCAL.DODOD.Palvoren2Client"}, 1, kDefaultService, kDefaultService);
        ASSERT_TRUE(peer.Up());
        const std::string inbox = peer.InboxText();
        constexpr int32_t kPingReply = 2;
        std::atomic<bool> stop{false};
        std::thread traffic([&] {
            qz_core_ns::Header ping;
            ping.trnCode() = qz_core_ns::QZ_PING_ALL;
            while (!stop.load()) {
                peer.SendWithReply("DODOD.QZ_Ping", ping, peer.Inbox(), kDefaultService);
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        });
        const auto answers = [&] { return peer.Heard(inbox, kPingReply).size(); };
        const bool answered = WaitUntil([&] { return answers() >= 10; }, 8000);
        site.Server().Signal(SIGKILL);
        int status = 0;
        const bool killed = site.Server().Wait(kStopBoundMs, &status);
        const size_t beforeRestart = answers();
        const bool restarted = killed && site.StartServer(2);
        const bool answeredAgain = restarted && WaitUntil([&] { return answers() >= beforeRestart + 10; }, 8000);
        stop.store(true);
        traffic.join();
        EXPECT_TRUE(answered);
        EXPECT_TRUE(killed);
        EXPECT_TRUE(restarted) << site.Logs();
        EXPECT_TRUE(answeredAgain) << site.AppLog();
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    }
    int status = 0;
    site.Server().Signal(SIGTERM);
    ASSERT_TRUE(site.Server().Wait(kStopBoundMs, &status)) << site.AppLog();
    EXPECT_TRUE(ExitedWith(status, 0)) << status;
    site.Daemon().Signal(SIGTERM);
    ASSERT_TRUE(site.Daemon().Wait(kStopBoundMs, &status));
    EXPECT_TRUE(ExitedWith(status, 0)) << status;
    EXPECT_TRUE(site.Env().Objects().empty()) << Lines(site.Env().Objects());
}

// What the operator is told, on standard error or output, and with which exit code.
TEST(PalvorenCommandLine, EachAnswerHasItsExitCodeAndNamesWhatIsWrong) {
    TestEnvironment env;
    ::unsetenv("QZ_SCM_SOCKET");
    const uint16_t silent = qzmd_testing::FreePort();  // no daemon listens there
    ::setenv("QZM_SMQ_REQUEST_PORT", std::to_string(silent).c_str(), 1);
    ::setenv("QZM_DAEMON_SVC_NAME", "no_such_daemon", 1);
    const std::string missing = env.Dir() + "/no_such_folder";
    struct Case {
        std::vector<std::string> args;
        int exitCode;
        std::string says;
    } cases[] = {
        {{"--help"}, 0, "  -aconfigpath <folder>       the folder of aconfig.xml"},
        {{"NOSVC", "--version"}, 0, "palvoren 7."},
        {{"NOSVC", "-SLEEP", "0", "-aconfigpath", missing}, 130, "cannot open file: (" + missing + "/aconfig.xml)"},
        {{"NOSVC", "-SLEEP", "0"}, 1,
         "palvoren: QZ::Context failed in QZ::Init: no messaging daemon answers on 127.0.0.1:" + std::to_string(silent)},
        // With an argument nothing reads, no configuration folder is no reason to run on the defaults.
        {{"NOSVC", "-SLEEP", "0", "stray"}, 130, "palvoren: the argument \"stray\" is not used"},
        {{"NOSVC", "-SLEEP", "0", "stray"}, 130, "CRITICAL ERROR | AConfig error: cannot open file: (NoFileName)"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> argv{kPalvoren};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const std::string out = env.Dir() + "/out" + std::to_string(&c - cases) + ".txt";
        ChildProcess palvoren(argv, out);
        int status = 0;
        ASSERT_TRUE(palvoren.Wait(kStopBoundMs, &status)) << c.args.back();
        EXPECT_TRUE(ExitedWith(status, c.exitCode)) << c.args.back() << " " << status << "\n" << Slurp(out);
        EXPECT_NE(Slurp(out).find(c.says), std::string::npos) << c.args.back() << "\n" << Slurp(out);
    }
    ::unsetenv("QZM_SMQ_REQUEST_PORT");
    ::unsetenv("QZM_DAEMON_SVC_NAME");
}

// An argument nothing reads is a WARNING of the log, and the server runs all the same.
TEST(PalvorenCommandLine, AnUnreadArgumentIsLoggedOnceAndTheServerRuns) {
    PalvorenSite site;
    ASSERT_TRUE(site.DaemonUp());
    ChildProcess& server = site.Start({"NOSVC", "-SLEEP", "0", "-aconfigpath", site.ConfigDir(), "--verbose"});
    ASSERT_TRUE(site.WaitListening()) << site.AppLog();
    EXPECT_EQ(PalvorenSite::CountOf(site.AppLog(), "| WARNING | 10136400 | The argument \"--verbose\" is not used"), 1)
        << site.AppLog();
    server.Signal(SIGTERM);
    int status = 0;
    ASSERT_TRUE(site.WaitExit(kStopBoundMs, &status));
    EXPECT_TRUE(ExitedWith(status, 0)) << status;
}

// scripts/run.sh with the programs of this build: the service manager starts the daemon as
// the service "qzmd", and the server's start-up logs no ERROR and says once that it is up.
// Ctrl+C ends the server, and the manager's end the daemon, with nothing left behind.
TEST(PalvorenRunCommand, StartsLikeASiteWithoutAnErrorLine) {
    RunShSite site;
    ASSERT_TRUE(site.Up()) << site.Output();
    std::this_thread::sleep_for(std::chrono::milliseconds(700));  // the loggers' next pass
    const std::string logs = site.Output() + site.Logs();
    EXPECT_EQ(logs.find("| ERROR |"), std::string::npos) << logs;
    EXPECT_NE(logs.find("configuration " + site.Work() + "/config/aconfig.xml"), std::string::npos) << logs;

    int status = 0;
    EXPECT_TRUE(site.Interrupt(&status)) << site.Output();
    EXPECT_TRUE(ExitedWith(status, 0)) << status << "\n" << site.Output();
    EXPECT_NE(site.Output().find("PalvorenStop() returning"), std::string::npos) << site.Output();
    EXPECT_TRUE(WaitUntil([&] { return site.Env().Objects().empty(); }, 5000)) << Lines(site.Env().Objects());
}

// SIGTERM sent to scripts/run.sh alone (not to its process group) stops the server as Ctrl+C
// does, and then the manager and its daemon: nothing of the run goes on running.
TEST(PalvorenRunCommand, SigtermToTheScriptStopsTheServerTheManagerAndTheDaemon) {
    RunShSite site;
    ASSERT_TRUE(site.Up()) << site.Output();
    const pid_t daemon = site.DaemonPid();
    ASSERT_GT(daemon, 0);
    const pid_t managerPid = site.ManagerPid();
    ASSERT_GT(managerPid, 0);

    int status = 0;
    ASSERT_TRUE(site.Terminate(&status)) << site.Output();
    EXPECT_TRUE(ExitedWith(status, 0)) << status << "\n" << site.Output();
    EXPECT_NE(site.Output().find("PalvorenStop() returning"), std::string::npos) << site.Output();
    // The script waits for the manager, which stops the daemon first.
    EXPECT_NE(::kill(managerPid, 0), 0);
    EXPECT_TRUE(WaitUntil([&] { return ::kill(daemon, 0) != 0; }, 5000));
    EXPECT_TRUE(WaitUntil([&] { return site.Env().Objects().empty(); }, 5000)) << Lines(site.Env().Objects());
}

// The messaging daemon killed under the server: the server's link starts a new one through the
// service manager at once and relinks some seconds later. scripts/status.sh, started as soon as
// the new daemon serves, asks again while no server answers, so that it finds the server once it
// has relinked within its wait; its peer's log lines go to the site's log folder, not to the
// terminal.
TEST(PalvorenRunCommand, StatusFindsTheServerThatRelinksAfterADaemonCrash) {
    RunShSite site;
    ASSERT_TRUE(site.Up()) << site.Output();
    const pid_t daemon = site.DaemonPid();
    ASSERT_GT(daemon, 0);
    const std::string relinked = "| INFO | 10119854 | Application successfully reconnected to the daemon!";
    ASSERT_EQ(site.Logs("PALVOREN_").find(relinked), std::string::npos);

    ASSERT_EQ(::kill(daemon, SIGKILL), 0);
    // The new daemon serves its port before the server has relinked: the peer pings in that gap.
    const uint16_t port = static_cast<uint16_t>(std::atoi(std::getenv("QZM_SMQ_REQUEST_PORT")));
    ASSERT_TRUE(WaitUntil([&] {
        const pid_t next = site.DaemonPid();
        if (next == 0 || next == daemon) return false;
        const int fd = qzmd_testing::ConnectPort(port);
        if (fd >= 0) ::close(fd);
        return fd >= 0;
    }, 10000));
    using Clock = std::chrono::steady_clock;
    const std::string out = site.Env().Dir() + "/status.out", err = site.Env().Dir() + "/status.err";
    ChildProcess status({"/bin/bash", kSource + "/scripts/status.sh"}, out, err);
    // When the server's relink shows in its log (at most half a second after it happened).
    std::optional<Clock::time_point> relinkSeen, statusEnded;
    int statusCode = 0;
    WaitUntil([&] {
        if (!relinkSeen && site.Logs("PALVOREN_").find(relinked) != std::string::npos) relinkSeen = Clock::now();
        if (!statusEnded && status.Wait(0, &statusCode)) statusEnded = Clock::now();
        return statusEnded && relinkSeen;
    }, 30000);
    ASSERT_TRUE(statusEnded) << Slurp(out) << Slurp(err);
    ASSERT_TRUE(relinkSeen) << site.Logs("PALVOREN_");
    // A relink that came later than a second before the peer gave up is beyond its wait.
    const bool relinkedWithinItsWait = *relinkSeen + std::chrono::seconds(1) < *statusEnded;
    if (relinkedWithinItsWait) {
        EXPECT_TRUE(ExitedWith(statusCode, 0)) << statusCode << "\n" << Slurp(out) << Slurp(err);
        EXPECT_NE(Slurp(out).find("reply 1: palvoren at "), std::string::npos) << Slurp(out);
    }
    EXPECT_EQ(Slurp(err).find(" | INFO | "), std::string::npos) << Slurp(err);
    EXPECT_NE(site.Logs("QZ_").find(" | ping_peer/"), std::string::npos) << site.Logs("QZ_");

    int runStatus = 0;
    EXPECT_TRUE(site.Interrupt(&runStatus)) << site.Output();
    EXPECT_TRUE(ExitedWith(runStatus, 0)) << runStatus;
    EXPECT_TRUE(WaitUntil([&] { return site.Env().Objects().empty(); }, 5000)) << Lines(site.Env().Objects());
}

namespace {

// The package installed into a folder of the test.
class InstalledPackage {
public:
    explicit InstalledPackage(const TestEnvironment& env) : m_env(env), m_prefix(env.Dir() + "/install") {}
    // Runs the program to its end within the time; its output goes to the file of the step.
    bool Run(const std::vector<std::string>& argv, const std::string& step, int timeoutMs = 120000) const {
        ChildProcess child(argv, Log(step));
        int status = 0;
        return child.Wait(timeoutMs, &status) && ExitedWith(status, 0);
    }
    bool Install() const { return Run({QZ_TEST_CMAKE, "--install", kBinary, "--prefix", m_prefix}, "install"); }
    std::string Log(const std::string& step) const { return m_env.Dir() + "/" + step + ".log"; }
    const std::string& Prefix() const { return m_prefix; }

private:
    const TestEnvironment& m_env;
    std::string m_prefix;
};

}  // namespace

// The installed units, with the install's bin folder filled in, are what systemd accepts.
TEST(PalvorenPackage, TheInstalledUnitsPassSystemdAnalyzeVerify) {
    std::string analyze;
    for (const char* candidate : {"/usr/bin/systemd-analyze", "/bin/systemd-analyze"})
        if (analyze.empty() && ::access(candidate, X_OK) == 0) analyze = candidate;
    if (analyze.empty()) GTEST_SKIP() << "systemd-analyze is not installed";
    TestEnvironment env;
    InstalledPackage package(env);
    ASSERT_TRUE(package.Install()) << Slurp(package.Log("install"));
    const std::string units = package.Prefix() + "/lib/systemd/system/";
    EXPECT_NE(Slurp(units + "palvoren.service").find("ExecStart=" + package.Prefix() + "/bin/palvoren NOSVC"),
              std::string::npos)
        << Slurp(units + "palvoren.service");
    EXPECT_TRUE(package.Run({analyze, "verify", units + "qzmd.service", units + "palvoren.service"}, "verify"))
        << Slurp(package.Log("verify"));
}

// A peer program built against the package links the libraries with their link options: every
// module that registers records or builds a table before main is kept, as in the build tree.
TEST(PalvorenPackage, TheInstalledTargetsKeepEveryStartUpModule) {
    TestEnvironment env;
    InstalledPackage package(env);
    ASSERT_TRUE(package.Install()) << Slurp(package.Log("install"));
    std::string targets;
    std::error_code ec;
    for (const auto& e : std::filesystem::recursive_directory_iterator(package.Prefix(), ec))
        if (e.path().filename() == "palvorenTargets.cmake") targets = Slurp(e.path().string());
    ASSERT_FALSE(targets.empty());
    for (const char* kept : {"qz_core_records_registration", "qz_orders_records_registration",
                             "qz_limits_records_registration", "qz_tables_records_registration",
                             "qz_tables_price_formats", "qz_tables_tick_styles", "qz_users_records_registration",
                             "qz_users_trader_logins_registration", "qz_usersetup_records_registration"})
        EXPECT_NE(targets.find(std::string("--undefined=") + kept), std::string::npos) << kept;
}

// A peer's author: a CMake project of its own finds the package in the install folder, builds
// the example peer, and the peer gets the server's answer to its ping.
TEST(PalvorenPackage, APeerBuiltAgainstTheInstallGetsItsReplies) {
    PalvorenSite site;
    ASSERT_TRUE(site.DaemonUp());
    InstalledPackage package(site.Env());
    ASSERT_TRUE(package.Install()) << Slurp(package.Log("install"));
    const std::string build = site.Env().Dir() + "/peer";
    std::vector<std::string> configure{QZ_TEST_CMAKE, "-S", kSource + "/examples/peer", "-B", build,
                                       "-DCMAKE_PREFIX_PATH=" + package.Prefix()};
    if (std::string(QZ_TEST_CCACHE).size() > 0) configure.push_back("-DCMAKE_CXX_COMPILER_LAUNCHER=" QZ_TEST_CCACHE);
    ASSERT_TRUE(package.Run(configure, "configure")) << Slurp(package.Log("configure"));
    ASSERT_TRUE(package.Run({QZ_TEST_CMAKE, "--build", build}, "build")) << Slurp(package.Log("build"));

    ChildProcess& server = site.Start();
    ASSERT_TRUE(site.WaitListening()) << site.AppLog();
    EXPECT_TRUE(package.Run({build + "/ping_peer", "-aconfigpath", site.ConfigDir()}, "ping", 20000))
        << Slurp(package.Log("ping"));
    EXPECT_NE(Slurp(package.Log("ping")).find("reply 1: palvoren at "), std::string::npos) << Slurp(package.Log("ping"));
    EXPECT_TRUE(site.AppLogHas("Received a QZ_PING_ALL request")) << site.AppLog();
    server.Signal(SIGTERM);
    int status = 0;
    EXPECT_TRUE(site.WaitExit(kStopBoundMs, &status));
}
