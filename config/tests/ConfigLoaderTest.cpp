#include <chrono>
#include <gtest/gtest.h>

#include "ConfigTestSupport.h"
#include "config/AConfig.h"
#include "config/agile/KeyTemplates.h"
#include "config/agile/RuntimeCollections.h"
#include "coreutils/osabstraction/ConfigLookup.h"
#include "platform/Registry.h"

using namespace config_test;
using AgileNS::GetConfigLoader;

namespace {

class LoaderTest : public ::testing::Test {
protected:
    void Write(const std::string& main, const std::string* local = nullptr) {
        WriteFile(folder.Main(), main);
        if (local != nullptr) WriteFile(folder.Local(), *local);
        folder.UseForModule();
    }
    ConfigFolder folder;
};

int32_t IntOf(const char* dn, int level = kLevelEffective, int* reported = nullptr) {
    int32_t v = -777;
    GetIntValue(dn, &v, level, nullptr, reported);
    return v;
}

std::vector<std::string> ExchNames() {
    AgileNS::EnumUpdater u("ExchIds");
    return u->NamesInOrder();
}

}  // namespace

TEST(CommandLineOption, FindsTheFolder) {
    struct Case {
        const char* commandLine;
        bool found;
        const char* folder;
    } cases[] = {
        {"prog -aconfigpath C:\\cfg -x", true, "C:\\cfg"},
        {"prog -aconfigpath \"C:\\my cfg\" -x", true, "C:\\my cfg"},
        {"prog -aconfigpath   \"/a b/c\"", true, "/a b/c"},
        {"prog -aconfigpath\"/open quote", true, "/open quote"},
        {"prog -aconfigpathC:\\cfg", true, "C:\\cfg"},
        {"prog --aconfigpath /x", true, "/x"},
        {"prog -ACONFIGPATH /x", false, ""},
        {"prog -aconfigpath", false, ""},
        {"prog", false, ""},
    };
    for (const Case& c : cases) {
        std::string folder = "unchanged";
        EXPECT_EQ(AgileNS::FindConfigPathOption(c.commandLine, folder), c.found) << c.commandLine;
        if (c.found) {
            EXPECT_EQ(folder, c.folder) << c.commandLine;
        }
    }
    EXPECT_EQ(AgileNS::BuildCommandLineText({"prog", "-aconfigpath", "/a b", ""}), "prog -aconfigpath \"/a b\" \"\"");
}

TEST_F(LoaderTest, MinimalFileLoadsValuesDefaultsAndEnumeration) {
    Write(MainFile());
    config_test::Log().Clear();
    int reported = 0;
    EXPECT_EQ(IntOf("AConfig.Test.Port", kLevelEffective, &reported), 20000);
    EXPECT_EQ(reported, kLevelFile);
    EXPECT_EQ(IntOf("AConfig.Test.Port", kLevelDefault, &reported), 10400);
    EXPECT_EQ(reported, kLevelDefault);
    EXPECT_EQ(IntOf("AConfig.Test.Port", kLevelRuntime), -777);
    std::string log = config_test::Log().Take();
    EXPECT_EQ(CountOf(log, "AConfig info: got AConfig.Test.Port from file as \"20000\""), 1) << log;
    EXPECT_EQ(CountOf(log, "AConfig info: got"), 1) << log;
    EXPECT_EQ(CountOf(log, "10000032"), 1) << log;
    EXPECT_NE(log.find("10000003"), std::string::npos) << log;
    EXPECT_NE(log.find("AConfig info: no local settings file present"), std::string::npos) << log;

    {
        AgileNS::EnumUpdater u("ExchIds");
        AgileNS::RuntimeAgileEnumCollection::SortedView view(*u.Get());
        std::map<std::string, int> values;
        for (const auto& e : view.Entries()) values[view.NameOf(e)] = e.value;
        EXPECT_EQ(values, (std::map<std::string, int>{{"A", 0}, {"B", 10}, {"C", 11}}));
    }
    AgileNS::RelationshipUpdater rel("ExchGroups");
    ASSERT_EQ(rel->Pairs().size(), 1u);
    EXPECT_EQ(rel->Pairs()[0].lhs, 3);

    bool global = false;
    std::string name;
    EXPECT_TRUE(AConfig().GetString("AConfig.Test.Name", &name, kLevelEffective, &global));
    EXPECT_EQ(name, "plain");
    EXPECT_FALSE(global);
    bool flag = true;
    EXPECT_TRUE(AConfig().GetBool("AConfig.Test.Flag", &flag));
    EXPECT_FALSE(flag);
    EXPECT_TRUE(AConfig().GetInt("AConfig.Test.Port", nullptr) == false);
    std::string s = "keep";
    EXPECT_FALSE(AConfig().GetString("AConfig.Test.Port", &s));
    EXPECT_FALSE(AConfig().GetStringByStringKey("AConfig.Undeclared", &s));
    EXPECT_EQ(s, "keep");
}

TEST_F(LoaderTest, LocalFileOverridesKeyByKey) {
    std::string local = LocalFile(Entry("AConfig.Test.Name", "local name") + Entry("AConfig.Test.Port", "70000") +
                                  Entry("AConfig.Test.Flag", "yes") + Entry("AConfig.Test.Flag", "no"));
    Write(MainFile("", Entry("AConfig.Test.Port", "20000") + Entry("AConfig.Test.Name", "main name")), &local);
    config_test::Log().Clear();
    std::string name;
    EXPECT_TRUE(GetStringValue("AConfig.Test.Name", &name, kLevelEffective, nullptr, nullptr));
    EXPECT_EQ(name, "local name");
    EXPECT_EQ(IntOf("AConfig.Test.Port"), 20000);  // the local value is outside the limits
    bool flag = true;
    EXPECT_TRUE(GetBoolValue("AConfig.Test.Flag", &flag, kLevelEffective, nullptr, nullptr));
    EXPECT_FALSE(flag);  // the later of two entries
    std::string log = config_test::Log().Take();
    EXPECT_NE(log.find("AConfig warning: value \"70000\" of AConfig.Test.Port in [" + folder.Local().string() +
                       "] dropped: not a valid int value within its limits"),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("no local settings file"), std::string::npos);
}

TEST_F(LoaderTest, WritesAndReloadFollowTheLevels) {
    Write(MainFile());
    int reported = 0;
    EXPECT_TRUE(SetIntValue("AConfig.Test.Port", 9, false));
    EXPECT_EQ(IntOf("AConfig.Test.Port", kLevelEffective, &reported), 9);
    EXPECT_EQ(reported, kLevelRuntime);
    EXPECT_FALSE(SetIntValue("AConfig.Test.Port", 0, false));
    EXPECT_FALSE(SetIntValue("AConfig.Undeclared", 1, false));
    EXPECT_TRUE(AConfig().Reload());
    EXPECT_EQ(IntOf("AConfig.Test.Port", kLevelEffective, &reported), 20000);
    EXPECT_EQ(reported, kLevelFile);
    EXPECT_TRUE(AConfig().SetString("AConfig.Test.Name", "rt", false));
    std::string name;
    EXPECT_TRUE(AConfig().GetString(std::string("AConfig.Test.Name"), &name));
    EXPECT_EQ(name, "rt");
}

TEST_F(LoaderTest, KeyTemplatesExpandOverTheEnumeration) {
    Write(MainFile(R"(      <value-spec dn_spec="A.[ExchIds].B">
        <description>t</description>
        <value-type><int-type/></value-type>
        <default-value>3</default-value>
      </value-spec>
      <value-spec dn_spec="A.[Empty].B">
        <description>t</description>
        <value-type><int-type/></value-type>
      </value-spec>
      <value-spec dn_spec="U.[ExchIds">
        <description>t</description>
        <value-type><int-type/></value-type>
      </value-spec>
)",
                   Entry("A.B.B", "42")));
    config_test::Log().Clear();
    EXPECT_EQ(IntOf("A.A.B"), 3);
    EXPECT_EQ(IntOf("A.B.B"), 42);
    EXPECT_EQ(IntOf("A.C.B"), 3);
    std::string text;
    bool global = false;
    std::shared_ptr<AgileNS::TypeSpecBase> spec;
    auto& store = AgileNS::GetDataStore();
    EXPECT_FALSE(store.GetEntryInfo("A.[ExchIds].B", text, global, spec));
    EXPECT_TRUE(store.GetEntryInfo("A.[Empty].B", text, global, spec));  // no names: stays declared
    EXPECT_TRUE(store.GetEntryInfo("U.[ExchIds", text, global, spec));
    std::string log = config_test::Log().Take();
    EXPECT_NE(log.find("AConfig warning: key template U.[ExchIds is not terminated"), std::string::npos) << log;
    EXPECT_EQ(CountOf(log, "AConfig info: got A."), 3) << log;
}

TEST(KeyTemplates, FilterRestrictsNames) {
    AgileNS::DataStore store("KeyTemplatesFilter");
    {
        AgileNS::EnumUpdater e("E");
        e->SetValue(0, "X");
        e->SetValue(1, "Y");
        AgileNS::EnumUpdater f("F");
        f->SetValue(0, "P");
        f->SetValue(1, "Q");
    }
    struct Case {
        AgileNS::EnumFilter filter;
        std::vector<std::string> keys;
    } cases[] = {
        {{}, {"A.X.B", "A.Y.B", "N.X.P", "N.X.Q", "N.Y.P", "N.Y.Q"}},
        {{{"E", {"x"}}}, {"A.X.B", "N.X.P", "N.X.Q", "N.Y.P", "N.Y.Q"}},
        {{{"E", {}}}, {}},
        {{{"F", {"q"}}}, {"A.X.B", "A.Y.B", "N.X.Q", "N.Y.Q"}},
    };
    for (const Case& c : cases) {
        std::vector<std::pair<std::string, std::string>> pairs;
        AgileNS::ExpandTemplateText("A.[E].B", "A.[E].B", c.filter, pairs);
        AgileNS::ExpandTemplateText("N.[E].[F]", "N.[E].[F]", c.filter, pairs);
        std::vector<std::string> keys;
        for (auto& p : pairs) keys.push_back(p.first);
        EXPECT_EQ(keys, c.keys);
    }
    std::vector<std::pair<std::string, std::string>> pairs;
    EXPECT_THROW(AgileNS::ExpandTemplateText("A.[].B", "A.[].B", AgileNS::EnumFilter(), pairs), std::invalid_argument);
}

TEST_F(LoaderTest, NonexistentFolderEndsTheProcess) {
    EXPECT_EXIT(
        {
            GetConfigLoader().SetSources(folder.Sources("prog -aconfigpath /nonexistent"));
            AConfig config;
        },
        testing::ExitedWithCode(10000002 & 0xFF),
        "AConfig error: cannot open file: \\(/nonexistent/aconfig.xml\\)");
}

TEST_F(LoaderTest, NoFolderAtAllUsesTheBuiltInDefaults) {
    auto sources = folder.Sources("prog");
    sources.registry = [](const std::string& key, const std::string& value) {
        EXPECT_EQ(key, "Software\\Quenmark\\AConfig");
        EXPECT_EQ(value, "FileLocation");
        AgileNS::RegistryValue v;
        v.keyOpened = v.queried = true;
        v.type = AgileNS::kRegDword;
        return v;
    };
    sources.defaultFolder = folder.dir.string();  // holds no aconfig.xml
    GetConfigLoader().SetSources(sources);
    config_test::Log().Clear();
    AConfig config;
    EXPECT_TRUE(config.IsLoaded());
    EXPECT_TRUE(GetConfigLoader().UsesBuiltInDefaults());
    bool detect = true;
    EXPECT_TRUE(config.GetBool("AConfig.Core.EnableDeadlockDetection", &detect));
    EXPECT_FALSE(detect);
    // The folders stay empty, so that the program makes folders of its own beside it, and the
    // environment has a name, so that its log files can be set up.
    for (const char* key : {"AConfig.Core.LogfileDir", "AConfig.Core.DatfileDir", "AConfig.Core.ConfigDir",
                            "AConfig.Core.Palv.ConfigDir", "AConfig.Core.AuditfileDir"}) {
        std::string dir = "x";
        EXPECT_TRUE(config.GetString(key, &dir)) << key;
        EXPECT_EQ(dir, "") << key;
    }
    std::string environment;
    EXPECT_TRUE(config.GetString("AConfig.Core.Palv.Environment", &environment));
    EXPECT_EQ(environment, "LOCAL");
    std::string path = "x";
    EXPECT_FALSE(config.GetConfigFilePath(&path));
    EXPECT_EQ(path, "");
    EXPECT_FALSE(config.SetString("AConfig.Core.EnableDeadlockDetection", "true", true));
    std::string log = config_test::Log().Take();
    EXPECT_NE(log.find("10000025 | AConfig error: unsupported registry entry type "
                       "HKEY_LOCAL_MACHINE\\Software\\Quenmark\\AConfigFileLocation, must use REG_SZ"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("10000002 | AConfig error: cannot open file: (NoFileName)"), std::string::npos) << log;
    EXPECT_NE(log.find("using the built-in default configuration"), std::string::npos) << log;
}

TEST_F(LoaderTest, RegistryValueNamesTheFolder) {
    WriteFile(folder.Main(), MainFile());
    setenv("CFG_TEST_DIR", folder.dir.c_str(), 1);
    struct Case {
        uint32_t type;
        std::string data;
    } cases[] = {{qz_platform::kRegSz, folder.dir.string()}, {qz_platform::kRegExpandSz, "%CFG_TEST_DIR%"}};
    int n = 0;
    for (const Case& c : cases) {
        qz_platform::RegKey key;
        ASSERT_EQ(key.Create(qz_platform::RegistryHive::LocalMachine, "SOFTWARE\\Quenmark\\AConfig",
                             qz_platform::kKeyAllAccess),
                  0u);
        ASSERT_EQ(key.SetString("FileLocation", c.data, c.type), 0u);
        auto sources = folder.Sources("prog");
        sources.expandEnvironment = AgileNS::DefaultConfigSources().expandEnvironment;
        AgileNS::DataStore store("RegistryTest" + std::to_string(n++));
        AgileNS::ConfigLoader loader(store, sources);
        EXPECT_TRUE(loader.ResolveConfigLocation()) << c.data;
        EXPECT_EQ(loader.GetConfigFilePath(), folder.Main().string());
        EXPECT_EQ(loader.GetLocalFilePath(), folder.Local().string());
    }
}

TEST_F(LoaderTest, RegistryValueOfAnotherTypeIsReported) {
    qz_platform::RegKey key;
    ASSERT_EQ(key.Create(qz_platform::RegistryHive::LocalMachine, "Software\\Quenmark\\AConfig",
                         qz_platform::kKeyAllAccess),
              0u);
    ASSERT_EQ(key.SetDword("FileLocation", 1), 0u);
    auto sources = folder.Sources("prog");
    sources.defaultFolder.clear();
    AgileNS::DataStore store("RegistryDword");
    AgileNS::ConfigLoader loader(store, sources);
    config_test::Log().Clear();
    EXPECT_FALSE(loader.ResolveConfigLocation());
    std::string log = config_test::Log().Take();
    EXPECT_NE(log.find("10000025 | AConfig error: unsupported registry entry type"), std::string::npos) << log;
    EXPECT_TRUE(loader.UsesBuiltInDefaults());
}

TEST(ExpandEnvironment, ReplacesKnownReferencesOnly) {
    setenv("CFG_TEST_A", "/x", 1);
    unsetenv("CFG_TEST_NONE");
    auto expand = AgileNS::DefaultConfigSources().expandEnvironment;
    EXPECT_EQ(expand("%CFG_TEST_A%/cfg"), "/x/cfg");
    EXPECT_EQ(expand("%CFG_TEST_NONE%/cfg"), "%CFG_TEST_NONE%/cfg");
    EXPECT_EQ(expand("50%"), "50%");
    EXPECT_EQ(expand("%%CFG_TEST_A%"), "%/x");
}

TEST_F(LoaderTest, DefaultFolderServesWhenNothingNamesOne) {
    WriteFile(folder.Main(), MainFile());
    auto sources = folder.Sources("prog");
    sources.defaultFolder = folder.dir.string();
    GetConfigLoader().SetSources(sources);
    EXPECT_EQ(IntOf("AConfig.Test.Port"), 20000);
    EXPECT_FALSE(GetConfigLoader().UsesBuiltInDefaults());
}

TEST_F(LoaderTest, InstallsTheCoreUtilitiesLookup) {
    Write(MainFile());
    EXPECT_FALSE(qz_coreutils_ns::ConfigIsLoaded());
    EXPECT_TRUE(AConfig(2).IsLoaded() == false);
    AConfig config;
    EXPECT_TRUE(qz_coreutils_ns::ConfigIsLoaded());
    int port = 0;
    EXPECT_TRUE(qz_coreutils_ns::ConfigGetInt("AConfig.Test.Port", &port));
    EXPECT_EQ(port, 20000);
    bool flag = true;
    EXPECT_TRUE(qz_coreutils_ns::ConfigGetBool("AConfig.Test.Flag", &flag));
    EXPECT_FALSE(flag);
    std::string s;
    EXPECT_FALSE(qz_coreutils_ns::ConfigGetString("AConfig.Nothing", &s));
}

TEST_F(LoaderTest, ModeTwoTouchesNothing) {
    Write("<not even xml");
    AConfig config(2);
    EXPECT_FALSE(config.IsLoaded());
    EXPECT_FALSE(AgileNS::GetConfigLoader().IsLoaded());
}

// Bad files: each gives a clear message and the store keeps the values it had.
TEST_F(LoaderTest, BadFilesKeepTheStoreAsItWas) {
    Write(MainFile());
    ASSERT_EQ(IntOf("AConfig.Test.Port"), 20000);
    ASSERT_TRUE(SetIntValue("AConfig.Test.Port", 5, false));
    struct Case {
        std::string main;
        std::string message;
    } cases[] = {
        {"<agile-config><a>", "AConfig error: parsing file [" + folder.Main().string() + "] XML Fatal Error at file"},
        {"<other/>", "] no \"agile-config\" element"},
        {"<agile-config><x/></agile-config>", "] no value-spec container in \"agile-config\""},
        {"<agile-config><d><v/></d></agile-config>", "] no enumeration container after the value specs"},
        {"<agile-config><d><v/><e/></d></agile-config>", "] no relationship container after the enumerations"},
        {R"(<agile-config><d><v/><e><enum name="E"><entry value="1"/></enum></e><r/></d></agile-config>)",
         "] auxStr is required"},
        {R"(<agile-config><d><v/><e><enum><entry auxstr="x"/></enum></e><r/></d></agile-config>)",
         "] Invalid name passed to AgileUpdater c-tor()"},
        {R"(<agile-config><d><v><s dn_spec="Z.[].B"><t/><w><int-type/></w></s></v><e/><r/></d></agile-config>)",
         "] Invalid name passed to AgileUpdater c-tor()"},
    };
    for (const Case& c : cases) {
        WriteFile(folder.Main(), c.main);
        config_test::Log().Clear();
        EXPECT_FALSE(AConfig().Reload()) << c.main;
        std::string log = config_test::Log().Take();
        EXPECT_NE(log.find(c.message), std::string::npos) << c.main << "\n" << log;
        EXPECT_NE(log.find("10000020"), std::string::npos) << log;
        // The reload failed, so the flag is down; the next read tries again and fails too,
        // but the store still holds the runtime value.
        int32_t v = 0;
        int32_t level = 0;
        bool first = false;
        AgileNS::TaggedValue value;
        ASSERT_TRUE(AgileNS::GetDataStore().GetEffectiveValue("AConfig.Test.Port", value, level, first));
        EXPECT_EQ(value.IntValue(), 5) << c.main;
        (void)v;
    }
    WriteFile(folder.Main(), MainFile());
    EXPECT_TRUE(AConfig().Reload());
    EXPECT_EQ(IntOf("AConfig.Test.Port"), 20000);
}

TEST_F(LoaderTest, BadDeclarationsAndValuesAreReported) {
    Write(MainFile(R"(      <value-spec dn_spec="Bad.Limit">
        <description>t</description>
        <value-type><int-type min_limit="low" max_limit="10"/></value-type>
        <default-value>11</default-value>
      </value-spec>
      <value-spec dn_spec="Bad.Type">
        <description>t</description>
        <value-type><float-type/></value-type>
      </value-spec>
      <value-spec dn_spec="Spaced">
        <description>t</description>
        <value-type><int-type/></value-type>
      </value-spec>
      <value-spec dn_spec="Commented">
        <description>t</description>
        <value-type><string-type/></value-type>
        <default-value>d</default-value>
      </value-spec>
)",
                   Entry("Spaced", " 5 ") + Entry("Commented", "<!-- c -->x") + Entry("Undeclared", "1") +
                       "    <config-value dn=\"AConfig.Test.Port\"/>\n"));
    config_test::Log().Clear();
    EXPECT_EQ(IntOf("Bad.Limit"), -777);  // default 11 above the max limit: dropped
    EXPECT_TRUE(SetIntValue("Bad.Limit", -5000, false));  // no min limit was set
    EXPECT_EQ(IntOf("Bad.Type"), -777);
    EXPECT_EQ(IntOf("Spaced"), -777);
    std::string s;
    EXPECT_TRUE(GetStringValue("Commented", &s, kLevelEffective, nullptr, nullptr));
    EXPECT_EQ(s, "");
    EXPECT_EQ(IntOf("AConfig.Test.Port"), 10400);
    std::string log = config_test::Log().Take();
    for (const char* message : {
             "AConfig warning: bad min_limit \"low\" for Bad.Limit, no limit set",
             "AConfig warning: default value \"11\" of Bad.Limit dropped: not a valid int value within its limits",
             "AConfig warning: value spec Bad.Type has no bool-type, int-type or string-type (found \"float-type\")",
             "AConfig warning: value \" 5 \" of Spaced in [",
             "AConfig warning: entry for AConfig.Test.Port in [",
         }) {
        EXPECT_NE(log.find(message), std::string::npos) << message << "\n" << log;
    }
    EXPECT_EQ(log.find("Undeclared"), std::string::npos) << log;
}

TEST_F(LoaderTest, EnumerationAndRelationshipWarnings) {
    std::string main = MainFile();
    main.replace(main.find("<entry auxstr=\"B\" value=\"10\"/>"), 30, "<entry auxstr=\"B\" value=\"ten\"/>");
    main.replace(main.find("<pair lhs=\"3\" rhs=\"7\"/>"), 23, "<pair lhs=\"x\" rhs=\"7\"/><pair lhs=\"1\" rhs=\"y\"/>");
    Write(main);
    config_test::Log().Clear();
    AConfig config;
    std::string log = config_test::Log().Take();
    EXPECT_NE(log.find("10000004 | AConfig warning: could not convert value for enum type ExchIds enum ten using "
                       "default value of 1"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("10000005 | AConfig warning: skipping erel - could not convert value for enum relationship "
                       "type ExchGroups LHS x"),
              std::string::npos);
    EXPECT_NE(log.find("10000006 | AConfig warning: skipping erel - could not convert value for enum relationship "
                       "type ExchGroups RHS y"),
              std::string::npos);
    EXPECT_EQ(ExchNames(), (std::vector<std::string>{"A", "B", "C"}));
}

TEST_F(LoaderTest, SecondModuleFindsTheStoreFilled) {
    Write(MainFile());
    AConfig first;
    ASSERT_TRUE(first.IsLoaded());
    // Another loader of the same store (as another module would have) does not read files.
    auto sources = folder.Sources("prog -aconfigpath /nonexistent-but-never-read");
    sources.commandLine = [] { return std::string("prog"); };
    sources.defaultFolder.clear();
    AgileNS::ConfigLoader other(AgileNS::GetDataStore(), sources);
    config_test::Log().Clear();
    AgileNS::EnumFilter none;
    EXPECT_TRUE(other.EnsureLoaded(none, false));
    std::string log = config_test::Log().Take();
    EXPECT_EQ(log.find("parsing"), std::string::npos) << log;
}

// Hostile files are refused in a time that follows their size, before the parser builds a tree.
TEST_F(LoaderTest, HostileFilesAreRefusedInTime) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    const auto kRefusalBound = std::chrono::seconds(5);  // the sanitizers slow the parser down
#else
    const auto kRefusalBound = std::chrono::seconds(1);
#endif
    Write(MainFile());
    ASSERT_EQ(IntOf("AConfig.Test.Port"), 20000);
    std::string deep;
    deep.reserve(7u << 20);
    deep += "<agile-config>";
    for (int i = 0; i < 1000000; ++i) deep += "<a>";
    const std::string large = "<agile-config><d><v/><e/><r/></d><!--" + std::string(40u << 20, 'x') + "--></agile-config>";
    const std::string attribute = "<agile-config><d a=\"" + std::string(4u << 20, 'y') + "\"><v/><e/><r/></d>";
    struct Case {
        const char* name;
        const std::string& main;
        std::string message;
    } cases[] = {
        {"nested a million deep", deep, "] XML Error: elements nested deeper than 1000 levels"},
        {"40 MB", large, "] XML Error: document " + folder.Main().string() + " is larger than the bound of 16777216 bytes"},
        {"a 4 MB attribute", attribute, "] XML Fatal Error at file"},
    };
    for (const Case& c : cases) {
        WriteFile(folder.Main(), c.main);
        config_test::Log().Clear();
        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(AConfig().Reload()) << c.name;
        EXPECT_LT(std::chrono::steady_clock::now() - start, kRefusalBound) << c.name;
        const std::string log = config_test::Log().Take();
        EXPECT_NE(log.find("AConfig error: parsing file [" + folder.Main().string() + c.message), std::string::npos)
            << c.name << "\n" << log.substr(0, 400);
    }
    WriteFile(folder.Main(), MainFile());
    EXPECT_TRUE(AConfig().Reload());
    EXPECT_EQ(IntOf("AConfig.Test.Port"), 20000);
}
