#pragma once
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <new>
#include <string>
#include <typeinfo>
#include <utility>
#include <vector>

#include "coreutils/osabstraction/QZCriticalSection.h"
#include "stream/Streamable.h"

namespace qz_stream_ns {

class StreamContext;
class StreamUnderflow;

// Creates and disposes of the objects of one record class.
class DOVFactoryBase {
public:
    virtual ~DOVFactoryBase();
    virtual Streamable* Create() = 0;
    virtual void Destroy(Streamable* object) = 0;
};

// The storage of up to four objects of one size that were destroyed on this thread, handed
// to the next objects of that size created on it: a record that is read, handled and
// disposed of on one thread does not go through the general allocator each time. The
// blocks come from and go back to the plain operator new and delete of that size; those
// left when the thread ends are freed then.
template <size_t Size>
class SpareObjectStorage {
public:
    static void* Take() {
        Blocks& b = t_blocks;
        return b.count > 0 ? b.block[--b.count] : nullptr;
    }
    // Keeps the block for the next Take; false when there is no room (the caller frees it).
    static bool Keep(void* block) {
        Blocks& b = t_blocks;
        if (b.count == kCapacity) return false;
        if (b.state != kArmed) {
            if (b.state == kClosed) return false;
            b.state = kArmed;
            static_cast<void>(&t_release);  // the release of what this thread keeps
        }
        b.block[b.count++] = block;
        return true;
    }

private:
    static constexpr int kCapacity = 4;
    // Trivially destructible, so that it stays usable while the thread's other objects
    // are destroyed.
    enum State : uint8_t { kUnarmed, kArmed, kClosed };
    struct Blocks {
        void* block[kCapacity];
        int count;
        State state;
    };
    struct Release {
        ~Release() {
            Blocks& b = t_blocks;
            while (b.count > 0) ::operator delete(b.block[--b.count]);
            b.state = kClosed;
        }
    };
    static inline thread_local Blocks t_blocks{};
    static inline thread_local Release t_release;
};

template <class T>
class DOVFactory : public DOVFactoryBase {
public:
    // A new T, in the storage of one destroyed on this thread when there is one.
    Streamable* Create() override {
        if constexpr (kRecycled) {
            if (void* storage = Spares::Take()) {
                try {
                    return ::new (storage) T();
                } catch (...) {
                    ::operator delete(storage);
                    throw;
                }
            }
        }
        return new T();
    }
    // Deletes the object through its virtual destructor; one of exactly this class keeps its
    // storage for the next Create on this thread.
    void Destroy(Streamable* object) override {
        if constexpr (kRecycled) {
            if (object != nullptr && typeid(*object) == typeid(T)) {
                T* record = static_cast<T*>(object);
                record->T::~T();
                if (!Spares::Keep(record)) ::operator delete(record);
                return;
            }
        }
        delete object;
    }

private:
    // Storage from the plain operator new only (the one a new of T calls).
    static constexpr bool kRecycled = alignof(T) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__;
    using Spares = SpareObjectStorage<sizeof(T)>;
};

// Order in which a pooling factory hands out the idle objects given back to it. Each pool
// follows the order its own record's description gives: the price-burst pool hands out the
// object given back last first, the price-subscription message pool the one given back
// first.
enum class PoolOrder { LastInFirstOut, FirstInFirstOut };

// A factory that recycles objects: Destroy clears an object and keeps it, Create hands out
// a kept one before it allocates. Create and Destroy may run on different threads. Given an
// idle limit (asked on every Destroy), the pool keeps at most that many idle objects and
// deletes one given back beyond them; without one it keeps every object given back.
template <class T, PoolOrder Order = PoolOrder::LastInFirstOut>
class DOVPoolingFactory : public DOVFactoryBase {
public:
    explicit DOVPoolingFactory(int initialCount = 1, size_t (*idleLimit)() = nullptr)
        : m_lock(3000), m_idleLimit(idleLimit) {
        for (int i = 0; i < initialCount; ++i) m_idle.push_back(new T());
    }
    ~DOVPoolingFactory() override {
        qz_coreutils_ns::QZCriticalSectionLock lock(m_lock);
        for (Streamable* object : m_idle) delete object;
        m_idle.clear();
    }
    Streamable* Create() override {
        {
            qz_coreutils_ns::QZCriticalSectionLock lock(m_lock);
            if (!m_idle.empty()) {
                Streamable* object = m_idle.front();
                m_idle.pop_front();
                return object;
            }
        }
        return new T();
    }
    void Destroy(Streamable* object) override {
        if (object == nullptr) return;
        const size_t limit = m_idleLimit != nullptr ? m_idleLimit() : SIZE_MAX;
        object->Clear();
        {
            qz_coreutils_ns::QZCriticalSectionLock lock(m_lock);
            if (m_idle.size() < limit) {
                if constexpr (Order == PoolOrder::LastInFirstOut) {
                    m_idle.push_front(object);
                } else {
                    m_idle.push_back(object);
                }
                return;
            }
        }
        delete object;
    }
    size_t IdleCount() {
        qz_coreutils_ns::QZCriticalSectionLock lock(m_lock);
        return m_idle.size();
    }

private:
    qz_coreutils_ns::QZCriticalSection m_lock;
    size_t (*m_idleLimit)();
    std::deque<Streamable*> m_idle;
};

// An object created from a stream and the factory that made it.
class FactoryCreatedObject {
public:
    FactoryCreatedObject() = default;
    FactoryCreatedObject(Streamable* object, DOVFactoryBase* factory) : m_pObject(object), m_pFactory(factory) {}
    Streamable* Object() const { return m_pObject; }
    DOVFactoryBase* Factory() const { return m_pFactory; }
    // Hands the object back to its factory.
    void Release() {
        if (m_pFactory != nullptr && m_pObject != nullptr) m_pFactory->Destroy(m_pObject);
        m_pObject = nullptr;
    }
    // Gives up the object without disposing of it.
    Streamable* Detach() { return std::exchange(m_pObject, nullptr); }

private:
    Streamable* m_pObject = nullptr;
    DOVFactoryBase* m_pFactory = nullptr;
};

// The process-wide map from class codes (and, for code 0, class names) to factories.
class DOVFactoryRegistry {
public:
    struct Entry {
        uint16_t code;
        std::string name;
        DOVFactoryBase* factory;
    };

    // Registers a factory (the registry owns it from now on). A repeated code, or a repeated
    // name under code 0, keeps the first registration and deletes the new factory. Returns
    // true; the value initialises a module flag of the registration statement.
    static bool RegisterFactory(int code, const std::string& name, DOVFactoryBase* factory);
    static DOVFactoryBase* Find(const VerClsId& id);
    static bool NameForCode(uint16_t code, std::string& name);
    static Streamable* CreateObject(const VerClsId& id);
    static void DestroyObject(Streamable* object);
    // Reads a class header, creates the object through its factory and streams it in.
    // Any failure while the object reads its fields destroys it; a StreamUnderflow is
    // rethrown with the class code and name appended.
    static FactoryCreatedObject CreateFromStream(StreamContext& ctx);
    static Streamable* CreateObjectFromStream(StreamContext& ctx) { return CreateFromStream(ctx).Detach(); }

    // The registered (code, name) pairs: the code table then the name table.
    static std::vector<std::pair<uint16_t, std::string>> Entries();

    ~DOVFactoryRegistry();

private:
    DOVFactoryRegistry();
    static DOVFactoryRegistry& Instance();
    const Entry* FindEntry(const VerClsId& id) const;
    // The factory registered for a non-zero code, without a lock: codes index pages of 256
    // factories that are created at registration and never move.
    DOVFactoryBase* FindByCode(uint16_t code) const {
        const auto* page = m_codePages[code >> 8].load(std::memory_order_acquire);
        return page == nullptr ? nullptr : (*page)[code & 0xFF].load(std::memory_order_acquire);
    }
    static FactoryCreatedObject CreateFromHeaderParts(StreamContext& ctx);
    static FactoryCreatedObject ReadObject(StreamContext& ctx, DOVFactoryBase* factory, const VerClsId* id, uint16_t code);
    [[noreturn, gnu::cold]] static void RaiseUnknownCode(uint16_t code);
    [[noreturn, gnu::cold]] static void RaiseFailedRecord(const StreamUnderflow& e, const VerClsId* id, uint16_t code);

    using CodePage = std::array<std::atomic<DOVFactoryBase*>, 256>;

    qz_coreutils_ns::QZCriticalSection m_lock;
    std::vector<Entry> m_byCode;
    std::vector<Entry> m_byName;
    std::atomic<bool> m_bReady{true};
    std::array<std::atomic<CodePage*>, 256> m_codePages{};
};

// The name shown for a record that failed to read: the name registered for its code, or
// for a class known by name only, the name read.
std::string NameOfFailedRecord(const VerClsId& read);

}  // namespace qz_stream_ns
