#include "coreutils/osabstraction/QZCriticalSection.h"
#include "coreutils/osabstraction/SysThreadId.h"

#include <gtest/gtest.h>

#include <thread>

using namespace qz_coreutils_ns;

TEST(QZCriticalSection, ScopedLockLeavesEveryEntry) {
    QZCriticalSection cs(3000);
    {
        QZCriticalSectionLock lock(cs);
        lock.Lock();
        lock.Lock();
        EXPECT_EQ(lock.EntryCount(), 3u);
        EXPECT_EQ(cs.OwnerThreadId(), SysGetCurrentThreadId());
    }
    EXPECT_EQ(cs.OwnerThreadId(), 0u);
    bool entered = false;
    std::thread([&] {
        QZCriticalSectionLock l(cs, false);
        entered = l.TryLockFor(0);
    }).join();
    EXPECT_TRUE(entered);
}
