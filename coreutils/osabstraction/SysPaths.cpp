#include "coreutils/osabstraction/SysPaths.h"

#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "coreutils/osabstraction/QZCriticalSection.h"

namespace qz_coreutils_ns {
namespace {

constexpr size_t kExpandCapacity = 512;

size_t LastSeparator(const std::string& path) { return path.find_last_of("/\\"); }

class AppName {
public:
    AppName() : m_lock(3000) {}
    void Set(const char* name) {
        QZCriticalSectionLock lock(m_lock, false);
        lock.LockDirect();
        std::snprintf(m_name, sizeof m_name, "%s", name != nullptr ? name : "");
    }
    std::string Get() {
        QZCriticalSectionLock lock(m_lock, false);
        lock.LockDirect();
        if (m_name[0] == '\0') {
            std::string path;
            std::string file = SysGetExecutablePath(path) ? path.substr(LastSeparator(path) + 1) : std::string();
            std::snprintf(m_name, sizeof m_name, "%s", file.empty() ? "(unknown module name)" : file.c_str());
        }
        return m_name;
    }

private:
    QZCriticalSection m_lock;
    char m_name[kAppNameCapacity] = {};
};

AppName& TheAppName() {
    static AppName* name = new AppName();  // kept until exit: loggers ask for it during teardown
    return *name;
}

}  // namespace

bool SysGetExecutablePath(std::string& path) {
    char buffer[4096];
    ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer);
    if (n <= 0 || static_cast<size_t>(n) >= sizeof buffer) return false;
    path.assign(buffer, static_cast<size_t>(n));
    return true;
}

bool SysGetExecutableDirectory(std::string& directory) {
    std::string path;
    if (!SysGetExecutablePath(path)) return false;
    size_t cut = LastSeparator(path);
    directory = cut == std::string::npos ? path : path.substr(0, cut);
    return true;
}

bool SysGetExecutableBaseName(std::string& baseName) {
    std::string path;
    if (!SysGetExecutablePath(path)) return false;
    size_t cut = LastSeparator(path);
    std::string file = cut == std::string::npos ? path : path.substr(cut + 1);
    size_t dot = file.rfind('.');
    baseName = dot == std::string::npos ? file : file.substr(0, dot);
    return true;
}

int SysSetAppName(const char* name) {
    TheAppName().Set(name);
    return 1;
}

int SysInitAppName(const char* /*ignored*/, const char* name) { return SysSetAppName(name); }

std::string SysGetAppName() { return TheAppName().Get(); }

int SysGetEnv(const char* name, char* buffer, size_t length) {
    if (buffer != nullptr && length > 0) buffer[0] = '\0';
    if (name == nullptr) return 0;
    const char* value = std::getenv(name);
    if (value == nullptr) return 0;
    size_t size = std::strlen(value);
    if (buffer == nullptr || size >= length) return 0;
    std::memcpy(buffer, value, size + 1);
    return 1;
}

int SysSnprintf(char* buffer, size_t length, const char* format, ...) {
    if (buffer == nullptr || length == 0) return -1;
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(buffer, length, format, args);
    va_end(args);
    buffer[length - 1] = '\0';
    if (n < 0 || static_cast<size_t>(n) >= length) return -1;
    return n;
}

std::string SysExpandEnvironmentStrings(const std::string& text) {
    std::string out;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t open = text.find('%', pos);
        size_t close = open == std::string::npos ? std::string::npos : text.find('%', open + 1);
        if (close == std::string::npos) {
            out += text.substr(pos);
            break;
        }
        out += text.substr(pos, open - pos);
        std::string name = text.substr(open + 1, close - open - 1);
        const char* value = name.empty() ? nullptr : std::getenv(name.c_str());
        out += value != nullptr ? std::string(value) : text.substr(open, close - open + 1);
        pos = close + 1;
    }
    if (out.size() >= kExpandCapacity) return std::string();
    return out;
}

}  // namespace qz_coreutils_ns
