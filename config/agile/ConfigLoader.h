#pragma once
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "config/agile/DataStore.h"
#include "coreutils/osabstraction/QZCriticalSection.h"

namespace AgileNS {

class ConfigFiles;

// Enumeration name -> the value names a key template may be expanded with.
using EnumFilter = std::map<std::string, std::vector<std::string>>;

// Registry value types the location look-up knows.
enum RegistryValueType : int { kRegSz = 1, kRegExpandSz = 2, kRegDword = 4 };

struct RegistryValue {
    bool keyOpened = false;  // the key exists and could be opened for querying
    bool queried = false;    // the value exists and could be read
    int type = 0;
    std::string data;
};

// Where the loader learns the configuration folder from, and how patient it is with files.
struct ConfigSources {
    // The process's full command-line text, program name included.
    std::function<std::string()> commandLine;
    // Reads a value of a key under HKEY_LOCAL_MACHINE.
    std::function<RegistryValue(const std::string& keyPath, const std::string& valueName)> registry;
    // Expands environment references of a REG_EXPAND_SZ value.
    std::function<std::string(const std::string&)> expandEnvironment;
    // Searched when neither the command line nor the registry names a folder; empty: none.
    std::string defaultFolder;
    int openRetries = 5;
    int retryDelayMs = 333;
};

// The sources of a running program: /proc/self/cmdline, the registry store, the environment
// and the program's own folder.
ConfigSources DefaultConfigSources();

// The command-line text of an argument list, arguments with blanks in double quotes.
std::string BuildCommandLineText(const std::vector<std::string>& arguments);

// The folder named by "-aconfigpath" in a command-line text; false when there is none.
bool FindConfigPathOption(const std::string& commandLine, std::string& folder);

// Finds the configuration folder, reads "aconfig.xml" and "aconfig_local.xml" into the store
// and keeps the module's load state.
class ConfigLoader {
public:
    static constexpr const char* kMainFileName = "aconfig.xml";
    static constexpr const char* kLocalFileName = "aconfig_local.xml";
    static constexpr const char* kRegistryKey = "Software\\Quenmark\\AConfig";
    static constexpr const char* kRegistryValue = "FileLocation";

    explicit ConfigLoader(DataStore& store, ConfigSources sources = DefaultConfigSources());
    ~ConfigLoader();
    ConfigLoader(const ConfigLoader&) = delete;
    ConfigLoader& operator=(const ConfigLoader&) = delete;

    // Replaces the sources; only before the location has been resolved.
    void SetSources(ConfigSources sources);
    // With true, a process whose command line and registry name no folder ends as the location
    // search without a folder does (CRITICAL 10000002) instead of falling back to the program's
    // folder or the built-in defaults: for a program whose command line holds an argument that
    // nothing reads, most likely a mistyped "-aconfigpath". Only before the location is resolved.
    void SetFallbackRefused(bool refused) { m_fallbackRefused.store(refused, std::memory_order_release); }

    bool ResolveConfigLocation();
    // What keeps the files in the folder that the command line or the registry names from
    // loading, in one line for an operator: "no readable <main file> (the folder of <source>)" or
    // "<file> does not parse: <the parser's words>"; empty when they parse or when nothing names
    // a folder. It neither loads, logs, nor resolves the location.
    std::string ProblemWithNamedFiles() const;
    bool SetConfigPaths(const std::string& folder);
    std::string GetConfigFilePath();
    std::string GetLocalFilePath();
    bool OpenWithRetry(const std::string& path) const;
    bool Load();
    bool LoadFiles();
    bool EnsureLoaded(const EnumFilter& filter, bool buffered);
    // Reads a main file as a load reads it, all or nothing, into a scratch store: its keys, their
    // defaults and its values. This loader's store and the runtime collections stay untouched.
    // False (logged as a load logs it) when the file would not load.
    bool TrialLoadMainFile(const std::string& path, DataStore& scratch);
    bool IsLoaded() const { return m_loaded.load(std::memory_order_acquire); }
    // The file and the parser's words of the last document that did not parse (empty when none).
    struct ParseFailure {
        std::string path;
        std::string what;
    };
    ParseFailure LastParseFailure() const;
    // True when no configuration file was found and the built-in default configuration serves.
    bool UsesBuiltInDefaults() const { return m_builtIn.load(std::memory_order_acquire); }

    const EnumFilter& GetEnumFilter() const { return m_filter; }
    DataStore& Store() { return m_store; }
    // The module's file writer, made on first use (which resolves the location).
    ConfigFiles& Files();
    int OpenRetries() const { return m_sources.openRetries; }
    int RetryDelayMs() const { return m_sources.retryDelayMs; }

    // What one load read from the files, checked before the store is touched.
    struct Plan;

private:
    enum class NamedBy { kNothing, kCommandLine, kRegistry, kUnsupportedRegistryValue };
    NamedBy FindNamedFolder(std::string& folder) const;
    bool ReadMainDocument(const std::string& path, const std::string* builtInText, Plan& plan);
    bool ReadLocalDocument(const std::string& path, Plan& plan);
    void ApplyPlan(const Plan& plan);
    bool LoadBuiltInDefaults();
    void NoteParseFailure(const std::string& path, const char* what);

    DataStore& m_store;
    ConfigSources m_sources;
    std::string m_mainPath;
    std::string m_localPath;
    std::atomic<bool> m_loaded{false};
    std::atomic<bool> m_builtIn{false};
    std::atomic<bool> m_resolved{false};
    std::atomic<bool> m_fallbackRefused{false};
    qz_coreutils_ns::QZCriticalSection m_loadLock;
    qz_coreutils_ns::QZCriticalSection m_pathLock;
    EnumFilter m_filter;
    std::atomic<int> m_filesState{0};  // 0 not made, 1 being made, 2 ready
    std::unique_ptr<ConfigFiles> m_files;
    mutable std::mutex m_parseFailureLock;
    ParseFailure m_parseFailure;  // under its lock
};

// The module's loader over the module's store.
ConfigLoader& GetConfigLoader();

// The built-in default configuration: the main file used when no configuration file is found.
const char* BuiltInDefaultConfiguration();

}  // namespace AgileNS
