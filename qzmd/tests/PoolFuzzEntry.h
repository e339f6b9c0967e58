#pragma once
// One input of the pool's fuzz target and of its regression fixtures: words written into a
// pool that clients filled (subscriptions, a resolved publisher, forwarded messages, a message
// forwarded to the multicast manager, queued data), then what the daemon reads from it: the
// structure check, the requests on its subscription and multicast managers' queues, every
// queue of the registry popped and released, a vanished client's queues given back, fresh
// buffers taken and returned. The input is a list of 8-byte patches, each a word
// index into the bank (modulo its size) and the word written there. Whatever the words, the
// reading must stay inside the pool and end; never a crash.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "messaging/ipc/DaemonRecords.h"
#include "messaging/ipc/QZMPool.h"
#include "messaging/smq/MMSharedPool.h"
#include "messaging/smq/Queue.h"
#include "messaging/testing/ClientScript.h"
#include "qzmd/PGMManager.h"
#include "qzmd/SubscriptionManager.h"

namespace qzmd_fuzz {

class PoolFuzzState {
public:
    static PoolFuzzState& Instance() {
        static PoolFuzzState* state = new PoolFuzzState();  // outlives every input; never torn down
        return *state;
    }

    void Run(const uint8_t* data, size_t size) {
        if (!m_pool) return;
        std::memcpy(m_base, m_snapshot.data(), m_snapshot.size());
        const size_t words = m_snapshot.size() / 4;
        for (size_t at = 0; at + 8 <= size; at += 8) {
            uint32_t index, word;
            std::memcpy(&index, data + at, 4);
            std::memcpy(&word, data + at + 4, 4);
            reinterpret_cast<uint32_t*>(m_base)[index % words] = word;
        }
        m_pool->FindDamage(false);
        m_pool->FindDamage(true);
        qzm::ipc::cPoolAllocator crossConnects, blocks;
        crossConnects.Open(m_pool, qzmd::kCrossConnectKind.typeWord, qzmd::kCrossConnectKind.versionWord, true);
        blocks.Open(m_pool, qzmd::kDestinationBlockKind.typeWord, qzmd::kDestinationBlockKind.versionWord, true);
        {
            qzmd::SubscriptionManager manager(m_pool, &crossConnects, &blocks);
            for (int n = 0; n < 64; ++n) {
                qz_smq_ns::PoolSlotHandle record;
                if (!qz_smq_ns::QueueReader::Pop(m_pool, m_subMgr.Entry(), &record)) break;
                manager.Handle(&record);
            }
            manager.Sweep();
            manager.RemoveProcess(::getpid());
        }
        {
            // The multicast manager reads the forwarded messages' packets at the offsets their
            // writers put in the messages.
            qzmd::PGMManager multicast(m_pool);
            for (int n = 0; n < 64; ++n) {
                qz_smq_ns::PoolSlotHandle record;
                if (!qz_smq_ns::QueueReader::Pop(m_pool, m_pgmOut.Entry(), &record)) break;
                multicast.Handle(&record);
            }
        }
        // Every queue popped; a vanished client's queues go back to the registry, as the
        // daemon's clean-up gives them back.
        for (uint32_t i = 0; i < m_geometryQueues; ++i) {
            qz_smq_ns::QueueEntry* q = m_pool->ResolveQueue(qz_smq_ns::MakeHandle(0, i));
            if (q == nullptr) continue;
            const int32_t state = std::atomic_ref<int32_t>(q->state).load();
            if (state == qz_smq_ns::kQueueFree) continue;
            for (int n = 0; n < 16; ++n) {
                qz_smq_ns::PoolSlotHandle message;
                if (!qz_smq_ns::QueueReader::Pop(m_pool, q, &message)) break;
            }
            const bool clients = state == qz_smq_ns::kQueueOpen || state == qz_smq_ns::kQueueStalled ||
                                 state == qz_smq_ns::kQueueHeld || state == qz_smq_ns::kQueueDisconnected;
            if (clients && q != m_subMgr.Entry() && q != m_pgmOut.Entry()) m_pool->ReleaseQueueEntry(q);
        }
        for (int n = 0; n < 4; ++n) {
            qz_smq_ns::PoolSlotHandle slot;
            if (!m_pool->AllocateSlot(&slot, 0)) break;
        }
        crossConnects.Close();
        blocks.Close();
    }

private:
    PoolFuzzState() {
        ::setenv("QZ_OBJECT_NAMESPACE", ("qzpoolfuzz_" + std::to_string(::getpid()) + "_").c_str(), 0);
        const std::string name = "QZMD_fuzz_" + std::to_string(::getpid());
        qz_smq_ns::PoolParameters parameters;
        parameters.queues = 24;
        parameters.extraEntries = 64;
        parameters.buffers = 48;
        parameters.bufferSize = 512;
        qz_smq_ns::PoolOptions options;
        options.mayWait = false;
        options.waitMs = 0;
        int rc = 0, error = 0;
        m_creator = qz_smq_ns::CreatePool(name, parameters, &rc, &error, &options);
        if (!m_creator) return;
        m_ipc = std::make_shared<qzm::ipc::cQZMPool>();
        if (!m_ipc->Open(name, false, &options)) return;
        m_pool = m_ipc->Pool();
        m_refs = std::make_unique<qzmd::RecordRefs>(m_pool.get());
        qzmd::RecordRefs* refs = m_refs.get();
        m_pool->SetRecordFinalizer([refs](uint32_t t, uint32_t v, uint8_t* body) { refs->ReleaseHeld(t, v, body); });
        if (!m_subMgr.Create(m_pool, qzm::ipc::SubMgrQueueName().c_str(), qz_smq_ns::kQueueOpen, 1u << 16) ||
            !m_pgmOut.Create(m_pool, qzm::ipc::PGMOutMgrQueueName().c_str(), qz_smq_ns::kQueueOpen, 1u << 16)) {
            m_pool.reset();
            return;
        }
        // What clients leave in the pool: requests waiting on the manager queue, their
        // destinations and records, a message queued to a subscriber, a message forwarded to
        // the multicast manager.
        m_client.Attach(name);
        for (const char* subject : {"F.A", "F.>", "F.*.C"}) {
            m_subscriptions.emplace_back(std::make_unique<qzmd_testing::Subscription>());
            m_client.Subscribe(m_subscriptions.back().get(), subject, 1, false);
        }
        m_client.Unsubscribe(m_subscriptions.back().get());
        m_client.Resolve(&m_publisher, "F.A", 1);
        m_client.Forward(&m_publisher, "forwarded");
        qz_smq_ns::PoolSlotHandle message;
        if (m_pool->AllocateSlot(&message, 0)) {
            std::memcpy(message.Payload(), "queued", 7);
            m_subscriptions.front()->queue.Push(&message);
        }
        m_client.ForwardMulticast(&m_multicastPublisher, "F.M", "multicast");
        m_base = reinterpret_cast<uint8_t*>(m_pool->Header());
        m_geometryQueues = m_pool->Header()->queueCount;
        m_snapshot.assign(m_base, m_base + m_pool->Header()->bankSize);
    }

    qz_smq_ns::MMSharedPoolPtr m_creator;
    std::shared_ptr<qzm::ipc::cQZMPool> m_ipc;
    qz_smq_ns::MMSharedPoolPtr m_pool;
    std::unique_ptr<qzmd::RecordRefs> m_refs;
    qz_smq_ns::QueueRef m_subMgr, m_pgmOut;
    qzmd_testing::PoolClient m_client;
    std::vector<std::unique_ptr<qzmd_testing::Subscription>> m_subscriptions;
    qzmd_testing::Publisher m_publisher, m_multicastPublisher;
    uint8_t* m_base = nullptr;
    uint32_t m_geometryQueues = 0;
    std::vector<uint8_t> m_snapshot;
};

inline void RunPoolInput(const uint8_t* data, size_t size) { PoolFuzzState::Instance().Run(data, size); }

}  // namespace qzmd_fuzz
