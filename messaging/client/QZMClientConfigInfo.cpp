#include "messaging/client/QZMClientConfigInfo.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "messaging/ipc/ConfigSettings.h"
#include "messaging/net/MulticastSocket.h"
#include "messaging/net/NetUtil.h"
#include "messaging/sys/QZM_Log_Msg.h"

namespace qzm::client {

using qzm::daemon::ConfigReset;
using qzm::daemon::ConfigSetting;
using qzm::daemon::ConfigSettingInfo;
using qzm::daemon::ConfigSettings;
using qzm::daemon::ConfigValueType;

namespace {

constexpr uint32_t kIdRefusedValue = 10118535;

// atoi without its undefined overflow: the leading number, clamped to 32 bits, 0 when none.
int32_t ReadNumber(const char* p) {
    errno = 0;
    char* end = nullptr;
    long long v = std::strtoll(p, &end, 10);
    if (end == p) return 0;
    if (v > INT32_MAX) return INT32_MAX;
    if (v < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(v);
}

bool ReadFlag(const char* p) { return std::strncmp(p, "true", 4) == 0; }

// The value after the token, or nullptr when the token is not in the text.
const char* FindValue(const char* text, const char* token) {
    const char* at = std::strstr(text, token);
    return at == nullptr ? nullptr : at + std::strlen(token);
}

void Missing(uint32_t id, const char* message) { qzm::sys::QZMLog(0, id, "%s", message); }

// A number whose value must lie in the setting's bounds: a value outside is refused with a log
// line and the field keeps its value (a zero scale would divide by zero, a zero rate or a
// negative time-out would wait forever).
void ReadBounded(const char* value, const ConfigSettingInfo& setting, int32_t* field) {
    const int32_t v = ReadNumber(value);
    if (v < setting.low || v > setting.high) {
        qzm::sys::QZMLog(0, kIdRefusedValue,
                         "cQZMClientConfigInfo::buildInstanceInfo refusing %s%d (allowed %d to %d); keeping %d",
                         setting.token, v, setting.low, setting.high, *field);
        return;
    }
    *field = v;
}

void ParseVersion(const char* value, int32_t* major, int32_t* minor) {
    const char* semicolon = std::strchr(value, ';');
    const char* dot = std::strchr(value, '.');
    if (semicolon == nullptr || dot == nullptr || dot > semicolon) return;
    *major = ReadNumber(value);
    *minor = ReadNumber(dot + 1);
}

void ParseProxyList(const char* value, std::set<uint32_t>* services) {
    const char* end = std::strchr(value, ';');
    if (end == nullptr || end == value) return;
    const char* p = value;
    while (p < end) {
        services->insert(static_cast<uint32_t>(ReadNumber(p)));
        const char* comma = std::strchr(p, ',');
        if (comma == nullptr || comma >= end) break;
        p = comma + 1;
    }
}

void ParseLocalServices(const char* value, std::map<uint32_t, uint8_t>* services, uint8_t* bLocal) {
    const char* end = std::strchr(value, ';');
    if (end == nullptr) return;
    const char* p = value;
    while (p < end) {
        const char* colon = std::strchr(p, ':');
        if (colon == nullptr || colon >= end) break;
        if (std::strncmp(colon + 1, "true", 4) == 0) {
            (*services)[static_cast<uint32_t>(ReadNumber(p))] = 1;
        } else if (std::strncmp(colon + 1, "false", 5) == 0) {
            (*services)[static_cast<uint32_t>(ReadNumber(p))] = 0;
            *bLocal = 0;
        }
        const char* comma = std::strchr(p, ',');
        if (comma == nullptr || comma >= end) break;
        p = comma + 1;
    }
}

// The member a number or flag setting fills; none for the version and the service lists.
struct Field {
    int32_t cQZMClientConfigInfo::*number = nullptr;
    uint8_t cQZMClientConfigInfo::*flag = nullptr;
};

Field FieldOf(ConfigSetting id) {
    using C = cQZMClientConfigInfo;
    switch (id) {
        case ConfigSetting::kProtocolVersion:
        case ConfigSetting::kProxy:
        case ConfigSetting::kLocalServices: return {};
        case ConfigSetting::kLocal: return {nullptr, &C::bLocal};
        case ConfigSetting::kMTU: return {&C::iMTU};
        case ConfigSetting::kDisableDirectSendApi: return {nullptr, &C::bDisableDirectSendApi};
        case ConfigSetting::kPublisherCleanupTimerMs: return {&C::iPublisherCleanupTimerMs};
        case ConfigSetting::kPublisherTimeoutIntvl: return {&C::iPublisherTimeoutIntvl};
        case ConfigSetting::kClientReceiverQueueLimit: return {&C::iClientReceiverQueueLimit};
        case ConfigSetting::kPGMPublisherQueueLimit: return {&C::iPGMPublisherQueueLimit};
        case ConfigSetting::kReceiverTimeoutMs: return {&C::iReceiverTimeoutMs};
        case ConfigSetting::kCanExpandPoolOnDemand: return {nullptr, &C::bCanExpandPoolOnDemand};
        case ConfigSetting::kReceiverCacheSwitch: return {&C::iReceiverCacheSwitch};
        case ConfigSetting::kReceiverSlowConsumerCutoff: return {&C::iReceiverSlowConsumerCutoff};
        case ConfigSetting::kMaxAdditionalTimestamps: return {&C::iMaxAdditionalTimestamps};
        case ConfigSetting::kMaxDataEnd: return {&C::iMaxDataEnd};
        case ConfigSetting::kMinidumpInterval: return {&C::iMinidumpInterval};
        case ConfigSetting::kMinidumpsPerCycle: return {&C::iMinidumpsPerCycle};
        case ConfigSetting::kMinidumpCycles: return {&C::iMinidumpCycles};
        case ConfigSetting::kStartCachingOffloadMinidumps: return {nullptr, &C::bStartCachingOffloadMinidumps};
        case ConfigSetting::kSmoothIntvl: return {&C::iSmoothIntvl};
        case ConfigSetting::kSmoothSize: return {&C::iSmoothSize};
        case ConfigSetting::kTSRate: return {&C::iTSRate};
        case ConfigSetting::kTSScale: return {&C::iTSScale};
        case ConfigSetting::kTSEnable: return {nullptr, &C::bTSEnable};
    }
    return {};
}

}  // namespace

cQZMClientConfigInfo::cQZMClientConfigInfo() : cQZMClientConfigInfo(ProbeDirectSend()) {}

cQZMClientConfigInfo::cQZMClientConfigInfo(bool directSendCapable) {
    bDirectSendCapable = directSendCapable ? 1 : 0;
    for (const ConfigSettingInfo& setting : ConfigSettings()) ApplyDefault(setting);
    Reset();
}

bool cQZMClientConfigInfo::ProbeDirectSend() {
    std::vector<uint32_t> addresses;
    qzm::net::GetLocalIPs(addresses);
    if (addresses.empty()) return false;
    qzm::net::MulticastSocket socket;
    const bool ok = socket.Open(qzm::net::Address(addresses.front(), 0), 64, true, false);
    socket.Close();
    return ok;
}

void cQZMClientConfigInfo::ApplyDefault(const ConfigSettingInfo& setting) {
    const Field field = FieldOf(setting.id);
    if (field.number != nullptr) this->*field.number = setting.clientDefault;
    if (field.flag != nullptr) this->*field.flag = static_cast<uint8_t>(setting.clientDefault);
    if (setting.id == ConfigSetting::kProtocolVersion) iDaemonMajor = iDaemonMinor = setting.clientDefault;
    // Publishers of a host that can send PGM itself may do so unless the daemon says otherwise.
    if (setting.id == ConfigSetting::kDisableDirectSendApi) bDisableDirectSendApi = bDirectSendCapable ? 0 : 1;
}

void cQZMClientConfigInfo::Reset() {
    m_proxyServices.clear();
    m_localServices.clear();
    bParsed = 0;
    for (const ConfigSettingInfo& setting : ConfigSettings())
        if (setting.reset == ConfigReset::kOnReset) ApplyDefault(setting);
}

bool cQZMClientConfigInfo::buildInstanceInfo(const char* configString) {
    if (configString == nullptr) {
        Missing(10118596, "cQZMClientConfigInfo::buildInstanceInfo config string is empty");
        return false;
    }
    if (std::strncmp(configString, "config", 6) != 0) {
        Missing(10118597, "cQZMClientConfigInfo::buildInstanceInfo error parsing config string");
        return false;
    }
    const char* text = configString + 6;
    if (*text != '\0') ++text;

    for (const ConfigSettingInfo& setting : ConfigSettings()) {
        if (setting.reset == ConfigReset::kOnParse) ApplyDefault(setting);
        const char* value = FindValue(text, setting.token);
        if (value == nullptr) {
            if (setting.missingId != 0) Missing(setting.missingId, setting.missingText);
            continue;
        }
        const Field field = FieldOf(setting.id);
        switch (setting.type) {
            case ConfigValueType::kVersion:
                ParseVersion(value, &iDaemonMajor, &iDaemonMinor);
                break;
            case ConfigValueType::kServiceList:
                ParseProxyList(value, &m_proxyServices);
                break;
            case ConfigValueType::kServiceFlags:
                ParseLocalServices(value, &m_localServices, &bLocal);
                break;
            case ConfigValueType::kNumber:
                ReadBounded(value, setting, &(this->*field.number));
                break;
            case ConfigValueType::kFlag:
                // Direct sends can only be switched off on a host that can make them.
                if (ReadFlag(value) && (setting.id != ConfigSetting::kDisableDirectSendApi || bDirectSendCapable))
                    this->*field.flag = 1;
                break;
            case ConfigValueType::kFlagAssign:
                this->*field.flag = ReadFlag(value) ? 1 : 0;
                break;
        }
    }
    // The rate limit must let one whole packet through per bucket, or a send would wait for
    // ever: a pair that does not is refused and the defaults kept.
    const uint64_t bucket = static_cast<uint64_t>(static_cast<uint32_t>(iTSRate)) * 131072u /
                            static_cast<uint32_t>(iTSScale > 0 ? iTSScale : 1);
    if (bucket < static_cast<uint64_t>(iMTU > 0 ? iMTU : 0) || bucket > UINT32_MAX) {
        qzm::sys::QZMLog(0, kIdRefusedValue,
                         "cQZMClientConfigInfo::buildInstanceInfo refusing TSRate=%d with TSScale=%d (a bucket of "
                         "%llu bytes, one packet is %d); keeping 300 and 1",
                         iTSRate, iTSScale, static_cast<unsigned long long>(bucket), iMTU);
        iTSRate = 300;
        iTSScale = 1;
    }
    bParsed = 1;
    return true;
}

bool cQZMClientConfigInfo::IsLocalService(uint32_t service) const {
    if (service >= 9900 && service <= 9999) return true;
    auto it = m_localServices.find(service);
    if (it != m_localServices.end()) return it->second != 0;
    return bLocal != 0;
}

bool cQZMClientConfigInfo::IsProxyService(uint32_t service) const { return m_proxyServices.count(service) != 0; }

ConfigSnapshot cQZMClientConfigInfo::Current() { return cQZMClientConfigHolder::Instance()->Get(); }

cQZMClientConfigHolder::cQZMClientConfigHolder()
    : m_current(std::make_shared<const cQZMClientConfigInfo>()), m_mtu(m_current->iMTU) {
    s_generation.fetch_add(1, std::memory_order_acq_rel);
}

ConfigSnapshot cQZMClientConfigHolder::Get() const {
    std::lock_guard<std::mutex> lock(m_currentLock);
    return m_current;
}

void cQZMClientConfigHolder::Replace(ConfigSnapshot next) {
    std::lock_guard<std::mutex> lock(m_currentLock);
    m_current.swap(next);
    m_mtu.store(m_current->iMTU, std::memory_order_release);
    s_generation.fetch_add(1, std::memory_order_acq_rel);
}

bool cQZMClientConfigHolder::Rebuild(const char* configString) {
    std::lock_guard<std::mutex> lock(m_writeLock);
    auto next = std::make_shared<cQZMClientConfigInfo>(*Get());
    next->Reset();
    const bool parsed = next->buildInstanceInfo(configString);
    Replace(std::move(next));
    return parsed;
}

void cQZMClientConfigHolder::Change(const std::function<void(cQZMClientConfigInfo&)>& change) {
    std::lock_guard<std::mutex> lock(m_writeLock);
    auto next = std::make_shared<cQZMClientConfigInfo>(*Get());
    change(*next);
    Replace(std::move(next));
}

}  // namespace qzm::client
