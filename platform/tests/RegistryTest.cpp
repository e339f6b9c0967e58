#include "platform/Registry.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/LastError.h"
#include "platform/testing/TestEnvironment.h"

using namespace qz_platform;
using qz_platform_testing::Slurp;
using qz_platform_testing::TestEnvironment;

namespace {


std::string Shell(const std::string& command, int* status) {
    std::string out;
    FILE* p = ::popen(command.c_str(), "r");
    if (p == nullptr) return out;
    char buf[512];
    while (size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    *status = ::pclose(p);
    return out;
}

const std::string kServicesKey = "SOFTWARE\\Quenmark\\Services";

}  // namespace

TEST(Registry, RootFromEnvironment) {
    TestEnvironment env;
    EXPECT_EQ(RegistryRoot(), env.Dir() + "/registry");
}

TEST(Registry, ValuesRoundTripWithoutRegardToCase) {
    TestEnvironment env;
    RegKey key;
    bool created = false;
    ASSERT_EQ(key.Create(RegistryHive::LocalMachine, kServicesKey, kKeyAllAccess, &created), 0u);
    EXPECT_TRUE(created);
    EXPECT_EQ(key.Path(), "HKEY_LOCAL_MACHINE\\SOFTWARE\\Quenmark\\Services");
    ASSERT_EQ(key.SetDword("palvoren", 0x11223344u), 0u);
    ASSERT_EQ(key.SetString("Dir", "%TEMP%\\x", kRegExpandSz), 0u);
    ASSERT_EQ(key.SetString("", "default"), 0u);
    const uint8_t blob[] = {0, 1, 0xff, ' ', '%', '@', '\n'};
    ASSERT_EQ(key.SetValue("bin ary", kRegBinary, blob, sizeof blob), 0u);

    RegKey again;
    ASSERT_EQ(again.Create(RegistryHive::LocalMachine, "software\\QUENMARK\\services", kKeyRead, &created), 0u);
    EXPECT_FALSE(created);
    EXPECT_EQ(again.Path(), "HKEY_LOCAL_MACHINE\\SOFTWARE\\Quenmark\\Services");

    uint32_t type = 0, size = 0;
    ASSERT_EQ(again.QueryValue("PALVOREN", &type, nullptr, &size), 0u);
    EXPECT_EQ(type, kRegDword);
    EXPECT_EQ(size, 4u);
    uint8_t small[2];
    size = sizeof small;
    EXPECT_EQ(again.QueryValue("palvoren", &type, small, &size), kErrorMoreData);
    EXPECT_EQ(size, 4u);
    uint8_t dword[4];
    size = sizeof dword;
    ASSERT_EQ(again.QueryValue("palvoren", &type, dword, &size), 0u);
    EXPECT_EQ(dword[0], 0x44);
    EXPECT_EQ(dword[3], 0x11);

    RegistryValue v;
    ASSERT_EQ(again.GetValue("dir", &v), 0u);
    EXPECT_EQ(v.type, kRegExpandSz);
    EXPECT_EQ(v.data.size(), 9u);  // with its NUL
    EXPECT_EQ(RegistryValueText(v), "%TEMP%\\x");
    ASSERT_EQ(again.GetValue("", &v), 0u);
    EXPECT_EQ(RegistryValueText(v), "default");
    ASSERT_EQ(again.GetValue("BIN ARY", &v), 0u);
    EXPECT_EQ(v.data, std::vector<uint8_t>(blob, blob + sizeof blob));

    // A second set under another case replaces the value and keeps its first name.
    ASSERT_EQ(key.SetDword("PALVOREN", 5), 0u);
    std::vector<RegistryValue> values;
    ASSERT_EQ(again.ListValues(&values), 0u);
    ASSERT_EQ(values.size(), 4u);
    EXPECT_EQ(values[0].name, "palvoren");
    EXPECT_EQ(values[0].data[0], 5);

    EXPECT_EQ(key.DeleteValue("Dir"), 0u);
    EXPECT_EQ(again.GetValue("dir", &v), kErrorFileNotFound);
}

TEST(Registry, MissingKeysValuesAndAccess) {
    TestEnvironment env;
    RegKey key;
    EXPECT_EQ(key.Open(RegistryHive::LocalMachine, "SOFTWARE\\Nothing", kKeyRead), kErrorFileNotFound);
    EXPECT_FALSE(key.IsOpen());
    RegistryValue v;
    EXPECT_EQ(key.GetValue("x", &v), kErrorInvalidHandle);
    ASSERT_EQ(key.Create(RegistryHive::LocalMachine, kServicesKey, kKeyRead), 0u);
    EXPECT_EQ(key.GetValue("x", &v), kErrorFileNotFound);
    EXPECT_EQ(key.SetDword("x", 1), kErrorAccessDenied);
    RegKey writer;
    ASSERT_EQ(writer.Open(RegistryHive::LocalMachine, kServicesKey, kKeyWrite), 0u);
    EXPECT_EQ(writer.GetValue("x", &v), kErrorAccessDenied);

    RegKey parent;
    ASSERT_EQ(parent.Open(RegistryHive::LocalMachine, "SOFTWARE\\\\quenmark\\", kKeyRead), 0u);
    std::vector<std::string> subKeys;
    ASSERT_EQ(parent.ListSubKeys(&subKeys), 0u);
    EXPECT_EQ(subKeys, std::vector<std::string>{"Services"});
}

TEST(Registry, OverLongNamesAndDataAreRefused) {
    TestEnvironment env;
    RegKey key;
    EXPECT_EQ(key.Create(RegistryHive::LocalMachine, "SOFTWARE\\" + std::string(256, 'k'), kKeyAllAccess),
              kErrorInvalidParameter);
    EXPECT_EQ(key.Create(RegistryHive::LocalMachine, std::string(std::string("a\0b", 3)), kKeyAllAccess),
              kErrorInvalidParameter);
    // The longest name a level may have still works (its folder name is shortened).
    std::string longest(255, '%');
    ASSERT_EQ(key.Create(RegistryHive::LocalMachine, "SOFTWARE\\" + longest, kKeyAllAccess), 0u);
    EXPECT_EQ(key.Path(), "HKEY_LOCAL_MACHINE\\SOFTWARE\\" + longest);
    EXPECT_EQ(key.SetDword(std::string(kMaxValueNameLength + 1, 'n'), 1), kErrorInvalidParameter);
    EXPECT_EQ(key.SetDword(std::string(kMaxValueNameLength, 'n'), 1), 0u);
    std::vector<uint8_t> big(kMaxValueDataSize + 1);
    EXPECT_EQ(key.SetValue("big", kRegBinary, big.data(), big.size()), kErrorInvalidParameter);
    RegistryValue v;
    EXPECT_EQ(key.GetValue(std::string(kMaxValueNameLength + 1, 'n'), &v), kErrorInvalidParameter);
    EXPECT_EQ(key.GetValue(std::string(kMaxValueNameLength, 'N'), &v), 0u);
}

TEST(Registry, CorruptFilesAreErrors) {
    TestEnvironment env;
    RegKey key;
    ASSERT_EQ(key.Create(RegistryHive::LocalMachine, kServicesKey, kKeyAllAccess), 0u);
    ASSERT_EQ(key.SetDword("a", 1), 0u);
    std::string file = env.Dir() + "/registry/HKEY_LOCAL_MACHINE/software/quenmark/services/#values";
    ASSERT_NE(Slurp(file).find("value 4 a 01000000\n"), std::string::npos) << Slurp(file);
    const char* bad[] = {
        "",
        "QZREG 1\n",
        "QZREG 2\nkey x\n",
        "QZREG 1\nkey x",                              // no final line end
        "QZREG 1\nkey x\nvalue 4 a 0100000\n",         // odd hex
        "QZREG 1\nkey x\nvalue 4 a 01zz0000\n",        // bad hex
        "QZREG 1\nkey x\nvalue 99 a 01\n",             // bad type
        "QZREG 1\nkey x\nvalue -1 a 01\n",
        "QZREG 1\nkey x\nvalue 4 a 01 extra\n",
        "QZREG 1\nkey x\nvalue 4  01\n",
        "QZREG 1\nkey x\nvalue 4 %4 01\n",             // cut escape
        "QZREG 1\nkey x\nvalue 4 a 01\nvalue 4 A 02\n",  // same name twice
        "QZREG 1\nkey x\nbogus\n",
    };
    for (const char* text : bad) {
        {
            std::ofstream out(file, std::ios::trunc);
            out << text;
        }
        RegistryValue v;
        EXPECT_EQ(key.GetValue("a", &v), kErrorRegistryCorrupt) << text;
        EXPECT_EQ(key.SetDword("b", 2), kErrorRegistryCorrupt) << text;
    }
}

TEST(Registry, ArbitraryFileContentNeverCrashes) {
    TestEnvironment env;
    RegKey key;
    ASSERT_EQ(key.Create(RegistryHive::LocalMachine, kServicesKey, kKeyAllAccess), 0u);
    std::string file = env.Dir() + "/registry/HKEY_LOCAL_MACHINE/software/quenmark/services/#values";
    const std::string alphabet = "QZREG 1\nkeyvalue%@-0123456789abcdefg\r\t\x80";
    uint32_t seed = 12345;
    for (int round = 0; round < 300; ++round) {
        std::string text = round % 2 == 0 ? "QZREG 1\nkey x\nvalue " : "";
        int length = static_cast<int>((seed = seed * 1103515245u + 12345u) >> 16) % 40;
        for (int i = 0; i < length; ++i)
            text.push_back(alphabet[((seed = seed * 1103515245u + 12345u) >> 16) % alphabet.size()]);
        {
            std::ofstream out(file, std::ios::trunc | std::ios::binary);
            out << text;
        }
        std::vector<RegistryValue> values;
        uint32_t rc = key.ListValues(&values);
        EXPECT_TRUE(rc == 0 || rc == kErrorRegistryCorrupt) << rc;
    }
}

// Group-usable and never world-accessible, whatever the umask of the process that wrote them.
TEST(Registry, FilesAreForTheGroupAndNotTheWorld) {
    TestEnvironment env;
    const mode_t old = ::umask(022);
    RegKey key;
    ASSERT_EQ(key.Create(RegistryHive::LocalMachine, kServicesKey, kKeyAllAccess), 0u);
    ASSERT_EQ(key.SetDword("a", 1), 0u);
    ::umask(old);
    std::string dir = env.Dir() + "/registry/HKEY_LOCAL_MACHINE/software/quenmark/services";
    for (const std::string& path : {dir, dir + "/#values", dir + "/#lock"}) {
        struct stat st;
        ASSERT_EQ(::stat(path.c_str(), &st), 0) << path;
        EXPECT_EQ(st.st_mode & 0777, S_ISDIR(st.st_mode) ? 0770u : 0660u) << path;
    }
}

TEST(Registry, ConcurrentWritersInSeveralProcessesLoseNothing) {
    TestEnvironment env;
    RegKey key;
    ASSERT_EQ(key.Create(RegistryHive::LocalMachine, kServicesKey, kKeyAllAccess), 0u);
    constexpr int kProcesses = 4, kWrites = 40;
    std::vector<pid_t> children;
    for (int p = 0; p < kProcesses; ++p) {
        pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            RegKey mine;
            int failures = mine.Open(RegistryHive::LocalMachine, kServicesKey, kKeyAllAccess) != 0;
            for (int i = 0; i < kWrites; ++i) {
                failures += mine.SetDword("p" + std::to_string(p) + "_" + std::to_string(i), i) != 0;
                failures += mine.SetDword("shared", p) != 0;
            }
            ::_exit(failures == 0 ? 0 : 1);
        }
        children.push_back(pid);
    }
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    std::vector<RegistryValue> values;
    ASSERT_EQ(key.ListValues(&values), 0u);
    EXPECT_EQ(values.size(), static_cast<size_t>(kProcesses * kWrites + 1));
    RegistryValue v;
    for (int p = 0; p < kProcesses; ++p)
        for (int i = 0; i < kWrites; ++i)
            ASSERT_EQ(key.GetValue("P" + std::to_string(p) + "_" + std::to_string(i), &v), 0u);
}

TEST(Registry, ToolReadsSetsAndLists) {
    TestEnvironment env;
    const std::string tool = std::string(QZ_TEST_BINARY_DIR) + "/platform/qzreg ";
    const std::string key = "'HKLM\\SOFTWARE\\Quenmark\\Services\\WorkingDirs' ";
    int status = -1;
    Shell(tool + "set " + key + "palvoren REG_EXPAND_SZ '%HOME%/work dir'", &status);
    EXPECT_EQ(status, 0);
    Shell(tool + "set 'HKEY_LOCAL_MACHINE\\SOFTWARE\\Quenmark\\Services' Palvoren REG_DWORD 0x10", &status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(Shell(tool + "get " + key + "PALVOREN", &status), "%HOME%/work dir\n");
    EXPECT_EQ(status, 0);
    EXPECT_EQ(Shell(tool + "list 'HKLM\\software\\quenmark\\services'", &status), "[WorkingDirs]\nPalvoren\tREG_DWORD\t16\n");
    // The error names the key, the value and the root it looked in, and says why as the system's
    // tools do; a missing key or value is exit code 2, any other error 1.
    const std::string root = " (registry root " + env.Dir() + "/registry): ";
    const std::string broken = env.Dir() + "/registry/HKEY_LOCAL_MACHINE/software/broken";
    std::filesystem::create_directories(broken);
    std::ofstream(broken + "/#values") << "not a key file\n";
    struct Case {
        std::string command;
        std::string err;
        int exitCode;
    } cases[] = {
        {"get " + key + "nothing",
         "qzreg: cannot get HKLM\\SOFTWARE\\Quenmark\\Services\\WorkingDirs value \"nothing\"" + root +
             "No such file or directory\n",
         2},
        {"get 'HKLM\\SOFTWARE\\NoSuchKey' x", "qzreg: cannot open HKLM\\SOFTWARE\\NoSuchKey" + root + "No such file or directory\n",
         2},
        {"list 'HKLM\\SOFTWARE\\broken'", "qzreg: cannot list HKLM\\SOFTWARE\\broken" + root + "Registry key file is corrupt\n", 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Shell(tool + c.command + " 2>&1", &status), c.err) << c.command;
        EXPECT_EQ(WEXITSTATUS(status), c.exitCode) << c.command;
    }
    Shell(tool + "set " + key + "x REG_DWORD notanumber 2>/dev/null", &status);
    EXPECT_EQ(WEXITSTATUS(status), 1);

    RegKey direct;
    ASSERT_EQ(direct.Open(RegistryHive::LocalMachine, "SOFTWARE\\Quenmark\\Services\\WorkingDirs", kKeyRead), 0u);
    RegistryValue v;
    ASSERT_EQ(direct.GetValue("palvoren", &v), 0u);
    EXPECT_EQ(v.type, kRegExpandSz);
}
