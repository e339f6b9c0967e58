#include "coreutils/osabstraction/SysThread.h"

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "coreutils/osabstraction/CrashReport.h"

namespace qz_coreutils_ns {
namespace {

// The longest name the system keeps for a thread (16 bytes with the terminator).
constexpr size_t kSystemThreadNameLimit = 15;

// A thread as a waitable object: signalled once the thread's routine has returned.
class ThreadKernelObject final : public SysKernelObject {
public:
    uint32_t TryAcquire() override {
        std::lock_guard<std::mutex> g(m_lock);
        return m_finished ? kSysWaitObject0 : kSysWaitTimeout;
    }

    uint32_t Wait(uint32_t timeoutMs) override {
        std::unique_lock<std::mutex> lock(m_lock);
        if (timeoutMs == kSysInfinite) {
            m_changed.wait(lock, [this] { return m_finished; });
            return kSysWaitObject0;
        }
        return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return m_finished; })
                   ? kSysWaitObject0
                   : kSysWaitTimeout;
    }

    bool NotifiesMultipleWaiters() const override { return true; }

    // The new thread reports its id and waits until its creator lets it run.
    void Started(uint32_t id) {
        std::unique_lock<std::mutex> lock(m_lock);
        m_threadId = id;
        m_changed.notify_all();
        m_changed.wait(lock, [this] { return m_resumed; });
    }
    uint32_t WaitStarted() {
        std::unique_lock<std::mutex> lock(m_lock);
        m_changed.wait(lock, [this] { return m_threadId != 0; });
        return m_threadId;
    }
    void Resume() {
        std::lock_guard<std::mutex> g(m_lock);
        m_resumed = true;
        m_changed.notify_all();
    }
    // A thread this layer did not start: already running.
    void Adopt(uint32_t id) {
        std::lock_guard<std::mutex> g(m_lock);
        m_threadId = id;
        m_resumed = true;
    }

    void Finish(uint32_t exitCode) {
        {
            std::lock_guard<std::mutex> g(m_lock);
            m_exitCode = exitCode;
            m_finished = true;
            m_changed.notify_all();
        }
        NotifyMultipleWaiters();
    }

    uint32_t ExitCode() {
        std::lock_guard<std::mutex> g(m_lock);
        return m_finished ? m_exitCode : kSysStillActive;
    }
    uint32_t ThreadId() {
        std::lock_guard<std::mutex> g(m_lock);
        return m_threadId;
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    uint32_t m_threadId = 0;
    bool m_resumed = false;
    bool m_finished = false;
    uint32_t m_exitCode = kSysStillActive;
};

// Owned by the new thread once it runs; freeing it drops the thread's own handle.
struct SysThreadStartRecord {
    SysThreadRoutine routine;
    void* argument;
    int detached;
    std::string name;
    std::shared_ptr<ThreadKernelObject> handle;
};

// The handle of the calling thread; threads started elsewhere get one on first request, which
// is signalled when the thread ends.
struct CurrentThreadSlot {
    std::shared_ptr<ThreadKernelObject> object;
    bool adopted = false;
    ~CurrentThreadSlot() {
        if (object != nullptr && adopted) object->Finish(0);
    }
};
thread_local CurrentThreadSlot t_current;

class ThreadNameRegistry {
public:
    void Set(uint32_t id, const std::string& name) {
        std::lock_guard<std::mutex> g(m_lock);
        m_names[id] = name;
    }
    void Forget(uint32_t id) {
        std::lock_guard<std::mutex> g(m_lock);
        m_names.erase(id);
    }
    std::string Get(uint32_t id) {
        std::lock_guard<std::mutex> g(m_lock);
        auto it = m_names.find(id);
        return it == m_names.end() ? std::string() : it->second;
    }

private:
    std::mutex m_lock;
    std::map<uint32_t, std::string> m_names;
};

ThreadNameRegistry& Names() {
    static ThreadNameRegistry* registry = new ThreadNameRegistry();  // threads are named until exit
    return *registry;
}

void SetSystemThreadName(const std::string& name, uint32_t threadId) {
    std::string cut = name.substr(0, kSystemThreadNameLimit);
    if (threadId == SysGetCurrentThreadId()) {
        ::prctl(PR_SET_NAME, cut.c_str(), 0, 0, 0);
        return;
    }
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/task/%u/comm", threadId);
    int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0) return;
    ssize_t written = ::write(fd, cut.data(), cut.size());
    (void)written;
    ::close(fd);
}

void* SysThreadTrampoline(void* parameter) {
    std::unique_ptr<SysThreadStartRecord> record(static_cast<SysThreadStartRecord*>(parameter));
    if (record == nullptr) return nullptr;
    std::shared_ptr<ThreadKernelObject> self = record->handle;
    const uint32_t id = SysGetCurrentThreadId();
    t_current.object = self;
    InstallCrashAlternateStack();
    self->Started(id);
    SysThreadSetName(record->name.c_str(), id);
    int result = record->routine != nullptr ? record->routine(record->argument) : 0;
    Names().Forget(id);
    self->Finish(static_cast<uint32_t>(result));
    record.reset();
    return nullptr;
}

std::shared_ptr<ThreadKernelObject> ThreadObjectOf(const SysHandle& handle) {
    return std::dynamic_pointer_cast<ThreadKernelObject>(handle);
}

}  // namespace

int SysThreadCreate(SysThreadContext* context, SysThreadRoutine routine, void* argument, const char* name,
                    int detached, const char* sourceFile, int sourceLine) {
    if (context == nullptr) throw std::runtime_error("SysThreadCreate: invalid thread context");
    if (routine == nullptr) throw std::runtime_error("SysThreadCreate: invalid start routine");

    auto object = std::make_shared<ThreadKernelObject>();
    auto* record = new SysThreadStartRecord{routine, argument, detached, std::string(), object};
    if (name != nullptr && name[0] != '\0') {
        record->name = name;
    } else {
        record->name = std::string(sourceFile != nullptr ? sourceFile : "") + " @ " + std::to_string(sourceLine);
    }

    // Every system thread is detached: the handle object, not the system, keeps its result.
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    int rc = pthread_create(&thread, &attr, SysThreadTrampoline, record);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        delete record;
        context->threadId = 0;
        context->threadHandle.reset();
        return 1;
    }
    context->threadId = object->WaitStarted();
    context->threadHandle = object;
    object->Resume();
    return 0;
}

int SysThreadJoin(SysThreadContext* context, uint32_t* exitCode, int timeoutMs) {
    if (context == nullptr || context->threadHandle == nullptr) {
        throw std::runtime_error("SysThreadJoin: invalid thread context");
    }
    std::shared_ptr<ThreadKernelObject> thread = ThreadObjectOf(context->threadHandle);
    int result;
    if (thread != nullptr && thread->ThreadId() == SysGetCurrentThreadId()) {
        result = kSysJoinSelf;
    } else {
        uint32_t r = context->threadHandle->Wait(timeoutMs < 0 ? kSysInfinite : static_cast<uint32_t>(timeoutMs));
        if (r == kSysWaitObject0) {
            result = 0;
        } else if (r == kSysWaitTimeout) {
            result = 1;
        } else if (r == kSysWaitFailed) {
            result = -1;
        } else {
            result = kSysJoinOtherResult;
        }
    }
    if (exitCode != nullptr) *exitCode = thread != nullptr ? thread->ExitCode() : 0;
    return result;
}

int SysThreadJoinAndClose(SysThreadContext* context, uint32_t* exitCode, int timeoutMs) {
    int result = SysThreadJoin(context, exitCode, timeoutMs);
    context->threadHandle.reset();
    context->threadId = 0;
    return result;
}

int SysThreadJoinAndCloseIfJoined(SysThreadContext* context, uint32_t* exitCode, int timeoutMs) {
    int result = SysThreadJoin(context, exitCode, timeoutMs);
    if (result != 0) return result;
    context->threadHandle.reset();
    context->threadId = 0;
    return 0;
}

bool SysThreadIsAlive(const SysThreadContext* context) {
    if (context == nullptr || context->threadHandle == nullptr) return false;
    std::shared_ptr<ThreadKernelObject> thread = ThreadObjectOf(context->threadHandle);
    return thread != nullptr && thread->ExitCode() == kSysStillActive;
}

void SysThreadGetCurrent(SysThreadContext* context) {
    if (t_current.object == nullptr) {
        t_current.object = std::make_shared<ThreadKernelObject>();
        t_current.object->Adopt(SysGetCurrentThreadId());
        t_current.adopted = true;
    }
    context->threadId = SysGetCurrentThreadId();
    context->threadHandle = t_current.object;
}

void SysThreadSetName(const char* name, uint32_t threadId) {
    if (name == nullptr || name[0] == '\0') return;
    std::string full(name);
    Names().Set(threadId, full);
    SetSystemThreadName(full, threadId);
}

std::string SysThreadGetName(uint32_t threadId) { return Names().Get(threadId); }

void SysSleep(uint32_t ms) {
    if (ms == 0) {
        ::sched_yield();
        return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

void SysSleepMicroseconds(uint32_t microseconds) { SysSleep(microseconds >= 1000 ? microseconds / 1000 : 1); }

}  // namespace qz_coreutils_ns
