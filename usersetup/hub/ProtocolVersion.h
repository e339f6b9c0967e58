#pragma once
// The version of a user-setup server and the lowest server version a message protocol needs.
#include <cstdint>
#include <string>

#include "coreutils/Version.h"

namespace qz_usersetup {

class ProtocolVersion : public qz_coreutils_ns::Version {
public:
    ProtocolVersion();
    ProtocolVersion(int p1, int p2, int p3, int p4);
    ~ProtocolVersion() override;
    ProtocolVersion(const ProtocolVersion&) = default;
    ProtocolVersion& operator=(const ProtocolVersion&) = default;

    // "a.b[.c[.d]]": false (unchanged) with fewer than two parts; missing parts become 0 and
    // every part is the decimal value of its text (atoi).
    bool Parse(const std::string& text);
    // Part 1 to 4; another part number changes nothing.
    void SetPart(int part, int value);
    // ((p1 x 100 + p2) x 100 + p3) x 1000 + p4: versions are compared only through it.
    int64_t ToNumber() const;
};

}  // namespace qz_usersetup
