#include "coreutils/osabstraction/ThreadObject.h"

namespace qz_coreutils_ns {

struct ThreadObject::StartArgument {
    ThreadObject* object;
    std::shared_ptr<SharedState> state;
    void* argument;
};

ThreadObject::ThreadObject() : m_state(std::make_shared<SharedState>()) { SysConditionInit(m_state->started, true); }

ThreadObject::~ThreadObject() {
    if (!m_state->finished.load()) {
        m_state->stop.store(true);
        Join();
    }
}

int ThreadObject::Entry(void* argument) {
    std::unique_ptr<StartArgument> start(static_cast<StartArgument*>(argument));
    std::shared_ptr<SharedState> state = start->state;
    state->runningThreadId.store(SysGetCurrentThreadId());
    SysConditionSignal(state->started);
    int result = start->object->Run(start->argument);
    // The object may be gone now (a body may destroy its own object); only the state is touched.
    state->finished.store(true);
    state->stop.store(true);
    return result;
}

bool ThreadObject::Start(const char* name, void* argument, int detached, bool waitStarted) {
    if (!m_state->finished.load()) return false;
    m_state->stop.store(false);
    m_state->finished.store(false);
    m_state->runningThreadId.store(0);
    SysConditionReset(m_state->started);
    m_detached = detached;
    auto* start = new StartArgument{this, m_state, argument};
    if (SysThreadCreate(&m_context, &ThreadObject::Entry, start, name, detached, __FILE__, __LINE__) != 0) {
        delete start;
        m_state->finished.store(true);
        return false;
    }
    if (waitStarted) SysConditionWait(m_state->started, kSysInfinite);
    return true;
}

void ThreadObject::Join() {
    if (m_state->finished.load()) {
        if (m_detached != 1 && m_context.threadHandle != nullptr) {
            m_context.threadHandle.reset();
            m_context.threadId = 0;
        }
        return;
    }
    if (SysGetCurrentThreadId() == m_state->runningThreadId.load()) {
        if (m_detached != 1) {
            m_context.threadHandle.reset();
            m_context.threadId = 0;
        }
    } else if (m_context.threadHandle != nullptr) {
        SysThreadJoinAndClose(&m_context, nullptr, -1);
    }
    m_state->finished.store(true);
}

}  // namespace qz_coreutils_ns
