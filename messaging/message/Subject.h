#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace qzm::message {

// A subject as it is copied into shared-memory records: a plain value of 180 bytes.
class cSubject {
public:
    enum : int32_t { kNone = 0, kAddressInbox = 1, kText = 2, kNamedInbox = 4 };
    static constexpr size_t kTextSize = 128;
    static constexpr size_t kInboxTextSize = 36;

    // A null text gives an empty subject (kind 0). Throws QZMException for a text of 128
    // characters or more, which does not fit the text field.
    explicit cSubject(const char* text = nullptr, uint16_t serviceNumber = 0, uint8_t optionByte = 1);

    // Null: kind 0; "_INBOX." + three hexadecimal numbers: kind 1; "_IX." or "_IB.": kind 4;
    // any other text: kind 2. Throws QZMException for a text that does not fit.
    void SetText(const char* text);
    // The text as kind 4 ("_IX."/"_IB.") or kind 2, with the given wildcard flag.
    void SetNamedText(const char* text, uint8_t wildcard);
    // An address inbox from an address and a port word, both in network byte order.
    void SetAddressInbox(uint32_t networkAddress, uint32_t networkPortWord);
    void Assign(const cSubject& other);

    bool IsEmpty() const {
        switch (m_kind) {
            case kNone: return true;
            case kText:
            case kNamedInbox: return m_text[0] == '\0';
            case kAddressInbox: return m_portWord == 0;
            default: return false;
        }
    }
    // The text of the subject; kind 1 is formatted into the subject's own inbox buffer.
    const char* GetText();
    // The text field as stored (kinds 2 and 4), read without writing to the subject: at most
    // kTextSize characters, terminated only when it is shorter.
    const char* StoredText() const { return m_text; }
    // The printable text into the caller's buffer (truncated, with a warning, when too small);
    // writes nothing to the subject, so threads sharing one may call it at once.
    char* AsString(char* buffer, size_t size) const;
    // Turns the subject into a unique "_IB." inbox of this host.
    void MakeUniqueInbox();

    int32_t GetKind() const { return m_kind; }
    uint32_t GetAddress() const { return m_address; }    // network byte order
    uint32_t GetPortWord() const { return m_portWord; }  // network byte order
    uint16_t GetServiceNumber() const { return m_serviceNumber; }
    void SetServiceNumber(uint16_t service) { m_serviceNumber = service; }
    uint8_t GetOptionByte() const { return m_optionByte; }
    bool IsWildcard() const { return m_wildcard != 0; }

private:
    void CopyText(const char* text);
    // snprintf's result for the printable text.
    int FormatText(char* buffer, size_t size) const;

    char m_text[kTextSize];
    uint32_t m_address;
    uint32_t m_portWord;
    char m_inboxText[kInboxTextSize];
    int32_t m_kind;
    uint16_t m_serviceNumber;
    uint8_t m_optionByte;
    uint8_t m_wildcard;

    friend struct SubjectLayout;
};

// The process's one empty subject (kind 0, service 0, option byte 1), returned where there is
// no subject to give; created once.
const cSubject& GetEmptySubject();

struct SubjectLayout {
    static constexpr size_t kText = offsetof(cSubject, m_text);
    static constexpr size_t kAddress = offsetof(cSubject, m_address);
    static constexpr size_t kPortWord = offsetof(cSubject, m_portWord);
    static constexpr size_t kInboxText = offsetof(cSubject, m_inboxText);
    static constexpr size_t kKind = offsetof(cSubject, m_kind);
    static constexpr size_t kService = offsetof(cSubject, m_serviceNumber);
    static constexpr size_t kOption = offsetof(cSubject, m_optionByte);
    static constexpr size_t kWildcard = offsetof(cSubject, m_wildcard);
};
static_assert(sizeof(cSubject) == 180);
static_assert(SubjectLayout::kText == 0 && SubjectLayout::kAddress == 128 && SubjectLayout::kPortWord == 132);
static_assert(SubjectLayout::kInboxText == 136 && SubjectLayout::kKind == 172 && SubjectLayout::kService == 176);
static_assert(SubjectLayout::kOption == 178 && SubjectLayout::kWildcard == 179);

}  // namespace qzm::message

namespace qz_stream_ns {

// The facade's handle to a subject: shares its cSubject, or borrows one that a sender or a
// listener lends out; copying or moving a borrowed one first makes a shared deep copy.
class DOVmSubject {
public:
    DOVmSubject() = default;
    // Throw DOVmException "NULL ptr passed to DOVmSubject constructor" or "empty string passed
    // to DOVmSubject constructor"; the subject gets option byte 1.
    DOVmSubject(const char* text, uint16_t serviceNumber);
    DOVmSubject(const std::string& text, uint16_t serviceNumber);
    DOVmSubject(const DOVmSubject& other);
    DOVmSubject(DOVmSubject&& other);
    DOVmSubject& operator=(const DOVmSubject& other);
    DOVmSubject& operator=(DOVmSubject&& other);
    ~DOVmSubject() = default;

    // A handle that borrows the lender's subject; the lender must outlive the handle itself.
    static DOVmSubject Borrow(qzm::message::cSubject* subject);
    static std::shared_ptr<qzm::message::cSubject> MakeSharedSubject(const qzm::message::cSubject& subject);

    std::string GetText() const;
    std::string ToString() const { return GetText(); }
    void ReleaseSubjectHandle() {
        m_subject.reset();
        m_borrowed = false;
    }
    qzm::message::cSubject* Get() const { return m_subject.get(); }
    bool IsBorrowed() const { return m_borrowed; }

private:
    std::shared_ptr<qzm::message::cSubject> m_subject;
    bool m_borrowed = false;
};

}  // namespace qz_stream_ns
