#pragma once
// The subject listeners of the listener thread, one class per subject of the server. Those whose
// handling is not built yet log each message at DEBUG and drop it.
#include <cstdint>

#include "plvsource/ListenerCallback.h"

// A listener that logs and drops what it hears.
class DroppingListener : public ListenerCallback {
public:
    using ListenerCallback::ListenerCallback;

protected:
    void HandleMessage(qz_stream_ns::DOVmSession& session, const qz_stream_ns::DOVmSubject& subject,
                       qz_stream_ns::DOVmSender* reply, qz_stream_ns::Streamable* record,
                       const qz_stream_ns::DOVmListenerHandle& handle) override;
    virtual const char* Name() const = 0;
};

// The server's own inbox (the reply address of its requests).
class LSInbox : public DroppingListener {
public:
    explicit LSInbox(qz_stream_ns::DOVmSession& session) : DroppingListener(session) {}
    const char* Name() const override { return "LSInbox"; }
};

// The risk servers' traffic to this server ("DODOD.PW.PV.>").
class LSPalvSrvr : public DroppingListener {
public:
    using DroppingListener::DroppingListener;
    const char* Name() const override { return "LSPalvSrvr"; }
};

// One server-status subject ("DODOD.SrvSts." + exchange).
class LSSrvSts : public DroppingListener {
public:
    using DroppingListener::DroppingListener;
    const char* Name() const override { return "LSSrvSts"; }
};

// The risk servers' broadcasts ("DODOD.PW.PW.>").
class LSServerStat : public DroppingListener {
public:
    using DroppingListener::DroppingListener;
    const char* Name() const override { return "LSServerStat"; }
};

// The client applications' requests ("_LOCAL.DODOD.Client2Palvoren").
class LSClient : public DroppingListener {
public:
    using DroppingListener::DroppingListener;
    const char* Name() const override { return "LSClient"; }
};

// The local client applications' status ("_LOCAL.DODOD.CltSts").
class LSLocalCltSts : public DroppingListener {
public:
    using DroppingListener::DroppingListener;
    const char* Name() const override { return "LSLocalCltSts"; }
};

// Pings ("DODOD.QZ_Ping") on the "Default" (m_iPort 1) or "Price" (2) service.
class LSQZPing : public DroppingListener {
public:
    using DroppingListener::DroppingListener;
    const char* Name() const override { return "LSQZPing"; }
    int32_t m_iPort = 0;
};

// Log-file collection requests ("DODOD.PW.PV.>" on the "Status" service).
class LSLogfileReq : public DroppingListener {
public:
    using DroppingListener::DroppingListener;
    const char* Name() const override { return "LSLogfileReq"; }
};

// WAN status requests ("QZLOCALDOV.Palvoren.>" on the "Status" service).
class LSWanStatReq : public DroppingListener {
public:
    using DroppingListener::DroppingListener;
    const char* Name() const override { return "LSWanStatReq"; }
};
