#include "platform/CreationMode.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace qz_platform {

int OpenCreating(const char* path, int flags) {
    const bool exclusive = (flags & O_EXCL) != 0;
    // A file removed between the two opens is made again.
    for (int attempt = 0; attempt < 100; ++attempt) {
        int fd = ::open(path, flags | O_CREAT | O_EXCL, kObjectMode);
        if (fd >= 0) {
            ::fchmod(fd, kObjectMode);
            return fd;
        }
        if (errno != EEXIST || exclusive) return -1;
        fd = ::open(path, flags & ~O_CREAT);
        if (fd >= 0 || errno != ENOENT) return fd;
    }
    errno = EAGAIN;
    return -1;
}

int MakeFolder(const char* path) {
    if (::mkdir(path, kFolderMode) != 0) return -1;
    ::chmod(path, kFolderMode);
    return 0;
}

bool MakeFolders(const std::string& path) {
    if (path.empty()) return false;
    for (size_t end = path.find('/', 1);; end = path.find('/', end + 1)) {
        const std::string level = path.substr(0, end);
        if (!level.empty() && level.back() != '/' && MakeFolder(level.c_str()) != 0 && errno != EEXIST) return false;
        if (end == std::string::npos) break;
    }
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace qz_platform
