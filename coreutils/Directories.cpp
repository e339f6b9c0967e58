#include "coreutils/Directories.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <locale>
#include <system_error>

#include "coreutils/log/QZLogger.h"
#include "coreutils/osabstraction/ConfigLookup.h"
#include "platform/CreationMode.h"

namespace qz_coreutils_ns {

namespace {

constexpr uint32_t kDirectoryMessageId = 10000310;
constexpr uint32_t kFolderReplacedMessageId = 10000311;

char g_logfileDirectory[kDirectoryBufferSize];
char g_datfileDirectory[kDirectoryBufferSize];
char g_palvConfigDirectory[kDirectoryBufferSize];
char g_configDirectory[kDirectoryBufferSize];
char g_auditfileDirectory[kDirectoryBufferSize];
char g_qzmConfigPath[kDirectoryBufferSize];

bool DirectoryExists(const std::string& path) {
    std::error_code ec;
    return std::filesystem::is_directory(path, ec) && !ec;
}

std::string ExecutableDirectory() {
    std::error_code ec;
    std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return {};
    return exe.parent_path().string();
}

bool CopyText(const std::string& text, char* out, std::size_t size) {
    if (text.size() + 1 > size) return false;
    std::memcpy(out, text.c_str(), text.size() + 1);
    return true;
}

std::string WithoutSeparator(std::string path) {
    if (path.size() > 1 && (path.back() == '/' || path.back() == '\\')) path.pop_back();
    return path;
}

// Empty when the process may create files in the folder, else why not.
std::string WhyNotWritable(const std::string& folder) {
    if (::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) == 0) return {};
    return std::strerror(errno);
}

// Said on standard error, which the operator of a start by hand reads first, and logged.
void TellReplaced(const char* key, const std::string& configured, const std::string& used) {
    std::fprintf(stderr, "%s: %s \"%s\" names no folder: using \"%s\" instead\n", program_invocation_short_name, key,
                 configured.c_str(), used.c_str());
    qz_log::QZLogger::Log(qz_log::GetCoreLogger(), qz_log::kSeverityWarning, kFolderReplacedMessageId,
                          "%s \"%s\" names no folder: using \"%s\" instead", key, configured.c_str(), used.c_str());
}

// A written folder must take files: one that cannot loses every line written there.
const char* GetDirectory(char* buffer, const char* key, const char* defaultSubFolder, bool written = false) {
    if (buffer[0] != '\0') return buffer;
    bool failed = false;
    std::string replaced;
    std::string folder;
    std::string whyNot;
    {
        QZCriticalSectionLock lock(GetDirectoryLock(), false);
        lock.LockDirect();
        if (buffer[0] == '\0') {
            failed = !ResolveConfiguredDirectory(key, defaultSubFolder, buffer, &replaced);
            folder = WithoutSeparator(buffer);
            if (!failed && written && folder != "invalid") whyNot = WhyNotWritable(folder);
            if (!whyNot.empty()) {
                buffer[0] = '\0';
                failed = true;
            }
        }
    }
    if (!replaced.empty()) {
        if (!folder.empty())
            TellReplaced(key, replaced, folder);
        else
            std::fprintf(stderr, "%s: %s \"%s\" names no folder, and the folder beside the program cannot be made\n",
                         program_invocation_short_name, key, replaced.c_str());
    }
    if (!whyNot.empty())
        std::fprintf(stderr, "%s: %s \"%s\" cannot be written: %s\n", program_invocation_short_name, key,
                     folder.c_str(), whyNot.c_str());
    // A critical log line ends the process: not with the lock held, which the exit would destroy.
    if (failed) {
        qz_log::QZLogger::Log(qz_log::GetCoreLogger(), qz_log::kSeverityCritical, kDirectoryMessageId, "%s%s",
                              "could not set up ", key);
    }
    return buffer;
}

}  // namespace

QZCriticalSection& GetDirectoryLock() {
    static QZCriticalSection lock(3000);
    return lock;
}

bool ResolveConfiguredDirectory(const std::string& key, const char* defaultSubFolder, char* out, std::string* replaced) {
    std::string value;
    if (!ConfigGetString(key.c_str(), &value)) {
        out[0] = '\0';
        return false;
    }
    if (value != "invalid" && !DirectoryExists(value)) {
        if (replaced != nullptr) *replaced = value;
        value = MakeDefaultDirectory(defaultSubFolder);
        if (value.empty()) {
            out[0] = '\0';
            return false;
        }
        if (!ConfigSetRuntimeString(key.c_str(), value)) return false;
    }
    if (value.empty()) return false;
    if (value.back() != '/' && value.back() != '\\') value += '/';
    return CopyText(value, out, kDirectoryBufferSize);
}

std::string MakeDefaultDirectory(const char* sub) {
    std::string dir = ExecutableDirectory();
    if (dir.empty()) return {};
    dir += '/';
    dir += sub != nullptr ? sub : "";
    if (!qz_platform::MakeFolders(dir) || !DirectoryExists(dir)) return {};
    return dir;
}

const char* GetLogfileDirectory() {
    return GetDirectory(g_logfileDirectory, "AConfig.Core.LogfileDir", "Logfiles", true);
}
const char* GetDatfileDirectory() { return GetDirectory(g_datfileDirectory, "AConfig.Core.DatfileDir", "Datfiles"); }
const char* GetPalvConfigDirectory() {
    return GetDirectory(g_palvConfigDirectory, "AConfig.Core.Palv.ConfigDir", "Config");
}
const char* GetConfigDirectory() { return GetDirectory(g_configDirectory, "AConfig.Core.ConfigDir", "Config"); }
const char* GetAuditfileDirectory() {
    return GetDirectory(g_auditfileDirectory, "AConfig.Core.AuditfileDir", "AuditfileDir");
}

const char* GetQZMConfigPath() {
    if (g_qzmConfigPath[0] != '\0') return g_qzmConfigPath;
    for (const char* name : {"QZM_CONFIG_FILE_PATH", "QZM_HOME"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && *value != '\0' && CopyText(value, g_qzmConfigPath, kDirectoryBufferSize))
            return g_qzmConfigPath;
    }
    g_qzmConfigPath[0] = '\0';
    return nullptr;
}

bool GetPalvEnvironmentName(char* out, std::size_t outSize) {
    std::string value;
    if (!ConfigGetString("AConfig.Core.Palv.Environment", &value)) return false;
    std::locale locale;
    for (char& c : value) c = std::toupper(c, locale);
    return CopyText(value, out, outSize);
}

int GetServerThreadPriority() {
    int value = 0;
    if (!ConfigGetInt("AConfig.Core.Palv.Thread.Priority", &value)) return 2;
    return value == 0 || value == 1 ? value : 2;
}

std::string AdjustSimDirectory(std::string path, bool add) {
    if (path.empty()) return path;
    std::replace(path.begin(), path.end(), '/', '\\');
    if (path.back() == '\\') path.pop_back();
    const std::string sim = "\\sim";
    const bool endsWithSim = path.size() >= sim.size() && path.compare(path.size() - sim.size(), sim.size(), sim) == 0;
    if (add) return endsWithSim ? path : path + sim;
    return endsWithSim ? path.substr(0, path.size() - sim.size()) : path;
}

}  // namespace qz_coreutils_ns
