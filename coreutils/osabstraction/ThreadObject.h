#pragma once
#include <boost/noncopyable.hpp>

#include <atomic>
#include <cstdint>
#include <memory>

#include "coreutils/osabstraction/SysThread.h"
#include "coreutils/osabstraction/SysThreadCondition.h"

namespace qz_coreutils_ns {

// The base of the program's long-lived worker threads. Run is the body; the owner asks it to
// end through the stop flag, which the body polls.
//
// A derived class must end the thread (RequestStop, then Join) in its own destructor when the
// body uses the derived object: by the time this base's destructor runs, the derived part is
// gone.
class ThreadObject : private boost::noncopyable {
public:
    ThreadObject();
    virtual ~ThreadObject();

    // Starts Run(argument) on a new thread of that name. Refused (false) unless the object is
    // finished; false as well when the thread could not be started. With waitStarted the call
    // returns once the new thread has stored its id.
    bool Start(const char* name, void* argument, int detached, bool waitStarted);
    // Ends the thread's life: waits for it unless the caller is the thread itself.
    void Join();

    void RequestStop() { m_state->stop.store(true); }
    bool IsStopRequested() const { return m_state->stop.load(); }
    bool IsFinished() const { return m_state->finished.load(); }
    uint32_t RunningThreadId() const { return m_state->runningThreadId.load(); }
    const SysThreadContext& Context() const { return m_context; }

protected:
    virtual int Run(void* argument) = 0;

private:
    // Shared with the running thread, so that a body that destroys its own object can still
    // report its end.
    struct SharedState {
        std::atomic<bool> stop{false};
        std::atomic<bool> finished{true};
        std::atomic<uint32_t> runningThreadId{0};
        SYSThreadCondition started;
    };
    struct StartArgument;
    static int Entry(void* argument);

    std::shared_ptr<SharedState> m_state;
    int m_detached = 0;
    SysThreadContext m_context;
};

// A thread object whose body is a member function of its owner; the result of that function is
// the thread's exit code. The two further type parameters are always void.
template <typename Owner, typename Unused1 = void, typename Unused2 = void>
class ContainableThreadObject : public ThreadObject {
public:
    using Body = int (Owner::*)();

    ContainableThreadObject() = default;
    ContainableThreadObject(Owner* owner, Body body) : m_owner(owner), m_body(body) {}
    ~ContainableThreadObject() override {
        if (!IsFinished()) {
            RequestStop();
            Join();
        }
    }

    // Binds an element of an array of thread objects to its owner.
    void SetOwner(Owner* owner, Body body) {
        m_owner = owner;
        m_body = body;
    }

protected:
    int Run(void*) override { return m_owner != nullptr && m_body != nullptr ? (m_owner->*m_body)() : 0; }

private:
    Owner* m_owner = nullptr;
    Body m_body = nullptr;
};

}  // namespace qz_coreutils_ns
