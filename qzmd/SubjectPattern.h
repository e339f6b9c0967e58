#pragma once
// Subjects as the subscription manager keys them: a service number and a text whose elements
// are separated by '.'. A subscription's text may hold the wildcards "*" (one element) and
// ">" (as the last element: one or more elements).
#include <cstdint>
#include <string>

#include "messaging/message/Subject.h"

namespace qzmd {

struct SubjectKey {
    uint16_t service = 0;
    std::string text;
    bool operator<(const SubjectKey& other) const {
        return service != other.service ? service < other.service : text < other.text;
    }
    bool operator==(const SubjectKey& other) const { return service == other.service && text == other.text; }
};

// Reads the subject of a record: false when its text is not terminated inside its field or
// it is empty. An address inbox (kind 1) is keyed by its address and port word alone, in the
// client's printable form "_INBOX.%X.%X.%x", whatever its text field holds.
bool ReadSubject(const uint8_t (&bytes)[sizeof(qzm::message::cSubject)], SubjectKey* key);
// The key of an address inbox (address and port word in network byte order).
std::string InboxKeyText(uint32_t networkAddress, uint32_t networkPortWord);
bool IsAddressInboxKey(const std::string& text);

bool IsPattern(const std::string& text);
// An address inbox is matched only by itself: no wildcard subscription hears it.
bool SubjectMatches(const std::string& pattern, const std::string& subject);
// "_LOCAL." subjects stay on this host: never handed to a proxy or a multicast stream.
bool IsHostLocal(const std::string& text);

}  // namespace qzmd
