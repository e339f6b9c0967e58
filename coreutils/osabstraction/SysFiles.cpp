#include "coreutils/osabstraction/SysFiles.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/regex.hpp>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

#include "platform/CreationMode.h"

namespace qz_coreutils_ns {
namespace fs = std::filesystem;
namespace {

bool Empty(const char* text) { return text == nullptr || text[0] == '\0'; }

// open(2) flags for an fopen mode, and the mode without the Windows text flag.
bool ParseMode(const char* mode, int* flags, std::string* cleanMode) {
    bool plus = std::strchr(mode, '+') != nullptr;
    switch (mode[0]) {
        case 'r': *flags = plus ? O_RDWR : O_RDONLY; break;
        case 'w': *flags = (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_TRUNC; break;
        case 'a': *flags = (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_APPEND; break;
        default: return false;
    }
    *flags |= O_CLOEXEC;
    cleanMode->clear();
    for (const char* p = mode; *p != '\0'; ++p) {
        if (*p != 't') *cleanMode += *p;
    }
    return true;
}

}  // namespace

FILE* SysOpenFileShared(const char* fileName, const char* mode, int /*shareFlag*/, int* error) {
    if (fileName == nullptr || mode == nullptr) return nullptr;
    int flags = 0;
    std::string cleanMode;
    if (!ParseMode(mode, &flags, &cleanMode)) {
        if (error != nullptr) *error = EINVAL;
        return nullptr;
    }
    int fd = (flags & O_CREAT) != 0 ? qz_platform::OpenCreating(fileName, flags) : ::open(fileName, flags);
    if (fd < 0) {
        if (error != nullptr) *error = errno;
        return nullptr;
    }
    FILE* file = ::fdopen(fd, cleanMode.c_str());
    if (file == nullptr) {
        if (error != nullptr) *error = errno;
        ::close(fd);
    }
    return file;
}

bool SysMakeFileWritable(const char* path) {
    if (Empty(path)) return false;
    struct stat info {};
    if (::stat(path, &info) != 0 || !S_ISREG(info.st_mode) || (info.st_mode & S_IWUSR) != 0) return false;
    return ::chmod(path, (info.st_mode & 07777) | S_IWUSR) == 0;
}

bool SysCreateDirectoryPath(const char* path) {
    if (Empty(path)) return false;
    const std::string text(path);
    if (text.back() == ':') return false;

    std::vector<std::string> pieces;
    std::string piece;
    for (char c : text) {
        if (c == '\\' || c == '/') {
            if (!piece.empty()) pieces.push_back(piece);
            piece.clear();
        } else {
            piece += c;
        }
    }
    if (!piece.empty()) pieces.push_back(piece);
    if (pieces.empty()) return SysDirectoryExists(path);  // the root itself

    std::string level = text[0] == '\\' || text[0] == '/' ? "/" : "";
    size_t first = 0;
    if (pieces[0].back() == ':' && pieces.size() > 1) {
        level += pieces[0] + "/" + pieces[1];
        first = 2;
    } else {
        level += pieces[0];
        first = 1;
    }
    for (size_t i = first;; ++i) {
        if (qz_platform::MakeFolder(level.c_str()) != 0 && errno != EEXIST) return false;
        if (i >= pieces.size()) break;
        level += "/" + pieces[i];
    }
    return SysDirectoryExists(level.c_str());
}

bool SysMoveFile(const char* from, const char* to, bool replace) {
    if (Empty(from) || Empty(to)) return false;
    std::error_code ec;
    if (replace) {
        fs::remove(to, ec);
        if (ec) return false;
        fs::rename(from, to, ec);
        return !ec;
    }
    // Never over an existing file: the move takes the name only when it is free.
    return ::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0;
}

bool SysCopyFile(const char* from, const char* to, bool keepExisting) {
    if (Empty(from) || Empty(to)) return false;
    std::error_code ec;
    if (keepExisting && fs::exists(to, ec)) return false;
    if (!fs::is_regular_file(from, ec)) return false;
    fs::remove(to, ec);
    if (ec) return false;
    return fs::copy_file(from, to, ec) && !ec;
}

bool SysRemoveFile(const char* path) {
    if (Empty(path)) return false;
    std::error_code ec;
    fs::remove(path, ec);
    return !ec;
}

bool SysDirectoryExists(const char* path) {
    if (Empty(path)) return false;
    std::error_code ec;
    return fs::is_directory(path, ec);
}

struct FilteredDirectoryIterator::Listing {
    boost::regex pattern;
    fs::directory_iterator it;
};

FilteredDirectoryIterator::FilteredDirectoryIterator(const std::string& directory, const std::string& pattern) {
    try {
        auto listing = std::make_unique<Listing>();
        listing->pattern = boost::regex(pattern, boost::regex::perl | boost::regex::icase);
        std::error_code ec;
        if (!fs::is_directory(directory, ec)) return;
        listing->it = fs::directory_iterator(directory, ec);
        if (ec) return;
        m_listing = std::move(listing);
    } catch (const std::exception&) {  // a bad pattern: no listing
        m_listing.reset();
    }
}

FilteredDirectoryIterator::~FilteredDirectoryIterator() = default;

bool FilteredDirectoryIterator::Next(std::string& name) {
    name.clear();
    if (m_listing == nullptr) return false;
    try {
        std::error_code ec;
        for (auto& it = m_listing->it; it != fs::directory_iterator(); it.increment(ec)) {
            if (ec) break;
            std::string file = it->path().filename().string();
            if (boost::regex_match(file, m_listing->pattern)) {
                name = file;
                it.increment(ec);
                if (ec) m_listing->it = fs::directory_iterator();
                return true;
            }
        }
    } catch (const std::exception&) {
    }
    m_listing.reset();
    return false;
}

}  // namespace qz_coreutils_ns
