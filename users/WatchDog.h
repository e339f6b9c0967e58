#pragma once
// One universal login or password change in progress: what was asked, the answers counted so
// far and its retry timer. The timer is one-shot and re-armed for each request; its ticks send
// the request again with the next login server's key until the limits of count and time are
// reached, then it waits for late answers and closes.
#include <cstdint>
#include <string>
#include <vector>

#include "messaging/api/DOVmSession.h"
#include "messaging/api/DOVmTimerCallbackBase.h"

namespace qz_core_ns {

class CUserManager;

class WatchDog : public qz_stream_ns::DOVmTimerCallback {
public:
    // Starts the timer at once with the period (throws the messaging exception of the timer's
    // creation) and logs the start of the login or, with a new password given, of the change.
    WatchDog(CUserManager& manager, qz_stream_ns::DOVmSession& session, int32_t period, const std::string& user,
             const std::string& password, const char* newPassword, int32_t features, const std::string& versions,
             uint32_t requestTime, uint32_t startTime);
    // Logs how many answers it saw; the passwords are wiped.
    ~WatchDog() override;

    void HandleTimer(qz_stream_ns::DOVmSession& session, qz_stream_ns::DOVmTimerHandle& handle) override;
    // The tick: the next request while below 3 times n requests and 18 s, else the wait until
    // 20 s after the start, then the end of the login (the timer deletes itself).
    void OnTimer();
    // Re-arms the one-shot timer: it fires once after the period from now (0: at once); a
    // messaging failure is logged.
    void resetTimer(int32_t periodMs);

    // Notes a login server that a request of this login was enciphered for: its host (network
    // byte order) and the public key it published.
    void AddTarget(uint32_t host, const std::string& publicKey);
    // Whether a request went to a login server of the host.
    bool WentToHost(uint32_t host) const;
    // The published keys of the login servers of the host that requests went to.
    std::vector<std::string> KeysAt(uint32_t host) const;

    int32_t m_iPeriod;
    int32_t m_iRequests = 0;
    std::string m_sUser;
    std::string m_sPassword;
    std::string m_sNewPassword;  // empty for a login
    int32_t m_iFeatures;
    std::string m_sVersions;
    uint32_t m_tStartTime;
    // What identifies the login's answers: the user name and this request time.
    uint32_t m_tRequestTime;
    int32_t m_iOpenResponses = 0;
    int32_t m_iDecisiveResponses = 0;

private:
    struct Target {
        uint32_t host;
        std::string publicKey;
    };
    CUserManager& m_manager;
    std::vector<Target> m_targets;
};

}  // namespace qz_core_ns
