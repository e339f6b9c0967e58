#include "coreutils/log/LogFileSetup.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <boost/regex.hpp>
#include <set>
#include <strings.h>
#include <system_error>
#include <vector>

#include "coreutils/Directories.h"
#include "coreutils/log/LogStream.h"
#include "coreutils/log/QZLogger.h"
#include "coreutils/osabstraction/ConfigLookup.h"
#include "coreutils/osabstraction/QZCriticalSection.h"
#include "coreutils/osabstraction/SysClock.h"

namespace qz_log {

namespace {

// The names of a directory that match the pattern as a whole.
std::vector<std::string> ListMatching(const std::string& directory, const boost::regex& pattern) {
    std::vector<std::string> names;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(directory, ec), end; !ec && it != end; it.increment(ec)) {
        std::string name = it->path().filename().string();
        if (boost::regex_match(name, pattern)) names.push_back(std::move(name));
    }
    return names;
}

void RemoveOld(const std::string& directory, const std::string& name) {
    std::error_code ec;
    if (!std::filesystem::remove(directory + "/" + name, ec) || ec)
        QZLogger::Log(GetCoreLogger(), kSeverityError, 4, "Unable to delete old file %s\\%s.", directory.c_str(),
                      name.c_str());
}

// The base name as literal text inside a regular expression.
std::string EscapeForPattern(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (std::strchr(".^$|()[]{}*+?\\", c) != nullptr) out += '\\';
        out += c;
    }
    return out;
}

// The program's own name without folder and extension.
std::string ApplicationName() {
    std::string name = program_invocation_short_name;
    std::size_t dot = name.rfind('.');
    if (dot != std::string::npos && dot > 0) name.resize(dot);
    return name;
}

template <int M>
int32_t SetUpFile(QZLogger* logger, const char* baseName, bool dated, int32_t severity, const std::string& prefix,
                  int32_t formatMode) {
    if (logger == nullptr || baseName == nullptr || *baseName == '\0') return 0;
    const char* directory = qz_coreutils_ns::GetLogfileDirectory();
    if (directory == nullptr || *directory == '\0') {
        GetCoreLogger()->LogText("Failure to get environment from AConfig", kSeverityWarning, 10000353);
        return 0;
    }
    std::string base = baseName;
    std::replace(base.begin(), base.end(), '/', '\\');
    while (!base.empty() && base.back() == '\\') base.pop_back();
    if (std::size_t slash = base.rfind('\\'); slash != std::string::npos) base.erase(0, slash + 1);
    logger->SetSeverityThresholdClamped(severity);
    char environment[qz_coreutils_ns::kDirectoryBufferSize];
    if (!qz_coreutils_ns::GetPalvEnvironmentName(environment, sizeof environment)) {
        GetCoreLogger()->LogText("Failure to get environment from AConfig", kSeverityWarning, 10000352);
        return 0;
    }
    std::string applicationName = prefix.empty() ? ApplicationName() : prefix + " " + ApplicationName();
    return logger->AddFileLogStream<M>(directory, base.c_str(), applicationName.c_str(), environment, dated,
                                       formatMode);
}

}  // namespace

void CleanUpOldLogs(const std::string& directory, const std::string& baseName) {
    boost::regex pattern;
    try {
        pattern = boost::regex(EscapeForPattern(baseName) + "_(\\d{4})-([0-1]\\d)-([0-3]\\d)" + "\\.log");
    } catch (const boost::regex_error&) {
        return;
    }
    std::vector<std::string> names = ListMatching(directory, pattern);
    std::sort(names.begin(), names.end(),
              [](const std::string& a, const std::string& b) { return ::strcasecmp(a.c_str(), b.c_str()) < 0; });
    if (names.size() <= kDatedLogFilesKept) return;
    for (std::size_t i = 0; i < names.size() - kDatedLogFilesKept; ++i) RemoveOld(directory, names[i]);
}

void CleanUpOldMinidumps(const std::string& directory) {
    static qz_coreutils_ns::QZCriticalSection lock(3000);
    static std::set<std::string> cleaned;
    qz_coreutils_ns::QZCriticalSectionLock guard(lock, false);
    guard.LockDirect();
    if (!cleaned.insert(directory).second) return;

    static const boost::regex pattern(".*?\\d{2}-\\d{2}-\\d{2}-\\d{4}_(\\d{4})-([0-1]\\d)-([0-3]\\d)\\.mdmp");
    std::vector<std::string> names = ListMatching(directory, pattern);

    qz_coreutils_ns::QZDate cutoff;
    if (!qz_coreutils_ns::SysGetDate(cutoff)) {
        QZLogger::Log(GetCoreLogger(), kSeverityError, 6,
                      "Unable to determine today's date for deleting old minidumps. Old minidumps will not be "
                      "deleted.");
        return;
    }
    try {
        cutoff.AddDays(-kMinidumpAgeDays);
    } catch (const std::exception&) {
        QZLogger::Log(GetCoreLogger(), kSeverityError, 5,
                      "Unable to determine date for deleting old minidumps. Old minidumps will not be deleted.");
        return;
    }
    for (const std::string& name : names) {
        boost::smatch m;
        if (!boost::regex_match(name, m, pattern)) continue;
        const int y = std::atoi(m[1].str().c_str());
        const unsigned mo = static_cast<unsigned>(std::atoi(m[2].str().c_str()));
        const unsigned d = static_cast<unsigned>(std::atoi(m[3].str().c_str()));
        const int cy = cutoff.year;
        const unsigned cm = static_cast<unsigned>(cutoff.month);
        const unsigned cd = static_cast<unsigned>(cutoff.day);
        if (y < cy || (y == cy && (mo < cm || (mo == cm && d < cd)))) RemoveOld(directory, name);
    }
}

int32_t GetAppLogSeverityLevel() {
    int value = kSeverityInfo;
    if (!qz_coreutils_ns::ConfigGetInt("AConfig.Core.LoggingSeverityLevel.AppSpecificLogFile", &value))
        return kSeverityInfo;
    return value;
}

int32_t SetUpLogFile(QZLogger* logger, const char* baseName, bool dated, int32_t severity, const std::string& prefix) {
    return SetUpFile<0>(logger, baseName, dated, severity, prefix, kFormatFile);
}

int32_t SetUpProcessSharedLogFile(QZLogger* logger, const char* baseName, bool dated, int32_t severity,
                                  const std::string& prefix) {
    return SetUpFile<1>(logger, baseName, dated, severity, prefix, kFormatShared);
}

template <int M>
int32_t QZLogger::AddFileLogStream(const char* directory, const char* fileBaseName, const char* applicationName,
                                   const char* extraName, bool dated, int32_t formatMode) {
    for (const char* s : {directory, fileBaseName, applicationName, extraName})
        if (s == nullptr || *s == '\0') return 0;
    if (GetState() != kNotStarted) return 0;
    std::shared_ptr<LogStream> stream;
    try {
        if (dated) {
            stream = std::make_shared<FileLogStream<M>>(directory, fileBaseName, formatMode);
        } else {
            stream = std::make_shared<NotDatedFileLogStream<M>>(directory, fileBaseName, formatMode);
        }
    } catch (const std::exception&) {
        return 0;
    }
    return StartWithStream(stream, applicationName, extraName);
}

template int32_t QZLogger::AddFileLogStream<0>(const char*, const char*, const char*, const char*, bool, int32_t);
template int32_t QZLogger::AddFileLogStream<1>(const char*, const char*, const char*, const char*, bool, int32_t);

}  // namespace qz_log
