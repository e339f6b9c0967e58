#pragma once
#include <cstddef>
#include <string>

namespace qz_coreutils_ns {

// The executable's path (/proc/self/exe), its directory (cut at the last separator) and its
// base name (after the last separator, cut at the last point). False when it cannot be read.
bool SysGetExecutablePath(std::string& path);
bool SysGetExecutableDirectory(std::string& directory);
bool SysGetExecutableBaseName(std::string& baseName);

// The application name: at most 127 characters (longer names are cut); returns 1.
constexpr size_t kAppNameCapacity = 128;
int SysSetAppName(const char* name);
int SysInitAppName(const char* ignored, const char* name);
// The application name; while none was set, the executable's file name (or
// "(unknown module name)"), which then becomes the application name.
std::string SysGetAppName();

// 1 with the value in buffer when the variable is set and its value fits (terminator
// included) in length bytes; else 0 with the buffer emptied: a value that does not fit is not
// used.
int SysGetEnv(const char* name, char* buffer, size_t length);

// Prints at most length - 1 characters and always terminates at the last byte. Returns the
// number of characters printed, or -1 when the text was cut (or length is 0).
int SysSnprintf(char* buffer, size_t length, const char* format, ...) __attribute__((format(printf, 3, 4)));

// %NAME% references replaced by the variable's value (unknown names stay as written); an
// empty string when the result is longer than 511 characters.
std::string SysExpandEnvironmentStrings(const std::string& text);

}  // namespace qz_coreutils_ns
