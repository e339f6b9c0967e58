#pragma once
// The administration GUI's commands ("_LOCAL.DODOD.GUI2Palvoren").
#include <memory>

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
};
