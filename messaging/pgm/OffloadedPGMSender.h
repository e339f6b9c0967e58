#pragma once
// A thread of the publishing process that sends the packets of resolved multicast publishers
// handed to it through a queue of its own, with its own senders.
#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>

#include "messaging/client/PublishResult.h"
#include "messaging/ipc/QZMPool.h"
#include "messaging/message/MessageLayout.h"
#include "messaging/pgm/PGMSender.h"
#include "messaging/smq/Queue.h"

namespace qzm::pgm {

class cPGMPublisher;
// A publisher that goes: requests still queued for it are dropped.
void ForgetOffloadPublisher(cPGMPublisher* publisher);

class cOffloadedPGMSender {
public:
    explicit cOffloadedPGMSender(bool throttle);
    ~cOffloadedPGMSender();
    cOffloadedPGMSender(const cOffloadedPGMSender&) = delete;
    cOffloadedPGMSender& operator=(const cOffloadedPGMSender&) = delete;

    // Creates the queue (limit 0: a tenth of the pool's stack entries), its writer and the thread.
    bool Start(int32_t queueLimit);
    cPGMSenderPtr GetSender(const qzm::net::Address& interfaceAddress);
    // 0 queued, 2 dropped (queue full), 3 failed; the caller's message handle is consumed.
    qzm::client::PublishResult SendDataToOffloadThread(qzm::message::sIPCMessagePtr* message, cPGMPublisher* publisher,
                                                       bool wait);
    bool Close();

    bool IsThrottled() const { return m_throttle != 0; }
    uint32_t QueueLimit() const;
    bool IsRunning() const { return m_running.load(); }
    uint32_t QueueId() const { return m_queue.Id(); }

private:
    void Loop();

    qz_smq_ns::QueueWriter m_writer;
    qz_smq_ns::QueueRef m_queue;
    std::thread m_thread;
    std::atomic<bool> m_running{false};
    std::shared_ptr<qzm::ipc::cQZMPool> m_pool;
    cPGMSenderCollection m_senders;
    uint8_t m_throttle;
};

}  // namespace qzm::pgm
