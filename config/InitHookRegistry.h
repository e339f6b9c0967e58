#pragma once
#include <cstdint>
#include <string>

#include "coreutils/InitHookRegistryOf.h"

namespace qz_core_ns {

// The argument of every start-up and shutdown hook.
struct QZInitHookArg {
    bool bStartup = false;
    std::string appName;
};

}  // namespace qz_core_ns

using InitHookRegistry = InitHookRegistryOf<qz_core_ns::QZInitHookArg>;

namespace qz_stream_ns {

class DOVmSession;

// An event of the message-diagnostics chain: its kind, the messaging session it happened on
// and its text.
struct MessageHookArg {
    std::string subject;
    int32_t kind = 0;
    DOVmSession* session = nullptr;
    std::string text;
};

using MessageHookFunction = void (*)(qz_hook_ns::HookContext&, const MessageHookArg&);
// The work of the diagnostics-listen hook belongs to the core records library, which installs
// it at start-up; until then the hook does nothing.
void InstallDiagListenWork(MessageHookFunction work);

// Message-diagnostics hooks: registered from the environment. The chain also receives the data
// events of the messaging event loop (kinds 1 and 2), on which these hooks do nothing.
struct P2PResendHook {
    void operator()(qz_hook_ns::HookContext&, const MessageHookArg&) const {}
};
struct DiagListenHook {
    void operator()(qz_hook_ns::HookContext& context, const MessageHookArg& event) const;
};

}  // namespace qz_stream_ns

class MessageHookRegistry : public InitHookRegistryOf<qz_stream_ns::MessageHookArg> {
public:
    int RegisterP2PResendHook(qz_stream_ns::P2PResendHook hook, int32_t order) { return Add(hook, order); }
    int RegisterDiagListenHook(qz_stream_ns::DiagListenHook hook, int32_t order) { return Add(hook, order); }
};

// The process-wide chains: created on first use (or the given chain becomes the process-wide
// one), deleted at process exit.
InitHookRegistry* GetInitHookRegistry(InitHookRegistry* existing = nullptr);
MessageHookRegistry* GetMessageHookRegistry(MessageHookRegistry* existing = nullptr);
