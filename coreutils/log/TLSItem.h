#pragma once
// Thread-local items of one kind: created on a thread's first request, deleted when the thread
// ends. One process-wide TLSItem<T> per kind (TLSItem<T>::Instance()).
#include <pthread.h>

#include <memory>
#include <new>

namespace NTLSStorage {

namespace detail {

class TLSItemDeleterBase {
public:
    TLSItemDeleterBase() = default;
    TLSItemDeleterBase(const TLSItemDeleterBase&) = delete;
    TLSItemDeleterBase& operator=(const TLSItemDeleterBase&) = delete;
    virtual ~TLSItemDeleterBase() = default;
    virtual void DeleteItem(void* item) = 0;
};

// One per thread and kind: destroying it deletes the thread's item through the kind's deleter.
struct BoostTLSHelper {
    TLSItemDeleterBase* deleter = nullptr;
    std::shared_ptr<TLSItemDeleterBase> reference;
    void* value = nullptr;
    ~BoostTLSHelper() {
        if (deleter != nullptr && value != nullptr) deleter->DeleteItem(value);
    }
};

// Raised when the thread-specific slot of a kind cannot be had.
class TLSBadAllocation : public std::bad_alloc {
public:
    const char* what() const noexcept override { return "bad allocation"; }
};

}  // namespace detail

// How a kind's item is made on a thread's first request; specialise for kinds that need more.
template <class T>
struct TLSItemFactory {
    static T* Create() { return new T(); }
};

template <class T>
class TLSItemBasicDeleter : public detail::TLSItemDeleterBase {
public:
    void DeleteItem(void* item) override { delete static_cast<T*>(item); }
};

template <class T, class Deleter = TLSItemBasicDeleter<T>>
class TLSItem {
public:
    // Throws std::bad_alloc "bad allocation" when the thread-specific slot cannot be had.
    TLSItem() : m_deleter(std::make_shared<Deleter>()) {
        if (pthread_key_create(&m_key, &CleanUp) != 0) throw detail::TLSBadAllocation();
    }
    TLSItem(const TLSItem&) = delete;
    TLSItem& operator=(const TLSItem&) = delete;
    ~TLSItem() {
        delete static_cast<detail::BoostTLSHelper*>(pthread_getspecific(m_key));
        pthread_setspecific(m_key, nullptr);
        pthread_key_delete(m_key);
    }

    // The process-wide object of this kind, built on first use.
    static TLSItem& Instance() {
        static TLSItem instance;
        return instance;
    }

    // The calling thread's item, created on its first call; false when it cannot be made or the
    // initialiser refuses it (the thread then has none and the next call tries again).
    template <class Init>
    bool GetOrCreate(T** out, Init&& initialiser) {
        if (auto* holder = static_cast<detail::BoostTLSHelper*>(pthread_getspecific(m_key));
            holder != nullptr && holder->value != nullptr) {
            *out = static_cast<T*>(holder->value);
            return true;
        }
        T* item = nullptr;
        try {
            item = TLSItemFactory<T>::Create();
        } catch (const std::bad_alloc&) {
            return false;
        }
        if (!initialiser(item)) {
            m_deleter->DeleteItem(item);
            return false;
        }
        if (!SetValue(item)) {
            m_deleter->DeleteItem(item);
            return false;
        }
        *out = item;
        return true;
    }
    bool GetOrCreate(T** out) {
        return GetOrCreate(out, [](T*) { return true; });
    }

    // Makes the value the calling thread's item, deleting a previous one.
    bool SetValue(T* value) {
        auto* holder = static_cast<detail::BoostTLSHelper*>(pthread_getspecific(m_key));
        if (holder != nullptr) {
            void* previous = holder->value;
            holder->value = value;
            if (previous != nullptr && previous != value) m_deleter->DeleteItem(previous);
            return true;
        }
        holder = new (std::nothrow) detail::BoostTLSHelper;
        if (holder == nullptr) return false;
        holder->deleter = m_deleter.get();
        holder->reference = m_deleter;
        holder->value = value;
        if (pthread_setspecific(m_key, holder) != 0) {
            holder->value = nullptr;
            delete holder;
            return false;
        }
        return true;
    }

private:
    static void CleanUp(void* holder) { delete static_cast<detail::BoostTLSHelper*>(holder); }

    std::shared_ptr<Deleter> m_deleter;
    pthread_key_t m_key{};
};

}  // namespace NTLSStorage
