#pragma once
// The daemon's proxy service on "ProxyQueue": what the host's publishers queue for the proxy
// services goes to every proxy link that is up, and what the links bring in is delivered to
// this host's subscribers through the subscription manager. While the links are busy the
// messages stay in the queue, so that a full queue holds its publishers back; while no link is
// up they stay for the hold time of the settings, then they are dropped until a link is up
// again, so that a lost peer does not hold the host's publishers or buffers for long. Without
// proxy links configured they are dropped.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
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

private:
    // Whether no link has been up for longer than the hold time.
    bool HeldTooLong();
    void Drop(const char* why);
    void Forward(qz_smq_ns::PoolSlotHandle* message);
    void Deliver(const std::string& body, uint32_t from);

    qz_smq_ns::MMSharedPoolPtr m_pool;
    SubscriptionManager* m_subscriptions;
    int32_t m_mtu;
    bool m_configured;
    std::chrono::milliseconds m_hold;
    std::unique_ptr<ProxyLinks> m_links;
    std::optional<std::chrono::steady_clock::time_point> m_downSince;
    uint64_t m_dropped = 0;
};

}  // namespace qzmd
