#pragma once
#include <string>

namespace qz_coreutils_ns {

// The system's message text for the calling thread's last error code (errno). Never fails; an
// unknown code gives an empty string.
std::string FormatLastError();

// The system's message text for the given error code; empty for an unknown code.
std::string FormatErrorText(int code);

}  // namespace qz_coreutils_ns
