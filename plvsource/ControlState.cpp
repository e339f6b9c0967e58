#include "plvsource/ControlState.h"

#include <ctime>

#include "coreutils/osabstraction/SysThread.h"
#include "coreutils/osabstraction/SysThreadCondition.h"
#include "plvsource/ListenThread.h"

std::atomic<int32_t> StopRequested{0};
std::atomic<int32_t> RestartDelay{0};
std::atomic<int32_t> WanRouterRequest{0};
std::atomic<uint32_t> LastActivityTime{0};
std::atomic<uint32_t> OwnAddress{0};
std::atomic<uint32_t> RemoteSessionAddress{0};
std::atomic<bool> DisableAConfigReceive{false};

namespace {

struct ListenThreadControl {
    ListenThreadControl() : lock(3000) {
        qz_coreutils_ns::SysConditionInit(running, false);
        qz_coreutils_ns::SysConditionInit(terminated, false);
    }
    qz_coreutils_ns::QZCriticalSection lock;
    qz_coreutils_ns::SYSThreadCondition running;
    qz_coreutils_ns::SYSThreadCondition terminated;
    int32_t state = kListenThreadCreated;
    qz_coreutils_ns::SysThreadContext thread;
};

// Built at static initialisation; lives until the process ends, past every static user.
ListenThreadControl& Control() {
    static ListenThreadControl* control = new ListenThreadControl();
    return *control;
}
[[maybe_unused]] const ListenThreadControl& g_controlAtStart = Control();

int32_t WaitAndPassOn(qz_coreutils_ns::SYSThreadCondition& event) {
    qz_coreutils_ns::SysConditionWait(event, qz_coreutils_ns::kSysInfinite);
    qz_coreutils_ns::SysConditionSignal(event);
    return std::atomic_ref<int32_t>(Control().state).load();
}

}  // namespace

qz_coreutils_ns::QZCriticalSection& GetProcessLock() { return Control().lock; }

void SetListenThreadState(int32_t state) {
    ListenThreadControl& c = Control();
    qz_coreutils_ns::QZCriticalSectionLock guard(c.lock);
    std::atomic_ref<int32_t>(c.state).store(state);
    if (state == kListenThreadRunning) qz_coreutils_ns::SysConditionSignal(c.running);
    if (state == kListenThreadTerminated) {
        qz_coreutils_ns::SysConditionSignal(c.terminated);
        // A thread that ended before it ran also releases the waiters for its running state.
        qz_coreutils_ns::SysConditionSignal(c.running);
    }
}

int32_t GetListenThreadState() {
    ListenThreadControl& c = Control();
    qz_coreutils_ns::QZCriticalSectionLock guard(c.lock);
    return std::atomic_ref<int32_t>(c.state).load();
}

void StartListenThread() {
    ListenThreadControl& c = Control();
    qz_coreutils_ns::SysConditionWait(c.running, 0);
    qz_coreutils_ns::SysConditionWait(c.terminated, 0);
    SetListenThreadState(kListenThreadCreated);
    JoinListenThread();
    qz_coreutils_ns::SysThreadCreate(&c.thread, &ListenThread, nullptr, "ListenThread", 0, __FILE__, __LINE__);
}

void JoinListenThread() {
    ListenThreadControl& c = Control();
    if (c.thread.threadId != 0) qz_coreutils_ns::SysThreadJoinAndClose(&c.thread, nullptr, -1);
}

int32_t WaitListenThreadRunning() { return WaitAndPassOn(Control().running); }
int32_t WaitListenThreadEnd() { return WaitAndPassOn(Control().terminated); }

uint32_t CurrentTime32() { return static_cast<uint32_t>(std::time(nullptr)); }
