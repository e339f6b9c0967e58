// The qzmd program as an operator meets it: its help, its errors and exit codes, and its life
// as a service of the stand-in service manager.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "messaging/testing/DaemonProcess.h"
#include "platform/ServiceControl.h"
#include "platform/testing/TestEnvironment.h"

namespace {

using namespace qzmd_testing;

// Runs qzmd with the arguments to its end; its exit code and everything it wrote.
const std::string kRouter = std::string(QZ_TEST_BINARY_DIR) + "/qzmd/qzmrd";

int RunToEnd(const TestEnvironment& env, const std::vector<std::string>& args, std::string* output,
             const std::string& program = kDaemon) {
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), args.begin(), args.end());
    const std::string file = env.Dir() + "/run.out";
    std::filesystem::remove(file);
    ChildProcess child(argv, file);
    int status = 0;
    if (!child.Wait(5000, &status) || !WIFEXITED(status)) return -1;
    *output = Slurp(file);
    return WEXITSTATUS(status);
}

// A key file of n bytes with the mode; its path.
std::string KeyFile(const std::string& path, size_t n, mode_t mode) {
    std::ofstream(path) << std::string(n, 'k');
    ::chmod(path.c_str(), mode);
    return path;
}

TEST(QzmdProgram, AnswersHelpAndNamesWhatItCannotUse) {
    TestEnvironment env;
    ::unsetenv("QZ_SCM_SOCKET");
    struct Case {
        std::vector<std::string> args;
        int exitCode;
        std::string says;
    } cases[] = {
        {{"--help"}, 0, "  --service           run as the service \"qzmd\""},
        {{"--port=8", "--help"}, 0, "Exit codes: 0 stopped,"},
        {{"--colour=red"}, 2, "qzmd: bad option --colour=red (see qzmd --help)"},
        {{"--port=70000"}, 2, "qzmd: bad option --port=70000"},
        {{"stray"}, 2, "qzmd: unknown argument stray"},
        {{"--log=" + env.Dir() + "/no/such/folder/qzmd.log"}, 2,
         "qzmd: cannot open the log file " + env.Dir() + "/no/such/folder/qzmd.log: No such file or directory"},
        {{"--service", "--port=" + std::to_string(FreePort())}, 255,
         "qzmd: --service: no service manager started this process as \"qzmd\""},
        // Multicast needs an interface of this host's own network.
        {{"--port=" + std::to_string(FreePort()), "--multicast-interface=127.0.0.1", "--multicast-group=239.1.1.1"}, 1,
         "multicast interface 127.0.0.1 refused: not a network interface"},
        {{"--port=" + std::to_string(FreePort()), "--multicast-interface=192.0.2.77", "--multicast-group=239.1.1.1"}, 1,
         "multicast interface 192.0.2.77 is not an address of this host"},
        {{"--multicast-group=10.1.1.1"}, 2, "qzmd: bad option --multicast-group=10.1.1.1"},
        {{"--multicast-services=5:239.1.1.1"}, 2, "qzmd: bad option --multicast-services=5:239.1.1.1"},
        // A site key too short, or open to others.
        {{"--multicast-key-file=" + KeyFile(env.Dir() + "/short.key", 31, 0600)}, 2,
         "qzmd: multicast key file " + env.Dir() + "/short.key refused: it must hold 32 to 4096 random bytes, it holds 31"},
        {{"--multicast-key-file=" + KeyFile(env.Dir() + "/open.key", 32, 0604)}, 2,
         "qzmd: multicast key file " + env.Dir() + "/open.key refused: it can be read or changed by others than the "
         "daemon's user and group (mode 0604; give it mode 0600 or 0640)"},
    };
    for (const Case& c : cases) {
        std::string output;
        EXPECT_EQ(RunToEnd(env, c.args, &output), c.exitCode) << c.args.front() << "\n" << output;
        EXPECT_NE(output.find(c.says), std::string::npos) << c.args.front() << "\n" << output;
    }
    // The router's stand-in is the same program under its own name; "-s" is its service switch.
    std::string output;
    EXPECT_EQ(RunToEnd(env, {"-s", "--port=" + std::to_string(FreePort())}, &output, kRouter), 255) << output;
    EXPECT_NE(output.find("qzmrd: --service: no service manager started this process as \"qzmrd\""), std::string::npos)
        << output;
    EXPECT_EQ(RunToEnd(env, {"-s"}, &output), 2) << output;  // qzmd has no "-s"
    // A port in use is named.
    Daemon holder(env, FreePort(), "holder");
    ASSERT_TRUE(holder.Up());
    EXPECT_EQ(RunToEnd(env, {"--port=" + std::to_string(holder.Port())}, &output), 1) << output;
    EXPECT_NE(output.find("qzmd: cannot listen on 127.0.0.1:" + std::to_string(holder.Port())), std::string::npos)
        << output;
}

// Registered as the service "qzmd" (or the router's stand-in as "qzmrd", started with "-s"), it
// runs as the manager starts it, and its stop control ends it with its pool removed.
TEST(QzmdProgram, RunsAsAServiceOfTheServiceManager) {
    struct Case {
        std::string service;
        std::string program;
        std::string serviceSwitch;
    } cases[] = {{"qzmd", kDaemon, "--service"}, {"qzmrd", kRouter, "-s"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.service);
        TestEnvironment env;
        const uint16_t port = FreePort();
        const std::string log = env.Dir() + "/" + c.service + ".log";
        auto manager = qz_platform_testing::StartServiceManager(
            env, QZ_TEST_BINARY_DIR "/platform/qzscm",
            {c.service + " " + c.program + " " + c.serviceSwitch + " --port=" + std::to_string(port) + " --log=" + log +
             " --buffers=256"});
        ASSERT_TRUE(manager);
        qz_platform::ServiceManagerClient client;
        ASSERT_TRUE(client.Start(c.service));
        qz_platform::ServiceProcessStatus s;
        ASSERT_TRUE(WaitUntil(
            [&] { return client.Query(c.service, &s) && s.status.currentState == qz_platform::kServiceRunning; }, 5000));
        // The service host reports the service running as its run routine begins.
        EXPECT_TRUE(WaitUntil([port] {
            const int fd = ConnectPort(port);
            if (fd >= 0) ::close(fd);
            return fd >= 0;
        }, 5000));
        EXPECT_FALSE(env.Objects().empty());

        ASSERT_TRUE(client.Control(c.service, qz_platform::kServiceControlStop));
        ASSERT_TRUE(
            WaitUntil([&] { return client.Query(c.service, &s) && s.processId == 0 && s.waitStatus >= 0; }, 5000));
        EXPECT_EQ(s.status.currentState, qz_platform::kServiceStopped);
        EXPECT_EQ(s.status.win32ExitCode, 0u);
        EXPECT_TRUE(WIFEXITED(s.waitStatus) && WEXITSTATUS(s.waitStatus) == 0) << s.waitStatus;
        EXPECT_NE(Slurp(log).find("| INFO | 10120001 | qzmd stopped; IPC pool QZMD_"), std::string::npos) << Slurp(log);
        EXPECT_TRUE(env.Objects().empty());
    }
}

}  // namespace
