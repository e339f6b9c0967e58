#include "stream/GlobalConstants.h"

#include "coreutils/osabstraction/ConfigLookup.h"

namespace qz_stream_ns {

qz_coreutils_ns::Version& MinimumHubServerVersion() {
    static qz_coreutils_ns::Version version(7, 4, 0, 0, nullptr, nullptr, nullptr);
    return version;
}

const std::string& MessagingKeyPrefix() {
    static const std::string prefix = "AConfig.Core.Messaging.";
    return prefix;
}

const std::string& ProximityKeyPrefix() {
    static const std::string prefix = MessagingKeyPrefix() + "Proximity-Specific.";
    return prefix;
}

const std::string& ProductionServiceKeyPrefix() {
    static const std::string prefix = MessagingKeyPrefix() + "Service.Production.";
    return prefix;
}

const std::string& SimulationServiceKeyPrefix() {
    static const std::string prefix = MessagingKeyPrefix() + "Service.Simulation.";
    return prefix;
}

const std::string& XmlCommentPattern() {
    static const std::string pattern = "(?:<!--(?:[^>]|[^-]->|-[^-]>|[^-][^-]>)*-->)";
    return pattern;
}

const std::string& ConfigSeparatorPattern() {
    static const std::string pattern = "(?:\\s|" + XmlCommentPattern() + ")*";
    return pattern;
}

const std::string& GatewayFilterKey() {
    static const std::string key = "AConfig.Core.Palv.Palvoren.GatewayFilter";
    return key;
}

const std::string& EmptyCellPlaceholder() {
    static const std::string text = "~QQ~";
    return text;
}

const std::string& DefaultHubDHPrime() {
    // The 768-bit MODP group of the Internet key exchange (a safe prime).
    static const std::string prime =
        "026100"
        "FFFFFFFFFFFFFFFFC90FDAA22168C234C4C6628B80DC1CD129024E088A67CC74020BBEA63B139B22514A08798E3404DD"
        "EF9519B3CD3A431B302B0A6DF25F14374FE1356D6D51C245E485B576625E7EC6F44C42E9A63A3620FFFFFFFFFFFFFFFF";
    return prime;
}

const std::string& DefaultHubDHGenerator() {
    static const std::string generator = "020102";
    return generator;
}

std::string HubDHPrime() {
    std::string value;
    return qz_coreutils_ns::ConfigGetString(kHubDHPrimeKey, &value) && !value.empty() ? value : DefaultHubDHPrime();
}

std::string HubDHGenerator() {
    std::string value;
    return qz_coreutils_ns::ConfigGetString(kHubDHGeneratorKey, &value) && !value.empty() ? value : DefaultHubDHGenerator();
}

// Built at start-up, before the entry routine, like the other process-wide constants.
namespace {
[[maybe_unused]] const bool g_constantsBuilt = [] {
    MinimumHubServerVersion();
    ConfigSeparatorPattern();
    ProximityKeyPrefix();
    ProductionServiceKeyPrefix();
    SimulationServiceKeyPrefix();
    GatewayFilterKey();
    EmptyCellPlaceholder();
    DefaultHubDHPrime();
    DefaultHubDHGenerator();
    return true;
}();
}  // namespace

}  // namespace qz_stream_ns
