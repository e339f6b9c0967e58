// The price-subscription message pool with 8 threads taking messages, reading into them and
// handing them back at once (also run under ThreadSanitizer): no message is handed to two
// threads at a time, and none is lost.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/QZQAPMessage.h"
#include "core/tests/CoreTestSupport.h"

using namespace qz_core_ns;

namespace {

constexpr int kThreads = 8;
constexpr int kRounds = 3000;

// A message that counts how many of its kind exist.
struct CountedMessage : QZQAPMessage {
    CountedMessage() { live.fetch_add(1); }
    CountedMessage(const CountedMessage& other) : QZQAPMessage(other) { live.fetch_add(1); }
    ~CountedMessage() override { live.fetch_sub(1); }
    static std::atomic<int> live;
};
std::atomic<int> CountedMessage::live{0};

// The bytes of a message of each action code, for the threads to read.
std::vector<std::string> Messages() {
    std::vector<std::string> messages;
    for (int32_t action : {1, 2, 3, 4}) {
        QZQAPMessage m(action, 1, 1);
        m.requestId = action;
        if (action == 4) {
            m.qzqap_db.Set(new QZQAPItemTable(), true);
            m.qzqap_db.Get()->items[action].main_qzq = action;
        }
        messages.push_back(qz_core_test::Named(m));
    }
    return messages;
}

// Each thread takes one to three messages at a time, marks them as its own, reads a message
// into each, checks its mark and hands them back; the messages it saw are collected.
template <class Pool>
std::set<qz_stream_ns::Streamable*> TakeAndHandBack(Pool& pool, std::atomic<int>& misplaced) {
    const std::vector<std::string> messages = Messages();
    std::vector<std::set<qz_stream_ns::Streamable*>> seen(kThreads);
    std::vector<std::thread> threads;
    for (int id = 0; id < kThreads; ++id) {
        threads.emplace_back([&, id] {
            const std::string mark = "thread " + std::to_string(id);
            for (int round = 0; round < kRounds; ++round) {
                QZQAPMessage* held[3];
                const int n = round % 3 + 1;
                for (int i = 0; i < n; ++i) {
                    held[i] = static_cast<QZQAPMessage*>(pool.Create());
                    seen[id].insert(held[i]);
                    qz_core_test::ReadNamed(messages[(round + i) % messages.size()], *held[i]);
                    held[i]->updates_subject = mark;
                }
                for (int i = 0; i < n; ++i) {
                    if (held[i]->updates_subject != mark) misplaced.fetch_add(1);
                    pool.Destroy(held[i]);
                }
            }
        });
    }
    for (std::thread& t : threads) t.join();
    std::set<qz_stream_ns::Streamable*> all;
    for (const auto& s : seen) all.insert(s.begin(), s.end());
    return all;
}

TEST(PoolStress, TheRegistrysMessagePoolUnderEightThreads) {
    auto* pool = dynamic_cast<QZQAPMessagePool*>(qz_stream_ns::DOVFactoryRegistry::Find(qz_stream_ns::VerClsId(259)));
    ASSERT_NE(pool, nullptr);
    std::atomic<int> misplaced{0};
    const std::set<qz_stream_ns::Streamable*> all = TakeAndHandBack(*pool, misplaced);
    EXPECT_EQ(misplaced.load(), 0);
    // Every message ever handed out is back in the pool, none twice.
    EXPECT_EQ(pool->IdleCount(), all.size());
    EXPECT_LE(all.size(), static_cast<size_t>(kThreads * 3 + 1));
}

TEST(PoolStress, ABoundedPoolDeletesWhatItDoesNotKeep) {
    SetQZQAPMessagePoolLimit(4);
    {
        qz_stream_ns::DOVPoolingFactory<CountedMessage, qz_stream_ns::PoolOrder::FirstInFirstOut> pool(
            1, &QZQAPMessagePoolLimit);
        std::atomic<int> misplaced{0};
        TakeAndHandBack(pool, misplaced);
        EXPECT_EQ(misplaced.load(), 0);
        EXPECT_EQ(pool.IdleCount(), 4u);
        EXPECT_EQ(CountedMessage::live.load(), 4) << "every message is kept or deleted";
    }
    EXPECT_EQ(CountedMessage::live.load(), 0);
    SetQZQAPMessagePoolLimit(kDefaultQZQAPMessagePoolLimit);
}

}  // namespace
