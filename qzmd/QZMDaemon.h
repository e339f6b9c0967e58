#pragma once
// The stand-in messaging daemon: creates the IPC pool under a name of its own instance, its
// named queues and allocators, serves the request port and runs the subscription, multicast
// and statistics managers on one service thread; cleans up after clients that go.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "messaging/ipc/PoolAllocator.h"
#include "messaging/ipc/QZMPool.h"
#include "messaging/smq/MMSharedPool.h"
#include "messaging/smq/Queue.h"
#include "qzmd/DaemonSettings.h"
#include "qzmd/PGMManager.h"
#include "qzmd/PGMReceiver.h"
#include "qzmd/PoolWatch.h"
#include "qzmd/ProxyService.h"
#include "qzmd/RequestPortServer.h"
#include "qzmd/StatisticsEngine.h"
#include "qzmd/SubscriptionManager.h"

namespace qzmd {

class QZMDaemon : public RequestPortServer::Events, public ProxyLinks::Events {
public:
    explicit QZMDaemon(DaemonSettings settings);
    ~QZMDaemon() override;
    QZMDaemon(const QZMDaemon&) = delete;
    QZMDaemon& operator=(const QZMDaemon&) = delete;

    bool Start(std::string* error);
    void Stop();

    // The pool served now: a damaged pool is replaced by a fresh one under a new name.
    std::string PoolName() const;
    // Asks every linked client for a minidump.
    void RequestMinidumps();

    // A pool name no other daemon instance uses: port, process id and start time.
    static std::string MakePoolName(uint16_t port);
    // Whether the process has ended (gone, or a zombie nobody reaped).
    static bool ProcessEnded(int32_t pid);
    // Removes the named objects of this namespace that ended processes left behind, and the
    // pools of daemons that ended; how many went.
    static size_t RemoveEndedDaemonsObjects();

    // Link events of the request port (its thread), handed to the service thread.
    void OnIdentified(uint64_t connection, int32_t pid, const std::string& processName) override;
    void OnClosed(uint64_t connection, int32_t pid) override;
    // A proxy link came up or went down (the links' thread): every linked client is told.
    void OnProxyLink(bool up, const std::string& name, uint16_t number) override;

private:

    bool CreatePool(std::string* error);
    // The pool with everything that serves from it (the subscription, multicast, statistics and
    // proxy services and the request port); false with the error when any part fails.
    bool StartServing(std::string* error);
    // Ends what StartServing began: the request port closes every connection and the pool's
    // named objects are removed; logged as the daemon's stop or as the pool's release.
    void StopServing(bool daemonStops);
    // False when the pool's structures are found broken (logged): deep also checks the
    // buffers and is taken when a walk of the pool met a handle that names nothing.
    bool PoolSound();
    // Serves until the stop or a damaged pool; true for the latter.
    bool Serve();
    void ServiceLoop();
    void DrainQueue(qz_smq_ns::QueueRef& queue, size_t most, void (QZMDaemon::*handle)(qz_smq_ns::PoolSlotHandle*));
    void HandleSubscription(qz_smq_ns::PoolSlotHandle* record) { m_subscriptions->Handle(record); }
    void HandlePGM(qz_smq_ns::PoolSlotHandle* record) { m_pgm->Handle(record); }
    void HandleStats(qz_smq_ns::PoolSlotHandle* record) { m_stats->Handle(record); }
    void HandleStore(qz_smq_ns::PoolSlotHandle* record) { m_pgm->HandleStore(record); }
    void ProcessLinkEvents();
    void CheckClients();
    // Drops the subscriptions of the process; with release its queues go back to the pool,
    // otherwise they are marked disconnected.
    void CleanUp(int32_t pid, bool release);
    void ReleaseDisconnectedQueues(int32_t pid);

    struct LinkEvent {
        bool closed;
        uint64_t connection;
        int32_t pid;
    };

    DaemonSettings m_settings;
    std::string m_poolName;
    qz_smq_ns::MMSharedPoolPtr m_creator;
    std::shared_ptr<qzm::ipc::cQZMPool> m_ipc;
    qz_smq_ns::MMSharedPoolPtr m_pool;
    std::unique_ptr<RecordRefs> m_refs;
    qz_smq_ns::QueueRef m_subMgr, m_pgmOut, m_statsQueue, m_proxyQueue, m_lowPriority, m_repairStore;
    qzm::ipc::cPoolAllocator m_crossConnects, m_blocks;
    std::unique_ptr<SubscriptionManager> m_subscriptions;
    std::unique_ptr<PGMManager> m_pgm;
    std::unique_ptr<PGMReceiver> m_receiver;
    std::unique_ptr<StatisticsEngine> m_stats;
    std::unique_ptr<ProxyService> m_proxy;
    std::unique_ptr<PoolWatch> m_watch;
    std::unique_ptr<RequestPortServer> m_server;
    mutable std::mutex m_serverLock;  // m_server and m_poolName, replaced on the service thread
    std::thread m_service;
    std::atomic<bool> m_stop{false};

    std::mutex m_eventLock;
    std::vector<LinkEvent> m_events;
    // Service thread only.
    std::map<uint64_t, int32_t> m_linked;  // connection -> pid
    std::map<int32_t, std::chrono::steady_clock::time_point> m_departed;  // closed while alive
};

}  // namespace qzmd
