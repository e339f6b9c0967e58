#include <gtest/gtest.h>

#include <sys/stat.h>

#include <thread>
#include <vector>

#include "ConfigTestSupport.h"
#include "config/AConfig.h"
#include "config/agile/ConfigFiles.h"

using namespace config_test;

namespace {

class WriterTest : public ::testing::Test {
protected:
    void SetUp() override {
        WriteFile(folder.Main(), MainFile(R"(      <value-spec dn_spec="A.B">
        <description>dotted</description>
        <scope><global-scope/></scope>
        <value-type><string-type/></value-type>
      </value-spec>
      <value-spec dn_spec="Global.Text">
        <description>t</description>
        <scope><global-scope/></scope>
        <value-type><string-type/></value-type>
      </value-spec>
)",
                                          Entry("AxB", "other") + Entry("AConfig.Test.Port", "20000") +
                                              "    <config-value dn='AConfig.Meta.RevisionCount'>\n"
                                              "      <!-- counted by the writer -->\n"
                                              "      <value>4</value>\n"
                                              "    </config-value>\n"));
        WriteFile(folder.Local(), LocalFile(Entry("AConfig.Test.Name", "first") + Entry("AConfig.Test.Name", "second")));
        folder.UseForModule();
    }
    std::string Main() const { return ReadFile(folder.Main()); }
    std::string Local() const { return ReadFile(folder.Local()); }
    int32_t Revision() const {
        int32_t v = -1;
        GetIntValue("AConfig.Meta.RevisionCount", &v, kLevelEffective, nullptr, nullptr);
        return v;
    }
    ConfigFolder folder;
};

}  // namespace

TEST_F(WriterTest, NewKeyInsertsTheBlockBeforeTheEndOfTheValues) {
    const std::string before = Main();
    ASSERT_TRUE(SetStringValue("Global.Text", "hello", true));
    const std::string block =
        "\n\n<!-- inserted by API: Global.Text -->\n\t<config-value dn=\"Global.Text\">\n\t\t<value>hello</value>\n"
        "\t</config-value>\n\n";
    std::string expected = before;
    expected.insert(expected.find("</config-values>"), block);
    // The global write also counted the revision, 4 -> 5.
    expected.replace(expected.find("<value>4</value>"), 16, "<value>5</value>");
    EXPECT_EQ(Main(), expected);
    EXPECT_FALSE(std::filesystem::exists(folder.Main().string() + ".acutmp"));
    EXPECT_EQ(Revision(), 5);

    // Writing it again replaces the value inside that block.
    ASSERT_TRUE(SetStringValue("Global.Text", "again", true));
    EXPECT_EQ(CountOf(Main(), "inserted by API: Global.Text"), 1);
    EXPECT_NE(Main().find("<value>again</value>"), std::string::npos);
    EXPECT_EQ(Revision(), 6);
    ASSERT_TRUE(AConfig().Reload());
    std::string s;
    EXPECT_TRUE(GetStringValue("Global.Text", &s, kLevelEffective, nullptr, nullptr));
    EXPECT_EQ(s, "again");
    EXPECT_EQ(Revision(), 6);
}

TEST_F(WriterTest, ExistingEntryChangesOnlyBetweenItsValueTags) {
    std::string before = Main();
    config_test::Log().Clear();
    ASSERT_TRUE(SetIntValue("AConfig.Meta.RevisionCount", 9, true));  // the counter itself: no second count
    std::string log = config_test::Log().Take();
    std::string expected = before;
    expected.replace(expected.find("<value>4</value>"), 16, "<value>9</value>");
    EXPECT_EQ(Main(), expected);
    EXPECT_NE(log.find("10000031 | AConfig info: set AConfig.Meta.RevisionCount at file to\"9\""), std::string::npos)
        << log;
}

TEST_F(WriterTest, DnCharactersMatchLiterally) {
    ASSERT_TRUE(SetStringValue("A.B", "mine", true));
    std::string text = Main();
    EXPECT_NE(text.find("<config-value dn=\"AxB\"><value>other</value>"), std::string::npos);
    EXPECT_EQ(CountOf(text, "inserted by API: A.B -->"), 1);
}

TEST_F(WriterTest, LocalKeyGoesToTheLocalFileAndChangesTheEntryTheLoaderReads) {
    ASSERT_TRUE(SetStringValue("AConfig.Test.Name", "third", true));
    EXPECT_EQ(Local(), LocalFile(Entry("AConfig.Test.Name", "first") + Entry("AConfig.Test.Name", "third")));
    EXPECT_EQ(Revision(), 4);
    ASSERT_TRUE(AConfig().Reload());
    std::string s;
    int reported = 0;
    EXPECT_TRUE(GetStringValue("AConfig.Test.Name", &s, kLevelEffective, nullptr, &reported));
    EXPECT_EQ(s, "third");
    EXPECT_EQ(reported, kLevelFile);
}

TEST_F(WriterTest, SpecialCharactersAreEscaped) {
    const std::string nasty = "a<b>&\"c\"'d' --></config-values>";
    ASSERT_TRUE(SetStringValue("Global.Text", nasty, true));
    ASSERT_TRUE(SetStringValue("AConfig.Test.Name", nasty, true));
    ASSERT_TRUE(AConfig().Reload());
    std::string s;
    EXPECT_TRUE(GetStringValue("Global.Text", &s, kLevelEffective, nullptr, nullptr));
    EXPECT_EQ(s, nasty);
    EXPECT_TRUE(GetStringValue("AConfig.Test.Name", &s, kLevelEffective, nullptr, nullptr));
    EXPECT_EQ(s, nasty);
    // And the escaped form is found again by the next write.
    ASSERT_TRUE(SetStringValue("Global.Text", "plain", true));
    EXPECT_EQ(CountOf(Main(), "dn=\"Global.Text\""), 1);
    const std::string block = AgileNS::MakeInsertedEntry("x--y-", "1");
    const std::string comment = block.substr(block.find("<!--") + 4, block.find("-->") - block.find("<!--") - 4);
    EXPECT_EQ(comment.find("--"), std::string::npos) << comment;
    EXPECT_NE(comment.back(), '-');
}

TEST_F(WriterTest, RuntimeValueGoesWithAPersistentWrite) {
    ASSERT_TRUE(SetIntValue("AConfig.Test.Port", 9, false));
    ASSERT_TRUE(SetIntValue("AConfig.Test.Port", 8, true));
    int32_t v = 0;
    int reported = 0;
    EXPECT_TRUE(GetIntValue("AConfig.Test.Port", &v, kLevelEffective, nullptr, &reported));
    EXPECT_EQ(v, 8);
    EXPECT_EQ(reported, kLevelFile);
    EXPECT_FALSE(SetIntValue("AConfig.Test.Port", 70000, true));
    EXPECT_NE(Main().find("<value>8</value>"), std::string::npos);
}

TEST_F(WriterTest, FileWithoutValueSectionIsCorruptAndUntouched) {
    AConfig config;
    WriteFile(folder.Local(), "<config-value dn=\"Other\"><value>1</value></config-value>\n");
    const std::string before = Local();
    config_test::Log().Clear();
    EXPECT_FALSE(SetStringValue("AConfig.Test.Name", "x", true));
    std::string log = config_test::Log().Take();
    EXPECT_NE(log.find("10000023 | AConfig error: file corrupt"), std::string::npos) << log;
    EXPECT_EQ(Local(), before);
}

TEST_F(WriterTest, MissingLocalFileCannotBeRead) {
    AConfig config;
    std::filesystem::remove(folder.Local());
    config_test::Log().Clear();
    EXPECT_FALSE(SetStringValue("AConfig.Test.Name", "x", true));
    std::string log = config_test::Log().Take();
    EXPECT_NE(log.find("10000021 | AConfig error: cannot read file " + folder.Local().string()), std::string::npos)
        << log;
    EXPECT_FALSE(std::filesystem::exists(folder.Local()));
}

TEST_F(WriterTest, FailedMoveReturnsFalseAndKeepsTheOldFile) {
    AConfig config;
    AgileNS::ConfigFiles& files = AgileNS::GetConfigLoader().Files();
    // A folder in the file's place cannot be replaced by a rename.
    const std::filesystem::path blocked = folder.dir / "blocked.xml";
    std::filesystem::create_directories(blocked / "inside");
    config_test::Log().Clear();
    EXPECT_FALSE(files.WriteConfigFile(blocked.string(), "<x/>"));
    std::string log = config_test::Log().Take();
    EXPECT_NE(log.find("10000012 | AConfig error: cannot replace file " + blocked.string()), std::string::npos) << log;
    EXPECT_TRUE(std::filesystem::exists(blocked / "inside"));
    EXPECT_FALSE(std::filesystem::exists(blocked.string() + ".acutmp"));
}

TEST_F(WriterTest, BlockedTemporaryFileLeavesTheFileWhole) {
    AConfig config;
    const std::string before = Local();
    std::filesystem::create_directories(folder.Local().string() + ".acutmp/inside");
    config_test::Log().Clear();
    EXPECT_FALSE(SetStringValue("AConfig.Test.Name", "x", true));
    std::string log = config_test::Log().Take();
    EXPECT_NE(log.find("10000022 | AConfig error: cannot write file " + folder.Local().string() + "\n"),
              std::string::npos)
        << log;
    EXPECT_EQ(Local(), before);
}

TEST_F(WriterTest, LeftOverTemporaryFileAndLinksAreReplaced) {
    AConfig config;
    const std::filesystem::path victim = folder.dir / "victim";
    WriteFile(victim, "keep");
    std::filesystem::create_symlink(victim, folder.Local().string() + ".acutmp");
    ASSERT_TRUE(SetStringValue("AConfig.Test.Name", "x", true));
    EXPECT_EQ(ReadFile(victim), "keep");
    EXPECT_NE(Local().find("<value>x</value>"), std::string::npos);
    struct stat st;
    ASSERT_EQ(::stat(folder.Local().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0660u);
}

TEST_F(WriterTest, BufferedModeWritesOnceAndCountsOnce) {
    AConfig config(1);  // buffered editing from the first load on
    AgileNS::ConfigFiles& files = AgileNS::GetConfigLoader().Files();
    ASSERT_TRUE(files.IsBuffered());
    const std::string mainBefore = Main();
    ASSERT_TRUE(SetStringValue("Global.Text", "one", true));
    ASSERT_TRUE(SetStringValue("A.B", "two", true));
    ASSERT_TRUE(SetIntValue("AConfig.Test.Port", 30000, true));
    EXPECT_EQ(Main(), mainBefore);
    const auto mtimeBefore = std::filesystem::last_write_time(folder.Local());
    files.SetBuffered(false, false);
    std::string text = Main();
    EXPECT_NE(text.find("<value>one</value>"), std::string::npos);
    EXPECT_NE(text.find("<value>two</value>"), std::string::npos);
    EXPECT_NE(text.find("<value>30000</value>"), std::string::npos);
    EXPECT_NE(text.find("<value>5</value>"), std::string::npos);  // 4 + 1, once
    EXPECT_EQ(Revision(), 5);
    EXPECT_EQ(std::filesystem::last_write_time(folder.Local()), mtimeBefore);  // unchanged: not rewritten
}

TEST_F(WriterTest, BufferedModeDiscardKeepsTheFiles) {
    AConfig config(1);
    AgileNS::ConfigFiles& files = AgileNS::GetConfigLoader().Files();
    const std::string before = Main();
    ASSERT_TRUE(SetStringValue("Global.Text", "one", true));
    files.SetBuffered(false, true);
    EXPECT_EQ(Main(), before);
}

TEST_F(WriterTest, UndeclaredKeysAreNotWritten) {
    AConfig config;
    const std::string before = Main();
    EXPECT_FALSE(SetStringValue("Nobody.Declared", "x", true));
    EXPECT_FALSE(AgileNS::GetConfigLoader().Files().PersistValue("", AgileNS::TaggedValue::FromInt(1)));
    EXPECT_EQ(Main(), before);
}

TEST_F(WriterTest, ConcurrentWritersLoseNoChange) {
    AConfig config;
    const char* keys[] = {"Global.Text", "A.B", "AConfig.Test.Name"};
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t) {
        threads.emplace_back([t, &keys] {
            for (int i = 0; i < 10; ++i) SetStringValue(keys[t], std::string(1, 'v').append(std::to_string(i)), true);
        });
    }
    for (auto& th : threads) th.join();
    ASSERT_TRUE(AConfig().Reload());
    for (const char* key : keys) {
        std::string s;
        EXPECT_TRUE(GetStringValue(key, &s, kLevelEffective, nullptr, nullptr)) << key;
        EXPECT_EQ(s, "v9") << key;
    }
    EXPECT_EQ(Revision(), 4 + 20);  // one count per global write
}
