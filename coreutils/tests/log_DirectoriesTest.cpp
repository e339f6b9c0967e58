#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "coreutils/Directories.h"
#include "log_TestSupport.h"
#include "platform/testing/TestEnvironment.h"

using namespace qz_coreutils_ns;
namespace fs = std::filesystem;

namespace {

class DirectoriesTest : public ::testing::Test {
protected:
    void SetUp() override { InstallConfigLookup(&config); }
    void TearDown() override { InstallConfigLookup(nullptr); }
    qz_platform_testing::TestEnvironment env;
    logtest::FakeConfig config;
};

std::string ExecutableDirectory() { return fs::read_symlink("/proc/self/exe").parent_path().string(); }

// Whether this process may make a mount namespace of its own (root with CAP_SYS_ADMIN).
bool CanMount() {
    const pid_t child = ::fork();
    if (child == 0) ::_exit(::unshare(CLONE_NEWNS) == 0 ? 0 : 1);
    int status = 0;
    return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// In a mount namespace of the calling process's own, the folder read-only (a read-only bind
// mount of itself, as an operator's read-only mount is).
void MakeReadOnly(const std::string& folder) {
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
        ::mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
        std::perror("read-only mount");
        std::_Exit(3);
    }
}

}  // namespace

TEST_F(DirectoriesTest, ResolveConfiguredDirectoryCases) {
    fs::create_directories(env.Dir() + "/logs");
    char out[kDirectoryBufferSize];
    config.values["K"] = env.Dir() + "/logs";
    ASSERT_TRUE(ResolveConfiguredDirectory("K", "unused", out));
    EXPECT_EQ(std::string(out), env.Dir() + "/logs/");
    config.values["K"] = env.Dir() + "/logs/";
    ASSERT_TRUE(ResolveConfiguredDirectory("K", "unused", out));
    EXPECT_EQ(std::string(out), env.Dir() + "/logs/");
    config.values["K"] = "invalid";
    ASSERT_TRUE(ResolveConfiguredDirectory("K", "unused", out));
    EXPECT_STREQ(out, "invalid/");
    EXPECT_FALSE(fs::exists("invalid"));
    config.values.erase("K");
    EXPECT_FALSE(ResolveConfiguredDirectory("K", "unused", out));
    EXPECT_STREQ(out, "");
    EXPECT_FALSE(fs::exists(ExecutableDirectory() + "/unused"));
}

TEST_F(DirectoriesTest, MissingFolderFallsBackToTheDefaultBesideTheExecutable) {
    const std::string sub = "LogfilesTest" + std::to_string(::getpid());
    const std::string expected = ExecutableDirectory() + "/" + sub;
    char out[kDirectoryBufferSize];
    config.values["K"] = env.Dir() + "/does-not-exist";
    ASSERT_TRUE(ResolveConfiguredDirectory("K", sub.c_str(), out));
    EXPECT_EQ(std::string(out), expected + "/");
    EXPECT_TRUE(fs::is_directory(expected));
    EXPECT_EQ(config.values["K"], expected);
    config.values["K"] = env.Dir() + "/does-not-exist";
    config.refuseSet = true;
    out[0] = 'z';
    EXPECT_FALSE(ResolveConfiguredDirectory("K", sub.c_str(), out));
    EXPECT_EQ(out[0], 'z');
    fs::remove_all(expected);
}

TEST_F(DirectoriesTest, GettersReadTheirKeysOnce) {
    const struct {
        const char* key;
        const char* (*getter)();
    } getters[] = {
        {"AConfig.Core.LogfileDir", GetLogfileDirectory},         {"AConfig.Core.DatfileDir", GetDatfileDirectory},
        {"AConfig.Core.Palv.ConfigDir", GetPalvConfigDirectory}, {"AConfig.Core.ConfigDir", GetConfigDirectory},
        {"AConfig.Core.AuditfileDir", GetAuditfileDirectory},
    };
    int n = 0;
    for (const auto& g : getters) {
        std::string d = env.Dir() + "/d" + std::to_string(n++);
        fs::create_directories(d);
        config.values[g.key] = d;
    }
    n = 0;
    for (const auto& g : getters) {
        SCOPED_TRACE(g.key);
        std::string d = env.Dir() + "/d" + std::to_string(n++);
        const char* first = g.getter();
        EXPECT_EQ(std::string(first), d + "/");
        config.values[g.key] = "invalid";
        EXPECT_EQ(g.getter(), first);
        EXPECT_EQ(std::string(g.getter()), d + "/");
    }
}

TEST_F(DirectoriesTest, DefaultSubFoldersOfTheGetters) {
    // The defaults are created beside the executable when the configured folder is missing.
    const struct {
        const char* key;
        const char* sub;
        const char* (*getter)();
    } getters[] = {
        {"AConfig.Core.LogfileDir", "Logfiles", GetLogfileDirectory},
        {"AConfig.Core.DatfileDir", "Datfiles", GetDatfileDirectory},
        {"AConfig.Core.Palv.ConfigDir", "Config", GetPalvConfigDirectory},
        {"AConfig.Core.ConfigDir", "Config", GetConfigDirectory},
        {"AConfig.Core.AuditfileDir", "AuditfileDir", GetAuditfileDirectory},
    };
    for (const auto& g : getters) {
        SCOPED_TRACE(g.key);
        const std::string expected = ExecutableDirectory() + "/" + g.sub;
        const bool existed = fs::exists(expected);
        config.values[g.key] = env.Dir() + "/missing";
        EXPECT_EQ(std::string(g.getter()), expected + "/");
        EXPECT_EQ(config.values[g.key], expected);
        if (!existed) fs::remove_all(expected);
    }
}

TEST_F(DirectoriesTest, UnresolvableFolderEndsTheProcess) {
    EXPECT_EXIT(GetLogfileDirectory(), ::testing::ExitedWithCode(10000310 & 0xff),
                "CRITICAL ERROR \\| could not set up AConfig.Core.LogfileDir");
}

// A key that names a file, or a folder that is not there: the folder beside the program, said on
// standard error and as a WARNING with both folders.
TEST_F(DirectoriesTest, AKeyThatNamesNoFolderIsSaidWithTheFolderUsedInstead) {
    const std::string file = env.Dir() + "/a-file";
    std::ofstream(file) << "not a folder\n";
    const std::string fallback = ExecutableDirectory() + "/Logfiles";
    const bool existed = fs::exists(fallback);
    for (const std::string& configured : {file, env.Dir() + "/missing"}) {
        SCOPED_TRACE(configured);
        config.values["AConfig.Core.LogfileDir"] = configured;
        EXPECT_EXIT(
            {
                std::fprintf(stderr, "got %s\n", GetLogfileDirectory());
                std::exit(0);
            },
            ::testing::ExitedWithCode(0),
            "^[^\n]*: AConfig.Core.LogfileDir \"" + configured + "\" names no folder: using \"" + fallback +
                "\" instead\n(.*\n)?got " + fallback + "/\n.*WARNING \\| AConfig.Core.LogfileDir \"" + configured +
                "\" names no folder: using \"" + fallback + "\" instead");
    }
    // An empty value asks for the folder beside the program: nothing to tell.
    config.values["AConfig.Core.LogfileDir"] = "";
    EXPECT_EXIT(
        {
            std::fprintf(stderr, "got %s\n", GetLogfileDirectory());
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "^got " + fallback + "/\n$");
    if (!existed) fs::remove_all(fallback);
}

// A log folder that is there but cannot be written (a read-only mount) would lose every line:
// standard error names the key and the folder, and the process ends as for a folder that cannot
// be set up.
TEST_F(DirectoriesTest, ALogFolderThatCannotBeWrittenEndsTheProcess) {
    if (!CanMount()) GTEST_SKIP() << "no mount namespace here";
    const std::string logs = env.Dir() + "/logs";
    fs::create_directories(logs);
    config.values["AConfig.Core.LogfileDir"] = logs;
    EXPECT_EXIT(
        {
            MakeReadOnly(logs);
            GetLogfileDirectory();
        },
        ::testing::ExitedWithCode(10000310 & 0xff),
        "^[^\n]*: AConfig.Core.LogfileDir \"" + logs +
            "\" cannot be written: Read-only file system\n.*CRITICAL ERROR \\| could not set up AConfig.Core.LogfileDir");
}

TEST_F(DirectoriesTest, EnvironmentNameThreadPriorityAndMessagingPath) {
    char name[8];
    EXPECT_FALSE(GetPalvEnvironmentName(name, sizeof name));
    config.values["AConfig.Core.Palv.Environment"] = "prod1";
    ASSERT_TRUE(GetPalvEnvironmentName(name, sizeof name));
    EXPECT_STREQ(name, "PROD1");
    config.values["AConfig.Core.Palv.Environment"] = "toolongname";
    EXPECT_FALSE(GetPalvEnvironmentName(name, sizeof name));

    EXPECT_EQ(GetServerThreadPriority(), 2);
    for (auto [value, expected] : {std::pair{"0", 0}, {"1", 1}, {"5", 2}, {"-1", 2}}) {
        config.values["AConfig.Core.Palv.Thread.Priority"] = value;
        EXPECT_EQ(GetServerThreadPriority(), expected) << value;
    }

    ::unsetenv("QZM_CONFIG_FILE_PATH");
    ::unsetenv("QZM_HOME");
    EXPECT_EQ(GetQZMConfigPath(), nullptr);
    ::setenv("QZM_CONFIG_FILE_PATH", "/first", 1);
    ::setenv("QZM_HOME", "/second", 1);
    ASSERT_NE(GetQZMConfigPath(), nullptr);
    EXPECT_STREQ(GetQZMConfigPath(), "/first");
    ::unsetenv("QZM_CONFIG_FILE_PATH");
    ::unsetenv("QZM_HOME");
}

TEST(AdjustSimDirectory, Cases) {
    const struct {
        const char* path;
        bool add;
        const char* expected;
    } cases[] = {
        {"C:/data/", true, "C:\\data\\sim"},      {"C:\\data\\sim", true, "C:\\data\\sim"},
        {"C:\\data\\sim\\", false, "C:\\data"},   {"C:\\simdata", false, "C:\\simdata"},
        {"", true, ""},                           {"/var/qz/sim/", false, "\\var\\qz"},
        {"C:\\data\\simx", true, "C:\\data\\simx\\sim"}, {"C:\\data", false, "C:\\data"},
    };
    for (const auto& c : cases) EXPECT_EQ(AdjustSimDirectory(c.path, c.add), c.expected) << c.path << " " << c.add;
}
