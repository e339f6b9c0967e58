#include "coreutils/Version.h"

#include <cstring>
#include <fstream>
#include <sstream>

#include "coreutils/log/QZLogger.h"

namespace qz_coreutils_ns {

namespace {

const char kBuiltInNotice[] = "Copyright Quenmark. All rights reserved.";

std::string Text(const char* s) { return s != nullptr ? s : ""; }

std::string Number(int n) {
    std::ostringstream out;
    out << n;
    return out.str();
}

char* CopyInto(const std::string& text, char* buffer, int length) {
    if (length > 0 && buffer != nullptr) {
        std::strncpy(buffer, text.c_str(), static_cast<std::size_t>(length));
        buffer[length - 1] = '\0';
    }
    return buffer;
}

}  // namespace

#ifndef QZ_VERSION_TEXT
#define QZ_VERSION_TEXT "0.0.0.0"
#endif
// On Linux a module's version information is a note "QZVERSION=a.b.c.d" in the file, written by
// the build, and optionally a legal notice "QZLEGAL=<text>" (the running executable's numbers
// come straight from the build).
__attribute__((used)) const char kVersionNote[] = "QZVERSION=" QZ_VERSION_TEXT;

namespace {
// The text after the first tag that is followed by a digit (numbers) or by any character.
std::string FindNote(const std::string& data, const std::string& tag, bool digits) {
    for (std::size_t at = data.find(tag); at != std::string::npos; at = data.find(tag, at + 1)) {
        std::size_t begin = at + tag.size();
        if (begin < data.size() && data[begin] != '\0' && (!digits || (data[begin] >= '0' && data[begin] <= '9'))) {
            std::size_t end = data.find('\0', begin);
            return data.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
        }
    }
    return {};
}
}  // namespace

Version::Version(const char* modulePath) {
    std::string numbers;
    if (modulePath == nullptr) {
        numbers = QZ_VERSION_TEXT;
    } else {
        std::ifstream in(modulePath, std::ios::binary);
        if (!in) return;
        std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        numbers = FindNote(data, std::string("QZVER") + "SION=", true);
        m_legalNotice = FindNote(data, std::string("QZLE") + "GAL=", false);
    }
    if (numbers.empty()) return;
    std::istringstream parts(numbers);
    std::string* fields[] = {&m_version, &m_release, &m_modification, &m_fix};
    for (std::string* field : fields) std::getline(parts, *field, '.');
}

Version::Version(const char* version, const char* release, const char* modification, const char* fix,
                 const char* buildDate, const char* name, const char* extra)
    : m_version(Text(version)),
      m_release(Text(release)),
      m_modification(Text(modification)),
      m_fix(Text(fix)),
      m_buildDate(Text(buildDate)),
      m_name(Text(name)),
      m_extra(Text(extra)) {}

Version::Version(int version, int release, int modification, int fix, const char* buildDate, const char* name,
                 const char* extra)
    : m_version(Number(version)),
      m_release(Number(release)),
      m_modification(Number(modification)),
      m_fix(Number(fix)),
      m_buildDate(Text(buildDate)),
      m_name(Text(name)),
      m_extra(Text(extra)) {}

void Version::FormatVersion(std::string& out) {
    out = m_name + " " + m_version + "." + m_release + "." + m_modification + "." + m_fix + "." + "\r\n" + m_name +
          " compiled: " + m_buildDate;
    if (!m_extra.empty()) out += "\r\n" + m_name + " " + m_extra;
}

void Version::GetBannerText(std::string& out) {
    FormatVersion(out);
    if (!m_legalNotice.empty()) {
        out += m_legalNotice;
    } else {
        out += std::string("\r\n* ") + kBuiltInNotice + "\r\n\r\n";
    }
}

void Version::LogStartingUp() {
    std::string text;
    FormatVersion(text);
    qz_log::QZLogger::Log(GetAppLogger(), qz_log::kSeverityInfo, 10000355, "Starting up %s", text.c_str());
}

void Version::LogShuttingDown() {
    std::string text;
    FormatVersion(text);
    qz_log::QZLogger::Log(GetAppLogger(), qz_log::kSeverityInfo, 10000356, "Shutting down %s", text.c_str());
}

char* Version::CopyBannerText(char* buffer, int length) {
    std::string text;
    GetBannerText(text);
    return CopyInto(text, buffer, length);
}

void Version::GetVRM(std::string& out) { out = m_version + "." + m_release + "." + m_modification; }

char* Version::CopyVRM(char* buffer, int length) {
    std::string text;
    GetVRM(text);
    return CopyInto(text, buffer, length);
}

void Version::GetVRMFInto(std::string& out) { out = m_version + "." + m_release + "." + m_modification + "." + m_fix; }

std::string Version::GetVRMF() {
    std::string out;
    GetVRMFInto(out);
    return out;
}

char* Version::CopyVRMF(char* buffer, int length) {
    std::string text;
    GetVRMFInto(text);
    return CopyInto(text, buffer, length);
}

}  // namespace qz_coreutils_ns
