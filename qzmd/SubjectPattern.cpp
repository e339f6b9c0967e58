#include "qzmd/SubjectPattern.h"

#include <arpa/inet.h>

#include <cstdio>
#include <cstring>
#include <string_view>
#include <vector>

namespace qzmd {

using qzm::message::cSubject;
using qzm::message::SubjectLayout;

namespace {

std::vector<std::string_view> Elements(std::string_view text) {
    std::vector<std::string_view> out;
    size_t start = 0;
    for (;;) {
        const size_t dot = text.find('.', start);
        out.push_back(text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
        if (dot == std::string_view::npos) return out;
        start = dot + 1;
    }
}

}  // namespace

bool ReadSubject(const uint8_t (&bytes)[sizeof(cSubject)], SubjectKey* key) {
    const char* text = reinterpret_cast<const char*>(bytes + SubjectLayout::kText);
    const size_t length = strnlen(text, cSubject::kTextSize);
    if (length >= cSubject::kTextSize) return false;
    int32_t kind;
    uint32_t address, port;
    uint16_t service;
    std::memcpy(&kind, bytes + SubjectLayout::kKind, sizeof kind);
    std::memcpy(&address, bytes + SubjectLayout::kAddress, sizeof address);
    std::memcpy(&port, bytes + SubjectLayout::kPortWord, sizeof port);
    std::memcpy(&service, bytes + SubjectLayout::kService, sizeof service);
    key->service = service;
    if (kind == cSubject::kAddressInbox) {
        key->text = InboxKeyText(address, port);
        return true;
    }
    if (length == 0) return false;
    key->text.assign(text, length);
    return true;
}

std::string InboxKeyText(uint32_t networkAddress, uint32_t networkPortWord) {
    const uint32_t port = ntohl(networkPortWord);
    char inbox[40];
    std::snprintf(inbox, sizeof inbox, "_INBOX.%X.%X.%x", ntohl(networkAddress), port >> 16, port & 0xFFFFu);
    return inbox;
}

bool IsAddressInboxKey(const std::string& text) { return text.rfind("_INBOX.", 0) == 0; }

bool IsPattern(const std::string& text) {
    for (std::string_view e : Elements(text))
        if (e == "*" || e == ">") return true;
    return false;
}

bool SubjectMatches(const std::string& pattern, const std::string& subject) {
    if (pattern == subject) return true;
    if (IsAddressInboxKey(subject)) return false;
    const auto p = Elements(pattern);
    const auto s = Elements(subject);
    for (size_t i = 0; i < p.size(); ++i) {
        if (p[i] == ">" && i + 1 == p.size()) return s.size() > i;
        if (i >= s.size()) return false;
        if (p[i] != "*" && p[i] != s[i]) return false;
    }
    return p.size() == s.size();
}

bool IsHostLocal(const std::string& text) { return text.rfind("_LOCAL.", 0) == 0; }

}  // namespace qzmd
