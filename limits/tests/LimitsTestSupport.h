#pragma once
#include <arpa/inet.h>

#include <string>

#include "config/agile/RuntimeCollections.h"
#include "core/tests/CoreTestSupport.h"
#include "limits/LimitRecords.h"

namespace limits_test {

using qz_core_test::Fast;
using qz_core_test::Hex;
using qz_core_test::Named;
using qz_core_test::ReadFast;
using qz_core_test::ReadNamed;
using qz_core_test::ToHex;

inline const std::string kTag = "44 4F 56 01 ";
// The header's attachment 201 holding an extension value of 0.
inline const std::string kExtensionZero = "01 C9 00 0C 44 4F 56 01 00 00 00 00 00 00 00 00 ";

inline std::string Zeros(int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += "00 ";
    return out;
}

inline in_addr Address(const char* dotted) {
    in_addr a{};
    inet_pton(AF_INET, dotted, &a);
    return a;
}

// The fast form of a default Header after its class header: no attachments, the 32-byte
// block, the empty slot, the 16-byte trailing block.
inline std::string DefaultHeaderFastBody() {
    return "00 00 20 00 " + Zeros(32) + "00 00 10 00 " + Zeros(16);
}
// The named form of a default Header after its class header.
inline std::string DefaultHeaderNamedBody() { return kExtensionZero + Zeros(9); }

// Exchange 7, member "M1", group "G", trader "T".
inline qz_deprecated_core_ns::LCExchTrader SampleExchTrader() {
    qz_deprecated_core_ns::LCExchTrader t;
    t.BlockData().iExchange = 7;
    qz_deprecated_core_ns::SetFixedText(t.BlockData().szMember, "M1");
    qz_deprecated_core_ns::SetFixedText(t.BlockData().szGroup, "G");
    qz_deprecated_core_ns::SetFixedText(t.BlockData().szTrader, "T");
    return t;
}

inline constexpr int32_t kXeur = 4;
inline constexpr int32_t kXcme = 9;

// The exchanges and the product type the tests name, defined before the tables are first built.
inline void DefineEnums() {
    static const bool defined = [] {
        AgileNS::EnumUpdater exchanges("ExchIds");
        exchanges->SetValue(kXeur, "XEUR");
        exchanges->SetValue(kXcme, "XCME");
        AgileNS::EnumUpdater products("ProdIDs");
        products->SetValue(2, "FUT");
        return true;
    }();
    static_cast<void>(defined);
}

}  // namespace limits_test
