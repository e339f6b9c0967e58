#include "config/agile/ConfigLoader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <boost/regex.hpp>

#include "config/agile/ConfigFiles.h"
#include "config/agile/ConfigMessages.h"
#include "config/agile/KeyTemplates.h"
#include "config/agile/RuntimeCollections.h"
#include "config/agile/StoreConfigLookup.h"
#include "config/agile/TypeSpec.h"
#include "config/xmlhelp/XMLHelp.h"
#include "coreutils/log/QZLogger.h"
#include "platform/Registry.h"

namespace AgileNS {

using qz_xmlhelp_ns::Element;
using qz_xmlhelp_ns::ElementNode;
using qz_xmlhelp_ns::ElementTree;
using qz_xmlhelp_ns::XMLHelp;

// ---------------------------------------------------------------------------------------------
// Sources of the configuration folder

namespace {

std::string ReadProcessCommandLine() {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> arguments;
    size_t start = 0;
    while (start < raw.size()) {
        size_t end = raw.find('\0', start);
        if (end == std::string::npos) end = raw.size();
        arguments.push_back(raw.substr(start, end - start));
        start = end + 1;
    }
    return BuildCommandLineText(arguments);
}

// %NAME% references are replaced by the variable's value; unknown ones stay as written.
std::string ExpandPercentReferences(const std::string& text) {
    std::string out;
    size_t i = 0;
    while (i < text.size()) {
        size_t open = text.find('%', i);
        if (open == std::string::npos) break;
        size_t close = text.find('%', open + 1);
        if (close == std::string::npos) break;
        out.append(text, i, open - i);
        std::string name = text.substr(open + 1, close - open - 1);
        const char* value = name.empty() ? nullptr : std::getenv(name.c_str());
        if (value != nullptr) {
            out += value;
            i = close + 1;
        } else {
            out += '%';
            i = open + 1;
            continue;
        }
    }
    out.append(text, i, std::string::npos);
    return out;
}

std::string ProgramFolder() {
    char buffer[4096];
    ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0) return std::string();
    std::string path(buffer, static_cast<size_t>(n));
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// The value from the registry store, under HKEY_LOCAL_MACHINE, opened for querying values.
RegistryValue ReadRegistryValue(const std::string& keyPath, const std::string& valueName) {
    RegistryValue result;
    qz_platform::RegKey key;
    if (key.Open(qz_platform::RegistryHive::LocalMachine, keyPath, qz_platform::kKeyQueryValue) != 0) return result;
    result.keyOpened = true;
    qz_platform::RegistryValue value;
    if (key.GetValue(valueName, &value) != 0) return result;
    result.queried = true;
    result.type = static_cast<int>(value.type);
    if (value.type == qz_platform::kRegSz || value.type == qz_platform::kRegExpandSz) {
        result.data = qz_platform::RegistryValueText(value);
    }
    return result;
}

std::string JoinPath(const std::string& folder, const char* name) { return folder + "/" + name; }

// Opens a regular file for reading without blocking on anything else (a pipe or a device put
// in the configuration file's place is refused).
bool CanOpenRegularFile(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st;
    bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    ::close(fd);
    return regular;
}

}  // namespace

std::string BuildCommandLineText(const std::vector<std::string>& arguments) {
    std::string text;
    for (size_t i = 0; i < arguments.size(); ++i) {
        if (i != 0) text += ' ';
        const std::string& a = arguments[i];
        if (a.empty() || a.find_first_of(" \t") != std::string::npos) {
            text += '"' + a + '"';
        } else {
            text += a;
        }
    }
    return text;
}

bool FindConfigPathOption(const std::string& commandLine, std::string& folder) {
    static const boost::regex option("-aconfigpath(\\s*)", boost::regex::ECMAScript);
    boost::smatch match;
    if (!boost::regex_search(commandLine, match, option)) return false;
    std::string rest = match.suffix().str();
    std::string found;
    if (!rest.empty() && rest[0] == '"') {
        size_t close = rest.find('"', 1);
        found = rest.substr(1, close == std::string::npos ? std::string::npos : close - 1);
    } else {
        found = rest.substr(0, rest.find(' '));
    }
    if (found.empty()) return false;
    folder = found;
    return true;
}

ConfigSources DefaultConfigSources() {
    ConfigSources sources;
    sources.commandLine = &ReadProcessCommandLine;
    sources.registry = &ReadRegistryValue;
    sources.expandEnvironment = &ExpandPercentReferences;
    sources.defaultFolder = ProgramFolder();
    return sources;
}

// ---------------------------------------------------------------------------------------------
// The load plan: everything read from the files, checked before the store is touched, so a
// file that cannot be read leaves the store with the values it had.

struct ConfigLoader::Plan {
    struct Declaration {
        std::string dn;
        std::string text;
        bool global = false;
        std::shared_ptr<TypeSpecBase> spec;
        bool hasDefault = false;
        std::string defaultText;
    };
    struct Enumeration {
        std::string name;
        std::vector<std::pair<int32_t, std::string>> values;
    };
    struct Relationship {
        std::string name;
        bool clear = false;
        std::vector<RelationshipPair> pairs;
    };
    struct Value {
        std::string dn;
        std::string text;
    };
    std::string mainPath;
    std::string localPath;
    std::vector<Declaration> declarations;
    std::vector<Enumeration> enumerations;
    std::vector<Relationship> relationships;
    std::vector<Value> mainValues;
    std::vector<Value> localValues;
};

namespace {

const char* kPrefixError = "AConfig error: ";
const char* kPrefixWarning = "AConfig warning: ";
const char* kPrefixInfo = "AConfig info: ";

// A subtree in document order, with the index that follows each element's subtree.
struct Sequence {
    std::vector<const ElementNode*> nodes;
    std::vector<size_t> subtreeEnd;

    explicit Sequence(const ElementNode* top) {
        struct Item {
            const ElementNode* node;
            bool close;
            size_t index;
        };
        std::vector<Item> stack{{top, false, 0}};
        while (!stack.empty()) {
            Item item = stack.back();
            stack.pop_back();
            if (item.close) {
                subtreeEnd[item.index] = nodes.size();
                continue;
            }
            size_t index = nodes.size();
            nodes.push_back(item.node);
            subtreeEnd.push_back(0);
            stack.push_back({item.node, true, index});
            const auto& children = item.node->Children();
            for (auto it = children.rbegin(); it != children.rend(); ++it) stack.push_back({it->get(), false, 0});
        }
    }
    size_t size() const { return nodes.size(); }
    const Element* At(size_t i) const { return i < nodes.size() ? &nodes[i]->Value() : nullptr; }
    bool Named(size_t i, const char* name) const { return i < nodes.size() && nodes[i]->Value().name == name; }
};

[[noreturn]] void FailPlan(const std::string& text) { throw std::runtime_error(text); }

void ReadLimit(const Element& type, const char* attribute, const std::string& dn, IntTypeSpec& spec, bool isMin) {
    if (!type.HasAttribute(attribute)) return;
    std::string text = type.GetAttribute(attribute);
    if (text == "none") return;
    int32_t limit = 0;
    if (!ParseConfigInt(text, limit)) {
        qz_log::QZLogger::Log(qz_log::GetCoreLogger(), 0, kMsgBadLimit, "%sbad %s \"%s\" for %s, no limit set",
                              kPrefixWarning, attribute, text.c_str(), dn.c_str());
        return;
    }
    if (isMin) {
        spec.SetMinLimit(limit);
    } else {
        spec.SetMaxLimit(limit);
    }
}

void CheckTemplate(const std::string& dn) {
    size_t pos = 0;
    while ((pos = dn.find('[', pos)) != std::string::npos) {
        size_t close = dn.find(']', pos + 1);
        if (close == std::string::npos) {
            qz_log::QZLogger::Log(qz_log::GetCoreLogger(), 0, kMsgUnterminatedTemplate,
                                  "%skey template %s is not terminated, it stays declared unexpanded",
                                  kPrefixWarning, dn.c_str());
            return;
        }
        if (close == pos + 1) throw std::invalid_argument("Invalid name passed to AgileUpdater c-tor()");
        pos = close + 1;
    }
}

std::vector<const ElementNode*> ChildrenOf(const ElementNode* node) {
    std::vector<const ElementNode*> out;
    for (const auto& c : node->Children()) out.push_back(c.get());
    return out;
}

}  // namespace

namespace {

// The loader's own locks are entered directly, without deadlock detection: asking for the
// detection switch while the configuration is being found or loaded would fix it at its
// default for the rest of the process, before the configuration could switch it on.
class LoaderLock {
public:
    explicit LoaderLock(qz_coreutils_ns::QZCriticalSection& section) : m_lock(section, false) { m_lock.LockDirect(); }

private:
    qz_coreutils_ns::QZCriticalSectionLock m_lock;
};

}  // namespace

// ---------------------------------------------------------------------------------------------

ConfigLoader::ConfigLoader(DataStore& store, ConfigSources sources)
    : m_store(store), m_sources(std::move(sources)), m_loadLock(3000), m_pathLock(3000) {}

ConfigLoader::~ConfigLoader() = default;

void ConfigLoader::SetSources(ConfigSources sources) {
    LoaderLock guard(m_pathLock);
    if (!m_resolved.load(std::memory_order_acquire)) m_sources = std::move(sources);
}

bool ConfigLoader::OpenWithRetry(const std::string& path) const {
    for (int attempt = 0;; ++attempt) {
        if (CanOpenRegularFile(path)) return true;
        if (attempt >= m_sources.openRetries) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(m_sources.retryDelayMs));
    }
}

bool ConfigLoader::SetConfigPaths(const std::string& folder) {
    if (!m_mainPath.empty() || !m_localPath.empty()) return false;
    m_mainPath = JoinPath(folder, kMainFileName);
    m_localPath = JoinPath(folder, kLocalFileName);
    return OpenWithRetry(m_mainPath);
}

ConfigLoader::NamedBy ConfigLoader::FindNamedFolder(std::string& folder) const {
    if (m_sources.commandLine && FindConfigPathOption(m_sources.commandLine(), folder)) return NamedBy::kCommandLine;
    if (!m_sources.registry) return NamedBy::kNothing;
    RegistryValue value = m_sources.registry(kRegistryKey, kRegistryValue);
    if (!value.keyOpened) return NamedBy::kNothing;
    if (value.queried && value.type == kRegSz) {
        folder = value.data;
        return NamedBy::kRegistry;
    }
    if (value.queried && value.type == kRegExpandSz) {
        folder = m_sources.expandEnvironment ? m_sources.expandEnvironment(value.data) : value.data;
        return NamedBy::kRegistry;
    }
    return NamedBy::kUnsupportedRegistryValue;
}

bool ConfigLoader::ResolveConfigLocation() {
    if (m_resolved.load(std::memory_order_acquire)) return !m_mainPath.empty();
    LoaderLock guard(m_pathLock);
    if (m_resolved.load(std::memory_order_acquire)) return !m_mainPath.empty();

    std::string folder;
    const NamedBy namedBy = FindNamedFolder(folder);
    if (namedBy == NamedBy::kUnsupportedRegistryValue) {
        qz_log::QZLogger::Log(qz_log::GetCoreLogger(), 0, kMsgRegistryType,
                              "%sunsupported registry entry type HKEY_LOCAL_MACHINE\\%s%s, must use REG_SZ",
                              kPrefixError, kRegistryKey, kRegistryValue);
    }
    const bool found = namedBy == NamedBy::kCommandLine || namedBy == NamedBy::kRegistry;
    if (found) {
        if (!SetConfigPaths(folder)) {
            qz_log::QZLogger::Log(qz_log::GetCoreLogger(), qz_log::kSeverityCritical, kMsgCannotOpen,
                                  "%scannot open file: (%s)", kPrefixError,
                                  m_mainPath.empty() ? "NoFileName" : m_mainPath.c_str());
        }
        m_resolved.store(true, std::memory_order_release);
        return true;
    }

    // Nothing names a folder: the program's own folder, else the built-in defaults.
    qz_log::QZLogger::Log(qz_log::GetCoreLogger(),
                          m_fallbackRefused.load(std::memory_order_acquire) ? qz_log::kSeverityCritical : 0,
                          kMsgCannotOpen, "%scannot open file: (%s)", kPrefixError, "NoFileName");
    if (!m_sources.defaultFolder.empty() && CanOpenRegularFile(JoinPath(m_sources.defaultFolder, kMainFileName))) {
        SetConfigPaths(m_sources.defaultFolder);
        qz_log::QZLogger::Log(qz_log::GetCoreLogger(), 0, kMsgDefaultConfiguration,
                              "%sno -aconfigpath option and no registry value HKEY_LOCAL_MACHINE\\%s\\%s; "
                              "using the configuration file %s",
                              kPrefixWarning, kRegistryKey, kRegistryValue, m_mainPath.c_str());
    } else {
        m_builtIn.store(true, std::memory_order_release);
        qz_log::QZLogger::Log(qz_log::GetCoreLogger(), 0, kMsgDefaultConfiguration,
                              "%sno -aconfigpath option, no registry value HKEY_LOCAL_MACHINE\\%s\\%s and no %s "
                              "in %s; using the built-in default configuration",
                              kPrefixWarning, kRegistryKey, kRegistryValue, kMainFileName,
                              m_sources.defaultFolder.empty() ? "(unknown folder)" : m_sources.defaultFolder.c_str());
    }
    m_resolved.store(true, std::memory_order_release);
    return !m_mainPath.empty();
}

std::string ConfigLoader::GetConfigFilePath() {
    ResolveConfigLocation();
    LoaderLock guard(m_pathLock);
    return m_mainPath;
}

std::string ConfigLoader::GetLocalFilePath() {
    ResolveConfigLocation();
    LoaderLock guard(m_pathLock);
    return m_localPath;
}

ConfigFiles& ConfigLoader::Files() {
    for (;;) {
        int state = m_filesState.load(std::memory_order_acquire);
        if (state == 2) return *m_files;
        int expected = 0;
        if (state == 0 && m_filesState.compare_exchange_strong(expected, 1, std::memory_order_acq_rel)) {
            try {
                m_files = std::make_unique<ConfigFiles>(*this);
            } catch (...) {
                m_filesState.store(0, std::memory_order_release);
                throw;
            }
            m_filesState.store(2, std::memory_order_release);
            return *m_files;
        }
        std::this_thread::yield();
    }
}

bool ConfigLoader::Load() {
    LoaderLock guard(m_loadLock);
    m_loaded.store(false, std::memory_order_release);
    bool ok;
    if (ResolveConfigLocation()) {
        ok = LoadFiles();
    } else {
        ok = UsesBuiltInDefaults() && LoadBuiltInDefaults();
    }
    if (ok) InstallStoreConfigLookup();
    m_loaded.store(ok, std::memory_order_release);
    return ok;
}

bool ConfigLoader::EnsureLoaded(const EnumFilter& filter, bool buffered) {
    if (IsLoaded()) return true;
    LoaderLock guard(m_loadLock);
    // Only a real switch takes the writer's lock: a write in progress may be waiting for this
    // load lock while it holds that one.
    if (Files().IsBuffered() != buffered) Files().SetBuffered(buffered, false);
    if (!IsLoaded()) {
        if (&filter != &m_filter) m_filter = filter;
        if (m_store.IsEmpty()) {
            Load();
        } else {
            InstallStoreConfigLookup();
            m_loaded.store(true, std::memory_order_release);
        }
    }
    return IsLoaded();
}

bool ConfigLoader::LoadFiles() {
    LoaderLock guard(m_loadLock);
    Plan plan;
    plan.mainPath = m_mainPath;
    plan.localPath = m_localPath;
    if (!ReadMainDocument(m_mainPath, nullptr, plan)) return false;
    if (!OpenWithRetry(m_localPath)) {
        qz_log::QZLogger::Log(qz_log::GetCoreLogger(), 2, kMsgNoLocalFile, "%sno local settings file present",
                              kPrefixInfo);
    } else if (!ReadLocalDocument(m_localPath, plan)) {
        return false;
    }
    ApplyPlan(plan);
    return true;
}

bool ConfigLoader::LoadBuiltInDefaults() {
    LoaderLock guard(m_loadLock);
    Plan plan;
    std::string text = BuiltInDefaultConfiguration();
    if (!ReadMainDocument("(built-in default configuration)", &text, plan)) return false;
    ApplyPlan(plan);
    return true;
}

namespace {

// Each value specification is read from its own subtree, stepping through it as the layout
// says, so a malformed one cannot shift the reading of the next.
void ReadDeclarations(const ElementNode* container, std::vector<ConfigLoader::Plan::Declaration>& out) {
    for (const ElementNode* specNode : ChildrenOf(container)) {
        Sequence s(specNode);
        ConfigLoader::Plan::Declaration d;
        d.dn = s.At(0)->GetAttribute("dn_spec");
        if (const Element* e = s.At(1)) d.text = e->text;
        size_t i = 2;
        if (s.Named(i, "scope")) {
            ++i;
            d.global = s.Named(i, "global-scope");
            ++i;
        }
        if (s.Named(i, "sources")) i = s.subtreeEnd[i];
        ++i;
        const Element* type = s.At(i);
        std::string typeName = type != nullptr ? type->name : std::string();
        if (typeName == "bool-type") {
            d.spec = std::make_shared<BoolTypeSpec>();
        } else if (typeName == "string-type") {
            d.spec = std::make_shared<StringTypeSpec>();
        } else if (typeName == "int-type") {
            auto spec = std::make_shared<IntTypeSpec>();
            ReadLimit(*type, "min_limit", d.dn, *spec, true);
            ReadLimit(*type, "max_limit", d.dn, *spec, false);
            d.spec = spec;
        } else {
            qz_log::QZLogger::Log(qz_log::GetCoreLogger(), 0, kMsgBadDeclaration,
                                  "%svalue spec %s has no bool-type, int-type or string-type (found \"%s\"), "
                                  "key not declared",
                                  kPrefixWarning, d.dn.c_str(), typeName.c_str());
            continue;
        }
        if (d.dn.empty()) {
            qz_log::QZLogger::Log(qz_log::GetCoreLogger(), 0, kMsgBadDeclaration,
                                  "%svalue spec without dn_spec, key not declared", kPrefixWarning);
            continue;
        }
        CheckTemplate(d.dn);
        ++i;
        if (s.Named(i, "default-value")) {
            d.hasDefault = true;
            d.defaultText = s.At(i)->text;
        }
        out.push_back(std::move(d));
    }
}

void ReadEnumerations(const ElementNode* container, std::vector<ConfigLoader::Plan::Enumeration>& out) {
    for (const ElementNode* def : ChildrenOf(container)) {
        ConfigLoader::Plan::Enumeration e;
        e.name = def->Value().GetAttribute("name");
        if (def->Children().empty()) continue;
        if (e.name.empty()) throw std::invalid_argument("Invalid name passed to AgileUpdater c-tor()");
        uint32_t value = static_cast<uint32_t>(-1);
        for (const auto& entryNode : def->Children()) {
            const Element& entry = entryNode->Value();
            if (!entry.HasAttribute("auxstr")) throw std::runtime_error("auxStr is required");
            uint32_t next = value + 1;
            if (entry.HasAttribute("value")) {
                int32_t parsed = 0;
                std::string text = entry.GetAttribute("value");
                if (ParseConfigInt(text, parsed)) {
                    next = static_cast<uint32_t>(parsed);
                } else {
                    qz_log::QZLogger::Log(qz_log::GetCoreLogger(), 0, kMsgEnumValue,
                                          "%scould not convert value for enum type %s enum %s using default value of %d",
                                          kPrefixWarning, e.name.c_str(), text.c_str(), static_cast<int32_t>(next));
                }
            }
            value = next;
            e.values.emplace_back(static_cast<int32_t>(value), entry.GetAttribute("auxstr"));
        }
        out.push_back(std::move(e));
    }
}

void ReadRelationships(const ElementNode* container, std::vector<ConfigLoader::Plan::Relationship>& out) {
    for (const ElementNode* def : ChildrenOf(container)) {
        ConfigLoader::Plan::Relationship r;
        r.name = def->Value().GetAttribute("name");
        if (r.name.empty()) throw std::invalid_argument("Invalid name passed to AgileUpdater c-tor()");
        r.clear = def->Children().empty();
        for (const auto& pairNode : def->Children()) {
            const Element& pair = pairNode->Value();
            int32_t lhs = 0;
            int32_t rhs = 0;
            std::string lhsText = pair.GetAttribute("lhs");
            std::string rhsText = pair.GetAttribute("rhs");
            if (!ParseConfigInt(lhsText, lhs)) {
                qz_log::QZLogger::Log(qz_log::GetCoreLogger(), 0, kMsgRelationLhs,
                                      "%sskipping erel - could not convert value for enum relationship type %s LHS %s",
                                      kPrefixWarning, r.name.c_str(), lhsText.c_str());
                continue;
            }
            if (!ParseConfigInt(rhsText, rhs)) {
                qz_log::QZLogger::Log(qz_log::GetCoreLogger(), 0, kMsgRelationRhs,
                                      "%sskipping erel - could not convert value for enum relationship type %s RHS %s",
                                      kPrefixWarning, r.name.c_str(), rhsText.c_str());
                continue;
            }
            r.pairs.push_back({lhs, rhs});
        }
        out.push_back(std::move(r));
    }
}

void ReadValues(const ElementNode* container, const std::string& path, std::vector<ConfigLoader::Plan::Value>& out) {
    for (const ElementNode* entryNode : ChildrenOf(container)) {
        ConfigLoader::Plan::Value v;
        v.dn = entryNode->Value().GetAttribute("dn");
        if (entryNode->Children().empty()) {
            qz_log::QZLogger::Log(qz_log::GetCoreLogger(), 0, kMsgValueDropped,
                                  "%sentry for %s in [%s] has no value element, dropped", kPrefixWarning,
                                  v.dn.c_str(), path.c_str());
            continue;
        }
        v.text = entryNode->Children().front()->Value().text;
        out.push_back(std::move(v));
    }
}

// Parses a document and returns the tree of its first element of the given name.
ElementTree ParseFor(const std::string& path, const std::string* text, const char* elementName) {
    std::unique_ptr<XMLHelp> xml = XMLHelp::Create("xerces-c");
    std::istringstream stream;
    if (text != nullptr) {
        stream.str(*text);
        xml->AttachStream(stream);
    } else {
        xml->LocateDocument(path);
    }
    ElementTree tree = xml->FindElement(elementName, qz_xmlhelp_ns::kValidateAlways);
    if (!tree) FailPlan(std::string("no \"") + elementName + "\" element");
    return tree;
}

void LogParseFailure(const std::string& path, const char* what) {
    qz_log::QZLogger::Log(qz_log::GetCoreLogger(), 0, kMsgParseFailed, "%sparsing file [%s] %s", kPrefixError,
                          path.c_str(), what);
}

}  // namespace

bool ConfigLoader::ReadMainDocument(const std::string& path, const std::string* builtInText, Plan& plan) {
    try {
        ElementTree root = ParseFor(path, builtInText, "agile-config");
        Sequence s(root.get());
        const size_t specs = 2;
        if (specs >= s.size()) FailPlan("no value-spec container in \"agile-config\"");
        const size_t enums = s.subtreeEnd[specs];
        if (enums >= s.size()) FailPlan("no enumeration container after the value specs");
        const size_t relations = s.subtreeEnd[enums];
        if (relations >= s.size()) FailPlan("no relationship container after the enumerations");
        const size_t values = s.subtreeEnd[relations];
        ReadDeclarations(s.nodes[specs], plan.declarations);
        ReadEnumerations(s.nodes[enums], plan.enumerations);
        ReadRelationships(s.nodes[relations], plan.relationships);
        if (values < s.size()) ReadValues(s.nodes[values], path, plan.mainValues);
        return true;
    } catch (const std::exception& e) {
        LogParseFailure(path, e.what());
        NoteParseFailure(path, e.what());
        return false;
    }
}

bool ConfigLoader::ReadLocalDocument(const std::string& path, Plan& plan) {
    try {
        ElementTree root = ParseFor(path, nullptr, "config-values");
        ReadValues(root.get(), path, plan.localValues);
        return true;
    } catch (const std::exception& e) {
        LogParseFailure(path, e.what());
        NoteParseFailure(path, e.what());
        return false;
    }
}

void ConfigLoader::NoteParseFailure(const std::string& path, const char* what) {
    std::lock_guard<std::mutex> guard(m_parseFailureLock);
    m_parseFailure = ParseFailure{path, what};
}

ConfigLoader::ParseFailure ConfigLoader::LastParseFailure() const {
    std::lock_guard<std::mutex> guard(m_parseFailureLock);
    return m_parseFailure;
}

void ConfigLoader::ApplyPlan(const Plan& plan) {
    const bool firstLoad = m_store.IsEmpty();
    if (!firstLoad) m_store.ResetToDefaults();

    for (const Plan::Declaration& d : plan.declarations) {
        if (firstLoad) m_store.RegisterEntry(d.dn.c_str(), d.text, d.global, d.spec);
        if (!d.hasDefault) continue;
        std::string text;
        bool global = false;
        std::shared_ptr<TypeSpecBase> spec;
        TaggedValue value;
        if (!m_store.GetEntryInfo(d.dn.c_str(), text, global, spec)) continue;
        if (!spec->FromString(d.defaultText, value) || !m_store.SetValueAt(d.dn.c_str(), kDefaultLevel, value)) {
            qz_log::QZLogger::Log(qz_log::GetCoreLogger(), 0, kMsgDefaultDropped,
                                  "%sdefault value \"%s\" of %s dropped: not a valid %s value within its limits",
                                  kPrefixWarning, d.defaultText.c_str(), d.dn.c_str(), spec->TypeName());
        }
    }
    for (const Plan::Enumeration& e : plan.enumerations) {
        EnumUpdater updater(e.name);
        if (updater.Get() == nullptr) continue;
        for (const auto& [value, name] : e.values) updater->SetValue(value, name);
        updater.Release();
    }
    for (const Plan::Relationship& r : plan.relationships) {
        RelationshipUpdater updater(r.name);
        if (updater.Get() == nullptr) continue;
        if (r.clear) updater->Clear();
        for (const RelationshipPair& p : r.pairs) updater->AddPair(p.lhs, p.rhs);
        updater.Release();
    }
    if (firstLoad) ExpandKeyTemplates(m_store, m_filter, Files().IsBuffered());

    auto applyValues = [this](const std::vector<Plan::Value>& values, const std::string& path) {
        for (const Plan::Value& v : values) {
            if (m_store.SetValueFromText(v.dn.c_str(), kFileLevel, v.text)) continue;
            std::string text;
            bool global = false;
            std::shared_ptr<TypeSpecBase> spec;
            if (!m_store.GetEntryInfo(v.dn.c_str(), text, global, spec)) continue;  // not declared: not ours
            qz_log::QZLogger::Log(qz_log::GetCoreLogger(), 0, kMsgValueDropped,
                                  "%svalue \"%s\" of %s in [%s] dropped: not a valid %s value within its limits",
                                  kPrefixWarning, v.text.c_str(), v.dn.c_str(), path.c_str(), spec->TypeName());
        }
    };
    applyValues(plan.mainValues, plan.mainPath);
    applyValues(plan.localValues, plan.localPath);
}

std::string ConfigLoader::ProblemWithNamedFiles() const {
    std::string folder;
    const NamedBy namedBy = FindNamedFolder(folder);
    if (namedBy != NamedBy::kCommandLine && namedBy != NamedBy::kRegistry) return {};
    const std::string source = namedBy == NamedBy::kCommandLine
                                   ? "-aconfigpath"
                                   : std::string("HKEY_LOCAL_MACHINE\\") + kRegistryKey + " " + kRegistryValue;
    const std::string main = JoinPath(folder, kMainFileName);
    if (!CanOpenRegularFile(main)) return "no readable " + main + " (the folder of " + source + ")";
    for (const auto& [path, element] : {std::pair{main, "agile-config"}, {JoinPath(folder, kLocalFileName), "config-values"}}) {
        if (path != main && ::access(path.c_str(), F_OK) != 0) continue;  // the local file is optional
        try {
            ParseFor(path, nullptr, element);
        } catch (const std::exception& e) {
            std::string what = e.what();
            for (size_t at = what.find("\n   Message: "); at != std::string::npos; at = what.find("\n   Message: "))
                what.replace(at, 13, ": ");
            return path + " does not parse: " + what;
        }
    }
    return {};
}

bool ConfigLoader::TrialLoadMainFile(const std::string& path, DataStore& scratch) {
    Plan plan;
    plan.mainPath = path;
    if (!ReadMainDocument(path, nullptr, plan)) return false;
    for (const Plan::Declaration& d : plan.declarations) {
        scratch.RegisterEntry(d.dn.c_str(), d.text, d.global, d.spec);
        TaggedValue value;
        if (d.hasDefault && d.spec->FromString(d.defaultText, value))
            scratch.SetValueAt(d.dn.c_str(), kDefaultLevel, value);
    }
    for (const Plan::Value& v : plan.mainValues) scratch.SetValueFromText(v.dn.c_str(), kFileLevel, v.text);
    return true;
}

ConfigLoader& GetConfigLoader() {
    static ConfigLoader* loader = new ConfigLoader(GetDataStore());  // used until the process ends
    return *loader;
}

}  // namespace AgileNS
