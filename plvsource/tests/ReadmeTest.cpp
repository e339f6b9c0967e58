// The operator's document against the programs: what the README shows of them is what they do
// and make.
#include <signal.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "PalvorenProcess.h"
#include "RunShSite.h"
#include "messaging/testing/DaemonProcess.h"
#include "platform/ServiceControl.h"

using namespace palvoren_testing;

namespace {

const std::string kBinary = QZ_TEST_BINARY_DIR;

// The README with every run of blanks and line breaks as one blank, as a reader reads it.
std::string ReadmeText() {
    const std::string raw = Slurp(QZ_TEST_SOURCE_DIR "/README.md");
    std::string text;
    for (char c : raw) {
        const bool blank = c == ' ' || c == '\n';
        if (!blank || (!text.empty() && text.back() != ' ')) text += blank ? ' ' : c;
    }
    return text;
}

// The text between the two marks (both left out), empty when they are not there.
std::string Between(const std::string& text, const std::string& from, const std::string& to) {
    const size_t start = text.find(from);
    if (start == std::string::npos) return std::string();
    const size_t end = text.find(to, start + from.size());
    return end == std::string::npos ? std::string() : text.substr(start + from.size(), end - start - from.size());
}

// The backticked words of the text.
std::vector<std::string> Backticked(const std::string& text) {
    std::vector<std::string> words;
    for (size_t at = text.find('`'); at != std::string::npos;) {
        const size_t end = text.find('`', at + 1);
        if (end == std::string::npos) break;
        words.push_back(text.substr(at + 1, end - at - 1));
        at = text.find('`', end + 1);
    }
    return words;
}

// Whether the text is what the README shows, "<...>" in it standing for any word (no blank,
// slash or quote).
bool MatchesShown(const char* text, const std::string& shown, size_t at = 0) {
    if (at == shown.size()) return *text == '\0';
    const size_t close = shown[at] == '<' ? shown.find('>', at) : std::string::npos;
    if (close == std::string::npos) return *text == shown[at] && MatchesShown(text + 1, shown, at + 1);
    for (size_t n = 0; text[n] != '\0' && std::strchr("/ \"", text[n]) == nullptr; ++n)
        if (MatchesShown(text + n + 1, shown, close + 1)) return true;
    return false;
}

// The README's text with the port it shows replaced by the one given.
std::string WithPort(std::string shown, const std::string& shownPort, const std::string& port) {
    for (size_t at = shown.find(shownPort); at != std::string::npos; at = shown.find(shownPort, at + port.size()))
        shown.replace(at, shownPort.size(), port);
    return shown;
}

bool ExitedWith(int status, int code) { return WIFEXITED(status) && WEXITSTATUS(status) == code; }

}  // namespace

// The benchmarks the README names are where the build puts them.
TEST(Readme, NamesEachBenchmarkWhereTheBuildPutsIt) {
    if (!std::filesystem::exists(kBinary + "/bench")) GTEST_SKIP() << "the benchmarks are not built here";
    int named = 0;
    for (const std::string& word : Backticked(ReadmeText())) {
        if (word.size() < 6 || word.compare(word.size() - 6, 6, "_bench") != 0 || word.find(' ') != std::string::npos)
            continue;
        ++named;
        const std::string program = word.rfind("build/", 0) == 0 ? word.substr(6) : word;
        EXPECT_TRUE(std::filesystem::exists(kBinary + "/" + program)) << word;
    }
    EXPECT_GE(named, 5);
}

// The README's examples of what a peer that cannot link says (the pool's name as the daemon
// names it) are what the example peer says.
TEST(Readme, ItsExamplesOfAPeerThatCannotLinkAreWhatThePeerSays) {
    const std::string text = ReadmeText();
    const std::string examples = Between(text, "exits with 2, e.g. \"", "(the daemon's namespace must be the same)\"");
    const size_t or_ = examples.find("\" or \"");
    ASSERT_NE(or_, std::string::npos) << examples;
    const std::string noDaemon = examples.substr(0, or_);
    std::string otherNamespace = examples.substr(or_ + 6) + "(the daemon's namespace must be the same)";
    const std::string lead = "ping_peer: QZ::Context failed in QZ::Init";
    ASSERT_EQ(noDaemon.rfind(lead + ": ", 0), 0u) << noDaemon;
    ASSERT_EQ(otherNamespace.rfind("...", 0), 0u) << otherNamespace;
    otherNamespace.replace(0, 3, lead);

    TestEnvironment env;
    const std::string folder = env.Dir() + "/config";
    std::filesystem::create_directories(folder);
    std::ofstream(folder + "/aconfig.xml") << ConfigFile(env.Dir(), folder);
    qzmd_testing::Daemon daemon(env, qzmd_testing::FreePort());
    ASSERT_TRUE(daemon.Up());
    ::setenv("QZM_DAEMON_SVC_NAME", "no_such_daemon", 1);
    struct Case {
        std::string shown;
        std::string readmePort;  // the port the README's example names
        uint16_t port;
        std::string objectNamespace;
    } cases[] = {
        {noDaemon, "10401", qzmd_testing::FreePort(), env.Namespace()},
        {otherNamespace, "10400", daemon.Port(), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown);
        ::setenv("QZM_SMQ_REQUEST_PORT", std::to_string(c.port).c_str(), 1);
        ::setenv("QZ_OBJECT_NAMESPACE", c.objectNamespace.c_str(), 1);
        const std::string err = env.Dir() + "/peer.err";
        std::filesystem::remove(err);
        ChildProcess peer({kBinary + "/examples/peer/ping_peer", "-aconfigpath", folder}, env.Dir() + "/peer.out", err);
        int status = 0;
        ASSERT_TRUE(peer.Wait(60000, &status));
        EXPECT_TRUE(ExitedWith(status, 2)) << status;
        std::string said = Slurp(err);
        if (!said.empty() && said.back() == '\n') said.pop_back();
        EXPECT_TRUE(MatchesShown(said.c_str(), WithPort(c.shown, c.readmePort, std::to_string(c.port)))) << said;
    }
    ::setenv("QZ_OBJECT_NAMESPACE", env.Namespace().c_str(), 1);
    ::unsetenv("QZM_SMQ_REQUEST_PORT");
    ::unsetenv("QZM_DAEMON_SVC_NAME");
}

// Every file that a run of scripts/run.sh makes in its working folder (with a status.sh and the
// minidumps a SIGUSR1 to the daemon asks for) is in the README's table of that folder.
TEST(Readme, ItsTableOfTheWorkingFolderNamesEveryFileOfARun) {
    const std::string table = Between(ReadmeText(), "What `run.sh` makes is below its working folder",
                                      "Its settings come from the environment");
    std::vector<std::string> rows;
    std::vector<std::string> folders;
    for (const std::string& word : Backticked(table)) {
        if (word.empty() || word == "build-run/run/") continue;
        if (word.back() == '/') folders.push_back(word);
        else rows.push_back(word);
    }
    ASSERT_GE(rows.size(), 8u) << table;

    RunShSite site;
    ASSERT_TRUE(site.Up()) << site.Output();
    ChildProcess status({"/bin/bash", QZ_TEST_SOURCE_DIR "/scripts/status.sh"}, site.Env().Dir() + "/status.out");
    int statusCode = 0;
    ASSERT_TRUE(status.Wait(60000, &statusCode));
    EXPECT_TRUE(ExitedWith(statusCode, 0)) << Slurp(site.Env().Dir() + "/status.out");
    qz_platform::ServiceProcessStatus daemon;
    ASSERT_TRUE(qz_platform::ServiceManagerClient().Query("qzmd", &daemon) && daemon.processId != 0);
    ::kill(static_cast<pid_t>(daemon.processId), SIGUSR1);
    const auto minidump = [&] {
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator(site.Work() + "/logfiles", ec))
            if (e.path().extension() == ".mdmp") return true;
        return false;
    };
    EXPECT_TRUE(WaitUntil(minidump, 20000));
    // What is made while it runs and what stays after it.
    std::set<std::string> made;
    const auto note = [&] {
        std::error_code ec;
        for (const auto& e : std::filesystem::recursive_directory_iterator(site.Work(), ec))
            if (!e.is_directory()) made.insert(std::filesystem::relative(e.path(), site.Work()).string());
    };
    note();
    int runStatus = 0;
    EXPECT_TRUE(site.Interrupt(&runStatus));
    note();
    for (const std::string& path : made) {
        bool listed = false;
        for (const std::string& folder : folders) listed = listed || path.rfind(folder, 0) == 0;
        for (const std::string& row : rows) listed = listed || MatchesShown(path.c_str(), row);
        EXPECT_TRUE(listed) << path;
    }
}

// The pool's numbers the README gives are what a daemon of its defaults makes and logs.
TEST(Readme, ItsPoolNumbersAreWhatTheDaemonLogs) {
    const std::string text = ReadmeText();
    const std::string shown = Between(text, "`qzmd`'s pool has ", " in its first bank");
    const std::string without = Between(text, "a duplicate of every buffer besides (", " with the defaults;");
    const std::string all = Between(text, "the pool's start-up line counts ", " stack entries)");
    ASSERT_FALSE(shown.empty() || without.empty() || all.empty()) << shown << "|" << without << "|" << all;

    TestEnvironment env;
    const std::string log = env.Dir() + "/qzmd.log";
    ChildProcess daemon({qzmd_testing::kDaemon, "--port=" + std::to_string(qzmd_testing::FreePort()), "--log=" + log},
                        env.Dir() + "/qzmd.out");
    std::string line;
    ASSERT_TRUE(WaitUntil([&] {
        const std::string logged = Slurp(log);
        const size_t at = logged.find(" created: ");
        if (at == std::string::npos || logged.find(" data bank(s)", at) == std::string::npos) return false;
        line = logged.substr(at + 10, logged.find('\n', at) - at - 10);
        return true;
    }, 30000)) << Slurp(log) << Slurp(env.Dir() + "/qzmd.out");
    unsigned buffers = 0, bytes = 0, queues = 0, entries = 0;
    ASSERT_EQ(std::sscanf(line.c_str(), "%u buffers of %u bytes, %u queues, %u stack entries", &buffers, &bytes, &queues,
                          &entries),
              4)
        << line;
    EXPECT_EQ(shown, std::to_string(buffers) + " buffers of " + std::to_string(bytes) + " bytes") << line;
    EXPECT_EQ(all, std::to_string(entries)) << line;
    EXPECT_EQ(without, std::to_string(entries - buffers)) << line;
    EXPECT_NE(text.find("the first bank's " + std::to_string(queues) + " queues"), std::string::npos) << line;
    daemon.Signal(SIGTERM);
    int status = 0;
    EXPECT_TRUE(daemon.Wait(30000, &status));
}

// The README's logrotate stanza, run by logrotate on a running server's log folder (its reload
// command replaced by the signal it sends): the lines after the rotation go to new files, not to
// the moved ones.
TEST(Readme, ItsLogrotateStanzaRotatesTheServersLogs) {
    if (!std::filesystem::exists("/usr/sbin/logrotate")) GTEST_SKIP() << "logrotate is not installed here";
    const std::string raw = Slurp(QZ_TEST_SOURCE_DIR "/README.md");
    const std::string first = "    /var/log/palvoren/*.log {\n";
    const size_t from = raw.find(first), to = raw.find("\n    }\n", from);
    ASSERT_TRUE(from != std::string::npos && to != std::string::npos);
    std::string stanza;
    for (size_t at = from; at < to + 7;) {
        const size_t end = raw.find('\n', at);
        stanza += raw.substr(at + 4, end - at - 4) + "\n";
        at = end + 1;
    }
    const std::string reload = "systemctl reload qzmd palvoren";
    ASSERT_NE(stanza.find(reload), std::string::npos) << stanza;

    PalvorenSite site;
    ASSERT_TRUE(site.DaemonUp());
    ASSERT_TRUE(site.Start().Started());
    ASSERT_TRUE(site.WaitListening()) << site.AppLog() << site.Output();
    stanza.replace(stanza.find(reload), reload.size(), "kill -USR2 " + std::to_string(site.Server().Pid()));
    stanza.replace(0, std::strlen("/var/log/palvoren"), site.LogDir());
    const std::string config = site.Env().Dir() + "/logrotate.conf";
    std::ofstream(config) << stanza;
    std::vector<std::string> rotated;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(site.LogDir(), ec))
        if (e.path().extension() == ".log" && std::filesystem::file_size(e.path()) > 0)
            rotated.push_back(e.path().string());
    ASSERT_FALSE(rotated.empty());
    const qz_platform_testing::Finished f = qz_platform_testing::RunToEnd(site.Env(), {"/usr/sbin/logrotate", "-f", "-s", site.Env().Dir() + "/logrotate.state", config}, 60000);
    ASSERT_TRUE(ExitedWith(f.status, 0)) << f.status << "\n" << f.out << f.err << stanza;
    std::string appLog;
    for (const std::string& file : rotated) {
        SCOPED_TRACE(file);
        EXPECT_TRUE(std::filesystem::exists(file + ".1"));
        if (file.find("/PALVOREN_") != std::string::npos) appLog = file;
    }
    ASSERT_FALSE(appLog.empty());
    site.Server().Signal(SIGINT);
    int status = 0;
    ASSERT_TRUE(site.WaitExit(60000, &status));
    EXPECT_TRUE(ExitedWith(status, 0)) << status;
    EXPECT_NE(Slurp(appLog).find("PalvorenStop() returning"), std::string::npos) << Slurp(appLog);
    EXPECT_EQ(Slurp(appLog + ".1").find("PalvorenStop() returning"), std::string::npos);
}
