#pragma once
// The administration GUI's commands ("_LOCAL.DODOD.GUI2Palvoren"): exchange and universal
// logins, password changes, local logon checks (each on a thread "LoginThread" of its own),
// process-status requests to the risk servers, the rebuilding of the server-status listeners,
// communication restarts and the global exit.
#include <memory>
#include <string>

#include "core/BlindCarrier.h"
#include "core/LoginReq.h"
#include "plvsource/ListenerCallback.h"

// A client's login request waiting to be shown to the GUI with its next message; none when empty.
extern std::unique_ptr<qz_core_ns::LoginReq> PendingClientLogin;

class LSPalvGUI : public ListenerCallback {
public:
    using ListenerCallback::ListenerCallback;

protected:
    void HandleMessage(const ListenerMessage& message) override;

private:
    void DeliverPendingClientLogin();
    // Parks the request and starts its login thread; a user name that has used its attempts of
    // the minute, or a full slot table, is answered at once with QZ_NT_LOGIN_REPLY 0/0.
    void StartLocalLogin(const qz_core_ns::Request& request, const std::string& replySubject);
};

// Hands the GUI's universal login (exchange 79) to the user manager with the version
// information of the programs; false when it was not handed on (no client address).
bool HandleGlobalLogin(const qz_core_ns::Request& request);
// Hands the GUI's password change to the user manager; false without a login request.
bool HandlePasswordChange(const qz_core_ns::Request& request);
// The body of "LoginThread": the logon check of the request in the slot, answered to the GUI
// with QZ_NT_LOGIN_REPLY (exchange: the logon succeeded, requestId: an administrator); 0.
int LoginThread(void* slot);
