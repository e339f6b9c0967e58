#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "coreutils/osabstraction/SysFiles.h"
#include "coreutils/osabstraction/SysPaths.h"

using namespace qz_coreutils_ns;
namespace fs = std::filesystem;

namespace {

class TempFolder {
public:
    TempFolder() {
        std::string tmpl = (fs::temp_directory_path() / "os_files.XXXXXX").string();
        m_path = ::mkdtemp(tmpl.data());
    }
    ~TempFolder() {
        std::error_code ec;
        fs::remove_all(m_path, ec);
    }
    std::string operator/(const std::string& name) const { return m_path + "/" + name; }
    const std::string& Path() const { return m_path; }

private:
    std::string m_path;
};

// Runs the test body in another working folder, and comes back.
class InFolder {
public:
    explicit InFolder(const std::string& path) : m_previous(fs::current_path()) { fs::current_path(path); }
    ~InFolder() { fs::current_path(m_previous); }

private:
    fs::path m_previous;
};

void Write(const std::string& path, const std::string& text) { std::ofstream(path) << text; }
std::string Read(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace

TEST(OsCreateDirectoryPath, Levels) {
    TempFolder tmp;
    InFolder here(tmp.Path());
    struct Case {
        const char* path;
        bool result;
        std::vector<const char*> created;
    };
    const Case cases[] = {
        {"", false, {}},
        {"C:", false, {}},
        {"C:\\x:", false, {}},
        {"C:\\logs\\a\\b", false, {}},  // the drive is no level of its own: "C:" is not made
        {"logs//a", true, {"logs", "logs/a"}},
        {"one\\two/three\\", true, {"one", "one/two", "one/two/three"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SysCreateDirectoryPath(c.path), c.result) << c.path;
        for (const char* level : c.created) EXPECT_TRUE(fs::is_directory(level)) << level;
    }
    EXPECT_FALSE(fs::exists("C:"));
    fs::create_directory("C:");
    EXPECT_TRUE(SysCreateDirectoryPath("C:\\logs\\a\\b"));
    for (const char* level : {"C:/logs", "C:/logs/a", "C:/logs/a/b"}) EXPECT_TRUE(fs::is_directory(level)) << level;
    EXPECT_TRUE(SysCreateDirectoryPath("C:\\logs\\a\\b")) << "existing levels are no error";

    EXPECT_TRUE(SysCreateDirectoryPath((tmp / "abs/x/y").c_str()));
    EXPECT_TRUE(fs::is_directory(tmp / "abs/x/y"));
    EXPECT_EQ(fs::status(tmp / "abs/x").permissions() & fs::perms::others_write, fs::perms::none);
    Write(tmp / "afile", "x");
    EXPECT_FALSE(SysCreateDirectoryPath((tmp / "afile/sub").c_str()));
    EXPECT_FALSE(SysCreateDirectoryPath(std::string(5000, 'n').c_str())) << "over-long: fails, no overrun";
}

TEST(OsFiles, CopyMoveRemove) {
    TempFolder tmp;
    const std::string a = tmp / "a", b = tmp / "b", c = tmp / "c";
    Write(a, "first");
    Write(b, "second");
    EXPECT_FALSE(SysCopyFile(a.c_str(), b.c_str(), true));
    EXPECT_EQ(Read(a), "first");
    EXPECT_EQ(Read(b), "second");
    EXPECT_FALSE(SysCopyFile("", b.c_str(), false));
    EXPECT_FALSE(SysCopyFile(a.c_str(), "", false));
    EXPECT_TRUE(SysCopyFile(a.c_str(), b.c_str(), false));
    EXPECT_EQ(Read(b), "first");
    EXPECT_FALSE(SysCopyFile((tmp / "missing").c_str(), c.c_str(), false));

    Write(b, "second");
    EXPECT_FALSE(SysMoveFile(a.c_str(), b.c_str(), false)) << "an existing destination is kept";
    EXPECT_EQ(Read(a), "first");
    EXPECT_EQ(Read(b), "second");
    EXPECT_TRUE(SysMoveFile(a.c_str(), b.c_str(), true));
    EXPECT_FALSE(fs::exists(a));
    EXPECT_EQ(Read(b), "first");
    EXPECT_TRUE(SysMoveFile(b.c_str(), c.c_str(), false));
    EXPECT_EQ(Read(c), "first");

    EXPECT_TRUE(SysRemoveFile((tmp / "missing").c_str()));
    EXPECT_TRUE(SysRemoveFile(c.c_str()));
    EXPECT_FALSE(fs::exists(c));
    fs::create_directories(tmp / "full/inner");
    EXPECT_FALSE(SysRemoveFile((tmp / "full").c_str()));
    EXPECT_TRUE(SysRemoveFile((tmp / "full/inner").c_str()));
    EXPECT_TRUE(SysDirectoryExists((tmp / "full").c_str()));
    EXPECT_FALSE(SysDirectoryExists((tmp / "full/inner").c_str()));
    Write(a, "x");
    EXPECT_FALSE(SysDirectoryExists(a.c_str()));
}

TEST(OsFiles, MakeWritableAndOpenShared) {
    TempFolder tmp;
    const std::string f = tmp / "ro";
    Write(f, "x");
    fs::permissions(f, fs::perms::owner_read);
    EXPECT_TRUE(SysMakeFileWritable(f.c_str()));
    EXPECT_NE(fs::status(f).permissions() & fs::perms::owner_write, fs::perms::none);
    EXPECT_FALSE(SysMakeFileWritable(f.c_str())) << "already writable";
    EXPECT_FALSE(SysMakeFileWritable(tmp.Path().c_str())) << "not a regular file";

    int error = 0;
    EXPECT_EQ(SysOpenFileShared(nullptr, "r", 0, &error), nullptr);
    EXPECT_EQ(SysOpenFileShared(f.c_str(), nullptr, 0, &error), nullptr);
    EXPECT_EQ(SysOpenFileShared((tmp / "missing").c_str(), "r", 0, &error), nullptr);
    EXPECT_EQ(error, ENOENT);
    FILE* out = SysOpenFileShared((tmp / "new").c_str(), "wt", 0x20, &error);
    ASSERT_NE(out, nullptr);
    std::fputs("text", out);
    std::fclose(out);
    EXPECT_EQ(Read(tmp / "new"), "text");
    EXPECT_EQ(fs::status(tmp / "new").permissions() & fs::perms::others_all, fs::perms::none);
    FILE* append = SysOpenFileShared((tmp / "new").c_str(), "a+", 0x20, &error);
    ASSERT_NE(append, nullptr);
    std::fputs("+", append);
    std::fclose(append);
    EXPECT_EQ(Read(tmp / "new"), "text+");
}

TEST(OsFilteredDirectoryIterator, WholeNameMatchesIgnoringCase) {
    TempFolder tmp;
    for (const char* name : {"A.LOG", "b.log", "a.log.bak", "c.txt"}) Write(tmp / name, "");
    fs::create_directory(tmp / "dir.log");
    FilteredDirectoryIterator it(tmp.Path(), ".*\\.log");
    std::set<std::string> names;
    std::string name;
    while (it.Next(name)) names.insert(name);
    EXPECT_TRUE(name.empty());
    EXPECT_EQ(names, (std::set<std::string>{"A.LOG", "b.log", "dir.log"}));
    EXPECT_FALSE(it.Next(name));

    FilteredDirectoryIterator missing(tmp / "missing", ".*");
    name = "x";
    EXPECT_FALSE(missing.Next(name));
    EXPECT_TRUE(name.empty());
    FilteredDirectoryIterator badPattern(tmp.Path(), "(");
    EXPECT_FALSE(badPattern.Next(name));
    FilteredDirectoryIterator onFile(tmp / "c.txt", ".*");
    EXPECT_FALSE(onFile.Next(name));
}

TEST(OsPaths, ExecutablePaths) {
    std::string path, directory, base;
    ASSERT_TRUE(SysGetExecutablePath(path));
    ASSERT_TRUE(SysGetExecutableDirectory(directory));
    ASSERT_TRUE(SysGetExecutableBaseName(base));
    EXPECT_EQ(base, "coreutils_tests");
    EXPECT_EQ(directory + "/" + base, path);
}

TEST(OsPaths, AppName) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");  // a fresh process that never set a name
    EXPECT_EXIT(_exit(SysGetAppName() == "coreutils_tests" ? 0 : 1), ::testing::ExitedWithCode(0), "");
    EXPECT_EQ(SysSetAppName(std::string(200, 'n').c_str()), 1);
    EXPECT_EQ(SysGetAppName(), std::string(127, 'n'));
    EXPECT_EQ(SysInitAppName("ignored", "PALVOREN"), 1);
    EXPECT_EQ(SysGetAppName(), "PALVOREN");
}

TEST(OsEnvironment, GetEnvSnprintfAndExpansion) {
    ::setenv("QZ_OS_TEST_VALUE", "abc", 1);
    ::unsetenv("QZ_OS_TEST_UNSET");
    char buffer[4] = "zzz";
    EXPECT_EQ(SysGetEnv("QZ_OS_TEST_VALUE", buffer, sizeof buffer), 1);
    EXPECT_STREQ(buffer, "abc");
    EXPECT_EQ(SysGetEnv("QZ_OS_TEST_VALUE", buffer, 3), 0) << "a value that does not fit is not used";
    EXPECT_STREQ(buffer, "");
    std::strcpy(buffer, "zz");
    EXPECT_EQ(SysGetEnv("QZ_OS_TEST_UNSET", buffer, sizeof buffer), 0);
    EXPECT_STREQ(buffer, "");

    char small[6];
    EXPECT_EQ(SysSnprintf(small, sizeof small, "%d", 12345), 5);
    EXPECT_STREQ(small, "12345");
    EXPECT_EQ(SysSnprintf(small, sizeof small, "%s", "toolong"), -1);
    EXPECT_STREQ(small, "toolo");

    struct Case {
        std::string text, expanded;
    };
    const Case cases[] = {
        {"%QZ_OS_TEST_VALUE%/logs", "abc/logs"},
        {"x%QZ_OS_TEST_VALUE%%QZ_OS_TEST_VALUE%y", "xabcabcy"},
        {"%QZ_OS_TEST_UNSET%/logs", "%QZ_OS_TEST_UNSET%/logs"},
        {"100%", "100%"},
        {"%%", "%%"},
        {"plain", "plain"},
        {std::string(511, 'p'), std::string(511, 'p')},
        {std::string(512, 'p'), ""},
        {std::string(510, 'p') + "%QZ_OS_TEST_VALUE%", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(SysExpandEnvironmentStrings(c.text), c.expanded) << c.text.substr(0, 40);
}
