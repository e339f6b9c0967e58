#include "messaging/sys/CommandLine.h"

#include <cctype>
#include <cstring>
#include <fstream>
#include <iterator>

namespace qzm::sys {

std::string GetProcessCommandLine() {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    while (!raw.empty() && raw.back() == '\0') raw.pop_back();
    for (char& c : raw) {
        if (c == '\0') c = ' ';
    }
    return raw;
}

bool HasSwitch(const std::string& commandLine, const char* name, bool caseSensitive) {
    const size_t n = std::strlen(name);
    if (n == 0) return false;
    for (size_t i = 0; i + 1 + n <= commandLine.size(); ++i) {
        if (commandLine[i] != '-' && commandLine[i] != '/') continue;
        bool match = true;
        for (size_t k = 0; k < n && match; ++k) {
            unsigned char a = static_cast<unsigned char>(commandLine[i + 1 + k]);
            unsigned char b = static_cast<unsigned char>(name[k]);
            match = caseSensitive ? a == b : std::tolower(a) == std::tolower(b);
        }
        if (match) return true;
    }
    return false;
}

}  // namespace qzm::sys
