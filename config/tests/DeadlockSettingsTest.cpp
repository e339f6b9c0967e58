// The deadlock-detection switches read through the real configuration store: a child process
// (this test binary started again with QZ_DEADLOCK_SETTINGS_CHILD set) loads a configuration
// that switches detection on, takes locks and exits with the store's traces still queued.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "ConfigTestSupport.h"
#include "config/AConfig.h"
#include "coreutils/log/LogStream.h"
#include "coreutils/log/QZLogger.h"
#include "coreutils/osabstraction/QZCriticalSection.h"
#include "platform/testing/TestEnvironment.h"

using namespace config_test;

namespace {

const char kChildVariable[] = "QZ_DEADLOCK_SETTINGS_CHILD";

std::string DetectionSpecs() {
    return R"(      <value-spec dn_spec="AConfig.Core.EnableDeadlockDetection">
        <description>Report critical sections that wait longer than 15 seconds</description>
        <scope><local-scope/></scope>
        <value-type><bool-type/></value-type>
        <default-value>false</default-value>
      </value-spec>
      <value-spec dn_spec="AConfig.Core.MiniDumpType">
        <description>Minidump type of deadlock reports</description>
        <scope><local-scope/></scope>
        <value-type><int-type min_limit="0" max_limit="none"/></value-type>
        <default-value>2</default-value>
      </value-spec>
)";
}

// Writes each message to standard output from under a lock entered with deadlock detection,
// so that a message logged while the switch is being read asks for the switch again.
class LockingStream : public qz_log::LogStream {
public:
    LockingStream() : qz_log::LogStream(qz_log::kFormatCustom), m_section(3000) {}
    void WriteMessage(const qz_log::LogBatch& batch, const std::string&, const std::string&) override {
        qz_coreutils_ns::QZCriticalSectionLock guard(m_section);
        for (const qz_log::LogItem* item : batch)
            if (item != nullptr) std::printf("stream: %s\n", item->text.c_str());
        std::fflush(stdout);
    }

private:
    qz_coreutils_ns::QZCriticalSection m_section;
};

// The child's side: runs before the test runner, in a process where nothing has asked for the
// switches yet, and ends the process with the answers on standard output.
[[noreturn]] void RunChild(const char* folder) {
    AgileNS::ConfigSources sources;
    const std::string commandLine = std::string("prog -aconfigpath ") + folder;
    sources.commandLine = [commandLine] { return commandLine; };
    sources.registry = AgileNS::DefaultConfigSources().registry;
    sources.expandEnvironment = [](const std::string& t) { return t; };
    sources.openRetries = 0;
    sources.retryDelayMs = 0;
    AgileNS::GetConfigLoader().SetSources(sources);
    // A stopped application logger delivers each message at once on the logging thread.
    GetAppLogger()->Stop();
    GetAppLogger()->AttachStream(std::make_shared<LockingStream>());
    AConfig config;
    const bool loaded = config.IsLoaded();
    qz_coreutils_ns::QZCriticalSection section(3000);
    {
        qz_coreutils_ns::QZCriticalSectionLock outer(section);
        qz_coreutils_ns::QZCriticalSectionLock inner(section);
    }
    std::printf("loaded %d detection %d dump type %d\n", loaded ? 1 : 0,
                qz_coreutils_ns::IsDeadlockDetectionEnabled() ? 1 : 0, qz_coreutils_ns::GetConfiguredMiniDumpType());
    std::fflush(stdout);
    // The core logger's messages of the load are still queued.
    std::exit(0);
}

const bool kChildRun = [] {
    const char* folder = std::getenv(kChildVariable);
    if (folder != nullptr) RunChild(folder);
    return false;
}();

}  // namespace

TEST(DeadlockSettingsFromStore, SwitchesReadAfterLoadWithoutRecursion) {
    ConfigFolder folder;
    WriteFile(folder.Main(), MainFile(DetectionSpecs(), Entry("AConfig.Core.EnableDeadlockDetection", "true") +
                                                            Entry("AConfig.Core.MiniDumpType", "6")));
    const std::string output = (folder.dir / "child.out").string();
    ::setenv(kChildVariable, folder.dir.c_str(), 1);
    int status = 0;
    bool ended;
    {
        qz_platform_testing::ChildProcess child({"/proc/self/exe"}, output);
        ended = child.Wait(20000, &status);
    }
    ::unsetenv(kChildVariable);
    const std::string text = ReadFile(output);
    ASSERT_TRUE(ended) << "the child hung\n" << text;
    ASSERT_TRUE(WIFEXITED(status)) << text;
    EXPECT_EQ(WEXITSTATUS(status), 0) << text;
    EXPECT_NE(text.find("loaded 1 detection 1 dump type 6\n"), std::string::npos) << text;
    EXPECT_NE(text.find("stream: AConfig info: got AConfig.Core.EnableDeadlockDetection from file as \"true\""),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("stream: AConfig info: got AConfig.Core.MiniDumpType from file as \"6\""), std::string::npos)
        << text;
    // What was queued at exit reaches standard error.
    EXPECT_NE(text.find("| INFO | AConfig info: no local settings file present"), std::string::npos) << text;
    EXPECT_EQ(text.find("ERROR: AddressSanitizer"), std::string::npos) << text;
}
