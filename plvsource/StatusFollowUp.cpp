#include "plvsource/StatusFollowUp.h"

#include <strings.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <mutex>
#include <set>
#include <string>

#include "config/AConfig.h"
#include "config/ExchangeConfig.h"
#include "config/agile/ExchangeIdTable.h"
#include "core/DHCipher.h"
#include "core/DHMessages.h"
#include "core/StatusPKT.h"
#include "coreutils/log/QZLogger.h"
#include "coreutils/osabstraction/ProcessIdentity.h"
#include "plvsource/ClientRelay.h"
#include "plvsource/ControlState.h"
#include "plvsource/ListenThread.h"
#include "plvsource/LogfileCollection.h"
#include "plvsource/ProductTableCallbacks.h"
#include "plvsource/status/ExchangeStatusTable.h"
#include "plvsource/status/ServerStatusEnvironment.h"
#include "tables/ProdTableFile.h"
#include "tables/ProdTableLoad.h"
#include "tables/ProdTableStore.h"
#include "users/UserManager.h"

namespace {

using qz_log::QZLogger;

constexpr int16_t kLogCollectionRefusedKey = 194;
constexpr int32_t kConfigCheckSeconds = 30;

std::mutex g_loginServersLock;
std::set<uint32_t> g_loginServerAddresses;  // LoginServerAddresses
std::atomic<int32_t> g_nextConfigCheck{0};

const char* ExchangeName(int32_t exchange) {
    const char* name = ExchangeIdTable::GetName(exchange);
    return name != nullptr ? name : "";
}

// The configuration file's revision on this host; -1 when it cannot be read.
int32_t LocalConfigRevision() {
    int32_t revision = -1;
    if (!AConfig().GetInt("AConfig.Meta.RevisionCount", &revision)) return -1;
    return revision;
}

qz_stream_ns::DOVmSubject InboxReplyAddress(qz_stream_ns::DOVmSession& session) {
    const std::string inbox = OwnInboxSubject();
    if (inbox.empty()) return qz_stream_ns::DOVmSubject();
    return qz_stream_ns::DOVmSubject(inbox, session.GetServiceNumber());
}

void RequestDHParams(qz_stream_ns::DOVmSession& session, int32_t exchange, const std::string& replyText) {
    if (replyText.empty()) return;
    qz_core_ns::PublishDHRequest(exchange, session, replyText, InboxReplyAddress(session));
}

// The user-setup servers of QZGLOBAL: the active ones are kept, and the first of them that the
// user manager holds no parameters for is asked for them.
void FollowLoginServers(qz_stream_ns::DOVmSession& session, int32_t exchange, qz_core_ns::SAR_StatusPKT& packets,
                        uint32_t count, const std::string& replyText) {
    for (uint32_t i = 0; i < count; ++i) {
        qz_core_ns::StatusPKT& packet = packets[i];
        const auto& b = packet.BlockData();
        if (b.appOrService != palvoren_status::kLoginServerService) continue;
        if (b.status != palvoren_status::kServerActiveStatus) {
            std::lock_guard<std::mutex> guard(g_loginServersLock);
            g_loginServerAddresses.erase(b.srvAddr);
            continue;
        }
        {
            std::lock_guard<std::mutex> guard(g_loginServersLock);
            if (g_loginServerAddresses.insert(b.srvAddr).second) {
                std::string refused;
                if (packet.GetAttachment(kLogCollectionRefusedKey, refused)) RefuseLogCollection();
            }
        }
        qz_core_ns::CUserManager* users = qz_core_ns::GetUserManager();
        if (users != nullptr && !users->HasDHParams(exchange, b.srvAddr)) {
            QZLogger::Log(GetAppLogger(), qz_log::kSeverityInfo, 10136104, "Requesting DHParams, exchange: %d ", exchange);
            RequestDHParams(session, exchange, replyText);
            return;
        }
    }
}

// The risk server's product-table counter against the table of this server.
void FollowProductTable(int32_t exchange, const qz_core_ns::StatusPKT& p,
                        const qz_stream_ns::DOVmSubject& replySubject) {
    const auto& b = p.BlockData();
    int32_t n = qz_core_ns::PTGetUpdateCounter(exchange);
    if (n == 0 && b.priority > 0 && !LocalPalvServer(exchange)) {
        qz_core_ns::PTCheckProdTableFile(exchange);
        n = qz_core_ns::PTGetUpdateCounter(exchange);
    }
    if (n >= b.priority) return;
    const char* name = ExchangeName(exchange);
    if (strncasecmp(name, "exch_", 5) == 0 || LocalConfigRevision() < 2) {
        QZLogger::Log(GetAppLogger(), qz_log::kSeverityInfo, 10136105,
                      "Need to get product table for exchange %d but waiting for new aconfig for exchange name mapping",
                      exchange);
        return;
    }
    if (LocalPalvServer(exchange)) {
        qz_core_ns::PTCheckProdTableFile(exchange);
        AnnounceUpdatedTable(exchange);
        return;
    }
    const int32_t request = qz_core_ns::PTLoadProdTable(exchange, replySubject, nullptr, qz_core_ns::kPTLoadFileBinary);
    if (request != 0)
        QZLogger::Log(GetAppLogger(), qz_log::kSeverityInfo, 10136106,
                      "Requesting the %s Product table, updcnt %d from Palvserver %s, priority %d, request: %d", name, n,
                      DottedAddress(b.srvAddr).c_str(), b.priority, request);
}

void FollowRiskServerParams(qz_stream_ns::DOVmSession& session, int32_t exchange, const qz_core_ns::StatusPKT& p,
                            const std::string& replyText) {
    if (exchange == palvoren_status::kGlobalExchangeId) return;
    uint8_t key[qz_core_ns::kDHPublicKeyCapacity] = {};
    char params[qz_core_ns::kDHParamTextCapacity] = {};
    uint32_t keyLength = sizeof key, paramLength = sizeof params;
    if (qz_core_ns::FindPeerDHParams(exchange, p.BlockData().srvAddr, key, &keyLength, params, &paramLength) != 0)
        return;
    QZLogger::Log(GetAppLogger(), qz_log::kSeverityInfo, 10136107,
                  "Requesting Diffie Hellman params from Palvserver %s, exchange %s",
                  DottedAddress(p.BlockData().srvAddr).c_str(), ExchangeName(exchange));
    RequestDHParams(session, exchange, replyText);
}

// The listener thread runs above normal priority until the local risk server is heard.
void NormalListenerPriority() {
    const auto thread = static_cast<id_t>(::syscall(SYS_gettid));
    errno = 0;
    const int nice = ::getpriority(PRIO_PROCESS, thread);
    if (errno == 0 && nice != 0) ::setpriority(PRIO_PROCESS, thread, 0);
}

// A Palv server that announces a newer configuration revision than this host's: a host without
// a risk server of its own asks it for the file; one with a local risk server takes what that
// server wrote and tells the GUI and the clients.
void FollowConfigRevision(const qz_core_ns::Reply& status, const qz_core_ns::StatusPKT& risk,
                          const std::string& replyText) {
    const int32_t now = static_cast<int32_t>(CurrentTime32());
    const int32_t announced = status.header.trnNumber();
    if (now <= g_nextConfigCheck.load() || DisableAConfigReceive.load()) return;
    if (ECGetUpdateCounter() >= announced) return;
    g_nextConfigCheck.store(now + kConfigCheckSeconds);
    const uint32_t local = *qz_coreutils_ns::GetCachedLocalIPAddress(false);
    if (!palvoren_status::GetExchangeStatusTable().HasServerAt(kPalvServerService, local, false)) {
        ExchangeIdTable::Reload();
        const int32_t revision = ECGetUpdateCounter();
        if (revision < announced) {
            ECRequestFile(replyText, OwnInboxSubject(), risk.BlockData().srvAddr, announced);
        } else {
            QZLogger::Log(GetAppLogger(), qz_log::kSeverityInfo, 10136108,
                          "AConfig file locally modified to rev %d; not overwriting", revision);
        }
        return;
    }
    ExchangeIdTable::Reload();
    ECBroadcastFileUpdate("_LOCAL.DODOD.Palvoren2GUI");
    ECBroadcastFileUpdate("_LOCAL.DODOD.Palvoren2Client");
}

}  // namespace

int ServerStatusFollowUp(qz_stream_ns::DOVmSession& session, qz_core_ns::Reply& status,
                         const qz_stream_ns::DOVmSubject& replySubject) {
    auto* packets = dynamic_cast<qz_core_ns::SAR_StatusPKT*>(status.Payload());
    if (packets == nullptr) return 0;
    const int32_t exchange = status.header.exchange();
    const int32_t elements = status.header.nElements();
    const uint32_t count = elements < 0 ? 0 : std::min<uint32_t>(static_cast<uint32_t>(elements), packets->Size());
    const std::string replyText = SubjectText(replySubject);
    const qz_core_ns::StatusPKT* risk = nullptr;
    for (uint32_t i = 0; i < count && risk == nullptr; ++i)
        if ((*packets)[i].BlockData().appOrService == kPalvServerService) risk = &(*packets)[i];
    if (exchange == palvoren_status::kGlobalExchangeId) FollowLoginServers(session, exchange, *packets, count, replyText);
    if (risk == nullptr) return 0;
    FollowProductTable(exchange, *risk, replySubject);
    FollowRiskServerParams(session, exchange, *risk, replyText);
    if (risk->BlockData().srvAddr == *qz_coreutils_ns::GetCachedLocalIPAddress(false)) NormalListenerPriority();
    FollowConfigRevision(status, *risk, replyText);
    return 1;
}
