#include "coreutils/Directories.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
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

const char* GetDirectory(char* buffer, const char* key, const char* defaultSubFolder) {
    if (buffer[0] != '\0') return buffer;
    bool failed = false;
    {
        QZCriticalSectionLock lock(GetDirectoryLock(), false);
        lock.LockDirect();
        failed = buffer[0] == '\0' && !ResolveConfiguredDirectory(key, defaultSubFolder, buffer);
    }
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

bool ResolveConfiguredDirectory(const std::string& key, const char* defaultSubFolder, char* out) {
    std::string value;
    if (!ConfigGetString(key.c_str(), &value)) {
        out[0] = '\0';
        return false;
    }
    if (value != "invalid" && !DirectoryExists(value)) {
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

const char* GetLogfileDirectory() { return GetDirectory(g_logfileDirectory, "AConfig.Core.LogfileDir", "Logfiles"); }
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
