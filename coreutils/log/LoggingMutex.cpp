#include "coreutils/log/LoggingMutex.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstdint>
#include <stdexcept>
#include <thread>

#include "platform/ObjectName.h"

namespace qz_log::detail {

struct LoggingMutex::Shared {
    std::atomic<uint32_t> ready;  // 1 once the creator has set the mutex up
    pthread_mutex_t mutex;
};

std::unique_ptr<LoggingMutex> LoggingMutex::Open(const std::string& windowsName) {
    std::string name;
    try {
        name = qz_platform::PosixObjectName(windowsName);
    } catch (const std::exception&) {
        return nullptr;
    }
    bool creator = true;
    int fd = ::shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, qz_platform::kObjectMode);
    if (fd < 0 && errno == EEXIST) {
        creator = false;
        fd = ::shm_open(name.c_str(), O_RDWR | O_CLOEXEC, qz_platform::kObjectMode);
    }
    if (fd < 0) return nullptr;
    if (creator) {
        if (::ftruncate(fd, sizeof(Shared)) != 0) {
            ::close(fd);
            ::shm_unlink(name.c_str());
            return nullptr;
        }
    } else {
        // Wait (bounded) until the creator has sized the object.
        struct stat st {};
        for (int i = 0; i < 2000 && (::fstat(fd, &st) != 0 || st.st_size < static_cast<off_t>(sizeof(Shared))); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (st.st_size < static_cast<off_t>(sizeof(Shared))) {
            ::close(fd);
            return nullptr;
        }
    }
    void* p = ::mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (p == MAP_FAILED) {
        ::close(fd);
        return nullptr;
    }
    auto* shared = static_cast<Shared*>(p);
    if (creator) {
        pthread_mutexattr_t attr;
        pthread_mutexattr_init(&attr);
        pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED);
        pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
        pthread_mutex_init(&shared->mutex, &attr);
        pthread_mutexattr_destroy(&attr);
        shared->ready.store(1, std::memory_order_release);
    } else {
        for (int i = 0; i < 2000 && shared->ready.load(std::memory_order_acquire) != 1; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (shared->ready.load(std::memory_order_acquire) != 1) {
            ::munmap(p, sizeof(Shared));
            ::close(fd);
            return nullptr;
        }
    }
    return std::unique_ptr<LoggingMutex>(new LoggingMutex(shared, fd));
}

LoggingMutex::~LoggingMutex() {
    ::munmap(m_pShared, sizeof(Shared));
    ::close(m_iFd);
}

bool LoggingMutex::Lock() {
    int rc = pthread_mutex_lock(&m_pShared->mutex);
    if (rc == EOWNERDEAD) {
        pthread_mutex_consistent(&m_pShared->mutex);
        return true;
    }
    return rc == 0;
}

void LoggingMutex::Unlock() { pthread_mutex_unlock(&m_pShared->mutex); }

}  // namespace qz_log::detail
