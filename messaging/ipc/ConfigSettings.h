#pragma once
// The settings of the configuration string that the daemon sends a client at every link
// set-up: one table, from which the daemon writes the string and the client reads it. The
// string is "config", a space, then one token per setting ("MTU=1460", "local=true", ...)
// separated by spaces, in the table's order.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qzm::daemon {

enum class ConfigSetting : uint8_t {
    kProtocolVersion,
    kLocal,
    kProxy,
    kLocalServices,
    kMTU,
    kDisableDirectSendApi,
    kPublisherCleanupTimerMs,
    kPublisherTimeoutIntvl,
    kClientReceiverQueueLimit,
    kPGMPublisherQueueLimit,
    kReceiverTimeoutMs,
    kCanExpandPoolOnDemand,
    kReceiverCacheSwitch,
    kReceiverSlowConsumerCutoff,
    kMaxAdditionalTimestamps,
    kMaxDataEnd,
    kMinidumpInterval,
    kMinidumpsPerCycle,
    kMinidumpCycles,
    kStartCachingOffloadMinidumps,
    kSmoothIntvl,
    kSmoothSize,
    kTSRate,
    kTSScale,
    kTSEnable,
};
constexpr size_t kConfigSettingCount = static_cast<size_t>(ConfigSetting::kTSEnable) + 1;

enum class ConfigValueType : uint8_t {
    kVersion,       // major "." minor ";"
    kServiceList,   // service numbers separated by "," and ended by ";"
    kServiceFlags,  // entries number ":" "true" or "false", separated by "," and ended by ";"
    kNumber,        // a decimal number
    kFlag,          // "true" sets the client's flag; anything else leaves it
    kFlagAssign,    // the client's flag becomes whether the value is "true"
};

// When the client gives a setting its default value.
enum class ConfigReset : uint8_t {
    kOnReset,  // at construction and at every reset before a new configuration is read
    kOnParse,  // at construction and at the start of every parse: the value when the token is missing
    kKept,     // at construction only: a later configuration without the token keeps the value
};

struct ConfigSettingInfo {
    ConfigSetting id;
    const char* token;  // the name and "="
    ConfigValueType type;
    int32_t clientDefault;  // the client's value until a configuration gives one
    int32_t daemonDefault;  // the stand-in daemon's value unless it is told otherwise
    int32_t low, high;      // a number outside is refused by the client, which keeps its value
    ConfigReset reset;
    bool daemonWrites;  // false: the stand-in daemon leaves the token out
    uint32_t missingId;  // the client's warning when the token is missing; 0 = none
    const char* missingText;
};

namespace config_table {

using enum ConfigSetting;
using enum ConfigValueType;
using enum ConfigReset;

// The client's warning for a missing token.
#define QZ_MISSING(what) "cQZMClientConfigInfo::buildInstanceInfo unable to find " what

// token, type, client default, daemon default, bounds, reset, written by the daemon, warning
inline constexpr std::array<ConfigSettingInfo, kConfigSettingCount> kSettings{{
    {kProtocolVersion, "QZMNG_PROTOCOL_VERSION=", kVersion, -1, 0, 0, 0, kOnReset, true, 10118598,
     QZ_MISSING("QZMDaemonProtocolVersion token")},
    {kLocal, "local=", kFlag, 0, 1, 0, 1, kOnReset, true, 10118599, QZ_MISSING("local token ")},
    {kProxy, "proxy=", kServiceList, 0, 0, 0, 0, kOnReset, true, 10118506, QZ_MISSING("proxy token ")},
    {kLocalServices, "LocalServices=", kServiceFlags, 0, 0, 0, 0, kOnReset, true, 10118501,
     QZ_MISSING("LocalService token ")},
    {kMTU, "MTU=", kNumber, 1460, 1460, 576, 65535, kOnReset, true, 10118502, QZ_MISSING("MTU token ")},
    // The client's default is 1 unless this host can send PGM itself.
    {kDisableDirectSendApi, "DisableDirectSendApi=", kFlag, 1, 1, 0, 1, kOnReset, true, 10118503,
     QZ_MISSING("DisableDirectSendApi token ")},
    {kPublisherCleanupTimerMs, "PublisherCleanupTimerMs=", kNumber, 60000, 60000, 1, INT32_MAX, kOnReset, true,
     10118504, QZ_MISSING("PublisherCleanupTimerMs token")},
    {kPublisherTimeoutIntvl, "PublisherTimeoutIntvl=", kNumber, 20, 20, 1, INT32_MAX, kOnReset, true, 10118509,
     QZ_MISSING("PublisherTimeoutIntvl token")},
    {kClientReceiverQueueLimit, "ClientReceiverQueueLimit=", kNumber, 0, 10000, 0, INT32_MAX, kOnReset, true,
     10118514, QZ_MISSING("ClientReceiverQueueLimit token")},
    {kPGMPublisherQueueLimit, "PGMPublisherQueueLimit=", kNumber, 0, 10000, 0, INT32_MAX, kOnReset, true, 10118515,
     QZ_MISSING("PGMPublisherQueueLimit token")},
    {kReceiverTimeoutMs, "ReceiverTimeoutMs=", kNumber, 5000, 5000, 0, INT32_MAX, kOnReset, true, 10118540,
     QZ_MISSING("ReceiverIntervalMs token")},
    // The daemon sends whether its pool may grow.
    {kCanExpandPoolOnDemand, "CanExpandPoolOnDemand=", kFlag, 0, 0, 0, 1, kOnReset, true, 0, nullptr},
    {kReceiverCacheSwitch, "ReceiverCacheSwitch=", kNumber, 750, 750, 0, INT32_MAX, kOnReset, true, 0, nullptr},
    {kReceiverSlowConsumerCutoff, "ReceiverSlowConsumerCutoff=", kNumber, 5242880, 5242880, 0, INT32_MAX, kOnReset,
     true, 0, nullptr},
    {kMaxAdditionalTimestamps, "MaxAdditionalTimestamps=", kNumber, 5, 5, 0, INT32_MAX, kOnReset, true, 0, nullptr},
    {kMaxDataEnd, "MaxDataEnd=", kNumber, 0, 0, 0, INT32_MAX, kKept, false, 0, nullptr},
    {kMinidumpInterval, "MinidumpInterval=", kNumber, 40, 40, 0, INT32_MAX, kOnReset, true, 0, nullptr},
    {kMinidumpsPerCycle, "MinidumpsPerCycle=", kNumber, 3, 3, 0, INT32_MAX, kOnReset, true, 0, nullptr},
    {kMinidumpCycles, "MinidumpCycles=", kNumber, 3, 3, 0, INT32_MAX, kOnReset, true, 0, nullptr},
    {kStartCachingOffloadMinidumps, "StartCachingOffloadMinidumps=", kFlag, 0, 0, 0, 1, kOnReset, true, 0, nullptr},
    {kSmoothIntvl, "SmoothIntvl=", kNumber, 1, 1, 0, INT32_MAX, kOnParse, true, 0, nullptr},
    {kSmoothSize, "SmoothSize=", kNumber, 0, 0, 0, INT32_MAX, kOnParse, true, 0, nullptr},
    {kTSRate, "TSRate=", kNumber, 300, 300, 1, INT32_MAX, kOnParse, true, 0, nullptr},
    {kTSScale, "TSScale=", kNumber, 1, 1, 1, 1000, kOnParse, true, 0, nullptr},
    {kTSEnable, "TSEnable=", kFlagAssign, 0, 0, 0, 1, kKept, true, 0, nullptr},
}};
#undef QZ_MISSING

constexpr bool InOrder() {
    for (size_t i = 0; i < kSettings.size(); ++i)
        if (static_cast<size_t>(kSettings[i].id) != i) return false;
    return true;
}
static_assert(InOrder(), "the table lists every setting once, in the order of the enumeration");

}  // namespace config_table

// Every setting, in the order of the string.
constexpr const std::array<ConfigSettingInfo, kConfigSettingCount>& ConfigSettings() {
    return config_table::kSettings;
}
constexpr const ConfigSettingInfo& Setting(ConfigSetting id) { return config_table::kSettings[static_cast<size_t>(id)]; }

// The protocol version the stand-in daemon announces.
constexpr int32_t kDaemonProtocolMajor = 2;
constexpr int32_t kDaemonProtocolMinor = 0;

// One value per number or flag setting (flags 0 or 1), starting with the daemon's defaults,
// and the proxy services; the stand-in daemon lists no local services.
class ConfigValues {
public:
    ConfigValues();
    int32_t Get(ConfigSetting id) const { return m_values[static_cast<size_t>(id)]; }
    void Set(ConfigSetting id, int32_t value) { m_values[static_cast<size_t>(id)] = value; }
    // The services sent through the proxy ("proxy="); none by default.
    const std::vector<uint32_t>& ProxyServices() const { return m_proxyServices; }
    void SetProxyServices(std::vector<uint32_t> services) { m_proxyServices = std::move(services); }

    // The configuration string.
    std::string ToConfigString() const;

private:
    std::array<int32_t, kConfigSettingCount> m_values;
    std::vector<uint32_t> m_proxyServices;
};

}  // namespace qzm::daemon
