#pragma once
#include <memory>

#include "messaging/ipc/QZMPool.h"

namespace qzm::client {

// Holds the IPC pool a shutdown or reconnection leaves behind; when the last holder lets go,
// the destructor checks that nothing else still uses the pool and releases it.
class cResetCookie {
public:
    // A pool the daemon took away (the one a reconnection leaves behind) is let go without the
    // leak report: what still holds it was in use when its daemon went, not forgotten.
    enum class Origin { kOwnPool, kTakenAwayByDaemon };
    explicit cResetCookie(std::shared_ptr<qzm::ipc::cQZMPool> pool, Origin origin = Origin::kOwnPool);
    ~cResetCookie();
    cResetCookie(const cResetCookie&) = delete;
    cResetCookie& operator=(const cResetCookie&) = delete;

private:
    std::shared_ptr<qzm::ipc::cQZMPool> m_pool;
    Origin m_origin;
};

using ResetCookiePtr = std::shared_ptr<cResetCookie>;

// The process-wide leak-trace flag ("QZM_SMQ_LEAK_TRACE"): once set it stays set.
void ReadLeakTraceFlag();
bool IsLeakTraceOn();

}  // namespace qzm::client
