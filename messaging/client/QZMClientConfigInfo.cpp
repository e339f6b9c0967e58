#include "messaging/client/QZMClientConfigInfo.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "messaging/net/MulticastSocket.h"
#include "messaging/net/NetUtil.h"
#include "messaging/sys/QZM_Log_Msg.h"

namespace qzm::client {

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

// A number token whose value must lie in [low, high]: a value outside is refused with a log
// line and the field keeps its value (a zero scale would divide by zero, a zero rate or a
// negative time-out would wait forever).
void ReadBounded(const char* text, const char* token, int32_t* field, int32_t low, int32_t high) {
    const char* value = FindValue(text, token);
    if (value == nullptr) return;
    const int32_t v = ReadNumber(value);
    if (v < low || v > high) {
        qzm::sys::QZMLog(0, kIdRefusedValue,
                         "cQZMClientConfigInfo::buildInstanceInfo refusing %s%d (allowed %d to %d); keeping %d", token, v,
                         low, high, *field);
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

}  // namespace

cQZMClientConfigInfo::cQZMClientConfigInfo() : cQZMClientConfigInfo(ProbeDirectSend()) {}

cQZMClientConfigInfo::cQZMClientConfigInfo(bool directSendCapable) {
    bDirectSendCapable = directSendCapable ? 1 : 0;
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

void cQZMClientConfigInfo::Reset() {
    m_proxyServices.clear();
    m_localServices.clear();
    bLocal = 0;
    bParsed = 0;
    iMTU = 1460;
    iPublisherCleanupTimerMs = 60000;
    iPublisherTimeoutIntvl = 20;
    iDaemonMajor = -1;
    iDaemonMinor = -1;
    bDisableDirectSendApi = bDirectSendCapable ? 0 : 1;
    bCanExpandPoolOnDemand = 0;
    iClientReceiverQueueLimit = 0;
    iPGMPublisherQueueLimit = 0;
    iReceiverTimeoutMs = 5000;
    iReceiverCacheSwitch = 750;
    iReceiverSlowConsumerCutoff = 5242880;
    iMaxAdditionalTimestamps = 5;
    iMinidumpInterval = 40;
    iMinidumpsPerCycle = 3;
    iMinidumpCycles = 3;
    bStartCachingOffloadMinidumps = 0;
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

    if (const char* v = FindValue(text, "QZMNG_PROTOCOL_VERSION=")) {
        ParseVersion(v, &iDaemonMajor, &iDaemonMinor);
    } else {
        Missing(10118598, "cQZMClientConfigInfo::buildInstanceInfo unable to find QZMDaemonProtocolVersion token");
    }
    if (const char* v = FindValue(text, "local=")) {
        if (ReadFlag(v)) bLocal = 1;
    } else {
        Missing(10118599, "cQZMClientConfigInfo::buildInstanceInfo unable to find local token ");
    }
    if (const char* v = FindValue(text, "proxy=")) {
        ParseProxyList(v, &m_proxyServices);
    } else {
        Missing(10118506, "cQZMClientConfigInfo::buildInstanceInfo unable to find proxy token ");
    }
    if (const char* v = FindValue(text, "LocalServices=")) {
        ParseLocalServices(v, &m_localServices, &bLocal);
    } else {
        Missing(10118501, "cQZMClientConfigInfo::buildInstanceInfo unable to find LocalService token ");
    }
    if (FindValue(text, "MTU=") != nullptr) {
        ReadBounded(text, "MTU=", &iMTU, 576, 65535);
    } else {
        Missing(10118502, "cQZMClientConfigInfo::buildInstanceInfo unable to find MTU token ");
    }
    if (const char* v = FindValue(text, "DisableDirectSendApi=")) {
        if (ReadFlag(v) && bDirectSendCapable) bDisableDirectSendApi = 1;
    } else {
        Missing(10118503, "cQZMClientConfigInfo::buildInstanceInfo unable to find DisableDirectSendApi token ");
    }
    if (FindValue(text, "PublisherCleanupTimerMs=") != nullptr) {
        ReadBounded(text, "PublisherCleanupTimerMs=", &iPublisherCleanupTimerMs, 1, INT32_MAX);
    } else {
        Missing(10118504, "cQZMClientConfigInfo::buildInstanceInfo unable to find PublisherCleanupTimerMs token");
    }
    if (FindValue(text, "PublisherTimeoutIntvl=") != nullptr) {
        ReadBounded(text, "PublisherTimeoutIntvl=", &iPublisherTimeoutIntvl, 1, INT32_MAX);
    } else {
        Missing(10118509, "cQZMClientConfigInfo::buildInstanceInfo unable to find PublisherTimeoutIntvl token");
    }
    if (FindValue(text, "ClientReceiverQueueLimit=") != nullptr) {
        ReadBounded(text, "ClientReceiverQueueLimit=", &iClientReceiverQueueLimit, 0, INT32_MAX);
    } else {
        Missing(10118514, "cQZMClientConfigInfo::buildInstanceInfo unable to find ClientReceiverQueueLimit token");
    }
    if (FindValue(text, "PGMPublisherQueueLimit=") != nullptr) {
        ReadBounded(text, "PGMPublisherQueueLimit=", &iPGMPublisherQueueLimit, 0, INT32_MAX);
    } else {
        Missing(10118515, "cQZMClientConfigInfo::buildInstanceInfo unable to find PGMPublisherQueueLimit token");
    }
    if (FindValue(text, "ReceiverTimeoutMs=") != nullptr) {
        ReadBounded(text, "ReceiverTimeoutMs=", &iReceiverTimeoutMs, 0, INT32_MAX);
    } else {
        Missing(10118540, "cQZMClientConfigInfo::buildInstanceInfo unable to find ReceiverIntervalMs token");
    }
    if (const char* v = FindValue(text, "CanExpandPoolOnDemand=")) {
        if (ReadFlag(v)) bCanExpandPoolOnDemand = 1;
    }
    ReadBounded(text, "ReceiverCacheSwitch=", &iReceiverCacheSwitch, 0, INT32_MAX);
    ReadBounded(text, "ReceiverSlowConsumerCutoff=", &iReceiverSlowConsumerCutoff, 0, INT32_MAX);
    ReadBounded(text, "MaxAdditionalTimestamps=", &iMaxAdditionalTimestamps, 0, INT32_MAX);
    ReadBounded(text, "MaxDataEnd=", &iMaxDataEnd, 0, INT32_MAX);
    ReadBounded(text, "MinidumpInterval=", &iMinidumpInterval, 0, INT32_MAX);
    ReadBounded(text, "MinidumpsPerCycle=", &iMinidumpsPerCycle, 0, INT32_MAX);
    ReadBounded(text, "MinidumpCycles=", &iMinidumpCycles, 0, INT32_MAX);
    if (const char* v = FindValue(text, "StartCachingOffloadMinidumps=")) {
        if (ReadFlag(v)) bStartCachingOffloadMinidumps = 1;
    }
    iSmoothIntvl = 1;
    ReadBounded(text, "SmoothIntvl=", &iSmoothIntvl, 0, INT32_MAX);
    iSmoothSize = 0;
    ReadBounded(text, "SmoothSize=", &iSmoothSize, 0, INT32_MAX);
    iTSRate = 300;
    ReadBounded(text, "TSRate=", &iTSRate, 1, INT32_MAX);
    iTSScale = 1;
    ReadBounded(text, "TSScale=", &iTSScale, 1, INT32_MAX);
    if (const char* v = FindValue(text, "TSEnable=")) bTSEnable = ReadFlag(v) ? 1 : 0;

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

}  // namespace qzm::client
