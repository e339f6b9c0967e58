#pragma once
// The daemon's proxy service on "ProxyQueue": what the host's publishers queue for the proxy
// services goes to every proxy link that is up, and what the links bring in is delivered to
// this host's subscribers through the subscription manager. While the daemon has proxy links
// configured but none is up (or the links are busy), the messages stay in the queue, so that a
// full queue holds its publishers back; without proxy links configured they are dropped.
#include <cstdint>
#include <memory>
#include <string>

#include "messaging/smq/MMSharedPool.h"
#include "messaging/smq/PoolSlotHandle.h"
#include "messaging/smq/Queue.h"
#include "qzmd/ProxyLinks.h"
#include "qzmd/SubscriptionManager.h"

namespace qzmd {

class ProxyService {
public:
    // mtu: the packet size the daemon announces to its clients, which bounds each buffer's data.
    ProxyService(qz_smq_ns::MMSharedPoolPtr pool, SubscriptionManager* subscriptions, int32_t mtu,
                 ProxySettings settings, ProxyLinks::Events* events);

    bool Start(std::string* error);
    void Stop();

    // On the service thread: forwards (or drops) up to most messages of the queue and delivers
    // what the links received.
    void Serve(qz_smq_ns::QueueRef& queue, size_t most);

    // Reads a queued data message; false when it is not one.
    static bool ReadMessage(const qz_smq_ns::PoolSlotHandle& message, ProxyMessage* out);
    // Builds a data message of the pool from a received one; false when no buffer is free or
    // its subjects do not fit.
    static bool BuildMessage(const qz_smq_ns::MMSharedPoolPtr& pool, const ProxyMessage& in, int32_t mtu,
                             qz_smq_ns::PoolSlotHandle* message);

    uint64_t Forwarded() const { return m_forwarded; }
    uint64_t Received() const { return m_received; }

private:
    void Forward(qz_smq_ns::PoolSlotHandle* message);
    void Deliver(const std::string& body);

    qz_smq_ns::MMSharedPoolPtr m_pool;
    SubscriptionManager* m_subscriptions;
    int32_t m_mtu;
    bool m_configured;
    std::unique_ptr<ProxyLinks> m_links;
    uint64_t m_dropped = 0;
    uint64_t m_forwarded = 0;
    uint64_t m_received = 0;
};

}  // namespace qzmd
