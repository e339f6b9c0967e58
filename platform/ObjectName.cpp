#include "platform/ObjectName.h"

#include <cstdlib>
#include <stdexcept>

namespace qz_platform {

std::string PosixObjectName(const std::string& windowsName) {
    std::string name = windowsName;
    for (const char* prefix : {"Global\\", "Local\\"}) {
        std::string p(prefix);
        if (name.size() >= p.size() && name.compare(0, p.size(), p) == 0) {
            name.erase(0, p.size());
            break;
        }
    }
    if (name.empty()) throw std::invalid_argument("empty kernel object name");
    const char* ns = std::getenv("QZ_OBJECT_NAMESPACE");
    std::string out = "/";
    if (ns != nullptr) out += ns;
    out += name;
    for (size_t i = 1; i < out.size(); ++i) {
        char c = out[i];
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                  c == '_' || c == '-';
        if (!ok) out[i] = '_';
    }
    if (out.size() > 250) throw std::invalid_argument("kernel object name too long: " + windowsName);
    return out;
}

}  // namespace qz_platform
