// The support log collection in this process on the stand-in daemon: the collection script
// (the real one and byte-exact stand-ins), the GUI and a requester as peers on sessions of
// their own, and the run flag around them.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "config/tests/ConfigTestSupport.h"
#include "core/CoreRegistration.h"
#include "core/Header.h"
#include "core/TransactionCodes.h"
#include "coreutils/Directories.h"
#include "coreutils/osabstraction/ConfigLookup.h"
#include "coreutils/tests/log_TestSupport.h"
#include "messaging/api/DOVmCallback.h"
#include "messaging/api/DOVmSender.h"
#include "messaging/api/DOVmSession.h"
#include "messaging/client/DOVmFiniHelper.h"
#include "messaging/client/QZMInit.h"
#include "messaging/testing/DaemonProcess.h"
#include "platform/Registry.h"
#include "platform/testing/TestEnvironment.h"
#include "tables/qz_ftp/BinaryData.h"
#include "tables/qz_support/QZSupport.h"

using namespace qz_stream_ns;
namespace fs = std::filesystem;

namespace {

std::string Read(const fs::path& path) { return config_test::ReadFile(path); }

void WriteScript(const fs::path& path, const std::string& body) {
    std::ofstream(path) << "#!/bin/sh\n" << body;
    fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
}

TEST(SupportCollectionParts, ArchiveSizesRoundToTheNearestKilobyteFrom524Up) {
    const std::pair<int32_t, int32_t> cases[] = {{0, 0}, {523, 0}, {524, 1}, {1547, 1}, {1548, 2},
                                                 {5000, 5}, {8192, 8}, {8715, 8}, {8716, 9}};
    for (const auto& [size, kb] : cases) EXPECT_EQ(qz_support::ArchiveSizeKB(size), kb) << size;
}

TEST(SupportCollectionParts, BinFolderAndGatePrefixComeFromPath) {
    qz_platform_testing::TestEnvironment env;
    struct Case {
        std::string path, bin, prefix;
    } cases[] = {
        {"/usr/bin:/srv/QZ/Bin:/e/opt/gate/x", "/srv/QZ/Bin", "/e"},
        {"/a/qz/bin/tools:/b/qz/bin", "/a/qz/bin", ""},
        {"/opt/gate:/usr/bin", "", ""},
        {"/usr/bin", "", ""},
    };
    const char* old = ::getenv("PATH");
    const std::string saved = old != nullptr ? old : "";
    for (const Case& c : cases) {
        ::setenv("PATH", c.path.c_str(), 1);
        EXPECT_EQ(qz_support::FindBinDirectory(), c.bin) << c.path;
        EXPECT_EQ(qz_support::FindOptGatePrefix(), c.prefix) << c.path;
    }
    ::setenv("PATH", saved.c_str(), 1);
}

// With the updater service known to the service manager the bin folder is the deployment key's
// "BaseDirectory" followed by "bin", whatever PATH holds; without the key there is none.
TEST(SupportCollectionParts, TheDeploymentKeyNamesTheBinFolderWhenTheUpdaterIsInstalled) {
    qz_platform_testing::TestEnvironment env;
    const char* old = ::getenv("PATH");
    const std::string saved = old != nullptr ? old : "";
    ::setenv("PATH", "/usr/bin:/srv/qz/bin", 1);
    EXPECT_EQ(qz_support::FindBinDirectory(), "/srv/qz/bin");
    auto manager = qz_platform_testing::StartServiceManager(env, QZ_TEST_BINARY_DIR "/platform/qzscm",
                                                            {"qz_updater start=demand /bin/true"});
    ASSERT_NE(manager, nullptr);
    EXPECT_EQ(qz_support::FindBinDirectory(), "");
    qz_platform::RegKey key;
    ASSERT_EQ(key.Create(qz_platform::RegistryHive::CurrentUser, "Software\\Quenmark\\Deployment\\Products\\palvoren",
                         qz_platform::kKeyAllAccess),
              0u);
    ASSERT_EQ(key.SetString("BaseDirectory", "/opt/quenmark/palvoren/"), 0u);
    EXPECT_EQ(qz_support::FindBinDirectory(), "/opt/quenmark/palvoren/bin");
    ::setenv("PATH", saved.c_str(), 1);
    manager->Signal(SIGTERM);
    int status = 0;
    EXPECT_TRUE(manager->Wait(10000, &status));
}

TEST(SupportCollectionParts, OnlySafeFoldersAndAnOwnerOnlyScriptAreUsed) {
    qz_platform_testing::TestEnvironment env;
    const std::string blanks = env.Dir() + "/with blanks";
    fs::create_directories(blanks);
    const std::pair<std::string, bool> folders[] = {
        {blanks, true},          {"relative/dir", false},        {"-rf", false},
        {env.Dir() + "/none", false}, {env.Dir() + "\n/x", false}, {"", false},
    };
    for (const auto& [folder, safe] : folders) EXPECT_EQ(qz_support::IsSafeFolder(folder), safe) << folder;
    EXPECT_TRUE(qz_support::IsUsableBinDirectory(blanks));  // no script: the launch fails later
    const fs::path script = fs::path(blanks) / qz_support::kCollectScriptName;
    WriteScript(script, "exit 0\n");
    EXPECT_TRUE(qz_support::IsUsableBinDirectory(blanks));
    fs::permissions(script, fs::perms::group_write, fs::perm_options::add);
    EXPECT_FALSE(qz_support::IsUsableBinDirectory(blanks));
    fs::remove(script);
    fs::create_symlink("/bin/true", script);
    EXPECT_FALSE(qz_support::IsUsableBinDirectory(blanks));
}

TEST(SupportCollectionParts, ScriptArgumentsAreTheFoldersInOrderWithOptionalSwitches) {
    qz_support::CollectFolders f{"/b", "/l", "/d", "/c", "/a", "/p", "/q", ""};
    const std::vector<std::string> base{"/b/QZSupport.sh", "/l/x.zip", "/l", "/d", "/c", "/a", "/p", "/q", "", "/b"};
    EXPECT_EQ(qz_support::BuildScriptArguments(f, "/l/x.zip", "", 0), base);
    std::vector<std::string> full = base;
    full.insert(full.end(), {"-m", "/e", "-d", "-7"});
    EXPECT_EQ(qz_support::BuildScriptArguments(f, "/l/x.zip", "/e", -7), full);
}

// One side of the support protocol, or the GUI: every record heard, acknowledged when asked.
class Peer : public NonSelfDeletingDOVmCallback {
public:
    void HandleData(DOVmSession&, const DOVmSubject&, DOVmSender* reply, Streamable* object,
                    const DOVmListenerHandle&) override {
        int32_t code = 0;
        bool ack = false;
        std::lock_guard<std::mutex> guard(lock);
        if (auto* block = dynamic_cast<qz_core_ns::BinaryData*>(object)) {
            code = block->m_cHeader.trnCode();
            if (code == qz_core_ns::QZ_LOGS_REPLY) {
                bytes += block->m_sData;
                ++chunks;
                ack = true;
            }
            hadReply.push_back(reply != nullptr);
        } else if (auto* header = dynamic_cast<qz_core_ns::Header*>(object)) {
            code = header->trnCode();
            if (code == qz_core_ns::QZ_LOGS_BEGIN && header->nElements() == qz_support::kKeepAliveElements) {
                ++keepAlives;
            }
            else if (code == qz_core_ns::QZ_LOGS_BEGIN) {
                announcedKB = header->nElements();
                ack = true;
            }
        }
        codes.push_back(code);
        if (ack && acking && reply != nullptr) {
            qz_core_ns::Header answer;
            answer.trnCode() = qz_core_ns::QZ_LOGS_ACK;
            reply->Send(answer);
        }
    }
    void Reset() {
        std::lock_guard<std::mutex> guard(lock);
        codes.clear();
        hadReply.clear();
        bytes.clear();
        chunks = keepAlives = 0;
        announcedKB = -1;
    }
    bool Heard(int32_t code) {
        std::lock_guard<std::mutex> guard(lock);
        for (int32_t c : codes)
            if (c == code) return true;
        return false;
    }
    std::mutex lock;
    std::vector<int32_t> codes;
    std::vector<bool> hadReply;
    std::string bytes;
    int chunks = 0;
    int keepAlives = 0;
    int32_t announcedKB = -1;
    std::atomic<bool> acking{true};
};

class SupportCollection : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("QZM_DAEMON_SVC_NAME", "no_such_daemon", 1);
        m_root = m_env.Dir();
        for (const char* sub : {"logs", "dat", "cfg", "audit", "palv", "qz/bin"}) fs::create_directories(m_root / sub);
        std::ofstream(m_root / "logs" / "palvoren_1.log") << "a log line\n";
        std::ofstream(m_root / "cfg" / "aconfig.xml") << "<config/>\n";
        m_settings.values["AConfig.Core.LogfileDir"] = (m_root / "logs").string();
        m_settings.values["AConfig.Core.DatfileDir"] = (m_root / "dat").string();
        m_settings.values["AConfig.Core.ConfigDir"] = (m_root / "cfg").string();
        m_settings.values["AConfig.Core.AuditfileDir"] = (m_root / "audit").string();
        m_settings.values["AConfig.Core.Palv.ConfigDir"] = (m_root / "palv").string();
        qz_coreutils_ns::InstallConfigLookup(&m_settings);
        const char* path = ::getenv("PATH");
        m_savedPath = path != nullptr ? path : "";
        UseBinFolder(m_root / "qz/bin");
        fs::copy_file(QZ_TEST_SOURCE_DIR "/tables/scripts/QZSupport.sh", m_root / "qz/bin/QZSupport.sh");
        fs::permissions(m_root / "qz/bin/QZSupport.sh", fs::perms::owner_all | fs::perms::group_read);
        qz_support::CollectionTimings timings;
        timings.keepAliveMs = 50;
        timings.transferTimeoutMs = 600;
        timings.scriptLimitMs = 20000;
        qz_support::SetCollectionTimings(timings);
        qz_support::CollectionHooks hooks;
        hooks.takeRequester = [this](int32_t) {
            ++m_taken;
            return m_requester;
        };
        hooks.isTrustedRequester = [this](const std::string&) { return m_trusted.load(); };
        hooks.versionSnapshot = [](const std::string& folder, const std::string& customer, bool) {
            std::ofstream(folder + "/VersionSnapshot.csv") << "Customer ID: " << customer << "\r\n";
            return true;
        };
        qz_support::InstallCollectionHooks(hooks);

        m_daemon = std::make_unique<qzmd_testing::Daemon>(m_env, qzmd_testing::FreePort());
        ASSERT_TRUE(m_daemon->Up());
        qz_core_ns::RegisterCoreRecordClasses();
        QZMInitSettings settings;
        settings.usRequestPort = m_daemon->Port();
        ASSERT_TRUE(m_facade.Init(&settings));
        // The facade's start installs the site configuration: the test's own settings again.
        qz_coreutils_ns::InstallConfigLookup(&m_settings);
        // Resolved now, from these settings, and kept for the process.
        ASSERT_EQ(qz_coreutils_ns::GetConfigDirectory(), (m_root / "cfg").string() + "/");
        qz_coreutils_ns::GetDatfileDirectory();
        qz_coreutils_ns::GetAuditfileDirectory();
        qz_coreutils_ns::GetPalvConfigDirectory();
        qz_coreutils_ns::GetLogfileDirectory();
        m_session = std::make_unique<DOVmSession>("supporttest", "0", "", 0);
        m_session->CreateListener(qz_support::kGuiSubject, &m_gui);
        m_requester = m_session->CreateInbox(&m_remote).subject.GetText();
        m_loop = std::thread([this] { m_session->ProcessEvents(); });
        // The GUI listener is in place once it hears a probe.
        ASSERT_TRUE(qz_platform_testing::WaitUntil(
            [&] {
                qz_core_ns::Header probe;
                probe.trnCode() = -1;
                DOVmSender(DOVmSubject(qz_support::kGuiSubject, 0)).Send(probe);
                return qz_platform_testing::WaitUntil([&] { return m_gui.Heard(-1); }, 100);
            },
            5000));
        std::lock_guard<std::mutex> guard(m_gui.lock);
        m_gui.codes.clear();
    }
    void TearDown() override {
        EXPECT_TRUE(qz_support::WaitForCollectionIdle(20000));
        if (m_session) m_session->Stop();
        if (m_loop.joinable()) m_loop.join();
        m_gui.Close();
        m_remote.Close();
        m_session.reset();
        if (m_facade.Holds()) m_facade.Release();
        if (m_daemon) m_daemon->Stop();
        qz_coreutils_ns::InstallConfigLookup(nullptr);
        ::setenv("PATH", m_savedPath.c_str(), 1);
    }
    void UseBinFolder(const fs::path& bin) { ::setenv("PATH", ("/usr/bin:/bin:" + bin.string()).c_str(), 1); }
    // The stand-in script: an archive of exactly size bytes, after a short while.
    void ArchiveOfSize(int size) {
        const fs::path script = m_root / "qz/bin/QZSupport.sh";
        fs::remove(script);
        WriteScript(script, "sleep 0.3\nhead -c " + std::to_string(size) + " /dev/urandom >\"$1\"\n");
    }
    std::string Archive() {
        for (const auto& e : fs::directory_iterator(m_root / "logs"))
            if (e.path().string().ends_with("__clt.zip")) return e.path().string();
        return std::string();
    }
    bool Collect(int32_t count, int32_t slot) {
        return qz_support::StartLogfileCollection(count, {"customer-7", false}, slot) &&
               qz_support::WaitForCollectionIdle(20000);
    }
    std::string Logged() {
        m_logged += config_test::Log().Take();
        return m_logged;
    }

    qz_platform_testing::TestEnvironment m_env;
    logtest::FakeConfig m_settings;
    fs::path m_root;
    std::string m_savedPath;
    std::unique_ptr<qzmd_testing::Daemon> m_daemon;
    detail::DOVmFiniHelper m_facade;
    std::unique_ptr<DOVmSession> m_session;
    std::thread m_loop;
    Peer m_gui;
    Peer m_remote;
    std::string m_requester;
    std::atomic<bool> m_trusted{true};
    std::atomic<int> m_taken{0};  // requesters taken out of their slots
    std::string m_logged;
};

TEST_F(SupportCollection, LocalModeLeavesTheArchiveAndItsFilesAndTellsTheGui) {
    qz_platform::RegKey key;
    ASSERT_EQ(key.Create(qz_platform::RegistryHive::LocalMachine,
                         "SYSTEM\\ControlSet001\\Control\\Session Manager\\Environment", qz_platform::kKeyAllAccess),
              0u);
    key.SetString("Path", "%SystemRoot%;/usr/bin", qz_platform::kRegExpandSz);
    key.SetString("GW_ADDR_SIM", "10.0.0.9");
    ASSERT_TRUE(Collect(0, 0));
    const fs::path logs = m_root / "logs";
    EXPECT_EQ(Read(logs / "SysEnv.txt"), "Path:\n%SystemRoot%;/usr/bin\nGW_ADDR_SIM:\n10.0.0.9\n");
    EXPECT_EQ(Read(logs / "VersionSnapshot.csv"), "Customer ID: customer-7\r\n");
    EXPECT_TRUE(fs::exists(logs / "qzsupport.out"));
    const std::string archive = Archive();
    ASSERT_FALSE(archive.empty());
    EXPECT_TRUE(archive.ends_with("__clt.zip"));
    EXPECT_EQ(fs::status(archive).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    // A real zip of the collected folders.
    const std::string listing = m_root.string() + "/listing";
    ASSERT_EQ(std::system(("unzip -l '" + archive + "' >'" + listing + "' 2>&1").c_str()), 0);
    EXPECT_NE(Read(listing).find("aconfig.xml"), std::string::npos) << Read(listing) << Logged();
    EXPECT_NE(Read(listing).find("SysEnv.txt"), std::string::npos);
    ASSERT_TRUE(qz_platform_testing::WaitUntil([&] { return m_gui.Heard(qz_core_ns::QZ_LOGS_END); }, 3000));
    EXPECT_FALSE(m_gui.Heard(qz_core_ns::QZ_LOGS_FAILURE));
    EXPECT_FALSE(qz_support::IsCollectLogRunning(false));
    EXPECT_NE(Logged().find("Collect-Log-Transaction stopped 0 \n"), std::string::npos) << Logged();
}

TEST_F(SupportCollection, LocalModeWithoutTheScriptTellsTheGuiOfTheFailure) {
    fs::remove(m_root / "qz/bin/QZSupport.sh");
    ASSERT_TRUE(Collect(0, 0));
    ASSERT_TRUE(qz_platform_testing::WaitUntil([&] { return m_gui.Heard(qz_core_ns::QZ_LOGS_FAILURE); }, 3000));
    EXPECT_FALSE(m_gui.Heard(qz_core_ns::QZ_LOGS_END));
    EXPECT_NE(Logged().find("Could not launch Collect-Logfile-Script."), std::string::npos) << Logged();
}

TEST_F(SupportCollection, RemoteModeSendsTheArchiveOneChunkPerAcknowledgement) {
    for (int size : {0, 5000, 8192}) {
        ArchiveOfSize(size);
        m_remote.Reset();
        ASSERT_TRUE(Collect(3, 5)) << size;
        ASSERT_TRUE(qz_platform_testing::WaitUntil([&] { return m_remote.Heard(qz_core_ns::QZ_LOGS_END); }, 3000))
            << size;
        std::lock_guard<std::mutex> guard(m_remote.lock);
        std::ifstream file(Archive(), std::ios::binary);
        const std::string archive((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        EXPECT_EQ(archive.size(), static_cast<size_t>(size));
        EXPECT_EQ(m_remote.bytes, archive) << size;
        EXPECT_EQ(m_remote.chunks, size / 4096 + 1) << size;
        EXPECT_EQ(m_remote.announcedKB, qz_support::ArchiveSizeKB(size));
        EXPECT_GE(m_remote.keepAlives, 1) << size;
        // Every chunk names the inbox to acknowledge to; QZ_LOGS_END names none.
        ASSERT_FALSE(m_remote.hadReply.empty());
        EXPECT_FALSE(m_remote.hadReply.back());
        EXPECT_EQ(m_remote.codes.back(), qz_core_ns::QZ_LOGS_END);
    }
    EXPECT_NE(Logged().find("Launch Collect-Logfile-Script."), std::string::npos);
}

TEST_F(SupportCollection, AScriptThatRunsTooLongIsStoppedWithItsChildren) {
    const fs::path script = m_root / "qz/bin/QZSupport.sh";
    fs::remove(script);
    const std::string child = m_root.string() + "/child.pid";
    WriteScript(script, "sleep 60 &\necho $! >" + child + "\nwait\n");
    // Long enough for a shell on a loaded machine to start its child first.
    qz_support::CollectionTimings timings = qz_support::GetCollectionTimings();
    timings.scriptLimitMs = 3000;
    qz_support::SetCollectionTimings(timings);
    ASSERT_TRUE(Collect(0, 0));
    ASSERT_TRUE(qz_platform_testing::WaitUntil([&] { return m_gui.Heard(qz_core_ns::QZ_LOGS_FAILURE); }, 20000));
    EXPECT_NE(Logged().find("Collect-Logfile-Script did not end within"), std::string::npos) << Logged();
    const std::string written = Read(child);
    ASSERT_FALSE(written.empty()) << "the script was stopped before it started its child";
    const int pid = std::stoi(written);
    EXPECT_TRUE(qz_platform_testing::WaitUntil([&] { return ::kill(pid, 0) != 0; }, 3000));
}

TEST_F(SupportCollection, ARequesterThatIsNoKnownServerGetsNothing) {
    ArchiveOfSize(100);
    m_trusted = false;
    ASSERT_TRUE(Collect(0, 5));
    qz_platform_testing::WaitUntil([&] { return false; }, 300);
    std::lock_guard<std::mutex> guard(m_remote.lock);
    EXPECT_TRUE(m_remote.codes.empty());
    EXPECT_NE(Logged().find("is no inbox of this host or of a live server"), std::string::npos) << Logged();
    EXPECT_TRUE(Archive().empty());
}

TEST_F(SupportCollection, WithoutABinFolderNobodyIsAnsweredAndTheSlotIsFreed) {
    ::setenv("PATH", "/usr/bin:/bin", 1);
    ASSERT_TRUE(Collect(0, 5));
    EXPECT_EQ(m_taken.load(), 1);
    EXPECT_NE(Logged().find("Could not get qz\\bin directory"), std::string::npos) << Logged();
    EXPECT_EQ(Logged().find("Collect-Log-Transaction stopped"), std::string::npos);
    qz_platform_testing::WaitUntil([&] { return false; }, 200);
    std::lock_guard<std::mutex> guard(m_remote.lock);
    EXPECT_TRUE(m_remote.codes.empty());
}

TEST_F(SupportCollection, ARequesterThatStopsAcknowledgingTimesOut) {
    ArchiveOfSize(9000);
    m_remote.acking = false;
    ASSERT_TRUE(Collect(0, 5));
    EXPECT_NE(Logged().find("Collect-Log-Transaction timed out"), std::string::npos) << Logged();
    EXPECT_FALSE(qz_support::IsCollectLogRunning(false));
    EXPECT_TRUE(m_remote.Heard(qz_core_ns::QZ_LOGS_BEGIN));
    EXPECT_FALSE(m_remote.Heard(qz_core_ns::QZ_LOGS_REPLY));
}

TEST_F(SupportCollection, FolderTextsNeverReachAShell) {
    const std::string marker = m_root.string() + "/marker";
    // Refused: a relative element with quotes and a command, one holding "$(...)".
    for (const std::string& bin : {"x\"; touch " + marker + "; \"/qz/bin", m_root.string() + "/$(touch " + marker + ")/qz/bin"}) {
        ::setenv("PATH", ("/usr/bin:/bin:" + bin).c_str(), 1);
        ASSERT_TRUE(Collect(0, 0));
    }
    EXPECT_EQ(config_test::CountOf(Logged(), "Could not get qz\\bin directory"), 2) << Logged();
    EXPECT_TRUE(Archive().empty());
    // A registry folder with a command in it is left out; a bin folder with blanks collects.
    qz_platform::RegKey key;
    ASSERT_EQ(key.Create(qz_platform::RegistryHive::LocalMachine, "Software\\Quenmark\\QVConfigDir",
                         qz_platform::kKeyAllAccess),
              0u);
    key.SetString("QVConfigDir", "\"; touch " + marker + "; \"");
    const fs::path blanks = m_root / "with blanks; $(x)" / "qz" / "bin";
    fs::create_directories(blanks);
    fs::copy_file(m_root / "qz/bin/QZSupport.sh", blanks / "QZSupport.sh");
    UseBinFolder(blanks);
    ASSERT_TRUE(Collect(4, 0));
    EXPECT_FALSE(Archive().empty()) << Read(m_root / "logs" / "qzsupport.out");
    EXPECT_NE(Logged().find("leaves out the QV configuration folder"), std::string::npos);
    EXPECT_FALSE(fs::exists(marker));
}

TEST_F(SupportCollection, ASecondRequestFindsTheCollectionBusy) {
    const fs::path script = m_root / "qz/bin/QZSupport.sh";
    fs::remove(script);
    WriteScript(script, "sleep 1\n: >\"$1\"\n");
    ASSERT_TRUE(qz_support::StartLogfileCollection(0, {"", false}, 0));
    EXPECT_TRUE(qz_support::IsCollectLogRunning(true));
    EXPECT_FALSE(qz_support::StartLogfileCollection(0, {"", false}, 0));
    ASSERT_TRUE(qz_support::WaitForCollectionIdle(20000));
    EXPECT_FALSE(qz_support::IsCollectLogRunning(true));
    const std::string logged = Logged();
    EXPECT_NE(logged.find("Collect-Log-Transaction checking run flag; already busy 1"), std::string::npos) << logged;
    EXPECT_NE(logged.find("Collect-Log-Transaction could not set run flag; already busy 1"), std::string::npos);
    EXPECT_NE(logged.find("Collect-Log-Transaction checking run flag; available 1"), std::string::npos);
}

TEST_F(SupportCollection, AZipTempFileThatCannotGoIsLoggedOncePerPass) {
    const fs::path logs = m_root / "logs";
    std::ofstream(logs / "zia123") << "x";
    fs::create_directories(logs / "zia7" / "inside");  // a folder that is not empty cannot be removed
    std::ofstream(logs / "zian") << "kept";           // not "zia" and digits
    qz_support::RemoveZipTempFiles(logs.string());
    EXPECT_FALSE(fs::exists(logs / "zia123"));
    EXPECT_TRUE(fs::exists(logs / "zian"));
    EXPECT_EQ(config_test::CountOf(Logged(), "While collecting logs, could not delete the file: " + (logs / "zia7").string()), 1)
        << Logged();
}

}  // namespace
