#pragma once
// The version record of a program, library or protocol.
#include <string>

namespace qz_coreutils_ns {

class Version {
public:
    // From the version information of a module file (null: the running executable). Numbers and
    // legal notice are read; build date, name and extra stay empty. Nothing fails loudly.
    explicit Version(const char* modulePath);
    Version(const char* version, const char* release, const char* modification, const char* fix,
            const char* buildDate, const char* name, const char* extra);
    Version(int version, int release, int modification, int fix, const char* buildDate, const char* name,
            const char* extra);
    virtual ~Version() = default;

    // "Starting up %s" (message id 10000355) / "Shutting down %s" (10000356) on the application
    // logger at severity 2, with the text of FormatVersion.
    virtual void LogStartingUp();
    virtual void LogShuttingDown();
    // Copy at most length - 1 characters and a terminator; a length of 0 or less leaves the buffer.
    virtual char* CopyBannerText(char* buffer, int length);
    virtual char* CopyVRM(char* buffer, int length);
    virtual void GetVRM(std::string& out);
    virtual char* CopyVRMF(char* buffer, int length);
    virtual std::string GetVRMF();
    virtual void GetVRMFInto(std::string& out);
    virtual void FormatVersion(std::string& out);

    // FormatVersion, then the legal notice or the built-in notice line.
    void GetBannerText(std::string& out);

    const std::string& GetName() const { return m_name; }
    const std::string& GetLegalNotice() const { return m_legalNotice; }

protected:
    std::string m_version;
    std::string m_release;
    std::string m_modification;
    std::string m_fix;
    std::string m_buildDate;
    std::string m_name;
    std::string m_extra;
    std::string m_legalNotice;
};

}  // namespace qz_coreutils_ns
