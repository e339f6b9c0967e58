#include "qzmd/QZMDaemon.h"

#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <thread>

#include "coreutils/log/QZLogger.h"
#include "platform/KernelObjects.h"
#include "qzmd/QZMDLog.h"

namespace qzmd {

using namespace qz_smq_ns;
using Clock = std::chrono::steady_clock;

namespace {

constexpr uint32_t kManagerQueueLimit = 1u << 16;
constexpr size_t kBatch = 512;
constexpr int64_t kServiceWaitMs = 10;
constexpr auto kCheckInterval = std::chrono::milliseconds(200);

// Queue states a client's queue may be in while it exists.
constexpr int32_t kClientQueueStates[] = {kQueueCreating, 1, kQueueOpen, kQueueClosing, kQueuePrivate,
                                          kQueueStalled,  kQueueHeld, kQueueDisconnected};

}  // namespace

QZMDaemon::QZMDaemon(DaemonSettings settings) : m_settings(std::move(settings)) {}

QZMDaemon::~QZMDaemon() { Stop(); }

std::string QZMDaemon::MakePoolName(uint16_t port) {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    char name[64];
    std::snprintf(name, sizeof name, "QZMD_%u_%d_%llx", port, static_cast<int>(::getpid()),
                  static_cast<unsigned long long>(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count()));
    return name;
}

bool QZMDaemon::ProcessEnded(int32_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!stat || !std::getline(stat, text)) return true;
    const size_t paren = text.rfind(')');
    if (paren == std::string::npos || paren + 2 >= text.size()) return true;
    const char state = text[paren + 2];
    return state == 'Z' || state == 'X';
}

bool QZMDaemon::CreatePool(std::string* error) {
    {
        std::lock_guard<std::mutex> guard(m_serverLock);
        m_poolName = MakePoolName(m_settings.port);
    }
    int rc = 0, osError = 0;
    m_creator = qz_smq_ns::CreatePool(m_poolName, m_settings.Pool(), &rc, &osError);
    if (!m_creator) {
        *error = "cannot create IPC pool " + m_poolName + ": " + SMQResultText(rc) + " (" + std::to_string(rc) +
                 "), os error " + std::to_string(osError);
        return false;
    }
    m_ipc = std::make_shared<qzm::ipc::cQZMPool>();
    if (!m_ipc->Open(m_poolName, m_settings.maxBanks > 1)) {
        *error = "cannot open the allocators of IPC pool " + m_poolName;
        return false;
    }
    m_pool = m_ipc->Pool();
    m_refs = std::make_unique<RecordRefs>(m_pool.get());
    RecordRefs* refs = m_refs.get();
    m_pool->SetRecordFinalizer([refs](uint32_t t, uint32_t v, uint8_t* body) { refs->ReleaseHeld(t, v, body); });
    struct Named {
        QueueRef* queue;
        const std::string& name;
    };
    for (const Named& n : {Named{&m_subMgr, qzm::ipc::SubMgrQueueName()}, Named{&m_pgmOut, qzm::ipc::PGMOutMgrQueueName()},
                           Named{&m_statsQueue, qzm::ipc::StatsQueueName()},
                           Named{&m_proxyQueue, qzm::ipc::ProxyQueueName()},
                           Named{&m_lowPriority, qzm::ipc::LowPriorWorkQueueName()}}) {
        // Without proxy links the proxy queue's messages are only dropped: its depth matters
        // only when they wait for a link.
        const bool proxyLinks = n.queue == &m_proxyQueue && m_settings.proxy.Configured();
        const uint32_t limit = proxyLinks ? m_settings.proxyQueueLimit : kManagerQueueLimit;
        if (!n.queue->Create(m_pool, n.name.c_str(), kQueueOpen, limit)) {
            *error = "cannot create queue " + n.name;
            return false;
        }
    }
    if (!m_crossConnects.Open(m_pool, kCrossConnectKind.typeWord, kCrossConnectKind.versionWord, true) ||
        !m_blocks.Open(m_pool, kDestinationBlockKind.typeWord, kDestinationBlockKind.versionWord, true)) {
        *error = "cannot open the subscription manager's allocators";
        return false;
    }
    Log(qz_log::kSeverityInfo, kMsgPoolCreated,
        "IPC pool %s created: %u buffers of %u bytes, %u queues, %u stack entries, at most %u data bank(s)",
        m_poolName.c_str(), m_pool->TotalBuffers(), m_pool->UsableBufferSize(), m_settings.queuesPerBank,
        m_pool->TotalEntries(), m_settings.maxBanks);
    return true;
}

size_t QZMDaemon::RemoveEndedDaemonsObjects() {
    size_t removed = qz_platform::RemoveEndedObjects();
    const char* ns = std::getenv("QZ_OBJECT_NAMESPACE");
    const std::string space = ns != nullptr ? ns : "";
    std::set<std::string> pools;
    if (DIR* dir = ::opendir("/dev/shm")) {
        while (const dirent* e = ::readdir(dir)) {
            // The pool objects hold "QZMD_<port>_<pid>_<hex>" after a prefix of their own.
            const std::string name = e->d_name;
            const size_t at = name.find("QZMD_", space.size());
            if (name.compare(0, space.size(), space) != 0 || at == std::string::npos) continue;
            unsigned port = 0, pid = 0;
            char tag[32] = {};
            if (std::sscanf(name.c_str() + at + 5, "%u_%u_%31[0-9a-f]", &port, &pid, tag) != 3) continue;
            if (static_cast<pid_t>(pid) == ::getpid() || !ProcessEnded(static_cast<int32_t>(pid))) continue;
            pools.insert("QZMD_" + std::to_string(port) + "_" + std::to_string(pid) + "_" + tag);
        }
        ::closedir(dir);
    }
    for (const std::string& pool : pools) {
        const size_t n = RemovePoolObjects(pool);
        Log(qz_log::kSeverityWarning, kMsgEndedObjects, "Removed %zu object(s) of IPC pool %s, whose daemon ended", n,
            pool.c_str());
        removed += n;
    }
    return removed;
}

bool QZMDaemon::Start(std::string* error) {
    if (const size_t n = RemoveEndedDaemonsObjects())
        Log(qz_log::kSeverityInfo, kMsgEndedObjects, "Removed %zu named object(s) that ended processes left behind", n);
    if (!StartServing(error)) return false;
    m_service = std::thread([this] { ServiceLoop(); });
    Log(qz_log::kSeverityInfo, kMsgStarted, "qzmd listening on 127.0.0.1:%u with IPC pool %s", m_settings.port,
        m_poolName.c_str());
    return true;
}

bool QZMDaemon::StartServing(std::string* error) {
    if (!CreatePool(error)) {
        Log(qz_log::kSeverityError, kMsgPoolFailed, "%s", error->c_str());
        return false;
    }
    if (!PoolSound()) {
        *error = "the new IPC pool " + m_poolName + " fails its check";
        return false;
    }
    m_watch = std::make_unique<PoolWatch>(m_pool.get());
    m_subscriptions = std::make_unique<SubscriptionManager>(m_pool, &m_crossConnects, &m_blocks,
                                                           InboxNumbering::ForHost(m_settings.port));
    m_subscriptions->SetDroppedNotices(&m_ipc->Allocator(qzm::ipc::kDroppedNoticeAllocator));
    if (m_settings.MulticastOn()) {
        // The queue of the publishers' store requests: its id goes into every resolved stream.
        if (!m_repairStore.Create(m_pool, "PGMRepairStore", kQueueOpen, kManagerQueueLimit)) {
            *error = "cannot create the repair-store queue";
            Log(qz_log::kSeverityError, kMsgPoolFailed, "%s", error->c_str());
            return false;
        }
    }
    m_pgm = std::make_unique<PGMManager>(m_pool, &m_settings, &m_repairStore);
    if (m_settings.MulticastOn()) {
        m_receiver = std::make_unique<PGMReceiver>(m_pool, m_settings, m_pgm.get(),
                                                   [this](PoolSlotHandle* m) { m_subscriptions->DeliverReceived(m); });
        m_receiver->SetTellDropped([this](const std::vector<SubjectKey>& s) { m_subscriptions->TellDropped(s); });
        if (!m_receiver->Open(error)) {
            Log(qz_log::kSeverityError, kMsgListenFailed, "%s", error->c_str());
            return false;
        }
    }
    m_stats = std::make_unique<StatisticsEngine>();
    RequestPortServer::Limits limits;
    limits.identifyTimeoutMs = m_settings.identifyTimeoutMs;
    limits.maxBufferedBytes = m_settings.portBufferBytes;
    limits.maxUnidentified = m_settings.portUnidentified;
    limits.maxConnectionsPerPid = m_settings.portConnectionsPerPid;
    m_proxy = std::make_unique<ProxyService>(m_pool, m_subscriptions.get(),
                                             m_settings.client.Get(qzm::daemon::ConfigSetting::kMTU), m_settings.proxy,
                                             this);
    auto server = std::make_unique<RequestPortServer>(m_settings.port, m_poolName,
                                                      BuildConfigString(m_settings, m_settings.maxBanks > 1), this, limits);
    const bool listening = server->Start(error);
    {
        std::lock_guard<std::mutex> guard(m_serverLock);
        m_server = std::move(server);
    }
    if (!listening || !m_proxy->Start(error)) {
        Log(qz_log::kSeverityError, kMsgListenFailed, "%s", error->c_str());
        return false;
    }
    return true;
}

std::string QZMDaemon::PoolName() const {
    std::lock_guard<std::mutex> guard(m_serverLock);
    return m_poolName;
}

void QZMDaemon::Stop() {
    m_stop = true;
    if (m_service.joinable()) m_service.join();
    StopServing(true);
}

void QZMDaemon::StopServing(bool daemonStops) {
    if (m_proxy) m_proxy->Stop();
    std::unique_ptr<RequestPortServer> server;
    {
        std::lock_guard<std::mutex> guard(m_serverLock);
        server = std::move(m_server);
    }
    if (server) server->Stop();
    server.reset();
    if (!m_pool) return;
    if (m_watch)
        Log(qz_log::kSeverityInfo, kMsgPoolLowWater, "IPC pool %s: %s", m_poolName.c_str(), m_watch->LowWater().c_str());
    m_watch.reset();
    m_receiver.reset();
    m_proxy.reset();
    m_subscriptions.reset();
    m_stats.reset();
    m_pgm.reset();
    for (QueueRef* q : {&m_subMgr, &m_pgmOut, &m_statsQueue, &m_proxyQueue, &m_lowPriority, &m_repairStore})
        if (q->IsOpen()) q->Close();
    m_crossConnects.Close();
    m_blocks.Close();
    m_pool->SetRecordFinalizer(nullptr);
    m_pool.reset();
    m_ipc.reset();
    m_refs.reset();
    m_creator.reset();
    // What clients that went without letting go still counted goes too: nothing of the pool
    // outlives its daemon.
    const size_t left = RemovePoolObjects(m_poolName);
    const size_t ended = RemoveEndedDaemonsObjects();
    if (daemonStops)
        Log(qz_log::kSeverityInfo, kMsgStopped,
            "qzmd stopped; IPC pool %s released (%zu object(s) left by clients removed, %zu left by ended processes)",
            m_poolName.c_str(), left, ended);
    else
        Log(qz_log::kSeverityWarning, kMsgPoolReplaced,
            "IPC pool %s released (%zu object(s) left by clients removed, %zu left by ended processes)",
            m_poolName.c_str(), left, ended);
}

void QZMDaemon::RequestMinidumps() {
    std::lock_guard<std::mutex> guard(m_serverLock);
    if (m_server) m_server->Broadcast(BuildRequestMinidumpLine());
}

void QZMDaemon::OnIdentified(uint64_t connection, int32_t pid, const std::string&) {
    std::lock_guard<std::mutex> guard(m_eventLock);
    m_events.push_back({false, connection, pid});
}

void QZMDaemon::OnClosed(uint64_t connection, int32_t pid) {
    std::lock_guard<std::mutex> guard(m_eventLock);
    m_events.push_back({true, connection, pid});
}

void QZMDaemon::OnProxyLink(bool up, const std::string& name, uint16_t number) {
    std::lock_guard<std::mutex> guard(m_serverLock);
    if (m_server) m_server->Broadcast(BuildProxyLine(up, name, number));
}

bool QZMDaemon::PoolSound() {
    // A walk that met a handle naming nothing marked the pool: the buffers are checked as well.
    const std::string damage = m_pool->FindDamage(m_pool->IsDamaged());
    if (damage.empty()) return true;
    Log(qz_log::kSeverityError, kMsgPoolDamaged,
        "IPC pool %s is damaged (%s): it is served from no more; its clients are let go and a fresh pool is started",
        m_poolName.c_str(), damage.c_str());
    return false;
}

void QZMDaemon::ServiceLoop() {
    while (!m_stop) {
        if (!Serve()) return;
        // The clients lose their link with the old request port and link again, to the new pool.
        const std::string old = m_poolName;
        StopServing(false);
        m_linked.clear();
        m_departed.clear();
        {
            std::lock_guard<std::mutex> guard(m_eventLock);
            m_events.clear();
        }
        for (;;) {
            std::string error;
            if (StartServing(&error)) break;
            StopServing(false);
            if (m_stop) return;
            std::this_thread::sleep_for(kCheckInterval);
        }
        Log(qz_log::kSeverityWarning, kMsgPoolReplaced, "IPC pool %s replaced by the fresh pool %s", old.c_str(),
            m_poolName.c_str());
    }
}

bool QZMDaemon::Serve() {
    QueueEventPtr event;
    auto nextCheck = Clock::now() + kCheckInterval;
    bool suspected = false;
    while (!m_stop) {
        PoolSlotHandle record;
        // With multicast on, the receive socket is read between short waits.
        if (QueueReader::PopWait(m_pool, m_subMgr.Entry(), &record, &event, m_receiver ? 1 : kServiceWaitMs))
            m_subscriptions->Handle(&record);
        DrainQueue(m_subMgr, kBatch, &QZMDaemon::HandleSubscription);
        DrainQueue(m_pgmOut, kBatch, &QZMDaemon::HandlePGM);
        m_pgm->Tick();
        if (m_repairStore.IsOpen()) DrainQueue(m_repairStore, kBatch, &QZMDaemon::HandleStore);
        if (m_receiver) m_receiver->Poll(kBatch * 4);
        DrainQueue(m_statsQueue, kBatch, &QZMDaemon::HandleStats);
        m_proxy->Serve(m_proxyQueue, kBatch);
        ProcessLinkEvents();
        m_watch->Look();
        // A request that led into a broken part of the pool is checked at once.
        const bool due = Clock::now() >= nextCheck;
        const bool marked = !suspected && m_pool->IsDamaged();
        suspected |= marked;
        if ((due || marked) && !PoolSound()) return true;
        if (due) {
            CheckClients();
            m_subscriptions->Sweep();
            m_pgm->Sweep();
            nextCheck = Clock::now() + kCheckInterval;
        }
    }
    return false;
}

void QZMDaemon::DrainQueue(QueueRef& queue, size_t most, void (QZMDaemon::*handle)(PoolSlotHandle*)) {
    for (size_t n = 0; n < most; ++n) {
        PoolSlotHandle record;
        if (!QueueReader::Pop(m_pool, queue.Entry(), &record)) return;
        (this->*handle)(&record);
    }
}

void QZMDaemon::ProcessLinkEvents() {
    std::vector<LinkEvent> events;
    {
        std::lock_guard<std::mutex> guard(m_eventLock);
        events.swap(m_events);
    }
    for (const LinkEvent& e : events) {
        if (!e.closed) {
            m_linked[e.connection] = e.pid;
            // The queues of its previous link are of no use to it any more.
            if (m_departed.erase(e.pid) != 0) ReleaseDisconnectedQueues(e.pid);
            continue;
        }
        m_linked.erase(e.connection);
        if (e.pid == 0) continue;
        bool stillLinked = false;
        for (const auto& [c, pid] : m_linked) stillLinked |= pid == e.pid;
        if (stillLinked) continue;
        const bool ended = ProcessEnded(e.pid);
        CleanUp(e.pid, ended);
        if (!ended) m_departed[e.pid] = Clock::now() + std::chrono::milliseconds(m_settings.disconnectGraceMs);
    }
}

void QZMDaemon::CheckClients() {
    std::vector<int32_t> gone;
    for (const auto& [c, pid] : m_linked)
        if (ProcessEnded(pid)) gone.push_back(pid);
    for (int32_t pid : gone) {
        // Its connection closes too; until then nothing of it is served any more.
        CleanUp(pid, true);
        for (auto it = m_linked.begin(); it != m_linked.end();) it = it->second == pid ? m_linked.erase(it) : ++it;
    }
    const auto now = Clock::now();
    for (auto it = m_departed.begin(); it != m_departed.end();) {
        if (now >= it->second || ProcessEnded(it->first)) {
            CleanUp(it->first, true);
            it = m_departed.erase(it);
        } else {
            ++it;
        }
    }
}

void QZMDaemon::ReleaseDisconnectedQueues(int32_t pid) {
    for (uint32_t bound = 0; bound < 65536; ++bound) {
        QueueEntry* q = m_pool->ScanQueues(kAnyQueueId, nullptr, pid, nullptr, kQueueDisconnected);
        if (q == nullptr) return;
        m_pool->ReleaseQueueEntry(q);
    }
}

void QZMDaemon::CleanUp(int32_t pid, bool release) {
    const size_t subscriptions = m_subscriptions->RemoveProcess(pid);
    const size_t blocks = m_stats->RemoveProcess(pid);
    size_t queues = 0;
    for (int32_t state : kClientQueueStates) {
        if (!release && state == kQueueDisconnected) continue;
        for (uint32_t bound = 0; bound < 65536; ++bound) {
            QueueEntry* q = m_pool->ScanQueues(kAnyQueueId, nullptr, pid, nullptr, state);
            if (q == nullptr) break;
            ++queues;
            if (release) {
                m_pool->ReleaseQueueEntry(q);
            } else {
                std::atomic_ref<int32_t>(q->state).store(kQueueDisconnected);
                QueueEventPtr event;
                WakeQueueReader(m_pool, q, &event);
            }
        }
    }
    Log(qz_log::kSeverityInfo, kMsgClientCleanedUp,
        "Client pid %d %s: %zu subscription(s) dropped, %zu queue(s) %s, %zu statistics block(s) released", pid,
        release ? "gone" : "disconnected", subscriptions, queues, release ? "released" : "marked disconnected",
        blocks);
}

}  // namespace qzmd
