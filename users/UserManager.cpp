#include "users/UserManager.h"

#include <atomic>
#include <cstdlib>
#include <new>
#include <thread>

namespace qz_core_ns {

namespace {

std::atomic<int> g_managerState{0};  // 0 no instance, 1 being created, 2 ready
CUserManager* g_manager = nullptr;

[[maybe_unused]] qz_coreutils_ns::QZCriticalSection& g_lockAtStart = GetUserManagerLock();

void DestroyUserManager() {
    delete g_manager;
    g_manager = nullptr;
}

}  // namespace

qz_coreutils_ns::QZCriticalSection& GetUserManagerLock() {
    static qz_coreutils_ns::QZCriticalSection lock(3000);
    return lock;
}

CUserManager::CUserManager() : m_csDHParams(3000) {}

CUserManager::~CUserManager() = default;

void CUserManager::Start(qz_stream_ns::DOVmSession*, int32_t, int32_t, qz_stream_ns::DOVmSession*) {}

void CUserManager::Stop() {}

void CUserManager::HandleUserData(const CCoreUser&) {}

void CUserManager::StoreDHParams(const DHParam&) {}

CUserManager* CreateUserManager(int) { return new (std::nothrow) CUserManager(); }

CUserManager* GetUserManager(CUserManager* instance) {
    while (true) {
        int state = g_managerState.load(std::memory_order_acquire);
        if (state == 2) return g_manager;
        if (state == 0 && g_managerState.compare_exchange_strong(state, 1, std::memory_order_acq_rel)) break;
        std::this_thread::yield();
    }
    try {
        g_manager = instance != nullptr ? instance : new CUserManager();
    } catch (...) {
        g_managerState.store(0, std::memory_order_release);
        throw;
    }
    std::atexit(&DestroyUserManager);
    g_managerState.store(2, std::memory_order_release);
    return g_manager;
}

}  // namespace qz_core_ns
