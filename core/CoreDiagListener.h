#pragma once
#include "config/InitHookRegistry.h"

namespace qz_core_ns {

// The subject diagnostics messages are published on.
inline constexpr const char* kDiagListenSubject = "QZ_DIAG_LISTEN";

// The core library's diagnostics hook (installed as the work of the diagnostics-listen hook,
// which the core start-up registers when the environment variable "QZ_DIAG_LISTEN" is set):
// an event of kind 9 in a forward run, or of kind 10 in a reverse run, is published once as a
// CoreDiag of the event's text on "QZ_DIAG_LISTEN" through a sender of the event's session.
// Other runs and events do nothing; a messaging exception leaves the hook.
void CoreDiagListenHook(qz_hook_ns::HookContext& context, const qz_stream_ns::MessageHookArg& event);

}  // namespace qz_core_ns
