#include "messaging/util/Singleton.h"

#include <sched.h>

namespace qzm::util {

namespace {
std::atomic<SingletonRegistry*> g_registry{nullptr};
std::atomic<int32_t> g_registryState{0};
}  // namespace

bool SingletonBeginCreate(std::atomic<int32_t>& state) {
    for (;;) {
        int32_t expected = 0;
        if (state.compare_exchange_strong(expected, 1, std::memory_order_acq_rel)) return true;
        if (expected == 2) return false;
        sched_yield();
    }
}

SingletonRegistry::SingletonRegistry() { m_lock.Init(3000); }
SingletonRegistry::~SingletonRegistry() = default;

SingletonRegistry& SingletonRegistry::Instance() {
    SingletonRegistry* p = g_registry.load(std::memory_order_acquire);
    if (p != nullptr) return *p;
    if (SingletonBeginCreate(g_registryState)) {
        try {
            p = new SingletonRegistry();
        } catch (...) {
            g_registryState.store(0, std::memory_order_release);
            throw;
        }
        g_registry.store(p, std::memory_order_release);
        g_registryState.store(2, std::memory_order_release);
        return *p;
    }
    return *g_registry.load(std::memory_order_acquire);
}

void SingletonRegistry::DestroyInstance() {
    SingletonRegistry* p = g_registry.load(std::memory_order_acquire);
    if (p == nullptr) return;
    p->DestroyAll();
    g_registry.store(nullptr, std::memory_order_release);
    g_registryState.store(0, std::memory_order_release);
    delete p;
}

void SingletonRegistry::Register(int32_t priority, const std::string& typeName, Destroyer destroyer) {
    // An empty destroyer is refused here rather than met half-way through the shutdown.
    if (!destroyer) throw std::bad_function_call();
    qz_coreutils_ns::QZCriticalSectionLock lock(m_lock);
    m_entries[priority].push_back(Entry{typeName, std::move(destroyer)});
}

void SingletonRegistry::DestroyAll() {
    // The destroyers run outside the lock: a destructor may still reach for another singleton
    // (the log gate above all), which registers it afresh.
    for (;;) {
        std::map<int32_t, std::list<Entry>> entries;
        {
            qz_coreutils_ns::QZCriticalSectionLock lock(m_lock);
            if (m_entries.empty()) return;
            entries.swap(m_entries);
        }
        for (auto& [priority, list] : entries) {
            for (auto& entry : list) entry.destroyer();
        }
    }
}

size_t SingletonRegistry::Count() {
    qz_coreutils_ns::QZCriticalSectionLock lock(m_lock);
    size_t n = 0;
    for (auto& [priority, list] : m_entries) n += list.size();
    return n;
}

}  // namespace qzm::util
