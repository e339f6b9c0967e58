#include "core/CoreDiagListener.h"

#include "core/DiagnosticsMsg.h"
#include "messaging/api/DOVmSender.h"
#include "messaging/api/DOVmSession.h"

namespace qz_core_ns {

namespace {
constexpr int32_t kForwardRun = 1;
constexpr int32_t kReverseRun = 2;
constexpr int32_t kForwardEvent = 9;
constexpr int32_t kReverseEvent = 10;
}  // namespace

void CoreDiagListenHook(qz_hook_ns::HookContext& context, const qz_stream_ns::MessageHookArg& event) {
    const bool acts = (context.mode == kForwardRun && event.kind == kForwardEvent) ||
                      (context.mode == kReverseRun && event.kind == kReverseEvent);
    if (!acts || event.session == nullptr) return;
    static const std::string subject(kDiagListenSubject);
    const CoreDiag record(event.text);
    qz_stream_ns::DOVmSender sender = event.session->CreateSender(subject.c_str(), 0);
    sender.Send(record);
}

namespace {
bool InstallCoreDiagListenHook() {
    qz_stream_ns::InstallDiagListenWork(&CoreDiagListenHook);
    return true;
}
}  // namespace

extern const bool g_coreDiagListenInstalled;
const bool g_coreDiagListenInstalled = InstallCoreDiagListenHook();

}  // namespace qz_core_ns
