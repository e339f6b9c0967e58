#pragma once
#include <cstdio>
#include <memory>
#include <string>

namespace qz_coreutils_ns {

// File helpers with boolean results; file-system errors are reported as false, never thrown.
// Files and folders they create are never world-writable (files 0660, folders 0770).

// Opens a file stream ("r", "w+", "ab", ...; the share flag is not used on Linux). Null without
// trying when name or mode is null; on failure *error (when given) receives errno.
FILE* SysOpenFileShared(const char* fileName, const char* mode, int shareFlag, int* error);

// True when path is a regular file without the owner-write permission and it was added.
bool SysMakeFileWritable(const char* path);

// Creates every level of the path ('\\' and '/' both separate; "C:" joins the next piece).
// False for an empty path or one ending in ':', or when a level cannot be created.
bool SysCreateDirectoryPath(const char* path);

// Moves a file; with replace an existing destination is removed first, without it an existing
// destination makes the move fail.
bool SysMoveFile(const char* from, const char* to, bool replace);
// False when a name is empty, or keepExisting is set and the destination exists; otherwise the
// destination is replaced by a copy.
bool SysCopyFile(const char* from, const char* to, bool keepExisting);
// Removes a file or an empty folder; true also when nothing existed.
bool SysRemoveFile(const char* path);
bool SysDirectoryExists(const char* path);

// The names of the entries of one folder whose whole name matches a case-insensitive Perl
// regular expression, in the order the folder lists them.
class FilteredDirectoryIterator {
public:
    FilteredDirectoryIterator(const std::string& directory, const std::string& pattern);
    ~FilteredDirectoryIterator();
    FilteredDirectoryIterator(const FilteredDirectoryIterator&) = delete;
    FilteredDirectoryIterator& operator=(const FilteredDirectoryIterator&) = delete;

    // The next matching name; false (name emptied) at the end or without a listing.
    bool Next(std::string& name);

private:
    struct Listing;
    std::unique_ptr<Listing> m_listing;
};

}  // namespace qz_coreutils_ns
