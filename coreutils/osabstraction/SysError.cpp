#include "coreutils/osabstraction/SysError.h"

#include <cerrno>
#include <cstring>

namespace qz_coreutils_ns {

std::string FormatErrorText(int code) {
    char buffer[256];
    buffer[0] = '\0';
    // GNU strerror_r: returns the text, which may or may not live in the buffer.
    const char* text = ::strerror_r(code, buffer, sizeof buffer);
    if (text == nullptr) return std::string();
    std::string result(text);
    if (result.rfind("Unknown error", 0) == 0) return std::string();
    return result;
}

std::string FormatLastError() {
    int code = errno;
    std::string text = FormatErrorText(code);
    errno = code;
    return text;
}

}  // namespace qz_coreutils_ns
