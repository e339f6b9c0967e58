#include "config/QZVersion.h"

#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "config/agile/ExchangeIdTable.h"

namespace qz_core_ns {
namespace {

constexpr const char* kCoreCompiled = "Wednesday, November 15, 2017 12:57:25 PM";

qz_coreutils_ns::Version& CoreLibraryRecord() {
    static qz_coreutils_ns::Version* record = new qz_coreutils_ns::Version(nullptr);  // describes the executable
    return *record;
}

}  // namespace

QZVersion::QZVersion(const char* version, const char* release, const char* modification, const char* fix,
                     const char* buildDate, const char* programName, int32_t exchange, const char* extraText)
    : Version(version, release, modification, fix, buildDate, programName, extraText != nullptr ? extraText : ""),
      exchangeId(exchange) {}

void QZVersion::FormatVersion(std::string& out) {
    out = m_name + " " + m_version + "." + m_release + "." + m_modification + "." + m_fix;
    if (exchangeId > 0) out += std::string(" for exchange ") + ExchangeIdTable::GetName(exchangeId);
    out += ".\r\n" + m_name + " compiled: " + m_buildDate;
    if (!m_extra.empty()) out += "\r\n" + m_name + " " + m_extra;
    out += std::string("\r\n* API Version: ") + CoreLibraryVersionText() + " Compiled: " + kCoreCompiled;
}

QZVersion& GetServerVersion() {
    static QZVersion* record = new QZVersion("7", "17", "72", "40", kCoreCompiled, "PALVOREN", 0, nullptr);
    return *record;
}

const char* CoreLibraryVersionText() { return "7.9.2.570"; }

}  // namespace qz_core_ns

void BuildCoreVersionReport(std::string& report) {
    report.clear();
    qz_core_ns::CoreLibraryRecord().GetBannerText(report);
    report += std::string("\r\nCore Version: ") + qz_core_ns::CoreLibraryVersionText();
    char path[4096];
    ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return;
    path[n] = '\0';
    struct stat st;
    if (::stat(path, &st) != 0) return;
    char text[64];
    if (::ctime_r(&st.st_ctime, text) == nullptr) return;
    report += std::string("\r\nExecutable Date: ") + text;
}
