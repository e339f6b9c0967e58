#pragma once
#include <cstddef>
#include <string>

namespace qz_core_ns {

// The built-in Diffie-Hellman groups of the parameter file: 500 distinct 512-bit safe-prime
// groups, each the upper-case hex of the DER SEQUENCE of the modulus p and the generator g
// (2 or 3, chosen so that g generates the subgroup of order (p - 1) / 2). They were
// generated once with Crypto++ and are frozen here.
inline constexpr size_t kDHParamFileGroupCount = 500;
const char* const* DHParamFileGroups();

// Group index % 500 as the parameter file carries it. Each group is a setting: the
// configuration value "AConfig.Core.Palv.Palvoren.DHParamGroup.<index>" replaces the
// built-in text when it is set.
inline constexpr const char* kDHParamGroupKeyPrefix = "AConfig.Core.Palv.Palvoren.DHParamGroup.";
std::string DHParamFileGroup(size_t index);

}  // namespace qz_core_ns
