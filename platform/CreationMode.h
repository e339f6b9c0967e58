#pragma once
// Files and folders the system creates get their mode whatever the process's umask: files
// kObjectMode (0660), folders kFolderMode (0770), so that an operators' group can use them
// and the world cannot. What exists already keeps its mode.
#include <string>

#include "platform/ObjectName.h"

namespace qz_platform {

constexpr unsigned kFolderMode = 0770;

// open(2) with O_CREAT added: a file this call makes is given kObjectMode. -1 with errno on
// failure; with O_EXCL in the flags an existing file is EEXIST, as open(2) has it.
int OpenCreating(const char* path, int flags);

// mkdir(2) with kFolderMode: 0 when this call made the folder, else -1 with errno (EEXIST
// when something of that name exists).
int MakeFolder(const char* path);

// The folder and its missing parents, each made with kFolderMode; true when the path is a
// folder at the end.
bool MakeFolders(const std::string& path);

}  // namespace qz_platform
