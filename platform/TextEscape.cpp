#include "platform/TextEscape.h"

namespace qz_platform {
namespace {
const char kHex[] = "0123456789abcdef";

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool NeedsEscape(unsigned char c) { return c <= ' ' || c >= 0x7f || c == '%' || c == '@'; }
}  // namespace

std::string EscapeToken(const std::string& text) {
    if (text.empty()) return "@";
    std::string out;
    for (unsigned char c : text) {
        if (NeedsEscape(c)) {
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 15]);
        } else {
            out.push_back(static_cast<char>(c));
        }
    }
    return out;
}

bool UnescapeToken(const std::string& token, std::string* text) {
    text->clear();
    if (token == "@") return true;
    if (token.empty()) return false;
    for (size_t i = 0; i < token.size(); ++i) {
        char c = token[i];
        if (c == '%') {
            if (i + 2 >= token.size()) return false;
            int hi = HexDigit(token[i + 1]), lo = HexDigit(token[i + 2]);
            if (hi < 0 || lo < 0) return false;
            text->push_back(static_cast<char>(hi * 16 + lo));
            i += 2;
        } else if (NeedsEscape(static_cast<unsigned char>(c))) {
            return false;
        } else {
            text->push_back(c);
        }
    }
    return true;
}

}  // namespace qz_platform
