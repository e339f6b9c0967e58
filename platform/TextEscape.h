#pragma once
#include <string>

namespace qz_platform {

// One space-free, line-free token for the text files and messages of the stand-ins: bytes
// outside printable ASCII, ' ', '%' and '@' escaped as %xx, the empty text written "@".
std::string EscapeToken(const std::string& text);
// False for anything EscapeToken cannot have produced.
bool UnescapeToken(const std::string& token, std::string* text);

}  // namespace qz_platform
