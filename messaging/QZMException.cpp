#include "messaging/QZMException.h"

#include <atomic>

#include "messaging/sys/CommandLine.h"
#include "messaging/util/Singleton.h"

namespace qz_stream_ns {

std::ostream& DOVmException::Print(std::ostream& out) const { return out << m_message; }

}  // namespace qz_stream_ns

namespace qzm::util {

namespace {
std::atomic<int32_t> g_leakSwitchState{0};
bool g_dovLeakSwitch = false;
}  // namespace
using detail::g_intrusivePtrLeakSwitch;
std::atomic<uint8_t> detail::g_intrusivePtrLeakSwitch{0};

LeakTraceSwitches ParseLeakTraceSwitches(const std::string& commandLine) {
    LeakTraceSwitches s;
    s.dovLeaks = qzm::sys::HasSwitch(commandLine, "traceDovLeaks", false);
    s.intrusivePtrLeaks = qzm::sys::HasSwitch(commandLine, "traceIntrusivePtrLeaks", false);
    return s;
}

bool EvaluateLeakTraceSwitches() {
    if (g_leakSwitchState.load(std::memory_order_acquire) == 2) return g_dovLeakSwitch;
    if (SingletonBeginCreate(g_leakSwitchState)) {
        try {
            LeakTraceSwitches s = ParseLeakTraceSwitches(qzm::sys::GetProcessCommandLine());
            g_dovLeakSwitch = s.dovLeaks;
            if (s.intrusivePtrLeaks) g_intrusivePtrLeakSwitch.store(1);
        } catch (...) {
            g_leakSwitchState.store(0, std::memory_order_release);
            throw;
        }
        g_leakSwitchState.store(2, std::memory_order_release);
    }
    return g_dovLeakSwitch;
}

}  // namespace qzm::util
