#pragma once
#include <string>

#include "coreutils/Version.h"

// Process-wide constants of the server's components, built at start-up and read without a
// lock afterwards. They sit in this library because every library that uses them (the
// configuration store, the records, the server core and the user-setup client) is above it.
namespace qz_stream_ns {

// The oldest hub server that the version hub passes on: 7.4.0.0, build date, name and extra empty.
qz_coreutils_ns::Version& MinimumHubServerVersion();

// Configuration key prefixes of the messaging settings.
const std::string& MessagingKeyPrefix();          // "AConfig.Core.Messaging."
const std::string& ProximityKeyPrefix();          // + "Proximity-Specific."
const std::string& ProductionServiceKeyPrefix();  // + "Service.Production."
const std::string& SimulationServiceKeyPrefix();  // + "Service.Simulation."

// One complete XML comment, and any run of white space and complete comments between the
// parts of a "config-value" element.
const std::string& XmlCommentPattern();
const std::string& ConfigSeparatorPattern();

// The server-status environment's configuration key.
const std::string& GatewayFilterKey();  // "AConfig.Core.Palv.Palvoren.GatewayFilter"

// What every cell of a row newly added to a data table holds.
const std::string& EmptyCellPlaceholder();  // "~QQ~"

// The Diffie-Hellman group of the user-setup hub: DER-encoded INTEGERs in upper-case hex
// (a 768-bit safe prime and a one-byte generator). Both are settings: the configuration
// values named below replace the built-in group when they are set.
inline constexpr const char* kHubDHPrimeKey = "AConfig.Core.UserSetup.HubDHPrime";
inline constexpr const char* kHubDHGeneratorKey = "AConfig.Core.UserSetup.HubDHGenerator";
const std::string& DefaultHubDHPrime();
const std::string& DefaultHubDHGenerator();
std::string HubDHPrime();
std::string HubDHGenerator();

}  // namespace qz_stream_ns
