#include "config/agile/ConfigFiles.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <memory>

#include <boost/regex.hpp>

#include "config/agile/ConfigLoader.h"
#include "config/agile/ConfigMessages.h"
#include "coreutils/log/QZLogger.h"

namespace AgileNS {
namespace {

const char* kPrefixError = "AConfig error: ";
const char* kPrefixWarning = "AConfig warning: ";

class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : m_fd(fd) {}
    ~FileDescriptor() { Close(); }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int Get() const { return m_fd; }
    bool Close() {
        if (m_fd < 0) return true;
        int rc = ::close(m_fd);
        m_fd = -1;
        return rc == 0;
    }

private:
    int m_fd;
};

// A comment may not hold "--"; the key's name in the inserted comment is only a reminder.
std::string CommentSafe(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '-' && !out.empty() && out.back() == '-') out += ' ';
        out += c;
    }
    if (!out.empty() && out.back() == '-') out += ' ';
    return out;
}

std::string EntryPattern(const std::string& escapedDn) {
    const std::string w = "(?:\\s|(?:<!--(?:[^>]|[^-]->|-[^-]>|[^-][^-]>)*-->))*";
    return "<config-value\\s+dn=['\"]" + escapedDn + "['\"]>" + w + "(?:(?:\\s*?(<value>.*?</value>)))" + w +
           "</config-value.*?>";
}

}  // namespace

std::string EscapeXmlText(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&apos;"; break;
            default: out += c;
        }
    }
    return out;
}

std::string MakeInsertedEntry(const std::string& dn, const std::string& valueText) {
    std::string escapedDn = EscapeXmlText(dn);
    return "\n\n<!-- inserted by API: " + CommentSafe(dn) + " -->\n" + "\t<config-value dn=\"" + escapedDn + "\">\n" +
           "\t\t<value>" + EscapeXmlText(valueText) + "</value>\n" + "\t</config-value>\n\n";
}

ConfigFiles::ConfigFiles(ConfigLoader& loader) : m_loader(loader) {
    m_loader.ResolveConfigLocation();
    mainPath = m_loader.GetConfigFilePath();
    localPath = m_loader.GetLocalFilePath();
}

bool ConfigFiles::PersistValue(const char* dn, const TaggedValue& value) {
    if (dn == nullptr || *dn == '\0') return false;
    std::string text;
    bool global = false;
    std::shared_ptr<TypeSpecBase> spec;
    if (!m_loader.Store().GetEntryInfo(dn, text, global, spec)) return false;
    return RewriteEntry(dn, *spec, global, value);
}

bool ConfigFiles::RewriteEntry(const std::string& dn, const TypeSpecBase& spec, bool global,
                               const TaggedValue& value) {
    if (dn.empty()) return false;
    std::string valueText;
    if (!spec.ToString(value, valueText)) return false;
    std::lock_guard<std::recursive_mutex> guard(m_editLock);
    std::string text;
    if (!(global ? ReadMainText(text) : ReadLocalText(text))) return false;
    const std::string newValue = "<value>" + EscapeXmlText(valueText) + "</value>";

    bool edited = false;
    try {
        static const boost::regex special("[.*?+(){}^$\\[\\]\\\\]");
        std::string escapedDn = boost::regex_replace(EscapeXmlText(dn), special, "\\\\$0");
        boost::regex entry(EntryPattern(escapedDn), boost::regex::perl | boost::regex::mod_s);
        // The loader takes the last entry of a key, so the last one is the one to change.
        boost::smatch last;
        bool found = false;
        for (boost::sregex_iterator it(text.begin(), text.end(), entry), end; it != end; ++it) {
            last = *it;
            found = true;
        }
        if (found) {
            text.replace(static_cast<size_t>(last.position(1)), static_cast<size_t>(last.length(1)), newValue);
            edited = true;
        }
    } catch (const std::exception&) {
        qz_log::QZLogger::Log(qz_log::GetCoreLogger(), 0, kMsgCannotModify, "%scannot modify value \"%s\"",
                              kPrefixError, dn.c_str());
        return false;
    }
    if (!edited) {
        size_t end = text.find("</config-values>");
        if (end == std::string::npos) {
            qz_log::QZLogger::Log(qz_log::GetCoreLogger(), 0, kMsgFileCorrupt, "%sfile corrupt", kPrefixError);
            return false;
        }
        text.insert(end, MakeInsertedEntry(dn, valueText));
    }
    if (!global) return WriteLocalText(text);
    bool written = WriteMainText(text);
    if (written && dn != kRevisionKey) UpdateRevisionCount();
    return written;
}

bool ConfigFiles::ReadConfigFile(const std::string& path, std::string& text) {
    if (path.empty() || !m_loader.OpenWithRetry(path)) {
        qz_log::QZLogger::Log(qz_log::GetCoreLogger(), 0, kMsgCannotRead, "%scannot read file %s", kPrefixError,
                              path.c_str());
        return false;
    }
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (fd.Get() < 0) {
        qz_log::QZLogger::Log(qz_log::GetCoreLogger(), 0, kMsgCannotRead, "%scannot read file %s", kPrefixError,
                              path.c_str());
        return false;
    }
    char chunk[8192];
    for (;;) {
        ssize_t n = ::read(fd.Get(), chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            qz_log::QZLogger::Log(qz_log::GetCoreLogger(), 0, kMsgCannotRead, "%scannot read file %s", kPrefixError,
                                  path.c_str());
            return false;
        }
        if (n == 0) break;
        text.append(chunk, static_cast<size_t>(n));
    }
    return true;
}

bool ConfigFiles::WriteConfigFile(const std::string& path, const std::string& text) {
    if (path.empty()) {
        qz_log::QZLogger::Log(qz_log::GetCoreLogger(), 0, kMsgCannotWrite, "%scannot write file %s", kPrefixError,
                              "NoFileName");
        return false;
    }
    const std::string temp = path + kTempSuffix;
    // A left-over temporary file goes first; the new one is made afresh, never through a link.
    ::unlink(temp.c_str());
    FileDescriptor fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0660));
    if (fd.Get() < 0) {
        qz_log::QZLogger::Log(qz_log::GetCoreLogger(), 0, kMsgCannotWrite, "%scannot write file %s", kPrefixError,
                              path.c_str());
        return false;
    }
    size_t done = 0;
    bool ok = ::fchmod(fd.Get(), 0660) == 0;
    while (done < text.size()) {
        ssize_t n = ::write(fd.Get(), text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ok = false;
            break;
        }
        done += static_cast<size_t>(n);
    }
    ok = ok && ::fsync(fd.Get()) == 0;
    ok = fd.Close() && ok;
    if (!ok) {
        ::unlink(temp.c_str());
        qz_log::QZLogger::Log(qz_log::GetCoreLogger(), 0, kMsgCannotWrite, "%scannot write file %s", kPrefixError,
                              path.c_str());
        return false;
    }
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        int error = errno;
        ::unlink(temp.c_str());
        qz_log::QZLogger::Log(qz_log::GetCoreLogger(), 0, kMsgCannotReplace,
                              "%scannot replace file %s with %s: %s; the file is unchanged", kPrefixError,
                              path.c_str(), temp.c_str(), std::strerror(error));
        return false;
    }
    return true;
}

bool ConfigFiles::ReadMainText(std::string& text) {
    std::lock_guard<std::recursive_mutex> guard(m_editLock);
    if (IsBuffered()) {
        text = mainText;
        return mainRead;
    }
    return ReadConfigFile(mainPath, text);
}

bool ConfigFiles::ReadLocalText(std::string& text) {
    std::lock_guard<std::recursive_mutex> guard(m_editLock);
    if (IsBuffered()) {
        text = localText;
        return localRead;
    }
    return ReadConfigFile(localPath, text);
}

bool ConfigFiles::WriteMainText(const std::string& text) {
    std::lock_guard<std::recursive_mutex> guard(m_editLock);
    if (IsBuffered()) {
        mainText = text;
        mainDirty = true;
        return true;
    }
    return WriteConfigFile(mainPath, text);
}

bool ConfigFiles::WriteLocalText(const std::string& text) {
    std::lock_guard<std::recursive_mutex> guard(m_editLock);
    if (IsBuffered()) {
        localText = text;
        localDirty = true;
        return true;
    }
    return WriteConfigFile(localPath, text);
}

bool ConfigFiles::WriteBothFiles() {
    std::lock_guard<std::recursive_mutex> guard(m_editLock);
    // Only changed texts are written: a file that could not be read is never replaced.
    if (localDirty && !WriteConfigFile(localPath, localText)) return false;
    localDirty = false;
    if (mainDirty && !WriteConfigFile(mainPath, mainText)) return false;
    mainDirty = false;
    return true;
}

void ConfigFiles::SetBuffered(bool on, bool discard) {
    std::lock_guard<std::recursive_mutex> guard(m_editLock);
    if (on == IsBuffered()) return;
    if (on) {
        mainText.clear();
        localText.clear();
        mainRead = ReadConfigFile(mainPath, mainText);
        localRead = ReadConfigFile(localPath, localText);
        mainDirty = localDirty = false;
        buffered.store(true, std::memory_order_release);
        return;
    }
    if (!discard) {
        // The pending increment goes into the buffered main text, so the counter is written
        // together with the changes it counts, in the same single rewrite.
        if (revisionPending) {
            revisionPending = false;
            IncrementRevisionCount();
        }
        WriteBothFiles();
    }
    buffered.store(false, std::memory_order_release);
    mainText.clear();
    localText.clear();
    mainRead = localRead = mainDirty = localDirty = false;
}

bool ConfigFiles::UpdateRevisionCount() {
    std::lock_guard<std::recursive_mutex> guard(m_editLock);
    if (IsBuffered()) {
        revisionPending = true;
        return true;
    }
    return IncrementRevisionCount();
}

void ConfigFiles::SetRevisionAccess(RevisionAccess access) {
    std::lock_guard<std::recursive_mutex> guard(m_editLock);
    m_revision = std::move(access);
}

bool ConfigFiles::HasRevisionAccess() {
    std::lock_guard<std::recursive_mutex> guard(m_editLock);
    return m_revision.read && m_revision.write;
}

bool ConfigFiles::IncrementRevisionCount() {
    int32_t count = 0;
    if (!m_revision.read || !m_revision.read(&count)) {
        qz_log::QZLogger::Log(qz_log::GetCoreLogger(), 0, kMsgRevisionRead, "%sUnable to retrieve AConfig Revision count",
                              kPrefixWarning);
        return false;
    }
    if (!m_revision.write || !m_revision.write(count + 1)) {
        qz_log::QZLogger::Log(qz_log::GetCoreLogger(), 0, kMsgRevisionUpdate, "%sUnable to update AConfig Revision count",
                              kPrefixWarning);
        return false;
    }
    return true;
}

}  // namespace AgileNS
