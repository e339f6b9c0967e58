#pragma once
#include <cstdint>
#include <map>
#include <set>

#include "messaging/util/Singleton.h"

namespace qzm::client {

// The client configuration that the messaging daemon sends at every link set-up. The fields
// are read directly by the parts of the library that use them.
class cQZMClientConfigInfo : public qzm::util::Singleton<cQZMClientConfigInfo, 13> {
public:
    // Probes whether this host can open a PGM raw socket, then resets.
    cQZMClientConfigInfo();
    // Without the probe: the direct-send capability as given.
    explicit cQZMClientConfigInfo(bool directSendCapable);

    void Reset();
    // Parses "config" + one separator + tokens; a missing token never fails the parse.
    bool buildInstanceInfo(const char* configString);

    bool IsLocalService(uint32_t service) const;
    bool IsProxyService(uint32_t service) const;

    // Whether a PGM raw socket bound to the host's first address can be opened here.
    static bool ProbeDirectSend();

    uint8_t bLocal = 0;
    uint8_t bParsed = 0;
    std::set<uint32_t> m_proxyServices;
    std::map<uint32_t, uint8_t> m_localServices;
    int32_t iMTU = 1460;
    int32_t iPublisherCleanupTimerMs = 60000;
    int32_t iPublisherTimeoutIntvl = 20;
    int32_t iDaemonMajor = -1;
    int32_t iDaemonMinor = -1;
    uint8_t bDirectSendCapable = 0;
    uint8_t bDisableDirectSendApi = 1;
    uint8_t bCanExpandPoolOnDemand = 0;
    int32_t iClientReceiverQueueLimit = 0;
    int32_t iPGMPublisherQueueLimit = 0;
    int32_t iReceiverTimeoutMs = 5000;
    int32_t iReceiverCacheSwitch = 750;
    int32_t iReceiverSlowConsumerCutoff = 5242880;
    int32_t iMaxAdditionalTimestamps = 5;
    int32_t iMaxDataEnd = 0;
    int32_t iMinidumpInterval = 40;
    int32_t iMinidumpsPerCycle = 3;
    int32_t iMinidumpCycles = 3;
    uint8_t bStartCachingOffloadMinidumps = 0;
    int32_t iSmoothIntvl = 1;
    int32_t iSmoothSize = 0;
    int32_t iTSRate = 300;
    int32_t iTSScale = 1;
    uint8_t bTSEnable = 0;
};

}  // namespace qzm::client
