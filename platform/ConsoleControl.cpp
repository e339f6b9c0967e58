#include "platform/ConsoleControl.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/LastError.h"

namespace qz_platform {
namespace {

int g_eventPipe[2] = {-1, -1};

struct ConsoleEvents {
    std::mutex lock;
    std::vector<ConsoleCtrlHandler> handlers;  // the last added last
    bool started = false;
};

ConsoleEvents& Events() {
    static ConsoleEvents* events = new ConsoleEvents();  // its thread runs until exit
    return *events;
}

constexpr int kSignals[] = {SIGINT, SIGHUP, SIGTERM};

// Set by the first SIGTERM.
std::atomic<bool> g_stopRequested{false};
static_assert(std::atomic<bool>::is_always_lock_free, "used in a signal handler");

uint32_t EventOf(int sig) {
    switch (sig) {
        case SIGHUP: return kCtrlCloseEvent;
        default: return kCtrlCEvent;  // SIGINT, and SIGTERM: a service manager's stop
    }
}

void OnSignal(int sig) {
    if (sig == SIGTERM && g_stopRequested.exchange(true)) {
        // A second stop request while the first is handled: the signal's own action, at once.
        ::signal(SIGTERM, SIG_DFL);
        ::raise(SIGTERM);
        return;
    }
    int saved = errno;
    unsigned char c = static_cast<unsigned char>(sig);
    (void)!::write(g_eventPipe[1], &c, 1);
    errno = saved;
}

void Deliver(int sig) {
    std::vector<ConsoleCtrlHandler> handlers;
    {
        std::lock_guard<std::mutex> g(Events().lock);
        handlers = Events().handlers;
    }
    for (auto it = handlers.rbegin(); it != handlers.rend(); ++it)
        if ((*it)(EventOf(sig))) return;
    // Nobody took it: the signal's own action.
    ::signal(sig, SIG_DFL);
    ::raise(sig);
}

void EventThread() {
    while (true) {
        unsigned char c = 0;
        ssize_t n = ::read(g_eventPipe[0], &c, 1);
        if (n == 1) {
            Deliver(c);
        } else if (n < 0 && errno != EINTR) {
            return;
        }
    }
}

bool StartLocked(ConsoleEvents& events) {
    if (events.started) return true;
    if (::pipe2(g_eventPipe, O_CLOEXEC) != 0) return false;
    try {
        std::thread(EventThread).detach();
    } catch (const std::exception&) {
        return false;
    }
    struct sigaction sa{};
    sa.sa_handler = OnSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    for (int sig : kSignals) ::sigaction(sig, &sa, nullptr);
    events.started = true;
    return true;
}

}  // namespace

bool SetConsoleCtrlHandler(ConsoleCtrlHandler handler, bool add) {
    ConsoleEvents& events = Events();
    std::lock_guard<std::mutex> g(events.lock);
    if (handler == nullptr) {
        SetLastError(kErrorInvalidParameter);
        return false;
    }
    if (add) {
        if (!StartLocked(events)) {
            SetLastError(kErrorNotEnoughMemory);
            return false;
        }
        events.handlers.push_back(handler);
        return true;
    }
    auto it = std::find(events.handlers.rbegin(), events.handlers.rend(), handler);
    if (it == events.handlers.rend()) {
        SetLastError(kErrorInvalidParameter);
        return false;
    }
    events.handlers.erase(std::next(it).base());
    return true;
}

}  // namespace qz_platform
