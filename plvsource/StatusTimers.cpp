#include "plvsource/StatusTimers.h"

#include "plvsource/ControlState.h"
#include "plvsource/MFCEvents.h"

WatchDog::WatchDog(qz_stream_ns::DOVmSession& session) { session.CreateTimer(this, m_iPeriodMs, true); }

void WatchDog::HandleTimer(qz_stream_ns::DOVmSession&, qz_stream_ns::DOVmTimerHandle&) {
    SendMessage2MFC(kMFCPalvorenUp);
}

RQStatus::RQStatus(qz_stream_ns::DOVmSession& session) { session.CreateTimer(this, m_iPeriodMs, true); }

void RQStatus::HandleTimer(qz_stream_ns::DOVmSession&, qz_stream_ns::DOVmTimerHandle&) {
    LastActivityTime.store(CurrentTime32());
}
