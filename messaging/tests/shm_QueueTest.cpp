#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "messaging/ipc/DestinationPush.h"
#include "messaging/smq/LocklessList.h"
#include "messaging/smq/MMSharedPool.h"
#include "messaging/smq/Queue.h"
#include "messaging/smq/ReaderSpin.h"
#include "ShmTestSupport.h"

using namespace qz_smq_ns;

namespace {

class ShmQueue : public shm_testing::PoolTest {
protected:
    void SetUp() override {
        m_pool = Make(shm_testing::SmallPool(16, 256, 4, 16));
        ASSERT_TRUE(m_pool);
        ASSERT_TRUE(m_queue.Create(m_pool, "reader", kQueueOpen, 0xFFFFFFFFu));
    }
    PoolSlotHandle Message(char letter) {
        PoolSlotHandle h;
        EXPECT_TRUE(m_pool->AllocateSlot(&h, 0));
        h.Payload()[0] = static_cast<uint8_t>(letter);
        return h;
    }
    char PopLetter() {
        PoolSlotHandle h;
        if (!QueueReader::Pop(m_pool, m_queue.Entry(), &h)) return 0;
        return static_cast<char>(h.Payload()[0]);
    }
    MMSharedPoolPtr m_pool;
    QueueRef m_queue;
};

TEST_F(ShmQueue, ThreePushersDeliverInTheOrderOfTheirPushes) {
    for (char c : {'A', 'B', 'C'}) {
        std::thread t([&] {
            PoolSlotHandle h = Message(c);
            EXPECT_EQ(m_queue.Push(&h), kSmqOk);
            EXPECT_FALSE(h.IsValid());
        });
        t.join();
    }
    EXPECT_EQ(m_queue.Entry()->pushCount, 3);
    EXPECT_EQ(m_queue.Entry()->highWater, 3);
    EXPECT_EQ(PopLetter(), 'A');
    PoolSlotHandle d = Message('D');
    EXPECT_EQ(m_queue.Push(&d), kSmqOk);
    EXPECT_EQ(PopLetter(), 'B');
    EXPECT_EQ(PopLetter(), 'C');
    EXPECT_EQ(PopLetter(), 'D');
    EXPECT_EQ(PopLetter(), 0);
    EXPECT_EQ(FreeBuffers(m_pool), 16u);
}

TEST_F(ShmQueue, PushResults) {
    m_queue.Entry()->limit = 2;
    PoolSlotHandle a = Message('a'), b = Message('b'), c = Message('c');
    EXPECT_EQ(m_queue.Push(&a), kSmqOk);
    EXPECT_EQ(m_queue.Push(&b), kSmqOk);
    EXPECT_EQ(PopLetter(), 'a');  // one in the private list, none incoming: still 1 of 2
    PoolSlotHandle a2 = Message('x');
    EXPECT_EQ(m_queue.Push(&a2), kSmqOk);
    EXPECT_EQ(m_queue.Push(&c), kSmqFull);
    EXPECT_TRUE(c.IsValid());

    PoolSlotHandle empty;
    m_queue.Entry()->limit = 0xFFFFFFFFu;
    EXPECT_EQ(m_queue.Push(&empty), kSmqPoolMismatch);  // an empty handle has no pool
    QueueWriter writer;
    ASSERT_TRUE(writer.Open(m_pool, m_queue.Id(), nullptr));
    EXPECT_EQ(QueueEntryPush(m_pool, m_queue.Entry(), &empty, nullptr, false, false), kSmqInvalidEntry);

    m_queue.SetState(kQueueClosing);
    EXPECT_EQ(m_queue.Push(&c), kSmqNotReady);
    EXPECT_EQ(writer.Push(&c), kSmqNotReady);
    m_queue.SetState(kQueueOpen);

    // A handle of another pool.
    m_name += "b";
    MMSharedPoolPtr other = Make(shm_testing::SmallPool());
    PoolSlotHandle foreign;
    ASSERT_TRUE(other->AllocateSlot(&foreign, 0));
    EXPECT_EQ(m_queue.Push(&foreign), kSmqPoolMismatch);
    EXPECT_EQ(writer.Push(&foreign), kSmqPoolMismatch);
    EXPECT_EQ(writer.Push(&c), kSmqOk);
}

TEST_F(ShmQueue, StaleQueueIdAfterTheEntryIsCreatedAgain) {
    QueueRef old;
    ASSERT_TRUE(old.Open(m_pool, m_queue.Id(), "reader"));
    const uint32_t oldId = m_queue.Id();
    PoolSlotHandle left = Message('l');
    ASSERT_EQ(m_queue.Push(&left), kSmqOk);
    m_queue.Close();  // releases what was left on it
    EXPECT_EQ(FreeBuffers(m_pool), 16u);
    QueueRef again;
    ASSERT_TRUE(again.Create(m_pool, "reader", kQueueOpen, 0xFFFFFFFFu));
    EXPECT_EQ(again.Entry(), old.Entry());
    EXPECT_EQ(again.Id() & 0xFFFFu, oldId & 0xFFFFu);
    EXPECT_NE(again.Id(), oldId);
    PoolSlotHandle h = Message('s');
    EXPECT_EQ(old.Push(&h), kSmqDisconnected);
    EXPECT_TRUE(h.IsValid());
    EXPECT_EQ(m_pool->FindQueueById(oldId, 0), nullptr);
    EXPECT_EQ(m_pool->FindQueueById(again.Id(), kQueueOpen), again.Entry());
    EXPECT_EQ(again.Push(&h), kSmqOk);
}

TEST_F(ShmQueue, RegistryLookups) {
    QueueRef named, same;
    ASSERT_TRUE(named.OpenOrCreate(m_pool, "G0000060100100001"));
    EXPECT_EQ(named.State(), kQueueNamed);
    ASSERT_TRUE(same.OpenOrCreate(m_pool, "G0000060100100001"));
    EXPECT_EQ(same.Entry(), named.Entry());
    EXPECT_EQ(m_pool->ScanQueues(kAnyQueueId, "reader", ::getpid(), program_invocation_short_name, kQueueOpen),
              m_queue.Entry());
    EXPECT_EQ(m_pool->ScanQueues(kAnyQueueId, "reader", ::getpid() + 1, nullptr, 0), nullptr);
    EXPECT_EQ(m_pool->FindQueue(m_queue.Id(), "other", 0), nullptr);
    EXPECT_EQ(m_pool->FindQueue(kAnyQueueId, "reader", 0), m_queue.Entry());
    EXPECT_EQ(std::strlen(m_queue.Entry()->name), 6u);
    // A name of 20 characters or more is cut to 19 and a NUL.
    QueueRef longName;
    ASSERT_TRUE(longName.Create(m_pool, "abcdefghijklmnopqrstuvwxyz", kQueueOpen, 1));
    EXPECT_STREQ(longName.Entry()->name, "abcdefghijklmnopqrs");
    // The registry has four entries: a fifth creation fails.
    QueueRef fourth, fifth;
    EXPECT_TRUE(fourth.Create(m_pool, "fourth", kQueueOpen, 1));
    EXPECT_FALSE(fifth.Create(m_pool, "fifth", kQueueOpen, 1));
}

TEST_F(ShmQueue, PushWakesAWaitingReaderOnlyWhenOneWaits) {
    QueueEventPtr event = m_pool->GetQueueEvent(m_queue.Id());
    ASSERT_TRUE(event);
    PoolSlotHandle a = Message('a');
    ASSERT_EQ(m_queue.Push(&a), kSmqOk);
    EXPECT_EQ(event->Wait(0), qz_platform::WaitResult::Timeout);  // no waiter: no event
    EXPECT_EQ(PopLetter(), 'a');

    char got = 0;
    std::thread reader([&] {
        QueueEventPtr cached;
        PoolSlotHandle h;
        if (QueueReader::PopWait(m_pool, m_queue.Entry(), &h, &cached, 20000)) got = static_cast<char>(h.Payload()[0]);
    });
    while (std::atomic_ref<int32_t>(m_queue.Entry()->waiters).load() == 0) std::this_thread::yield();
    const auto start = std::chrono::steady_clock::now();
    PoolSlotHandle b = Message('b');
    ASSERT_EQ(m_queue.Push(&b), kSmqOk);
    reader.join();
    EXPECT_EQ(got, 'b');
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));

    QueueEventPtr cached;
    PoolSlotHandle none;
    EXPECT_FALSE(QueueReader::PopWait(m_pool, m_queue.Entry(), &none, &cached, 10));
}

// A reader asleep on the empty queue is woken by the push that finds the list empty; the pushes
// after it, onto a list that holds entries, set the event no more (one wake per batch, not per
// message), until the reader has taken the list.
TEST_F(ShmQueue, ADestinationPushSetsTheEventOnlyWhenItFindsTheListEmpty) {
    QueueEventPtr event = m_pool->GetQueueEvent(m_queue.Id());
    ASSERT_TRUE(event);
    const qzm::daemon::ListenerDestination destination{m_queue.Id(), 0, 0x55, 1, 0};
    auto push = [&](char letter) {
        PoolSlotHandle h = Message(letter);
        return qzm::daemon::PushToDestination(m_pool, destination, &h).result;
    };
    // A reader counted among the waiters that has not run yet since its wake.
    std::atomic_ref<int32_t>(m_queue.Entry()->waiters).store(1);
    struct Step {
        char push;  // 0: the reader takes what is queued
        bool set;   // the event is set after the step
    };
    const Step steps[] = {{'a', true}, {'b', false}, {'c', false}, {0, false}, {'d', true}, {'e', false}};
    std::string taken;
    for (const Step& step : steps) {
        if (step.push != 0) {
            EXPECT_EQ(push(step.push), qzm::daemon::DestinationPushResult::kDelivered);
        } else {
            for (char c = PopLetter(); c != 0; c = PopLetter()) taken += c;
        }
        EXPECT_EQ(event->Wait(0) == qz_platform::WaitResult::Signaled, step.set) << "after " << step.push;
    }
    EXPECT_EQ(taken, "abc");
    std::atomic_ref<int32_t>(m_queue.Entry()->waiters).store(0);

    std::vector<uint32_t> counts;
    for (char c : {'f', 'g'}) {
        PoolSlotHandle h = Message(c);
        uint32_t count = 0;
        ASSERT_EQ(QueueEntryWrite(m_pool, m_queue.Entry(), m_queue.Id(), &h, &count), kSmqOk);
        counts.push_back(count);
    }
    EXPECT_EQ(counts, (std::vector<uint32_t>{3, 4}));  // d and e still queued
}

// The look of a reader at its empty queue: only right after a message was handled, ended by what
// it looks for, and after looks that found nothing skipped for 1, 3, 7, ... empty queues.
TEST(ReaderSpin, LooksOnlyAfterMessagesAndBacksOffAfterLooksThatFoundNothing) {
    ReaderSpin spin;
    int looks = 0;
    auto nothing = [&] {
        ++looks;
        return false;
    };
    EXPECT_FALSE(spin.Spin(nothing));
    EXPECT_EQ(looks, 0) << "an idle reader sleeps at once";

    // Something there at the third look: found, and the next empty queue is looked at again.
    spin.Handled();
    int n = 0;
    EXPECT_TRUE(spin.Spin([&] { return ++n == 3; }));
    EXPECT_EQ(n, 3);
    spin.Handled();
    EXPECT_TRUE(spin.Spin([] { return true; }));
    EXPECT_FALSE(spin.Spin(nothing)) << "no message handled since the last look";
    EXPECT_EQ(looks, 0);

    // Each look that finds nothing lasts its bound, then the empty queues after it are slept on
    // at once: 1, 3, 7 of them.
    std::string pattern;
    for (int i = 0; i < 16; ++i) {
        spin.Handled();
        looks = 0;
        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(spin.Spin(nothing));
        if (looks != 0) {
            EXPECT_GE(std::chrono::steady_clock::now() - start, ReaderSpin::kBound);
        }
        pattern += looks != 0 ? 'L' : '.';
    }
    EXPECT_EQ(pattern, "L.L...L.......L.");
    // The 14 empty queues still to be slept on at once; then a look that finds something ends
    // the backing off.
    for (int i = 0; i < 14; ++i) {
        spin.Handled();
        EXPECT_FALSE(spin.Spin([] { return true; }));
    }
    spin.Handled();
    EXPECT_TRUE(spin.Spin([] { return true; }));
    spin.Handled();
    looks = 0;
    EXPECT_FALSE(spin.Spin(nothing));
    EXPECT_GT(looks, 0) << "a look that found something lets the next empty queue be looked at";
}

// Threads that ask for a queue's event at once, before anyone opened it, share the one event
// the first of them opens; a set through one of them releases a waiter on another's.
TEST_F(ShmQueue, ThreadsAskingForAQueuesEventAtOnceShareOne) {
    constexpr int kThreads = 8;
    QueueRef other;
    ASSERT_TRUE(other.Create(m_pool, "second", kQueueOpen, 0xFFFFFFFFu));
    std::vector<QueueEventPtr> got(kThreads);
    std::atomic<int> go{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&, i] {
            while (go.load() == 0) std::this_thread::yield();
            for (int n = 0; n < 200; ++n) got[i] = m_pool->GetQueueEvent(other.Id());
        });
    go.store(1);
    for (auto& t : threads) t.join();
    ASSERT_TRUE(got[0]);
    for (const QueueEventPtr& e : got) EXPECT_EQ(e.get(), got[0].get());
    EXPECT_NE(m_pool->GetQueueEvent(m_queue.Id()).get(), got[0].get());
    std::thread waiter([&] { EXPECT_EQ(got[1]->Wait(20000), qz_platform::WaitResult::Signaled); });
    got[kThreads - 1]->Set();
    waiter.join();
}

TEST_F(ShmQueue, CorruptListsAreNotFollowed) {
    PoolSlotHandle a = Message('a'), b = Message('b');
    ASSERT_EQ(m_queue.Push(&a), kSmqOk);
    ASSERT_EQ(m_queue.Push(&b), kSmqOk);
    // Make the newest entry point to itself: the reversal stops at its bound.
    const uint32_t head = ListHeadIndex(m_queue.Entry()->incoming.word);
    m_pool->ResolveEntry(head)->next = head;
    PoolSlotHandle h;
    EXPECT_TRUE(QueueReader::Pop(m_pool, m_queue.Entry(), &h));
    h.Release();
    // A head index outside the pool.
    m_queue.Entry()->privateList.word = MakeListWord(0x00FFFFF0u, 1);
    m_queue.Entry()->incoming.word = MakeListWord(0x7F000001u, 1);
    EXPECT_FALSE(QueueReader::Pop(m_pool, m_queue.Entry(), &h));
}

}  // namespace
