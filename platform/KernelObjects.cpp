#include "platform/KernelObjects.h"

#include <fcntl.h>
#include <linux/futex.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>

#include <algorithm>
#include <functional>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

#include "platform/KernelObjectLayout.h"
#include "platform/LastError.h"
#include "platform/ObjectName.h"

#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#endif

namespace qz_platform {

// One handle's view of a kernel object: its descriptor (whose advisory lock guards the
// reference count, the creation and the removal) and its mapping.
class SharedObject {
public:
    using Initializer = std::function<void(uint8_t* base)>;

    // A handle of a named object is counted among the process's held objects.
    static std::unique_ptr<SharedObject> Acquire(const std::string& windowsName, uint32_t kind, size_t size,
                                                 bool create, const Initializer& init, bool* alreadyExists);
    ~SharedObject();
    // Takes this handle's count out of the object, removing the object when it was the last;
    // the mapping stays usable.
    void GiveUpCount();
    SharedObject(const SharedObject&) = delete;
    SharedObject& operator=(const SharedObject&) = delete;

    uint8_t* Base() const { return m_base; }
    size_t MappedSize() const { return m_size; }
    ObjectHeader* Header() const { return reinterpret_cast<ObjectHeader*>(m_base); }
    template <typename T>
    T* State() const {
        return reinterpret_cast<T*>(m_base + kObjectStateOffset);
    }

private:
    friend class HeldObjects;
    SharedObject() = default;
    static std::unique_ptr<SharedObject> AcquireUncounted(const std::string& windowsName, uint32_t kind, size_t size,
                                                          bool create, const Initializer& init, bool* alreadyExists);
    int m_fd = -1;
    bool m_counted = false;  // under the held objects' lock
    pid_t m_pid = 0;         // the process that took the count
    uint8_t* m_base = nullptr;
    size_t m_size = 0;
    std::string m_posixName;
};

namespace {

std::atomic_ref<uint32_t> MagicOf(ObjectHeader* h) { return std::atomic_ref<uint32_t>(h->magic); }

class FileLock {
public:
    explicit FileLock(int fd) : m_fd(fd) {
        while (::flock(m_fd, LOCK_EX) != 0 && errno == EINTR) {
        }
    }
    ~FileLock() { Unlock(); }
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    void Unlock() {
        if (m_fd >= 0) ::flock(m_fd, LOCK_UN);
        m_fd = -1;
    }

private:
    int m_fd;
};

timespec DeadlineAfter(int64_t timeoutMs) {
    timespec ts;
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    ts.tv_sec += static_cast<time_t>(timeoutMs / 1000);
    ts.tv_nsec += static_cast<long>((timeoutMs % 1000) * 1000000);
    if (ts.tv_nsec >= 1000000000L) {
        ts.tv_sec += 1;
        ts.tv_nsec -= 1000000000L;
    }
    return ts;
}

void InitRobustMutex(pthread_mutex_t* m, bool recursive) {
    pthread_mutexattr_t attr;
    ::pthread_mutexattr_init(&attr);
    ::pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED);
    ::pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
    if (recursive) ::pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    ::pthread_mutex_init(m, &attr);
    ::pthread_mutexattr_destroy(&attr);
}

template <class T>
std::atomic_ref<T> Shared(T& value) {
    return std::atomic_ref<T>(value);
}

// Locks with a CLOCK_MONOTONIC deadline. ThreadSanitizer does not intercept
// pthread_mutex_clocklock, so under it the lock is announced to the tool the way its own
// timed-lock interceptor does; otherwise the unlock that follows is taken for a stray one.
int ClockLock(pthread_mutex_t* m, const timespec* deadline) {
#if defined(__SANITIZE_THREAD__)
    __tsan_mutex_pre_lock(m, __tsan_mutex_try_lock);
    const int rc = ::pthread_mutex_clocklock(m, CLOCK_MONOTONIC, deadline);
    const bool locked = rc == 0 || rc == EOWNERDEAD;
    __tsan_mutex_post_lock(m, locked ? __tsan_mutex_try_lock : __tsan_mutex_try_lock | __tsan_mutex_try_lock_failed, 0);
    return rc;
#else
    return ::pthread_mutex_clocklock(m, CLOCK_MONOTONIC, deadline);
#endif
}

// Sleeps while *word holds expected, until woken or the CLOCK_MONOTONIC deadline passes (none:
// without limit). Not private: the word is in memory other processes map. Gives 0 or errno.
int FutexWait(void* word, uint32_t expected, const timespec* deadline) {
    long rc = ::syscall(SYS_futex, static_cast<uint32_t*>(word), FUTEX_WAIT_BITSET, expected, deadline, nullptr,
                        FUTEX_BITSET_MATCH_ANY);
    return rc == 0 ? 0 : errno;
}

void FutexWakeAll(void* word) {
    ::syscall(SYS_futex, static_cast<uint32_t*>(word), FUTEX_WAKE, INT_MAX, nullptr, nullptr, 0);
}

// Sleeps on a word that still holds what the caller saw, counted among its sleepers; true when
// the deadline passed.
bool SleepOn(void* word, uint32_t seen, uint32_t* sleepers, const timespec* deadline) {
    Shared(*sleepers).fetch_add(1);
    const int rc = FutexWait(word, seen, deadline);
    Shared(*sleepers).fetch_sub(1);
    return rc == ETIMEDOUT;
}

// The deadline a Wait sleeps to; null for one without limit.
class WaitDeadline {
public:
    explicit WaitDeadline(int64_t timeoutMs) : m_limited(timeoutMs >= 0) {
        if (timeoutMs > 0) m_deadline = DeadlineAfter(timeoutMs);
    }
    const timespec* Get() const { return m_limited ? &m_deadline : nullptr; }

private:
    bool m_limited;
    timespec m_deadline{};
};

// The start time of a process, 0 when there is no such process (or it is a zombie).
uint64_t ProcessStartTime(pid_t pid) {
    char path[32];
    std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    char text[1024];
    const ssize_t n = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (n <= 0) return 0;
    text[n] = '\0';
    const char* p = std::strrchr(text, ')');
    if (p == nullptr || p[1] != ' ' || p[2] == 'Z' || p[2] == 'X') return 0;
    // Field 22 (starttime); p points at the end of field 2.
    for (int field = 2; field < 22 && p != nullptr; ++field) p = std::strchr(p + 1, ' ');
    return p != nullptr ? std::strtoull(p + 1, nullptr, 10) : 0;
}

uint64_t OwnStartTime() {
    static std::atomic<pid_t> cachedPid{0};
    static std::atomic<uint64_t> cached{0};
    const pid_t self = ::getpid();
    if (cachedPid.load() != self) {  // first use, or a forked child
        cached.store(ProcessStartTime(self));
        cachedPid.store(self);
    }
    return cached.load();
}

ObjectHolder* Holders(uint8_t* base) { return reinterpret_cast<ObjectHolder*>(base + kHolderTableOffset); }

// The following change the holder table; the caller holds the object's file lock.
void AddHolder(uint8_t* base) {
    ObjectHeader* h = reinterpret_cast<ObjectHeader*>(base);
    const pid_t self = ::getpid();
    const uint64_t start = OwnStartTime();
    ObjectHolder* free = nullptr;
    ObjectHolder* table = Holders(base);
    h->refCount += 1;
    for (size_t i = 0; i < kMaxObjectHolders; ++i) {
        if (table[i].pid == self && table[i].startTime == start) {
            table[i].handles += 1;
            return;
        }
        if (table[i].pid == 0 && free == nullptr) free = &table[i];
    }
    if (free == nullptr) {
        h->unlisted += 1;
        return;
    }
    *free = ObjectHolder{self, 1, start};
}

void RemoveHolder(uint8_t* base) {
    ObjectHeader* h = reinterpret_cast<ObjectHeader*>(base);
    const pid_t self = ::getpid();
    const uint64_t start = OwnStartTime();
    ObjectHolder* table = Holders(base);
    if (h->refCount > 0) h->refCount -= 1;
    for (size_t i = 0; i < kMaxObjectHolders; ++i) {
        if (table[i].pid == self && table[i].startTime == start) {
            if (--table[i].handles == 0) table[i] = ObjectHolder{};
            return;
        }
    }
    if (h->unlisted > 0) h->unlisted -= 1;
}

// Takes back the handles of holders that ended; true when nobody holds the object any more.
bool PruneEndedHolders(uint8_t* base) {
    ObjectHeader* h = reinterpret_cast<ObjectHeader*>(base);
    ObjectHolder* table = Holders(base);
    uint64_t listed = 0;
    for (size_t i = 0; i < kMaxObjectHolders; ++i) {
        ObjectHolder& e = table[i];
        if (e.pid == 0) continue;
        if (e.pid < 0 || e.handles == 0 || ProcessStartTime(e.pid) != e.startTime) {
            e = ObjectHolder{};
            continue;
        }
        listed += e.handles;
    }
    h->refCount = static_cast<uint32_t>(std::min<uint64_t>(listed + h->unlisted, UINT32_MAX));
    return h->refCount == 0;
}

constexpr uint32_t kEventSignaled = 1;
constexpr uint32_t kEventSetUnit = 2;

}  // namespace

// The handles of named objects that this process holds. When the process ends normally (exit,
// or ReleaseProcessObjects before a quick end) it gives up the count of every handle still
// open, as the system lets go of the objects of a process that ended: an object nobody holds
// any more is removed, also when its handle belonged to an object that is never destroyed.
class HeldObjects {
public:
    static HeldObjects& Instance() {
        static HeldObjects* held = new HeldObjects();  // used by the exit handler and late destructors
        return *held;
    }
    void Add(SharedObject* object) {
        std::lock_guard<std::mutex> guard(m_lock);
        if (!m_exitHandlerInstalled) {
            std::atexit(&ReleaseProcessObjects);
            m_exitHandlerInstalled = true;
        }
        object->m_counted = true;
        object->m_pid = ::getpid();
        m_objects.insert(object);
    }
    // Whether the handle still carries its count.
    bool Forget(SharedObject* object) {
        std::lock_guard<std::mutex> guard(m_lock);
        m_objects.erase(object);
        return object->m_counted;
    }
    void ReleaseAll() {
        std::lock_guard<std::mutex> guard(m_lock);
        const pid_t self = ::getpid();
        for (SharedObject* object : m_objects) {
            // A forked child never took the counts it inherited.
            if (!object->m_counted || object->m_pid != self) continue;
            object->GiveUpCount();
            object->m_counted = false;
        }
    }

private:
    std::mutex m_lock;
    std::set<SharedObject*> m_objects;
    bool m_exitHandlerInstalled = false;
};

void ReleaseProcessObjects() { HeldObjects::Instance().ReleaseAll(); }

size_t RemoveNamedObjects(const std::string& windowsName) {
    std::string base;
    try {
        base = PosixObjectName(windowsName).substr(1);
    } catch (const std::exception&) {
        return 0;
    }
    DIR* dir = ::opendir("/dev/shm");
    if (dir == nullptr) return 0;
    std::vector<std::string> names;
    while (const dirent* e = ::readdir(dir)) {
        const std::string name = e->d_name;
        const bool below = name.size() > base.size() && (name[base.size()] == '.' || name[base.size()] == '_');
        if (name.compare(0, base.size(), base) == 0 && (name.size() == base.size() || below)) names.push_back(name);
    }
    ::closedir(dir);
    size_t removed = 0;
    for (const std::string& name : names) removed += ::shm_unlink(("/" + name).c_str()) == 0 ? 1 : 0;
    return removed;
}

size_t RemoveEndedObjects() {
    const char* ns = std::getenv("QZ_OBJECT_NAMESPACE");
    const std::string prefix = ns != nullptr ? ns : "";
    DIR* dir = ::opendir("/dev/shm");
    if (dir == nullptr) return 0;
    std::vector<std::string> names;
    while (const dirent* e = ::readdir(dir)) {
        const std::string name = e->d_name;
        if (name != "." && name != ".." && name.compare(0, prefix.size(), prefix) == 0) names.push_back("/" + name);
    }
    ::closedir(dir);
    size_t removed = 0;
    for (const std::string& name : names) {
        const int fd = ::shm_open(name.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW, 0);
        if (fd < 0) continue;
        {
            FileLock lock(fd);
            struct stat st;
            if (::fstat(fd, &st) == 0 && st.st_nlink > 0 && static_cast<size_t>(st.st_size) >= kHolderTableEnd) {
                void* p = ::mmap(nullptr, kHolderTableEnd, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
                if (p != MAP_FAILED) {
                    auto* base = static_cast<uint8_t*>(p);
                    const ObjectHeader* h = reinterpret_cast<const ObjectHeader*>(base);
                    const bool ours = MagicOf(const_cast<ObjectHeader*>(h)).load() == kObjectMagic &&
                                      h->kind >= kObjectKindMutex && h->kind <= kObjectKindMapping;
                    if (ours && PruneEndedHolders(base) && ::shm_unlink(name.c_str()) == 0) ++removed;
                    ::munmap(p, kHolderTableEnd);
                }
            }
        }
        ::close(fd);
    }
    return removed;
}

std::unique_ptr<SharedObject> SharedObject::Acquire(const std::string& windowsName, uint32_t kind, size_t size,
                                                    bool create, const Initializer& init, bool* alreadyExists) {
    std::unique_ptr<SharedObject> obj = AcquireUncounted(windowsName, kind, size, create, init, alreadyExists);
    // Counted once the object's file lock is no longer held: releasing takes the two locks the
    // other way round.
    if (obj && obj->m_fd >= 0) HeldObjects::Instance().Add(obj.get());
    return obj;
}

std::unique_ptr<SharedObject> SharedObject::AcquireUncounted(const std::string& windowsName, uint32_t kind,
                                                             size_t size, bool create, const Initializer& init,
                                                             bool* alreadyExists) {
    if (alreadyExists != nullptr) *alreadyExists = false;
    std::unique_ptr<SharedObject> obj(new SharedObject());
    // A new object: its memory is laid out, then published by its magic word last.
    auto finishCreate = [&](void* p) {
        obj->m_base = static_cast<uint8_t*>(p);
        obj->m_size = size;
        init(obj->m_base);
        ObjectHeader* h = obj->Header();
        h->kind = kind;
        h->refCount = 1;
        if (obj->m_fd >= 0) {
            h->refCount = 0;
            AddHolder(obj->m_base);
        }
        MagicOf(h).store(kObjectMagic, std::memory_order_release);
        SetLastError(kErrorSuccess);
    };
    if (windowsName.empty()) {
        if (!create) {
            SetLastError(kErrorInvalidName);
            return nullptr;
        }
        void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) {
            SetLastError(kErrorNotEnoughMemory);
            return nullptr;
        }
        finishCreate(p);
        return obj;
    }
    try {
        obj->m_posixName = PosixObjectName(windowsName);
    } catch (const std::exception&) {
        SetLastError(kErrorInvalidName);
        return nullptr;
    }
    for (int attempt = 0; attempt < 1000; ++attempt) {
        int fd = ::shm_open(obj->m_posixName.c_str(), O_RDWR | O_CLOEXEC | (create ? O_CREAT : 0), kObjectMode);
        if (fd < 0) {
            SetLastError(ErrorFromErrno(errno));
            return nullptr;
        }
        obj->m_fd = fd;
        FileLock lock(fd);
        struct stat st;
        if (::fstat(fd, &st) != 0) {
            SetLastError(ErrorFromErrno(errno));
            return nullptr;  // the destructor closes the descriptor
        }
        if (st.st_nlink == 0) {  // removed by its last holder while we waited for the lock
            lock.Unlock();
            ::close(fd);
            obj->m_fd = -1;
            continue;
        }
        bool ready = false;
        if (static_cast<size_t>(st.st_size) >= sizeof(ObjectHeader)) {
            void* p = ::mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
            if (p == MAP_FAILED) {
                SetLastError(ErrorFromErrno(errno));
                return nullptr;
            }
            obj->m_base = static_cast<uint8_t*>(p);
            obj->m_size = static_cast<size_t>(st.st_size);
            ready = MagicOf(obj->Header()).load(std::memory_order_acquire) == kObjectMagic;
            if (!ready) {  // left half-made by a creator that died
                ::munmap(obj->m_base, obj->m_size);
                obj->m_base = nullptr;
            }
        }
        if (ready) {
            ObjectHeader* h = obj->Header();
            if (h->kind != kind || obj->m_size < kHolderTableEnd) {
                SetLastError(kErrorInvalidHandle);
                ::munmap(obj->m_base, obj->m_size);
                obj->m_base = nullptr;
                return nullptr;
            }
            // Every process that held it ended without giving it up (killed): the object went
            // with them, as it would have had they ended normally.
            if (PruneEndedHolders(obj->m_base)) {
                ::shm_unlink(obj->m_posixName.c_str());
                ::munmap(obj->m_base, obj->m_size);
                obj->m_base = nullptr;
                lock.Unlock();
                ::close(fd);
                obj->m_fd = -1;
                continue;
            }
            AddHolder(obj->m_base);
            if (alreadyExists != nullptr) *alreadyExists = true;
            SetLastError(create ? kErrorAlreadyExists : kErrorSuccess);
            return obj;
        }
        if (!create) {
            SetLastError(kErrorFileNotFound);
            return nullptr;
        }
        // Made here (or left half-made): the object mode whatever the umask.
        ::fchmod(fd, kObjectMode);
        if (::ftruncate(fd, 0) != 0 || ::ftruncate(fd, static_cast<off_t>(size)) != 0) {
            SetLastError(ErrorFromErrno(errno));
            ::shm_unlink(obj->m_posixName.c_str());
            return nullptr;
        }
        void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (p == MAP_FAILED) {
            SetLastError(ErrorFromErrno(errno));
            ::shm_unlink(obj->m_posixName.c_str());
            return nullptr;
        }
        finishCreate(p);
        return obj;
    }
    SetLastError(kErrorGenFailure);
    return nullptr;
}

void SharedObject::GiveUpCount() {
    FileLock lock(m_fd);
    struct stat st;
    RemoveHolder(m_base);
    // A removed object's name may belong to a new object already.
    if (PruneEndedHolders(m_base) && ::fstat(m_fd, &st) == 0 && st.st_nlink > 0) ::shm_unlink(m_posixName.c_str());
}

SharedObject::~SharedObject() {
    if (m_fd >= 0) {
        if (m_base != nullptr && HeldObjects::Instance().Forget(this)) GiveUpCount();
        if (m_base != nullptr) ::munmap(m_base, m_size);
        ::close(m_fd);
    } else if (m_base != nullptr) {
        ::munmap(m_base, m_size);
    }
}

// ---- mutex ----

namespace {
constexpr size_t kSyncObjectSize = 4096;
static_assert(kObjectStateOffset + sizeof(EventState) <= kSyncObjectSize);
}  // namespace

KernelMutex::KernelMutex(std::unique_ptr<SharedObject> object) : m_object(std::move(object)) {}

KernelMutex::~KernelMutex() {
    // A thread's robust-lock list runs through the mutexes it holds, so a held mutex must not
    // be unmapped: the owner closing its handle gives the mutex up.
    if (m_owner.load() == ::gettid())
        while (m_depth > 0 && Release()) {
        }
}

std::unique_ptr<KernelMutex> KernelMutex::Create(const std::string& name, bool initialOwner, bool* alreadyExists) {
    bool existed = false;
    auto obj = SharedObject::Acquire(
        name, kObjectKindMutex, kSyncObjectSize, true,
        [](uint8_t* base) {
            auto* state = reinterpret_cast<MutexState*>(base + kObjectStateOffset);
            InitRobustMutex(&state->mutex, true);
            state->ownerThread = 0;
            state->depth = 0;
        },
        &existed);
    if (!obj) return nullptr;
    if (alreadyExists != nullptr) *alreadyExists = existed;
    std::unique_ptr<KernelMutex> m(new KernelMutex(std::move(obj)));
    if (initialOwner && !existed) m->Wait(0);
    SetLastError(existed ? kErrorAlreadyExists : kErrorSuccess);
    return m;
}

std::unique_ptr<KernelMutex> KernelMutex::Open(const std::string& name) {
    auto obj = SharedObject::Acquire(name, kObjectKindMutex, kSyncObjectSize, false, nullptr, nullptr);
    if (!obj) return nullptr;
    return std::unique_ptr<KernelMutex>(new KernelMutex(std::move(obj)));
}

WaitResult KernelMutex::Wait(int64_t timeoutMs) {
    MutexState* state = m_object->State<MutexState>();
    pthread_mutex_t* m = &state->mutex;
    int rc;
    if (timeoutMs == 0) {
        rc = ::pthread_mutex_trylock(m);
    } else if (timeoutMs < 0) {
        rc = ::pthread_mutex_lock(m);
    } else {
        timespec deadline = DeadlineAfter(timeoutMs);
        rc = ClockLock(m, &deadline);
    }
    if (rc == 0 || rc == EOWNERDEAD) {
        const uint32_t self = static_cast<uint32_t>(::gettid());
        auto owner = Shared(state->ownerThread);
        if (rc == EOWNERDEAD) {
            ::pthread_mutex_consistent(m);
            owner.store(0);  // the dead owner's id may be ours again
        }
        if (owner.load() == self) {
            ++state->depth;
        } else {
            state->depth = 1;
            owner.store(self);
        }
        if (m_owner.load() == ::gettid()) {
            ++m_depth;
        } else {
            m_owner.store(::gettid());
            m_depth = 1;
        }
    }
    switch (rc) {
        case 0: return WaitResult::Signaled;
        case EOWNERDEAD: return WaitResult::Abandoned;
        case EBUSY:
        case ETIMEDOUT: return WaitResult::Timeout;
        default: SetLastError(ErrorFromErrno(rc)); return WaitResult::Failed;
    }
}

WaitResult KernelMutex::TryWait(WaitWord* word) {
    uint32_t* lockWord = reinterpret_cast<uint32_t*>(&m_object->State<MutexState>()->mutex.__data.__lock);
    auto lock = Shared(*lockWord);
    for (;;) {
        uint32_t seen = lock.load();
        const WaitResult r = Wait(0);
        if (r != WaitResult::Timeout) return r;
        if ((seen & FUTEX_TID_MASK) == 0) continue;  // free when looked at: taken since
        // Held by another thread: marked as waited for, so that its release wakes a sleeper.
        const uint32_t marked = seen | FUTEX_WAITERS;
        if (marked != seen && !lock.compare_exchange_strong(seen, marked)) continue;
        *word = WaitWord{lockWord, marked, nullptr, false, true};
        return WaitResult::Timeout;
    }
}

bool KernelMutex::Release() {
    MutexState* state = m_object->State<MutexState>();
    auto owner = Shared(state->ownerThread);
    if (owner.load() != static_cast<uint32_t>(::gettid())) {
        SetLastError(kErrorNotOwner);
        return false;
    }
    if (--state->depth == 0) owner.store(0);
    int rc = ::pthread_mutex_unlock(&state->mutex);
    if (rc != 0) {
        SetLastError(rc == EPERM ? kErrorNotOwner : ErrorFromErrno(rc));
        return false;
    }
    if (m_owner.load() == ::gettid() && --m_depth == 0) m_owner.store(0);
    return true;
}

// ---- event ----

KernelEvent::KernelEvent(std::unique_ptr<SharedObject> object) : m_object(std::move(object)) {}
KernelEvent::~KernelEvent() = default;

std::unique_ptr<KernelEvent> KernelEvent::Create(const std::string& name, bool manualReset, bool initialState,
                                                 bool* alreadyExists) {
    bool existed = false;
    auto obj = SharedObject::Acquire(
        name, kObjectKindEvent, kSyncObjectSize, true,
        [manualReset, initialState](uint8_t* base) {
            auto* s = reinterpret_cast<EventState*>(base + kObjectStateOffset);
            s->manualReset = manualReset ? 1 : 0;
            s->word = initialState ? kEventSignaled : 0;
        },
        &existed);
    if (!obj) return nullptr;
    if (alreadyExists != nullptr) *alreadyExists = existed;
    return std::unique_ptr<KernelEvent>(new KernelEvent(std::move(obj)));
}

std::unique_ptr<KernelEvent> KernelEvent::Open(const std::string& name) {
    auto obj = SharedObject::Acquire(name, kObjectKindEvent, kSyncObjectSize, false, nullptr, nullptr);
    if (!obj) return nullptr;
    return std::unique_ptr<KernelEvent>(new KernelEvent(std::move(obj)));
}

bool KernelEvent::Set() {
    EventState* s = m_object->State<EventState>();
    auto word = Shared(s->word);
    uint32_t old = word.load();
    while (!word.compare_exchange_weak(old, (old | kEventSignaled) + kEventSetUnit)) {
    }
    if (Shared(s->sleepers).load() != 0) FutexWakeAll(&s->word);
    return true;
}

uint32_t KernelEvent::SetCount() const {
    return Shared(m_object->State<EventState>()->word).load() / kEventSetUnit;
}

bool KernelEvent::Reset() {
    Shared(m_object->State<EventState>()->word).fetch_and(~kEventSignaled);
    return true;
}

WaitResult KernelEvent::Wait(int64_t timeoutMs) {
    EventState* s = m_object->State<EventState>();
    auto word = Shared(s->word);
    const bool manual = Shared(s->manualReset).load(std::memory_order_relaxed) != 0;
    const WaitDeadline deadline(timeoutMs);
    uint32_t seen = word.load();
    const uint32_t sets = seen & ~kEventSignaled;
    bool expired = false;
    for (;;) {
        if ((seen & kEventSignaled) != 0) {
            if (manual) return WaitResult::Signaled;
            if (word.compare_exchange_weak(seen, seen & ~kEventSignaled)) return WaitResult::Signaled;
            continue;
        }
        // A manual-reset event set and reset again while we slept still released us.
        if (manual && (seen & ~kEventSignaled) != sets) return WaitResult::Signaled;
        if (timeoutMs == 0 || expired) return WaitResult::Timeout;
        expired = SleepOn(&s->word, seen, &s->sleepers, deadline.Get());
        seen = word.load();
    }
}

WaitResult KernelEvent::TryWait(WaitWord* sleepWord) {
    EventState* s = m_object->State<EventState>();
    auto word = Shared(s->word);
    const bool manual = Shared(s->manualReset).load(std::memory_order_relaxed) != 0;
    uint32_t seen = word.load();
    for (;;) {
        if ((seen & kEventSignaled) == 0) {
            *sleepWord = WaitWord{&s->word, seen, &s->sleepers, false};
            return WaitResult::Timeout;
        }
        if (manual || word.compare_exchange_weak(seen, seen & ~kEventSignaled)) return WaitResult::Signaled;
    }
}

void KernelEvent::UndoWait() {
    if (m_object->State<EventState>()->manualReset == 0) Set();
}

// ---- semaphore ----

KernelSemaphore::KernelSemaphore(std::unique_ptr<SharedObject> object) : m_object(std::move(object)) {}
KernelSemaphore::~KernelSemaphore() = default;

std::unique_ptr<KernelSemaphore> KernelSemaphore::Create(const std::string& name, int32_t initialCount,
                                                         int32_t maximumCount, bool* alreadyExists) {
    if (maximumCount <= 0 || initialCount < 0 || initialCount > maximumCount) {
        SetLastError(kErrorInvalidParameter);
        return nullptr;
    }
    bool existed = false;
    auto obj = SharedObject::Acquire(
        name, kObjectKindSemaphore, kSyncObjectSize, true,
        [initialCount, maximumCount](uint8_t* base) {
            auto* s = reinterpret_cast<SemaphoreState*>(base + kObjectStateOffset);
            s->count = initialCount;
            s->maximum = maximumCount;
        },
        &existed);
    if (!obj) return nullptr;
    if (alreadyExists != nullptr) *alreadyExists = existed;
    return std::unique_ptr<KernelSemaphore>(new KernelSemaphore(std::move(obj)));
}

std::unique_ptr<KernelSemaphore> KernelSemaphore::Open(const std::string& name) {
    auto obj = SharedObject::Acquire(name, kObjectKindSemaphore, kSyncObjectSize, false, nullptr, nullptr);
    if (!obj) return nullptr;
    return std::unique_ptr<KernelSemaphore>(new KernelSemaphore(std::move(obj)));
}

WaitResult KernelSemaphore::Wait(int64_t timeoutMs) {
    SemaphoreState* s = m_object->State<SemaphoreState>();
    auto count = Shared(s->count);
    const WaitDeadline deadline(timeoutMs);
    int32_t seen = count.load();
    bool expired = false;
    for (;;) {
        if (seen > 0) {
            if (count.compare_exchange_weak(seen, seen - 1)) return WaitResult::Signaled;
            continue;
        }
        if (timeoutMs == 0 || expired) return WaitResult::Timeout;
        expired = SleepOn(&s->count, static_cast<uint32_t>(seen), &s->sleepers, deadline.Get());
        seen = count.load();
    }
}

WaitResult KernelSemaphore::TryWait(WaitWord* sleepWord) {
    SemaphoreState* s = m_object->State<SemaphoreState>();
    auto count = Shared(s->count);
    int32_t seen = count.load();
    for (;;) {
        if (seen <= 0) {
            *sleepWord = WaitWord{reinterpret_cast<uint32_t*>(&s->count), static_cast<uint32_t>(seen), &s->sleepers, false};
            return WaitResult::Timeout;
        }
        if (count.compare_exchange_weak(seen, seen - 1)) return WaitResult::Signaled;
    }
}

bool KernelSemaphore::Release(int32_t count, int32_t* previousCount) {
    SemaphoreState* s = m_object->State<SemaphoreState>();
    if (count <= 0) {
        SetLastError(kErrorInvalidParameter);
        return false;
    }
    auto word = Shared(s->count);
    const int32_t maximum = Shared(s->maximum).load(std::memory_order_relaxed);
    int32_t old = word.load();
    bool ok;
    do {
        ok = count <= maximum - old;
    } while (ok && !word.compare_exchange_weak(old, old + count));
    if (previousCount != nullptr) *previousCount = old;
    if (!ok) {
        SetLastError(kErrorTooManyPosts);
        return false;
    }
    if (Shared(s->sleepers).load() != 0) FutexWakeAll(&s->count);
    return true;
}

// ---- file mapping ----

namespace {
size_t PageSize() { return static_cast<size_t>(::sysconf(_SC_PAGESIZE)); }
}  // namespace

FileMapping::FileMapping(std::unique_ptr<SharedObject> object) : m_object(std::move(object)) {}
FileMapping::~FileMapping() = default;

std::unique_ptr<FileMapping> FileMapping::Create(const std::string& name, size_t size, bool* alreadyExists) {
    if (size == 0 || size > (size_t{1} << 40)) {
        SetLastError(kErrorInvalidParameter);
        return nullptr;
    }
    bool existed = false;
    auto obj = SharedObject::Acquire(
        name, kObjectKindMapping, PageSize() + size, true,
        [size](uint8_t* base) { reinterpret_cast<ObjectHeader*>(base)->dataSize = size; }, &existed);
    if (!obj) return nullptr;
    if (alreadyExists != nullptr) *alreadyExists = existed;
    return std::unique_ptr<FileMapping>(new FileMapping(std::move(obj)));
}

std::unique_ptr<FileMapping> FileMapping::Open(const std::string& name) {
    auto obj = SharedObject::Acquire(name, kObjectKindMapping, 0, false, nullptr, nullptr);
    if (!obj) return nullptr;
    if (obj->Header()->dataSize + PageSize() > obj->MappedSize()) {
        SetLastError(kErrorInvalidHandle);
        return nullptr;
    }
    return std::unique_ptr<FileMapping>(new FileMapping(std::move(obj)));
}

void* FileMapping::Data() const { return m_object->Base() + PageSize(); }
size_t FileMapping::Size() const { return static_cast<size_t>(m_object->Header()->dataSize); }

// ---- waiting for several objects ----

WaitResult Waitable::TryWait(WaitWord* word) {
    *word = WaitWord{};
    return Wait(0);
}

namespace {
std::atomic<bool> g_severalWordsAllowed{true};
std::atomic<bool> g_severalWordsMissing{false};  // the kernel has no vectored wait
}  // namespace

void AllowWaitsForSeveralWords(bool allowed) { g_severalWordsAllowed.store(allowed); }

WordSleep SleepOnWords(const WaitWord* words, size_t count, const std::chrono::steady_clock::time_point* deadline) {
    if (count == 0 || count > FUTEX_WAITV_MAX || !g_severalWordsAllowed.load() || g_severalWordsMissing.load())
        return WordSleep::Unavailable;
    futex_waitv waiters[FUTEX_WAITV_MAX] = {};
    for (size_t i = 0; i < count; ++i) {
        waiters[i].val = words[i].seen;
        waiters[i].uaddr = reinterpret_cast<uintptr_t>(words[i].word);
        waiters[i].flags = FUTEX_32 | (words[i].processPrivate ? FUTEX_PRIVATE_FLAG : 0);
        // Counted before the kernel compares the word: a change made after that comparison
        // sees the count and wakes, one made before it makes the wait return at once.
        if (words[i].sleepers != nullptr) Shared(*words[i].sleepers).fetch_add(1);
    }
    timespec limit{};
    if (deadline != nullptr) {
        // The steady clock is CLOCK_MONOTONIC.
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline->time_since_epoch()).count();
        limit.tv_sec = static_cast<time_t>(ns / 1000000000);
        limit.tv_nsec = static_cast<long>(ns % 1000000000);
    }
#if defined(SYS_futex_waitv)
    const long rc = ::syscall(SYS_futex_waitv, waiters, static_cast<unsigned>(count), 0u,
                              deadline != nullptr ? &limit : nullptr, CLOCK_MONOTONIC);
    const int error = errno;
#else
    const long rc = -1;
    const int error = ENOSYS;
#endif
    for (size_t i = 0; i < count; ++i)
        if (words[i].sleepers != nullptr) Shared(*words[i].sleepers).fetch_sub(1);
    if (rc >= 0) return WordSleep::Changed;
    switch (error) {
        case EAGAIN:  // a word had changed already
        case EINTR: return WordSleep::Changed;
        case ETIMEDOUT: return WordSleep::Timeout;
        case ENOSYS: g_severalWordsMissing.store(true); return WordSleep::Unavailable;
        default: return WordSleep::Unavailable;
    }
}

void WakeWordSleepers(uint32_t* word, bool processPrivate) {
    ::syscall(SYS_futex, word, processPrivate ? FUTEX_WAKE_PRIVATE : FUTEX_WAKE, INT_MAX, nullptr, nullptr, 0);
}

void HandOnLockWake(const WaitWord& word, bool taken) {
    if (!word.lockWord) return;
    auto lock = Shared(*word.word);
    if (taken) {
        // Ours now: only sleepers add to it (the waiters bit), so an or keeps their mark.
        lock.fetch_or(FUTEX_WAITERS);
        return;
    }
    if ((lock.load() & FUTEX_TID_MASK) != 0) return;  // its holder's release wakes
    ::syscall(SYS_futex, word.word, word.processPrivate ? FUTEX_WAKE_PRIVATE : FUTEX_WAKE, 1, nullptr, nullptr, 0);
}

namespace {

// Whether a wait's result took the object of the index.
bool TookObject(uint32_t result, size_t index, bool waitAll) {
    if (result == kWaitTimeout || result == kWaitFailed) return false;
    return waitAll || result == kWaitObject0 + index || result == kWaitAbandoned0 + index;
}

}  // namespace

uint32_t WaitForMultipleObjects(const std::vector<Waitable*>& objects, bool waitAll, int64_t timeoutMs) {
    if (objects.empty() || objects.size() > 64) {
        SetLastError(kErrorInvalidParameter);
        return kWaitFailed;
    }
    for (Waitable* w : objects) {
        if (w == nullptr) {
            SetLastError(kErrorInvalidHandle);
            return kWaitFailed;
        }
    }
    const auto start = std::chrono::steady_clock::now();
    const auto deadline = start + std::chrono::milliseconds(timeoutMs >= 0 ? timeoutMs : 0);
    WaitWord words[64];
    size_t owners[64];
    LockWordWakes<size_t> lockWakes;
    // One pass over the objects: the result, or kWaitTimeout with the words to sleep on when
    // the wait cannot complete yet.
    size_t watched = 0;
    bool unwatched = false;
    auto pass = [&]() -> uint32_t {
        watched = 0;
        unwatched = false;
        auto watch = [&](const WaitWord& word, size_t owner) {
            if (word.word == nullptr) {
                unwatched = true;
                return;
            }
            owners[watched] = owner;
            words[watched++] = word;
        };
        if (!waitAll) {
            for (size_t i = 0; i < objects.size(); ++i) {
                WaitWord word;
                WaitResult r = objects[i]->TryWait(&word);
                if (r == WaitResult::Signaled) return kWaitObject0 + static_cast<uint32_t>(i);
                if (r == WaitResult::Abandoned) return kWaitAbandoned0 + static_cast<uint32_t>(i);
                if (r == WaitResult::Failed) return kWaitFailed;
                watch(word, i);
            }
            return kWaitTimeout;
        }
        // Take every object or none: what was taken goes back when one is missing, and nothing
        // can change the outcome before the missing one changes.
        size_t taken = 0;
        int abandoned = -1;
        bool failed = false;
        for (; taken < objects.size(); ++taken) {
            WaitWord word;
            WaitResult r = objects[taken]->TryWait(&word);
            if (r == WaitResult::Abandoned && abandoned < 0) abandoned = static_cast<int>(taken);
            if (r == WaitResult::Failed) failed = true;
            if (r == WaitResult::Timeout) watch(word, taken);
            if (r != WaitResult::Signaled && r != WaitResult::Abandoned) break;
        }
        if (taken == objects.size())
            return abandoned >= 0 ? kWaitAbandoned0 + static_cast<uint32_t>(abandoned) : kWaitObject0;
        while (taken > 0) objects[--taken]->UndoWait();
        return failed ? kWaitFailed : kWaitTimeout;
    };
    for (int round = 0;; ++round) {
        const uint32_t r = pass();
        lockWakes.HandOn([&](size_t owner) { return TookObject(r, owner, waitAll); });
        if (r != kWaitTimeout) return r;
        const auto now = std::chrono::steady_clock::now();
        if (timeoutMs >= 0 && now >= deadline) return kWaitTimeout;
        // Without a word for every object, the others are looked at again every millisecond.
        auto until = deadline;
        if (unwatched && (timeoutMs < 0 || now + std::chrono::milliseconds(1) < deadline))
            until = now + std::chrono::milliseconds(1);
        if (watched > 0) {
            const WordSleep slept = SleepOnWords(words, watched, timeoutMs >= 0 || unwatched ? &until : nullptr);
            if (slept == WordSleep::Changed) lockWakes.Remember(words, owners, watched);
            if (slept != WordSleep::Unavailable) continue;
        }
        if (round < 50)
            std::this_thread::yield();
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

}  // namespace qz_platform
