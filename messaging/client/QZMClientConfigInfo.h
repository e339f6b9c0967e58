#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>

#include "messaging/ipc/ConfigSettings.h"
#include "messaging/util/Singleton.h"

namespace qzm::client {

// The client configuration that the messaging daemon sends at every link set-up. The one in
// force is never changed: every link set-up builds a new one and makes it current as a whole
// (cQZMClientConfigHolder), and the parts of the library read the fields of the snapshot they
// took with Current(), so that none of them sees a half-parsed configuration.
class cQZMClientConfigInfo {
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

    // The configuration in force: the host's defaults until a daemon sent one.
    static std::shared_ptr<const cQZMClientConfigInfo> Current();

    // The settings of the configuration string; their defaults, bounds and tokens stand in the
    // settings table of messaging/ipc/ConfigSettings.h, which the constructor and Reset apply.
    uint8_t bLocal{};
    uint8_t bParsed{};
    std::set<uint32_t> m_proxyServices;
    std::map<uint32_t, uint8_t> m_localServices;
    int32_t iMTU{};
    int32_t iPublisherCleanupTimerMs{};
    int32_t iPublisherTimeoutIntvl{};
    int32_t iDaemonMajor{};
    int32_t iDaemonMinor{};
    uint8_t bDirectSendCapable{};
    uint8_t bDisableDirectSendApi{};
    uint8_t bCanExpandPoolOnDemand{};
    int32_t iClientReceiverQueueLimit{};
    int32_t iPGMPublisherQueueLimit{};
    int32_t iReceiverTimeoutMs{};
    int32_t iReceiverCacheSwitch{};
    int32_t iReceiverSlowConsumerCutoff{};
    int32_t iMaxAdditionalTimestamps{};
    int32_t iMaxDataEnd{};
    int32_t iMinidumpInterval{};
    int32_t iMinidumpsPerCycle{};
    int32_t iMinidumpCycles{};
    uint8_t bStartCachingOffloadMinidumps{};
    int32_t iSmoothIntvl{};
    int32_t iSmoothSize{};
    int32_t iTSRate{};
    int32_t iTSScale{};
    uint8_t bTSEnable{};

private:
    void ApplyDefault(const qzm::daemon::ConfigSettingInfo& setting);
};

using ConfigSnapshot = std::shared_ptr<const cQZMClientConfigInfo>;

// Holds the configuration in force, replaced whole; a reader holds the lock only while it
// copies the pointer.
class cQZMClientConfigHolder : public qzm::util::Singleton<cQZMClientConfigHolder, 13> {
public:
    // Starts with the defaults of this host (the direct-send probe runs here).
    cQZMClientConfigHolder();

    ConfigSnapshot Get() const;
    // Resets a copy of the configuration in force, parses the daemon's string into it and makes
    // it current, also when the parse fails (the reset values then stand, as after any reset).
    bool Rebuild(const char* configString);
    // Makes a changed copy of the configuration in force current.
    void Change(const std::function<void(cQZMClientConfigInfo&)>& change);
    // Changes whenever a configuration is made current, also by a holder made anew: a reader
    // that keeps a value taken from the configuration reads it again only when this moved.
    static uint64_t Generation() { return s_generation.load(std::memory_order_acquire); }
    // The "MTU=" of the configuration in force, read without copying the configuration (every
    // send asks for it).
    int32_t Mtu() const { return m_mtu.load(std::memory_order_acquire); }

private:
    void Replace(ConfigSnapshot next);

    std::mutex m_writeLock;  // one copy-and-replace at a time
    mutable std::mutex m_currentLock;
    ConfigSnapshot m_current;
    std::atomic<int32_t> m_mtu{0};
    static inline std::atomic<uint64_t> s_generation{1};
};

}  // namespace qzm::client
