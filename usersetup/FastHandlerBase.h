#pragma once
// The lifecycle every handler of the fast layer follows, and the base of its owners' callbacks.
#include <atomic>
#include <cstdint>
#include <memory>
#include <stdexcept>

#include "coreutils/osabstraction/SysThreadCondition.h"

namespace qz_handler_ns {

// The base of every owner callback of the fast layer: the handler reports the end of its
// shutdown through OnShutdownComplete, whose default signals an event the owner can wait on.
template <class T>
class BlockingShutdownCallback {
public:
    BlockingShutdownCallback() { qz_coreutils_ns::SysConditionInit(m_shutdownEvent, true); }
    virtual ~BlockingShutdownCallback() { qz_coreutils_ns::SysConditionDestroy(m_shutdownEvent); }
    BlockingShutdownCallback(const BlockingShutdownCallback&) = delete;
    BlockingShutdownCallback& operator=(const BlockingShutdownCallback&) = delete;

    virtual void OnShutdownComplete(T& /*handler*/) { qz_coreutils_ns::SysConditionSignal(m_shutdownEvent); }

    // True once the default OnShutdownComplete ran (-1: no time limit).
    bool WaitForShutdownComplete(int32_t timeoutMs) {
        return qz_coreutils_ns::SysConditionTimedWait(m_shutdownEvent, static_cast<uint32_t>(timeoutMs));
    }

private:
    qz_coreutils_ns::SYSThreadCondition m_shutdownEvent;
};

}  // namespace qz_handler_ns

namespace qz_stream_ns {

// The state of a public handler (data, timer, advisory): its implementation, created by
// Initialize and deleted with the handler, the owner's callback, and the two steps of its life
// (initialisation 0 -> 1 -> 2, shutdown 0 -> 1), each taken once by compare-and-swap so that a
// second Initialize or Shutdown, also from another thread, is refused.
template <class Implementation, class Callback>
class FastHandlerBaseCreateImplAtInit {
public:
    FastHandlerBaseCreateImplAtInit() = default;
    virtual ~FastHandlerBaseCreateImplAtInit() = default;
    FastHandlerBaseCreateImplAtInit(const FastHandlerBaseCreateImplAtInit&) = delete;
    FastHandlerBaseCreateImplAtInit& operator=(const FastHandlerBaseCreateImplAtInit&) = delete;

    enum : int32_t { kNotInitialized = 0, kInitializing = 1, kInitialized = 2 };

protected:
    // Step 1 of Initialize: claims the initialisation and stores the callback. A call without
    // callback leaves the handler as it was.
    void BeginInitialize(Callback* callback) {
        int32_t expected = kNotInitialized;
        if (!m_initState.compare_exchange_strong(expected, kInitializing))
            throw std::logic_error("Initialize must not be called more than once");
        if (m_shutdown.load() != 0) throw std::logic_error("This class must not be used as a phoenix");
        if (callback == nullptr) {
            m_initState.store(kNotInitialized);
            throw std::logic_error("Initialize must not be called with a NULL callback");
        }
        m_callback = callback;
    }
    // Step 2: keeps the implementation the handler made.
    void StoreImplementation(Implementation* implementation) {
        std::unique_ptr<Implementation> owned(implementation);
        if (m_initState.load() == kNotInitialized)
            throw std::logic_error("FastHandlerBaseCreateImplAtInit::Initialize must be called before this method");
        if (!owned)
            throw std::logic_error(
                "FastHandlerBaseCreateImplAtInit::Initialize must be called with a non-null implementation");
        m_implementation = std::move(owned);
    }
    // Step 4, after the implementation's own initialisation gave result.
    bool FinishInitialize(bool result) {
        if (m_shutdown.load() != 0)
            throw std::logic_error("Shutdown was called from another thread while Initialize was Executing");
        int32_t expected = kInitializing;
        if (!m_initState.compare_exchange_strong(expected, kInitialized))
            throw std::logic_error("What? did you call this at the wrong time in the derived class");
        return result;
    }
    // The checks of Shutdown; the handler's own shutdown follows. A call with a wrong callback
    // leaves the handler as it was, so that the right one still shuts it down.
    void BeginShutdown(Callback* callback) {
        if (callback == nullptr) throw std::logic_error("Shutdown must not be called with a NULL callback");
        if (m_callback != nullptr && m_callback != callback)
            throw std::logic_error(
                "Shutdown must be called with the same callback that was passed in the call to Initialize");
        int32_t expected = 0;
        if (!m_shutdown.compare_exchange_strong(expected, 1))
            throw std::logic_error("Shutdown must not be called more than once");
    }

    // Start, Stop, GetSubject and the like act only while this holds.
    bool IsUsable() const { return m_initState.load() == kInitialized && m_shutdown.load() == 0; }
    bool IsShutDown() const { return m_shutdown.load() != 0; }
    Implementation* GetImplementation() const { return m_implementation.get(); }
    Callback* GetCallback() const { return m_callback; }

private:
    std::unique_ptr<Implementation> m_implementation;
    Callback* m_callback = nullptr;
    std::atomic<int32_t> m_initState{kNotInitialized};
    std::atomic<int32_t> m_shutdown{0};
};

}  // namespace qz_stream_ns
