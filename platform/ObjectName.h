#pragma once
#include <string>

namespace qz_platform {

// Maps a Windows kernel-object name ("Global\\Foo", "Local\\Foo" or "Foo") to a POSIX shared
// object name: the prefix dropped, characters a POSIX name may not hold replaced by '_', the
// value of QZ_OBJECT_NAMESPACE put in front, and the leading '/' that shm_open wants.
// Throws std::invalid_argument for an empty name or one too long for the system.
std::string PosixObjectName(const std::string& windowsName);

// The access mode of every object and file the system creates: never world-writable.
constexpr unsigned kObjectMode = 0660;

}  // namespace qz_platform
