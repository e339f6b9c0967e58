#include "messaging/message/Subject.h"

#include <arpa/inet.h>

#include <cctype>
#include <cstdio>
#include <cstring>

#include "coreutils/log/QZLogger.h"
#include "messaging/QZMException.h"
#include "messaging/net/NetUtil.h"
#include "messaging/sys/QZM_Log_Msg.h"
#include "messaging/util/ThreadUtil.h"

namespace qzm::message {

namespace {

bool StartsWith(const char* text, const char* prefix) { return std::strncmp(text, prefix, std::strlen(prefix)) == 0; }

bool IsNamedInbox(const char* text) { return StartsWith(text, "_IX.") || StartsWith(text, "_IB."); }

// One hexadecimal number of an inbox name, with an optional leading "-".
uint32_t ReadHex(const char*& p) {
    bool negative = false;
    if (*p == '-') {
        negative = true;
        ++p;
    }
    uint32_t v = 0;
    while (std::isxdigit(static_cast<unsigned char>(*p))) {
        const char c = *p++;
        v = v * 16 + static_cast<uint32_t>(std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : (std::tolower(c) - 'a' + 10));
    }
    return negative ? 0u - v : v;
}

uint32_t ReadBigEndian(const char* p, int bytes) {
    uint32_t v = 0;
    for (int i = 0; i < bytes; ++i) v = (v << 8) | static_cast<unsigned char>(p[i]);
    return v;
}

}  // namespace

cSubject::cSubject(const char* text, uint16_t serviceNumber, uint8_t optionByte) {
    std::memset(m_text, 0, sizeof m_text);
    std::memset(m_inboxText, 0, sizeof m_inboxText);
    m_address = 0;
    m_portWord = 0;
    m_kind = kNone;
    m_serviceNumber = serviceNumber;
    m_optionByte = optionByte;
    m_wildcard = 0;
    SetText(text);
    if (m_kind == kText) {
        for (size_t i = 0; i < kTextSize && m_text[i] != '\0'; ++i) {
            if (m_text[i] == '*' || m_text[i] == '>') {
                m_wildcard = 1;
                break;
            }
        }
    }
}

void cSubject::CopyText(const char* text) {
    const size_t length = strnlen(text, kTextSize);
    if (length >= kTextSize) {
        char shown[41];
        std::memcpy(shown, text, 40);
        shown[40] = '\0';
        char message[160];
        std::snprintf(message, sizeof message, "cSubject: subject text longer than %d characters: %s...",
                      static_cast<int>(kTextSize - 1), shown);
        throw QZMException(message);
    }
    std::memcpy(m_text, text, length + 1);
}

void cSubject::SetText(const char* text) {
    if (text == nullptr) {
        m_kind = kNone;
        return;
    }
    if (StartsWith(text, "_INBOX.")) {
        const char* p = text + 7;
        const uint32_t address = ReadHex(p);
        if (*p != '\0') ++p;
        const uint32_t high = ReadHex(p);
        if (*p != '\0') ++p;
        const uint32_t low = ReadHex(p);
        m_address = htonl(address);
        m_portWord = htonl((high << 16) | (low & 0xFFFFu));
        m_kind = kAddressInbox;
        return;
    }
    CopyText(text);
    m_kind = IsNamedInbox(text) ? kNamedInbox : kText;
}

void cSubject::SetNamedText(const char* text, uint8_t wildcard) {
    if (text == nullptr) text = "";
    CopyText(text);
    m_kind = IsNamedInbox(text) ? kNamedInbox : kText;
    m_wildcard = wildcard;
}

void cSubject::SetAddressInbox(uint32_t networkAddress, uint32_t networkPortWord) {
    m_address = networkAddress;
    m_portWord = networkPortWord;
    m_kind = kAddressInbox;
    m_wildcard = 0;
}

void cSubject::Assign(const cSubject& other) {
    if (&other == this) return;
    m_wildcard = other.m_wildcard;
    m_optionByte = other.m_optionByte;
    m_serviceNumber = other.m_serviceNumber;
    m_kind = other.m_kind;
    if (m_kind == kAddressInbox) {
        m_address = other.m_address;
        m_portWord = other.m_portWord;
    } else if (m_kind == kText || m_kind == kNamedInbox) {
        const size_t length = strnlen(other.m_text, kTextSize - 1);
        std::memcpy(m_text, other.m_text, length);
        m_text[length] = '\0';
    }
}

const char* cSubject::GetText() {
    if (m_kind == kAddressInbox) {
        const uint32_t port = ntohl(m_portWord);
        std::snprintf(m_inboxText, sizeof m_inboxText, "_INBOX.%X.%X.%x", ntohl(m_address), port >> 16, port & 0xFFFFu);
        return m_inboxText;
    }
    if (m_kind == kText || m_kind == kNamedInbox) {
        // Terminated only when it is not yet: a subject shared between threads (a publisher's,
        // copied as a reply address elsewhere) is then never written by a read.
        if (m_text[kTextSize - 1] != '\0') m_text[kTextSize - 1] = '\0';
        return m_text;
    }
    std::snprintf(m_inboxText, sizeof m_inboxText, "INVALID");
    return m_inboxText;
}

int cSubject::FormatText(char* buffer, size_t size) const {
    if (m_kind == kText || m_kind == kNamedInbox) {
        // Read without writing: a subject shared between threads is formatted by several at once.
        const int length = static_cast<int>(strnlen(m_text, kTextSize - 1));
        const char* lastDot = static_cast<const char*>(memrchr(m_text, '.', static_cast<size_t>(length)));
        if (StartsWith(m_text, "_IX") && lastDot == m_text + 12) {
            return std::snprintf(buffer, size, "%s%x.%x.%x%.*s", "_IX.", ReadBigEndian(m_text + 4, 4),
                                 ReadBigEndian(m_text + 8, 2), ReadBigEndian(m_text + 10, 2), length - 12, m_text + 12);
        }
        return std::snprintf(buffer, size, "%.*s", length, m_text);
    }
    if (m_kind == kAddressInbox) {
        const uint32_t port = ntohl(m_portWord);
        return std::snprintf(buffer, size, "_INBOX.%X.%X.%x", ntohl(m_address), port >> 16, port & 0xFFFFu);
    }
    return std::snprintf(buffer, size, "INVALID");
}

char* cSubject::AsString(char* buffer, size_t size) const {
    if (buffer == nullptr || size == 0) return buffer;
    const int n = FormatText(buffer, size);
    if (n < 0 || static_cast<size_t>(n) >= size) {
        if (qzm::sys::QZMLogOn()) {
            char whole[kTextSize + kInboxTextSize];
            FormatText(whole, sizeof whole);
            qz_log::QZLogger::Log(GetAppLogger(), 0, 10118650,
                                  "cSubject::AsString; passed in %d byte buffer too small to fit subject: %s",
                                  static_cast<int>(size), whole);
        }
    }
    return buffer;
}

void cSubject::MakeUniqueInbox() {
    const qzm::util::Guid guid = qzm::util::CreateGuid();
    std::string text = "_IB.";
    char hex[3];
    for (uint8_t b : guid.bytes) {
        std::snprintf(hex, sizeof hex, "%02x", b);
        text += hex;
    }
    text += ".";
    text += qzm::net::GetFirstLocalIPText();
    m_wildcard = 0;
    m_kind = kNamedInbox;
    CopyText(text.c_str());
}

const cSubject& GetEmptySubject() {
    static const cSubject empty(nullptr, 0, 1);
    return empty;
}

}  // namespace qzm::message

namespace qz_stream_ns {

using qzm::message::cSubject;

DOVmSubject::DOVmSubject(const char* text, uint16_t serviceNumber) {
    if (text == nullptr) throw DOVmException("NULL ptr passed to DOVmSubject constructor");
    m_subject = std::make_shared<cSubject>(text, serviceNumber, 1);
}

DOVmSubject::DOVmSubject(const std::string& text, uint16_t serviceNumber) {
    if (text.empty()) throw DOVmException("empty string passed to DOVmSubject constructor");
    m_subject = std::make_shared<cSubject>(text.c_str(), serviceNumber, 1);
}

std::shared_ptr<cSubject> DOVmSubject::MakeSharedSubject(const cSubject& subject) {
    return std::make_shared<cSubject>(subject);
}

DOVmSubject DOVmSubject::Borrow(cSubject* subject) {
    DOVmSubject handle;
    // Points at the lender without owning it: nothing to count, nothing allocated.
    handle.m_subject = std::shared_ptr<cSubject>(std::shared_ptr<void>(), subject);
    handle.m_borrowed = subject != nullptr;
    return handle;
}

DOVmSubject::DOVmSubject(const DOVmSubject& other)
    : m_subject(other.m_borrowed ? MakeSharedSubject(*other.m_subject) : other.m_subject) {}

DOVmSubject::DOVmSubject(DOVmSubject&& other)
    : m_subject(other.m_borrowed ? MakeSharedSubject(*other.m_subject) : std::move(other.m_subject)) {
    other.ReleaseSubjectHandle();
}

DOVmSubject& DOVmSubject::operator=(const DOVmSubject& other) {
    if (&other == this) return *this;
    m_subject = other.m_borrowed ? MakeSharedSubject(*other.m_subject) : other.m_subject;
    m_borrowed = false;
    return *this;
}

DOVmSubject& DOVmSubject::operator=(DOVmSubject&& other) {
    if (&other == this) return *this;
    m_subject = other.m_borrowed ? MakeSharedSubject(*other.m_subject) : std::move(other.m_subject);
    m_borrowed = false;
    other.ReleaseSubjectHandle();
    return *this;
}

std::string DOVmSubject::GetText() const {
    if (!m_subject) return std::string();
    const int32_t kind = m_subject->GetKind();
    if (kind == cSubject::kAddressInbox || kind == cSubject::kNamedInbox) {
        char buffer[256];
        return m_subject->AsString(buffer, sizeof buffer);
    }
    if (kind == cSubject::kText) {
        // The subject may be shared with other threads: read it, never terminate it in place.
        const char* text = m_subject->StoredText();
        return std::string(text, strnlen(text, cSubject::kTextSize - 1));
    }
    return m_subject->GetText();
}

}  // namespace qz_stream_ns
