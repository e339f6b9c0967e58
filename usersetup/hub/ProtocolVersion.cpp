#include "usersetup/hub/ProtocolVersion.h"

#include <cstdlib>
#include <vector>

namespace qz_usersetup {

ProtocolVersion::ProtocolVersion() : ProtocolVersion(0, 0, 0, 0) {}

ProtocolVersion::ProtocolVersion(int p1, int p2, int p3, int p4)
    : qz_coreutils_ns::Version(p1, p2, p3, p4, "", "", "") {
    m_legalNotice.clear();
}

ProtocolVersion::~ProtocolVersion() = default;

bool ProtocolVersion::Parse(const std::string& text) {
    std::vector<std::string> tokens;
    size_t start = 0;
    while (start <= text.size()) {
        const size_t dot = text.find('.', start);
        const size_t end = dot == std::string::npos ? text.size() : dot;
        // Successive separators give no empty token, as a tokenizer would.
        if (end > start) tokens.push_back(text.substr(start, end - start));
        if (dot == std::string::npos) break;
        start = dot + 1;
    }
    if (tokens.size() < 2) return false;
    tokens.resize(4, "0");
    for (int i = 0; i < 4; ++i) SetPart(i + 1, std::atoi(tokens[static_cast<size_t>(i)].c_str()));
    return true;
}

void ProtocolVersion::SetPart(int part, int value) {
    std::string* parts[] = {&m_version, &m_release, &m_modification, &m_fix};
    if (part < 1 || part > 4) return;
    *parts[part - 1] = std::to_string(value);
}

int64_t ProtocolVersion::ToNumber() const {
    const int64_t p1 = std::atoi(m_version.c_str()), p2 = std::atoi(m_release.c_str());
    const int64_t p3 = std::atoi(m_modification.c_str()), p4 = std::atoi(m_fix.c_str());
    return ((p1 * 100 + p2) * 100 + p3) * 1000 + p4;
}

}  // namespace qz_usersetup
