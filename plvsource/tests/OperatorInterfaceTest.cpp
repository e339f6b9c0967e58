// What an operator meets first, with the real programs: the switches and exit codes of every
// program, the start-up refusals, a configuration file that does not parse, signals that mean
// nothing to a program, the readiness messages systemd waits for and scripts/run.sh.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "PalvorenProcess.h"
#include "RunShSite.h"
#include "platform/testing/StandInSystemd.h"

using namespace palvoren_testing;

namespace {

const std::string kBin = QZ_TEST_BINARY_DIR;
constexpr int kRunBoundMs = 30000;

bool ExitedWith(int status, int code) { return WIFEXITED(status) && WEXITSTATUS(status) == code; }

using qz_platform_testing::Finished;

// Runs the program to its end, with standard output and standard error apart.
Finished RunToEnd(const TestEnvironment& env, const std::vector<std::string>& argv, int timeoutMs = kRunBoundMs) {
    return qz_platform_testing::RunToEnd(env, argv, timeoutMs);
}

std::string Joined(const std::vector<std::string>& argv) {
    std::string text;
    for (const auto& a : argv) text += (text.empty() ? "" : " ") + a.substr(a.rfind('/') + 1);
    return text;
}

// The objects of the namespace that are not the daemon's pool (the server's, the loggers').
std::vector<std::string> NonPoolObjects(const TestEnvironment& env) {
    std::vector<std::string> left;
    for (const std::string& name : env.Objects())
        if (name.find("QZ_SMQ_") == std::string::npos) left.push_back(name);
    return left;
}

// Whether the signal is still pending for the process (not yet delivered).
bool Pending(pid_t pid, int sig) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    const unsigned long long bit = 1ull << (sig - 1);
    while (std::getline(in, line)) {
        if (line.rfind("SigPnd:", 0) == 0 || line.rfind("ShdPnd:", 0) == 0) {
            if ((std::stoull(line.substr(7), nullptr, 16) & bit) != 0) return true;
        }
    }
    return false;
}

// Sends the signal and waits until it was delivered; true when the process still runs then.
bool SurvivesSignal(ChildProcess& child, int sig) {
    child.Signal(sig);
    int status = 0;
    bool ended = false;
    WaitUntil([&] { return !Pending(child.Pid(), sig) || (ended = child.Wait(0, &status)); }, 10000);
    // A process that the signal ends may still be on its way out right after the delivery.
    return !ended && !child.Wait(200, &status);
}

// The socket systemd gives a Type=notify service in NOTIFY_SOCKET, read by the test.
class NotifyReader {
public:
    explicit NotifyReader(const std::string& path) : m_path(path) {
        m_fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        path.copy(address.sun_path, sizeof address.sun_path - 1);
        m_bound = m_fd >= 0 && ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        timeval tick{0, 100000};
        ::setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &tick, sizeof tick);
    }
    ~NotifyReader() {
        if (m_fd >= 0) ::close(m_fd);
        ::unlink(m_path.c_str());
    }
    bool Bound() const { return m_bound; }
    const std::string& Path() const { return m_path; }
    // The next message, empty when none came in the time.
    std::string Next(int timeoutMs) {
        std::string message;
        WaitUntil([&] {
            char buffer[4096];
            const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
            if (n > 0) message.assign(buffer, static_cast<size_t>(n));
            return n > 0;
        }, timeoutMs);
        return message;
    }

private:
    std::string m_path;
    int m_fd = -1;
    bool m_bound = false;
};

// NOTIFY_SOCKET for the children started while it lives.
class NotifyEnvironment {
public:
    explicit NotifyEnvironment(const std::string& path) { ::setenv("NOTIFY_SOCKET", path.c_str(), 1); }
    ~NotifyEnvironment() { ::unsetenv("NOTIFY_SOCKET"); }
};

}  // namespace

TEST(OperatorInterface, EveryProgramAnswersItsSwitchesOnStandardOutputAndRefusesWhatItDoesNotKnow) {
    TestEnvironment env;
    ::unsetenv("QZ_SCM_SOCKET");
    struct Case {
        std::vector<std::string> argv;
        int exitCode;
        const char* out;  // in standard output; standard error stays empty
        const char* err;  // in standard error when the program refuses; standard output stays empty
    };
    const std::string palvoren = kBin + "/plvsource/palvoren", qzmd = kBin + "/qzmd/qzmd",
                      qzmrd = kBin + "/qzmd/qzmrd", qzscm = kBin + "/platform/qzscm", qzsc = kBin + "/platform/qzsc",
                      qzreg = kBin + "/platform/qzreg", pingPeer = kBin + "/examples/peer/ping_peer";
    const std::vector<Case> cases = {
        {{palvoren, "--help"}, 0, "usage: palvoren [NOSVC [L2C] [option...]]", nullptr},
        {{palvoren, "-h"}, 0, "usage: palvoren [NOSVC [L2C] [option...]]", nullptr},
        {{palvoren, "NOSVC", "-h"}, 0, "usage: palvoren", nullptr},
        {{palvoren, "--version"}, 0, "palvoren 7.", nullptr},
        {{palvoren, "-v"}, 0, "palvoren 7.", nullptr},
        {{qzmd, "--help"}, 0, "usage: qzmd [option...]", nullptr},
        {{qzmd, "-h"}, 0, "SIGUSR2\nopens the --log file anew", nullptr},
        {{qzmd, "--version"}, 0, "qzmd 7.", nullptr},
        {{qzmd, "-v"}, 0, "qzmd 7.", nullptr},
        {{qzmrd, "--version"}, 0, "qzmrd 7.", nullptr},
        {{qzscm, "--help"}, 0, "  <name> [start=auto|demand|disabled] [display=<display name>] <program> [<argument>...]",
         nullptr},
        {{qzscm, "-h"}, 0, "usage: qzscm --config <file>", nullptr},
        {{qzscm, "--version"}, 0, "qzscm 7.", nullptr},
        {{qzscm, "-v"}, 0, "qzscm 7.", nullptr},
        {{qzsc, "--help"}, 0, "usage: qzsc start <name>", nullptr},
        {{qzsc, "-h"}, 0, "       qzsc --version ", nullptr},
        {{qzsc, "--version"}, 0, "qzsc 7.", nullptr},
        {{qzsc, "-v"}, 0, "qzsc 7.", nullptr},
        {{qzreg, "--help"}, 0, "usage: qzreg get <key> <name>", nullptr},
        {{qzreg, "-h"}, 0, "Exit codes: 0 done (and\n--help, --version), 2 the key or value is missing", nullptr},
        {{qzreg, "--version"}, 0, "qzreg 7.", nullptr},
        {{qzreg, "-v"}, 0, "qzreg 7.", nullptr},
        {{pingPeer, "--help"}, 0, "usage: ping_peer [-aconfigpath <folder>]", nullptr},
        {{pingPeer, "-h"}, 0, "Exit codes: 0 a server answered (and --help, --version)", nullptr},
        {{pingPeer, "--version"}, 0, "ping_peer 7.", nullptr},
        {{pingPeer, "-v"}, 0, "ping_peer 7.", nullptr},
        // Without NOSVC and outside the service manager the server is refused at once.
        {{palvoren, "-bogus"}, 255, nullptr,
         "palvoren: not started by a service manager (QZ_SCM_SOCKET is not set): console mode needs NOSVC as the "
         "first argument\n"
         "palvoren: the argument \"-bogus\" is not used (palvoren --help lists the arguments)\n"},
        {{qzmd, "--bogus"}, 2, nullptr, "(see qzmd --help)"},
        {{qzscm, "--bogus"}, 1, nullptr, "qzscm: the argument \"--bogus\" is not understood\nusage: qzscm"},
        {{qzscm}, 1, nullptr, "qzscm: --config is required"},
        {{qzsc, "bogus"}, 1, nullptr, "usage: qzsc"},
        {{qzreg}, 1, nullptr, "usage: qzreg"},
        // The peer links to no daemon for an argument it does not understand.
        {{pingPeer, "--bogus"}, 2, nullptr, "ping_peer: the argument \"--bogus\" is not understood\nusage: ping_peer"},
        {{pingPeer, "-aconfigpath"}, 2, nullptr, "ping_peer: the argument \"-aconfigpath\" is not understood"},
    };
    for (const Case& c : cases) {
        const Finished f = RunToEnd(env, c.argv);
        SCOPED_TRACE(Joined(c.argv) + "\nout: " + f.out + "\nerr: " + f.err);
        EXPECT_TRUE(ExitedWith(f.status, c.exitCode)) << f.status;
        if (c.out != nullptr) {
            EXPECT_NE(f.out.find(c.out), std::string::npos);
            EXPECT_EQ(f.err, "");
        } else {
            EXPECT_NE(f.err.find(c.err), std::string::npos);
            EXPECT_EQ(f.out, "");
        }
        // A version line: "<program> <version numbers> (compiled <date> <time>)".
        const std::string program = c.argv[0].substr(c.argv[0].rfind('/') + 1);
        if (c.argv.size() == 2 && (c.argv[1] == "--version" || c.argv[1] == "-v")) {
            EXPECT_TRUE(std::regex_match(f.out, std::regex(program + " [0-9]+\\.[0-9]+\\.[0-9]+\\.[0-9]+ \\(compiled [^)]+\\)\n")));
        }
        // Nothing was started: no object of the namespace was made.
        EXPECT_TRUE(env.Objects().empty());
    }
    // The server's help names every exit code.
    const std::string help = RunToEnd(env, {palvoren, "--help"}).out;
    for (const char* code : {"0 stopped", "1 the core library could not start", "130 no readable aconfig.xml",
                             "148 a configuration file does not parse", "182 a configured",
                             "255 started without NOSVC", "(143) a second SIGTERM"})
        EXPECT_NE(help.find(code), std::string::npos) << code << "\n" << help;
}

TEST(OperatorInterface, AnArgumentTheServerDoesNotReadIsNamedBeforeItStarts) {
    PalvorenSite site;
    ASSERT_TRUE(site.DaemonUp());
    ASSERT_TRUE(site.Start({"NOSVC", "-SLEEP", "0", "-aconfigpath", site.ConfigDir(), "-traceDovLeak"}).Started());
    ASSERT_TRUE(site.WaitListening()) << site.AppLog() << site.Output();
    EXPECT_EQ(site.Output().rfind("palvoren: the argument \"-traceDovLeak\" is not used: did you mean "
                                  "\"-traceDovLeaks\"? (palvoren --help lists the arguments)\n",
                                  0),
              0u)
        << site.Output();
    EXPECT_TRUE(site.AppLogHas("| WARNING | 10136400 | The argument \"-traceDovLeak\" is not used: did you mean "
                               "\"-traceDovLeaks\"? (palvoren --help lists the arguments)"))
        << site.AppLog();
    site.Server().Signal(SIGINT);
    int status = 0;
    ASSERT_TRUE(site.WaitExit(kRunBoundMs, &status));
    EXPECT_TRUE(ExitedWith(status, 0)) << status;
}

// The line before the CRITICAL one names the argument that was not understood and the switch
// it was probably meant as.
TEST(OperatorInterface, AMistypedConfigurationOptionEndsTheServerInsteadOfStartingItOnTheDefaults) {
    TestEnvironment env;  // an empty registry: no FileLocation either
    const std::string folder = env.Dir() + "/config";
    std::filesystem::create_directories(folder);
    std::ofstream(folder + "/aconfig.xml") << ConfigFile(env.Dir(), folder);
    for (const char* mistyped : {"-aconfigpth", "-aconfig", "/aconfigpath", "-config"}) {
        SCOPED_TRACE(mistyped);
        const Finished f = RunToEnd(env, {kPalvoren, "NOSVC", "-SLEEP", "0", mistyped, folder});
        const std::string output = f.out + f.err;
        EXPECT_TRUE(ExitedWith(f.status, 10000002 & 0xFF)) << f.status << "\n" << output;
        const std::string named = "palvoren: the argument \"" + std::string(mistyped) +
                                  "\" is not used: did you mean \"-aconfigpath\"? (palvoren --help lists the arguments)\n";
        EXPECT_EQ(f.err.rfind(named, 0), 0u) << f.err;
        EXPECT_NE(f.err.find("palvoren: the argument \"" + folder + "\" is not used"), std::string::npos) << f.err;
        const size_t critical = output.find("CRITICAL ERROR | AConfig error: cannot open file: (NoFileName)");
        EXPECT_NE(critical, std::string::npos) << output;
        EXPECT_LT(f.err.find(named), f.err.find("CRITICAL ERROR")) << f.err;
        EXPECT_EQ(output.find("built-in default configuration"), std::string::npos) << output;
        EXPECT_TRUE(env.Objects().empty());
    }
}

// Without NOSVC and not started by a service manager, the server says so, and what console mode
// needs, before the lines of its failed service start; a switch of console mode is not called
// unused, it is said where it is read.
TEST(OperatorInterface, OutsideTheServiceManagerTheServerSaysThatConsoleModeNeedsNosvcFirst) {
    TestEnvironment env;
    const std::string folder = env.Dir() + "/config";
    std::filesystem::create_directories(folder);
    std::ofstream(folder + "/aconfig.xml") << ConfigFile(env.Dir(), folder);
    // A manager that runs, but did not start the server.
    auto manager = qz_platform_testing::StartServiceManager(env, kBin + "/platform/qzscm", {});
    ASSERT_TRUE(manager);
    const std::string sleepLine =
        "palvoren: the arguments \"-SLEEP\" \"0\" are read only in console mode (NOSVC first): a service takes "
        "-SLEEP from its start request (palvoren --help lists the arguments)\n";
    const std::string console = "): console mode needs NOSVC as the first argument\n";
    struct Case {
        const char* name;
        std::string socket;  // QZ_SCM_SOCKET, unset when empty
        std::vector<std::string> args;
        std::string first;  // standard error's first lines
    } cases[] = {
        {"no socket", "", {"-SLEEP", "0", "-aconfigpath", folder},
         "palvoren: not started by a service manager (QZ_SCM_SOCKET is not set" + console + sleepLine},
        {"no socket, no argument", "", {}, "palvoren: not started by a service manager (QZ_SCM_SOCKET is not set" + console},
        {"nobody on the socket", env.Dir() + "/nobody.sock", {"-aconfigpath", folder},
         "palvoren: not started by a service manager (no service manager answers on QZ_SCM_SOCKET=" + env.Dir() +
             "/nobody.sock" + console},
        {"another's manager", env.SocketPath(), {"-SLEEP", "0"},
         "palvoren: not started by a service manager (the service manager on QZ_SCM_SOCKET=" + env.SocketPath() +
             " did not start it" + console + sleepLine},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.socket.empty())
            ::unsetenv("QZ_SCM_SOCKET");
        else
            ::setenv("QZ_SCM_SOCKET", c.socket.c_str(), 1);
        std::vector<std::string> argv{kPalvoren};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const Finished f = RunToEnd(env, argv);
        EXPECT_TRUE(ExitedWith(f.status, 255)) << f.status << "\n" << f.err;
        EXPECT_EQ(f.err.rfind(c.first, 0), 0u) << f.err;
        EXPECT_EQ(f.err.find("is not used"), std::string::npos) << f.err;
        // The lines of the failed start stay, after the one above.
        const size_t install = f.err.find("| ERROR | Unable to open the registry key HKLM\\Software\\Quenmark\\services - "
                                          "Check your install for potential errors");
        const size_t dispatcher =
            f.err.find("| ERROR | Unable to start service control Dispatcher for service palvoren, error: ");
        EXPECT_NE(install, std::string::npos) << f.err;
        EXPECT_NE(dispatcher, std::string::npos) << f.err;
        EXPECT_GT(install, c.first.size() - 1) << f.err;
    }
    ::setenv("QZ_SCM_SOCKET", env.SocketPath().c_str(), 1);
}

TEST(OperatorInterface, AConfigurationFileThatDoesNotParseIsNamedAsTheCauseOfTheEnd) {
    TestEnvironment env;
    const std::string configDir = env.Dir() + "/config", logDir = env.Dir() + "/logs";
    std::filesystem::create_directories(configDir);
    std::filesystem::create_directories(logDir);
    struct Case {
        const char* name;
        const char* file;
    };
    const std::string whole = ConfigFile(logDir, configDir);
    for (const Case& c : {Case{"cut main file", "aconfig.xml"}, Case{"cut local file", "aconfig_local.xml"}}) {
        SCOPED_TRACE(c.name);
        std::ofstream(configDir + "/aconfig.xml") << whole;
        std::ofstream(configDir + "/aconfig_local.xml")
            << "<?xml version=\"1.0\"?>\n<config-values>\n<config-value dn=\"AConfig.Core.LogfileDir\"><value>"
            << logDir << "</value></config-value>\n</config-values>\n";
        const std::string path = configDir + "/" + c.file;
        const std::string text = Slurp(path);
        std::ofstream(path) << text.substr(0, text.size() / 2);
        const Finished f = RunToEnd(env, {kPalvoren, "NOSVC", "-SLEEP", "0", "-aconfigpath", configDir});
        const std::string output = f.out + f.err;
        EXPECT_TRUE(ExitedWith(f.status, 10000020 & 0xFF)) << f.status << "\n" << output;
        // What is wrong comes first, in one line; the lines of the start follow as they are.
        const std::string first = f.err.substr(0, f.err.find('\n'));
        EXPECT_EQ(first.rfind("palvoren: " + path + " does not parse: XML Fatal Error at file \"" + path + "\", line ", 0), 0u)
            << f.err;
        EXPECT_NE(first.find(", column "), std::string::npos) << first;
        EXPECT_NE(first.find(": the server cannot start without its configuration"), std::string::npos) << first;
        EXPECT_NE(f.err.find("| ERROR | Unable to open the registry key HKLM\\Software\\Quenmark\\services - Check "
                             "your install for potential errors"),
                  std::string::npos)
            << f.err;
        EXPECT_NE(output.find("CRITICAL ERROR | AConfig error: parsing file [" + path + "] "), std::string::npos)
            << output;
        EXPECT_NE(output.find(": the process cannot run without its configuration"), std::string::npos) << output;
        EXPECT_EQ(output.find("could not set up"), std::string::npos) << output;
        EXPECT_TRUE(env.Objects().empty());
    }
}

// A configuration folder without aconfig.xml: the first line says so; the lines of the start
// and the CRITICAL line that ends it follow as they are.
TEST(OperatorInterface, AMissingConfigurationFileIsNamedFirst) {
    TestEnvironment env;
    const std::string folder = env.Dir() + "/empty";
    std::filesystem::create_directories(folder);
    const Finished f = RunToEnd(env, {kPalvoren, "NOSVC", "-SLEEP", "0", "-aconfigpath", folder});
    EXPECT_TRUE(ExitedWith(f.status, 10000002 & 0xFF)) << f.status << "\n" << f.err;
    EXPECT_EQ(f.err.rfind("palvoren: no readable " + folder + "/aconfig.xml (the folder of -aconfigpath): the server "
                          "cannot start without its configuration\n",
                          0),
              0u)
        << f.err;
    const size_t install = f.err.find("| ERROR | Unable to open the registry key HKLM\\Software\\Quenmark\\services");
    const size_t critical = f.err.find("| CRITICAL ERROR | AConfig error: cannot open file: (" + folder + "/aconfig.xml)");
    EXPECT_NE(install, std::string::npos) << f.err;
    EXPECT_NE(critical, std::string::npos) << f.err;
    EXPECT_TRUE(env.Objects().empty());
}

TEST(OperatorInterface, SignalsWithoutMeaningNeitherEndTheServerNorLeaveItsObjects) {
    PalvorenSite site;
    ASSERT_TRUE(site.DaemonUp());
    ASSERT_TRUE(site.Start().Started());
    ASSERT_TRUE(site.WaitListening()) << site.AppLog() << site.Output();
    for (int sig : {SIGUSR1, SIGUSR2, SIGPIPE}) EXPECT_TRUE(SurvivesSignal(site.Server(), sig)) << strsignal(sig);
    site.Server().Signal(SIGINT);
    int status = 0;
    ASSERT_TRUE(site.WaitExit(kRunBoundMs, &status));
    EXPECT_TRUE(ExitedWith(status, 0)) << status << "\n" << site.Output();
    EXPECT_TRUE(NonPoolObjects(site.Env()).empty());
}

TEST(OperatorInterface, TheDaemonSurvivesSignalsWithoutMeaningAndOpensItsLogAnewOnSigusr2) {
    TestEnvironment env;
    const uint16_t port = qzmd_testing::FreePort();
    const std::string log = env.Dir() + "/qzmd.log";
    ChildProcess daemon({qzmd_testing::kDaemon, "--port=" + std::to_string(port), "--log=" + log, "--buffers=4096",
                         "--buffer-size=1024", "--banks=1", "--grace-ms=300"},
                        env.Dir() + "/qzmd.out");
    ASSERT_TRUE(WaitUntil([&] {
        const int fd = qzmd_testing::ConnectPort(port);
        if (fd >= 0) ::close(fd);
        return fd >= 0;
    }, 10000));
    for (int sig : {SIGUSR1, SIGPIPE}) EXPECT_TRUE(SurvivesSignal(daemon, sig)) << strsignal(sig);
    // Rotation: the file is moved away, the daemon opens a new one of the same name.
    ASSERT_EQ(std::rename(log.c_str(), (log + ".1").c_str()), 0);
    EXPECT_TRUE(SurvivesSignal(daemon, SIGUSR2));
    EXPECT_TRUE(WaitUntil([&] {
        return Slurp(log).find("| INFO | 10120044 | SIGUSR2: log file " + log + " opened anew") != std::string::npos;
    }, 10000))
        << Slurp(log) << Slurp(env.Dir() + "/qzmd.out");
    daemon.Signal(SIGTERM);
    int status = 0;
    ASSERT_TRUE(daemon.Wait(kRunBoundMs, &status));
    EXPECT_TRUE(ExitedWith(status, 0)) << status;
    // What came before the rotation stays in the moved file, nothing of it is written twice.
    EXPECT_EQ(Slurp(log + ".1").find("opened anew"), std::string::npos);
    EXPECT_FALSE(Slurp(log + ".1").empty());
    EXPECT_TRUE(env.Objects().empty()) << env.Objects().size();
}

TEST(OperatorInterface, UnderSystemdTheDaemonIsReadyWhenItServesItsPortAndTheServerWhenItIsUp) {
    PalvorenSite site(SiteDaemon::kServices);
    NotifyReader reader(site.Env().Dir() + "/notify");
    ASSERT_TRUE(reader.Bound());
    const uint16_t port = site.DaemonPort();
    const std::string log = site.Env().Dir() + "/qzmd.log";
    std::unique_ptr<ChildProcess> daemon;
    {
        NotifyEnvironment notify(reader.Path());
        daemon = std::make_unique<ChildProcess>(std::vector<std::string>{qzmd_testing::kDaemon,
                                                                         "--port=" + std::to_string(port),
                                                                         "--log=" + log, "--buffers=4096",
                                                                         "--buffer-size=1024", "--banks=1", "--grace-ms=300"},
                                                site.Env().Dir() + "/qzmd.out");
    }
    const std::string ready = reader.Next(kRunBoundMs);
    EXPECT_NE(ready.find("READY=1\n"), std::string::npos) << ready;
    EXPECT_NE(ready.find("STATUS=serving 127.0.0.1:" + std::to_string(port)), std::string::npos) << ready;
    // Ready means serving: the port takes a connection at once.
    const int fd = qzmd_testing::ConnectPort(port);
    EXPECT_GE(fd, 0);
    if (fd >= 0) ::close(fd);

    {
        NotifyEnvironment notify(reader.Path());
        ASSERT_TRUE(site.Start().Started());
    }
    const std::string up = reader.Next(kRunBoundMs);
    EXPECT_NE(up.find("READY=1\n"), std::string::npos) << up << site.Output();
    EXPECT_NE(up.find("STATUS=up: messaging daemon on 127.0.0.1:" + std::to_string(port)), std::string::npos) << up;
    EXPECT_TRUE(site.AppLogHas("| 10136402 | palvoren is up: messaging daemon on 127.0.0.1:" + std::to_string(port)))
        << site.AppLog();
    site.Server().Signal(SIGTERM);
    int status = 0;
    ASSERT_TRUE(site.WaitExit(kRunBoundMs, &status));
    EXPECT_TRUE(ExitedWith(status, 0)) << status;

    daemon->Signal(SIGTERM);
    EXPECT_NE(reader.Next(kRunBoundMs).find("STOPPING=1"), std::string::npos);
    ASSERT_TRUE(daemon->Wait(kRunBoundMs, &status));
    EXPECT_TRUE(ExitedWith(status, 0)) << status;
}

TEST(OperatorInterface, UnderSystemdAHealthyStartLogsNoErrorOfTheServiceChecks) {
    PalvorenSite site;
    ASSERT_TRUE(site.DaemonUp());
    // What the unit writes before the server starts: the services key of an installation.
    qz_platform::RegKey services;
    ASSERT_EQ(services.Create(qz_platform::RegistryHive::LocalMachine, "SOFTWARE\\Quenmark\\Services",
                              qz_platform::kKeyAllAccess),
              0u);
    ASSERT_EQ(services.SetDword("palvoren", 0), 0u);
    qz_platform_testing::Units() = {
        {"qzmd", qz_platform_testing::Unit{"loaded", "active", "enabled", "palvoren messaging daemon (qzmd)", 1}}};
    qz_platform_testing::StandInSystemd systemd(site.Env());
    ASSERT_TRUE(systemd.Serving());
    NotifyReader reader(site.Env().Dir() + "/notify");
    ASSERT_TRUE(reader.Bound());
    {
        // No stand-in manager: systemd runs the server.
        ::unsetenv("QZ_SCM_SOCKET");
        NotifyEnvironment notify(reader.Path());
        ASSERT_TRUE(site.Start().Started());
    }
    EXPECT_NE(reader.Next(kRunBoundMs).find("READY=1\n"), std::string::npos) << site.Output();
    site.Server().Signal(SIGTERM);
    int status = 0;
    ASSERT_TRUE(site.WaitExit(kRunBoundMs, &status));
    EXPECT_TRUE(ExitedWith(status, 0)) << status;
    const std::string logs = site.AppLog() + site.CoreLog();
    for (const char* id : {"| 10136010 |", "| 10136169 |", "| 10136170 |"})
        EXPECT_EQ(logs.find(id), std::string::npos) << id << "\n" << logs;
    EXPECT_NE(logs.find("| INFO | 10136402 | palvoren is up"), std::string::npos) << logs;
}

// Another program holds the daemon's port: run.sh says on the terminal that its daemon could
// not listen, and why, ends with 1 and leaves nothing running or in /dev/shm.
TEST(OperatorInterface, RunShSaysOnTheTerminalWhenItsDaemonCannotListen) {
    TestEnvironment env;
    const std::string work = env.Dir() + "/run";
    const uint16_t port = qzmd_testing::FreePort();
    const int holder = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(holder, 8), 0);
    ::setenv("PALVOREN_BUILD_DIR", QZ_TEST_BINARY_DIR, 1);
    ::setenv("PALVOREN_WORKDIR", work.c_str(), 1);
    ::setenv("QZM_SMQ_REQUEST_PORT", std::to_string(port).c_str(), 1);
    const Finished run = RunToEnd(env, RunShSite::Command());
    for (const char* name : {"PALVOREN_BUILD_DIR", "PALVOREN_WORKDIR", "QZM_SMQ_REQUEST_PORT"}) ::unsetenv(name);
    ::close(holder);

    EXPECT_TRUE(ExitedWith(run.status, 1)) << run.status << "\n" << run.err;
    const std::string where = "127.0.0.1:" + std::to_string(port);
    EXPECT_NE(run.err.find("run.sh: the messaging daemon could not start: qzmd: cannot listen on " + where +
                           ": Address already in use (logfiles/qzscm.out); if another program holds " + where +
                           ", stop it or give this run a QZM_SMQ_REQUEST_PORT of its own\n"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(run.out.find("palvoren"), std::string::npos) << run.out;  // the server was not started
    EXPECT_TRUE(WaitUntil([&] { return env.Objects().empty(); }, kRunBoundMs)) << env.Objects().size();
    EXPECT_FALSE(std::filesystem::exists(work + "/qzscm.pid"));
}

TEST(OperatorInterface, RunShRefusesASecondRunInItsWorkingFolderAndLeavesTheFirstOnesPidFile) {
    RunShSite first;
    ASSERT_TRUE(first.Up()) << first.Output();
    const std::string work = first.Work();
    const std::string pid = Slurp(work + "/qzscm.pid");
    const Finished second = RunToEnd(first.Env(), RunShSite::Command());

    EXPECT_TRUE(ExitedWith(second.status, 1)) << second.status;
    EXPECT_NE(second.err.find("run.sh: another run.sh already runs in " + work + " (service manager pid " +
                              pid.substr(0, pid.find('\n')) + ")"),
              std::string::npos)
        << second.err;
    EXPECT_EQ(Slurp(work + "/qzscm.pid"), pid);
    // What the script made is the owner's and the group's only.
    for (const std::string& folder : {work, work + "/config", work + "/logfiles", work + "/registry"}) {
        struct stat st{};
        ASSERT_EQ(::stat(folder.c_str(), &st), 0) << folder;
        EXPECT_EQ(st.st_mode & 07777, 0770u) << folder;
    }
    for (const std::string& file : {work + "/qzscm.pid", work + "/services.conf", work + "/logfiles/qzscm.out",
                                    work + "/config/aconfig_local.xml", work + "/logfiles/qzmd.log"}) {
        struct stat st{};
        ASSERT_EQ(::stat(file.c_str(), &st), 0) << file;
        EXPECT_EQ(st.st_mode & 07777, 0660u) << file;
    }
    int status = 0;
    ASSERT_TRUE(first.Interrupt(&status));
    EXPECT_TRUE(ExitedWith(status, 0)) << status << "\n" << first.Output();
    EXPECT_TRUE(WaitUntil([&] { return first.Env().Objects().empty(); }, kRunBoundMs)) << first.Env().Objects().size();
    EXPECT_FALSE(std::filesystem::exists(work + "/qzscm.pid"));
}

// A log folder the server cannot write (mounted read-only): it does not start as if it logged
// there; its first line on standard error names the setting and the folder, and it ends with the
// exit code of a folder that cannot be set up.
TEST(OperatorInterface, ALogFolderThatCannotBeWrittenIsNamedAndEndsTheStart) {
    if (::access("/usr/bin/unshare", X_OK) != 0 || ::geteuid() != 0) GTEST_SKIP() << "no unshare as root here";
    TestEnvironment env;
    const std::string configDir = env.Dir() + "/config", logDir = env.Dir() + "/logs";
    std::filesystem::create_directories(configDir);
    std::filesystem::create_directories(logDir);
    std::ofstream(configDir + "/aconfig.xml") << ConfigFile(logDir, configDir);
    // The folder read-only in a mount namespace of the server's own.
    const Finished f = RunToEnd(env, {"/usr/bin/unshare", "-m", "--propagation", "private", "/bin/sh", "-c",
                                      "mount --bind -o ro \"$0\" \"$0\" && exec \"$@\"", logDir, kPalvoren, "NOSVC",
                                      "-SLEEP", "0", "-aconfigpath", configDir});
    if (f.err.find("mount: ") == 0 || f.err.find("unshare: ") == 0) GTEST_SKIP() << f.err;
    EXPECT_TRUE(ExitedWith(f.status, 10000310 & 0xFF)) << f.status << "\n" << f.err;
    EXPECT_EQ(f.err.rfind("palvoren: AConfig.Core.LogfileDir \"" + logDir + "\" cannot be written: Read-only file system\n", 0),
              0u)
        << f.err;
    EXPECT_NE(f.err.find("CRITICAL ERROR | could not set up AConfig.Core.LogfileDir"), std::string::npos) << f.err;
    EXPECT_EQ(f.err.find("palvoren is up"), std::string::npos) << f.err;
    EXPECT_TRUE(env.Objects().empty());
}

namespace {

// The process of that name among the process's children, 0 when there is none.
pid_t ChildNamed(pid_t parent, const std::string& name) {
    std::error_code ec;
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(parent) + "/task", ec)) {
        std::ifstream in(task.path() / "children");
        for (pid_t child; in >> child;)
            if (std::filesystem::path(Slurp("/proc/" + std::to_string(child) + "/cmdline").c_str()).filename() == name) return child;
    }
    return 0;
}

}  // namespace

// A run.sh killed with SIGKILL leaves its server, manager and daemon running; the next run.sh in
// the working folder names those that are alive (never one that has ended: here the manager,
// when it was killed too), stops them and takes the folder over.
TEST(OperatorInterface, RunShStopsTheProgramsOfARunWhoseScriptWasKilledAndTakesTheFolderOver) {
    for (const bool managerKilled : {false, true}) {
        SCOPED_TRACE(managerKilled ? "the manager killed too" : "the script alone killed");
        RunShSite first;
        ASSERT_TRUE(first.Up()) << first.Output();
        const pid_t server = ChildNamed(first.ScriptPid(), "palvoren");
        const pid_t manager = first.ManagerPid();
        const pid_t daemon = RunShSite::DaemonPid();
        ASSERT_TRUE(server > 0 && manager > 0 && daemon > 0) << server << " " << manager << " " << daemon;
        ASSERT_TRUE(first.KillScript());
        if (managerKilled) {
            ::kill(manager, SIGKILL);
            ASSERT_TRUE(WaitUntil([&] { return !qz_platform_testing::ProcessRuns(manager); }, kRunBoundMs));
        }
        for (pid_t p : {server, daemon}) EXPECT_TRUE(qz_platform_testing::ProcessRuns(p)) << p;

        const std::string out = first.Env().Dir() + "/second.out";
        ChildProcess second(RunShSite::Command(), out);
        ASSERT_TRUE(WaitUntil([&] { return Slurp(out).find("| INFO | palvoren is up") != std::string::npos; }, 60000))
            << Slurp(out);
        const std::string said = Slurp(out);
        const std::string lead = "run.sh: a run in " + first.Work() + " whose run.sh is gone still runs: ";
        const size_t at = said.find(lead);
        ASSERT_NE(at, std::string::npos) << said;
        const std::string line = said.substr(at, said.find('\n', at) - at);
        EXPECT_NE(line.find("palvoren pid " + std::to_string(server)), std::string::npos) << line;
        EXPECT_NE(line.find("qzmd pid " + std::to_string(daemon)), std::string::npos) << line;
        EXPECT_EQ(line.find("qzscm pid " + std::to_string(manager)) != std::string::npos, !managerKilled) << line;
        EXPECT_NE(line.find("; stopping them"), std::string::npos) << line;
        EXPECT_EQ(said.find("in its terminal"), std::string::npos) << said;
        for (pid_t p : {server, manager, daemon}) EXPECT_FALSE(qz_platform_testing::ProcessRuns(p)) << p;
        ::kill(-second.Pid(), SIGINT);
        int status = 0;
        ASSERT_TRUE(second.Wait(30000, &status)) << Slurp(out);
        EXPECT_TRUE(ExitedWith(status, 0)) << status << "\n" << Slurp(out);
    }
}
