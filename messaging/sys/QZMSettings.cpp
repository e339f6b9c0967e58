#include "messaging/sys/QZMSettings.h"

#include <strings.h>

#include <cstdlib>

#include "platform/Registry.h"

namespace qzm::sys {

namespace {

// A text value of the installation key; false when the key or the value cannot be read.
bool ReadInstallationValue(const char* name, std::string* value) {
    qz_platform::RegKey key;
    if (key.Open(qz_platform::RegistryHive::LocalMachine, "Software\\Quenmark\\Installation", qz_platform::kKeyRead) != 0) {
        return false;
    }
    qz_platform::RegistryValue v;
    if (key.GetValue(name, &v) != 0) return false;
    if (v.type != qz_platform::kRegSz && v.type != qz_platform::kRegExpandSz) return false;
    *value = qz_platform::RegistryValueText(v);
    return !value->empty();
}

std::string WithSeparator(std::string folder) {
    if (folder.empty() || (folder.back() != '/' && folder.back() != '\\')) folder += '/';
    return folder;
}

}  // namespace

const char* GetEnvNonEmpty(const char* name) {
    const char* v = std::getenv(name);
    return (v != nullptr && *v != '\0') ? v : nullptr;
}

int32_t GetLogType() {
    const char* v = GetEnvNonEmpty("QZMAPI_LOG_TYPE");
    if (v == nullptr) return kLogTypeFile;
    if (strcasecmp(v, "STDERR") == 0) return kLogTypeStderr;
    if (strcasecmp(v, "FILE") == 0) return kLogTypeFile;
    if (strcasecmp(v, "BOTH") == 0) return kLogTypeBoth;
    if (strcasecmp(v, "NONE") == 0) return kLogTypeNone;
    return kLogTypeFile;
}

int32_t GetTracingLevel() {
    static const struct {
        const char* name;
        int32_t level;
    } kLevels[] = {{"NORMAL", 1}, {"TRACE1", 2}, {"TRACE2", 4}, {"TRACE3", 8}, {"TRACE4", 16}, {"TRACE5", 32}};
    const char* v = GetEnvNonEmpty("QZMAPI_TRACING_LEVEL");
    if (v == nullptr) return 1;
    for (const auto& l : kLevels) {
        if (strcasecmp(v, l.name) == 0) return l.level;
    }
    return 1;
}

bool IsLoggingOn() { return GetLogType() != kLogTypeNone; }

std::string ComputeHomeFolder() {
    if (const char* v = GetEnvNonEmpty("QZM_HOME")) return WithSeparator(v);
    std::string root;
    if (ReadInstallationValue("INSTALLROOT", &root)) return WithSeparator(WithSeparator(root) + "qzm");
    return WithSeparator(".");
}

std::string ComputeLogFolder(const std::string& homeFolder) {
    if (const char* v = GetEnvNonEmpty("QZM_LOG_PATH")) return WithSeparator(v);
    std::string dir;
    if (ReadInstallationValue("LOGFILEDIR", &dir)) return WithSeparator(dir);
    return WithSeparator(WithSeparator(homeFolder) + "../logfiles");
}

const std::string& GetHomeFolder() {
    static const std::string folder = ComputeHomeFolder();
    return folder;
}

const std::string& GetLogFolder() {
    static const std::string folder = ComputeLogFolder(GetHomeFolder());
    return folder;
}

}  // namespace qzm::sys
