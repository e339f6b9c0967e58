#pragma once
// The user manager: logs users in against the login servers, keeps their Diffie-Hellman
// parameters and announces logins to the GUI and the clients. This is the plain manager, whose
// start, stop and user-data handling do nothing; the server and client variants derive from it.
#include <cstdint>
#include <vector>

#include "core/DHParams.h"
#include "coreutils/osabstraction/QZCriticalSection.h"

namespace qz_stream_ns {
class DOVmSession;
}

namespace qz_core_ns {

class CCoreUser;

class CUserManager {
public:
    CUserManager();
    virtual ~CUserManager();
    CUserManager(const CUserManager&) = delete;
    CUserManager& operator=(const CUserManager&) = delete;

    // (session, two integers handed to the listeners, publish session).
    virtual void Start(qz_stream_ns::DOVmSession* session, int32_t first, int32_t second,
                       qz_stream_ns::DOVmSession* publishSession);
    virtual void Stop();
    virtual void HandleUserData(const CCoreUser& user);
    // Keeps the Diffie-Hellman parameters of a login server (exchange 79); the plain manager
    // keeps nothing.
    virtual void StoreDHParams(const DHParam& params);

protected:
    std::vector<DHParam> m_vecDHParams;
    int32_t m_iOpenResponses = 0;
    int32_t m_iDecisiveResponses = 0;
    qz_stream_ns::DOVmSession* m_pSession = nullptr;
    qz_stream_ns::DOVmSession* m_pPublishSession = nullptr;
    qz_coreutils_ns::QZCriticalSection m_csDHParams;
    uint32_t m_tRequestTime = 0;
};

// A new manager of the type (1 server, 2 client, other values the plain manager); null when
// memory cannot be had. The caller owns it until GetUserManager takes it.
CUserManager* CreateUserManager(int type);

// The process-wide manager. The first call keeps the given instance, or creates a plain manager
// when none is given, and destroys it at process exit; later calls ignore the argument.
CUserManager* GetUserManager(CUserManager* instance = nullptr);

// The lock of the component's process-wide state.
qz_coreutils_ns::QZCriticalSection& GetUserManagerLock();

}  // namespace qz_core_ns
