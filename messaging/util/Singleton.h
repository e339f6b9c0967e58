#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <string>
#include <typeinfo>
#include <utility>

#include "coreutils/osabstraction/QZCriticalSection.h"

namespace qzm::util {

// The process-wide list of the library's singletons, destroyed by priority (lower first),
// within one priority in the order they registered.
class SingletonRegistry {
public:
    using Destroyer = std::function<void()>;

    // The registry, created on first use.
    static SingletonRegistry& Instance();
    // Runs every destroyer of the registry (when it exists) and deletes it.
    static void DestroyInstance();

    // Throws std::bad_function_call when the destroyer is empty.
    void Register(int32_t priority, const std::string& typeName, Destroyer destroyer);
    // Calls every destroyer once, by ascending priority, then forgets them.
    void DestroyAll();
    size_t Count();

private:
    SingletonRegistry();
    ~SingletonRegistry();
    struct Entry {
        std::string typeName;
        Destroyer destroyer;
    };
    qz_coreutils_ns::QZCriticalSection m_lock;
    std::map<int32_t, std::list<Entry>> m_entries;
};

// Spins (with a zero sleep) until the start state leaves 1. Returns when it is 0 and has been
// taken (true: the caller creates) or when it is 2 (false: created by another thread).
bool SingletonBeginCreate(std::atomic<int32_t>& state);

// Base of a process-wide object of the library that is created on first use and destroyed
// at priority N.
template <class T, int32_t N>
class Singleton {
public:
    virtual ~Singleton() = default;

    static T* Instance() {
        T* p = s_pInstance.load(std::memory_order_acquire);
        if (p != nullptr) return p;
        if (!SingletonBeginCreate(s_state)) return s_pInstance.load(std::memory_order_acquire);
        try {
            T* created = new T();
            try {
                SingletonRegistry::Instance().Register(N, typeid(T).name(), &Singleton::Destroy);
            } catch (...) {
                delete created;
                throw;
            }
            s_pInstance.exchange(created, std::memory_order_acq_rel);
            s_state.store(2, std::memory_order_release);
            return created;
        } catch (...) {
            s_state.store(0, std::memory_order_release);
            throw;
        }
    }

    // Deletes the object if there is one; a later Instance creates a new one.
    static void Destroy() {
        T* old = s_pInstance.exchange(nullptr, std::memory_order_acq_rel);
        if (old == nullptr) return;
        s_state.store(0, std::memory_order_release);
        delete old;
    }

    static bool Exists() { return s_pInstance.load(std::memory_order_acquire) != nullptr; }

protected:
    Singleton() = default;

private:
    static inline std::atomic<T*> s_pInstance{nullptr};
    static inline std::atomic<int32_t> s_state{0};
};

}  // namespace qzm::util
