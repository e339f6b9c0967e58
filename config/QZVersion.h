#pragma once
#include <cstdint>
#include <string>

#include "coreutils/Version.h"

namespace qz_core_ns {

// The version record of a program of this system: a Version that also names the exchange the
// program serves and the version of the core library.
class QZVersion : public qz_coreutils_ns::Version {
public:
    QZVersion(const char* version, const char* release, const char* modification, const char* fix,
              const char* buildDate, const char* programName, int32_t exchangeId, const char* extraText);
    ~QZVersion() override = default;

    void FormatVersion(std::string& out) override;

    std::string GetVersionPart() const { return m_version; }
    std::string GetReleasePart() const { return m_release; }
    std::string GetModificationPart() const { return m_modification; }
    std::string GetFixPart() const { return m_fix; }
    std::string GetBuildDate() const { return m_buildDate; }
    std::string GetProgramName() const { return m_name; }
    std::string GetExtraText() const { return m_extra; }
    int32_t GetExchangeId() const { return exchangeId; }

private:
    int32_t exchangeId;
};

// The server's own record: PALVOREN 7.17.72.40.
QZVersion& GetServerVersion();

// The version of the core library: "7.9.2.570".
const char* CoreLibraryVersionText();

}  // namespace qz_core_ns

// Replaces the string's contents with the core version report (banner, core version and the
// executable's date).
void BuildCoreVersionReport(std::string& report);
