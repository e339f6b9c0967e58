#include "limits/TrdLimitDbClient.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>

#include "config/agile/Enumerations.h"
#include "core/LoginReq.h"
#include "core/TransactionCodes.h"
#include "coreutils/log/LogLineStream.h"
#include "coreutils/log/QZLogger.h"
#include "coreutils/osabstraction/ProcessIdentity.h"
#include "limits/LimitClassCodes.h"
#include "limits/RiskAudit.h"
#include "limits/RiskLimitsLog.h"
#include "messaging/QZMException.h"
#include "messaging/client/AdvisoryHandler.h"
#include "stream/SAR_Array.h"

namespace qz_deprecated_core_ns {

using qz_coreutils_ns::QZCriticalSectionLock;
namespace codes = qz_core_ns;

namespace {

constexpr const char* kClientToPalvoren = "_LOCAL.DODOD.Client2Palvoren";
constexpr size_t kMaxLoadName = 27;

std::string AddressText(uint32_t address) {
    in_addr a{};
    a.s_addr = address;
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &a, text, sizeof text);
    return text;
}

// The text of a character array: up to its first NUL.
std::string ArrayText(const qz_stream_ns::Streamable* payload) {
    const auto* chars = dynamic_cast<const qz_core_ns::SAR_char*>(payload);
    if (chars == nullptr || chars->Size() == 0) return {};
    auto& array = const_cast<qz_core_ns::SAR_char&>(*chars);
    const char* text = &array[0];
    return std::string(text, strnlen(text, chars->Size()));
}

std::vector<std::string> Split(const std::string& text, char separator) {
    std::vector<std::string> pieces;
    size_t start = 0;
    for (;;) {
        const size_t end = text.find(separator, start);
        pieces.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return pieces;
}

// A request whose payload is a 256-character array holding the text.
void FillTextArray(qz_core_ns::SAR_char& array, const std::string& text) {
    std::memset(&array[0], 0, array.Size());
    text.copy(&array[0], std::min<size_t>(text.size(), array.Size() - 1));
}

const qz_core_ns::Header* HeaderOf(qz_stream_ns::Streamable* record) {
    if (auto* carrier = dynamic_cast<qz_core_ns::BlindCarrierMessage*>(record)) return &carrier->header;
    return dynamic_cast<const qz_core_ns::Header*>(record);
}

bool FindEntry(const std::vector<LimitLoadEntry>& list, const std::string& name) {
    return std::any_of(list.begin(), list.end(), [&](const LimitLoadEntry& e) { return e.name == name; });
}

}  // namespace

// ---- The time-out of a load

RequestTimeoutCallback::RequestTimeoutCallback(TrdLimitDbClient& client, qz_stream_ns::DOVmSession& session,
                                               int32_t intervalMs)
    : qz_stream_ns::DOVmTimerCallback(session, intervalMs, false, true), m_client(client) {}

void RequestTimeoutCallback::HandleTimer(qz_stream_ns::DOVmSession&, qz_stream_ns::DOVmTimerHandle&) {
    m_client.LoadTimedOut();
}

// ---- The listener

LSTrdLimitDBCallback::LSTrdLimitDBCallback() : m_client(TrdLimitDbClient::Instance()) {}
LSTrdLimitDBCallback::LSTrdLimitDBCallback(TrdLimitDbClient& client) : m_client(client) {}
LSTrdLimitDBCallback::~LSTrdLimitDBCallback() = default;

void LSTrdLimitDBCallback::HandleData(qz_stream_ns::DOVmSession&, const qz_stream_ns::DOVmSubject&,
                                      qz_stream_ns::DOVmSender*, qz_stream_ns::Streamable* record,
                                      const qz_stream_ns::DOVmListenerHandle&) {
    m_client.HandleRecord(record);
}

// ---- The client

TrdLimitDbClient::TrdLimitDbClient(TraderLimitStore& store) : m_store(store) {}

TrdLimitDbClient::~TrdLimitDbClient() { Shutdown(); }

TrdLimitDbClient& TrdLimitDbClient::Instance() {
    // Lives to the end of the process: its timers belong to the host's session.
    static TrdLimitDbClient* client = new TrdLimitDbClient(TraderLimitStore::Instance());
    return *client;
}

void TrdLimitDbClient::AddObserver(LimitObserver observer, void* value) { m_observers.emplace_back(observer, value); }

void TrdLimitDbClient::AddOwnTrader(const std::string& name) {
    if (!FindEntry(m_ownTraders, name)) m_ownTraders.push_back({name.substr(0, kMaxLoadName), 0, 0});
}

std::vector<std::string> TrdLimitDbClient::QueuedLoads() const {
    std::vector<std::string> names;
    for (const LimitLoadEntry& e : m_loadQueue) names.push_back(e.name);
    return names;
}

std::vector<std::string> TrdLimitDbClient::FollowedTraders() const {
    std::vector<std::string> names;
    for (const LimitLoadEntry& e : m_followedTraders) names.push_back(e.name);
    return names;
}

std::string TrdLimitDbClient::CurrentLoad() const { return m_loadQueue.empty() ? std::string() : m_loadQueue.front().name; }

bool TrdLimitDbClient::IsFollowedTrader(const std::string& key) const {
    return FindEntry(m_ownTraders, key) || FindEntry(m_followedTraders, key);
}

bool TrdLimitDbClient::IsKnownServer(in_addr address) const {
    return address.s_addr != 0 && m_answeringServers.count(address.s_addr) != 0;
}

void TrdLimitDbClient::NotifyObservers(int32_t trnCode, int32_t requestId, int32_t unused, const void* record) {
    for (const auto& [observer, value] : m_observers) observer(trnCode, requestId, unused, record, value);
}

// Severity-4 statements of dropped records, rate-limited: a flood of them is summarised.
void TrdLimitDbClient::DropStatement(const std::string& text) {
    using Verdict = qzm::sys::RateLimitedLog::Verdict;
    const qzm::sys::RateLimitedLog::Decision d = m_dropLimiter.Decide();
    std::string line;
    switch (d.verdict) {
        case Verdict::kCallerLogs:
            line = text;
            break;
        case Verdict::kLimited:
            line = "Limited " + text;
            break;
        case Verdict::kCompressed:
            line = "Limited compressed # " + std::to_string(d.suppressed) + " " + text;
            break;
        case Verdict::kReleased:
            line = "Limited released last # " + std::to_string(d.suppressed) + " " + text;
            break;
        case Verdict::kDropped:
            return;
    }
    qz_log::LogLineStream log(GetRiskLimitsLogger(), qz_log::kSeverityDebug, 0);
    log << line;
    log.Flush();
}

void TrdLimitDbClient::HandleRecord(qz_stream_ns::Streamable* record) {
    if (record == nullptr) return;
    if (!m_senderTraderMap) m_senderTraderMap = std::make_unique<std::map<uint32_t, std::string>>();
    const uint16_t classCode = record->GetVerClsId().GetClassCode();
    QZCriticalSectionLock guard(m_store.StoreLock());
    const qz_core_ns::Header* header = HeaderOf(record);
    if (header == nullptr) return;
    const int32_t code = header->trnCode();
    switch (classCode) {
        case 7:  // a Header alone
            if (code == codes::QZ_TRDLIMIT_STATUS) {
                if (m_state == kClientFinishPublishing || (m_state == kClientPublishing && !PublishNextTrader(1)))
                    FinishPublishing();
            } else if (code == codes::QZ_TRDLIMIT_VALIDATION &&
                       (m_state == kClientPublishing || m_state == kClientFinishPublishing)) {
                m_state = kClientIdle;
                m_store.ClearModifiedFlags();
                NotifyObservers(codes::QZ_TRDLIMIT_VALIDATION, header->requestId(), -1, nullptr);
            }
            return;
        case 11:  // Request
            if (code == codes::QZ_TRDLIMIT_DELETE) HandleDelete(*static_cast<qz_core_ns::Request*>(record));
            return;
        case 13: {  // Reply
            auto& reply = *static_cast<qz_core_ns::Reply*>(record);
            switch (code) {
                case codes::QZ_LOGIN_ACCEPT:
                case codes::QZ_LOGIN_REJECT:
                    HandleLoginAnswer(reply, code == codes::QZ_LOGIN_ACCEPT);
                    return;
                case codes::QZ_ALL_TRADERS_REPLY:
                case codes::QZ_ALL_TRADERS_END:
                    if (m_state != kClientAllTradersLoad) return;
                    if (m_settings.loginAccepted) {
                        HandleAllTradersList(reply, m_settings.loginMember.c_str(), m_settings.loginGroup.c_str(),
                                             m_settings.loginTrader.c_str());
                    } else {
                        HandleAllTradersList(reply, nullptr, nullptr, nullptr);
                    }
                    if (code == codes::QZ_ALL_TRADERS_END && !RequestTrader(0)) {
                        m_state = kClientIdle;
                        NotifyObservers(codes::QZ_ALL_TRADERS_END, reply.header.requestId(), -1, nullptr);
                    }
                    return;
                case codes::QZ_TRDLIMIT_UPDATED: {
                    const bool own =
                        reply.header.nElements() == qz_coreutils_ns::GetCachedProcessId() &&
                        static_cast<uint32_t>(reply.header.trnNumber()) == *qz_coreutils_ns::GetCachedLocalIPAddress(false);
                    if (!own) HandleLimitsUpdated(reply);
                    return;
                }
                default:
                    return;
            }
            return;
        }
        case TraderLimit_cc:
            if (code == codes::QZ_TRDLIMIT_BEGIN) HandleTraderBegin(*static_cast<TraderLimit*>(record));
            return;
        case LCTraderLimit_cc: {
            auto& limit = *static_cast<LCTraderLimit*>(record);
            if (code == codes::QZ_TRDLIMIT_END) {
                HandleTraderEnd(limit);
            } else if (code == codes::QZ_EXCHTRD_BEGIN) {
                (*m_senderTraderMap)[limit.GetIp().s_addr] = limit.szLimitTrader;
                m_store.MarkExchTradersDeleted(limit.szLimitTrader);
            } else if (code == codes::QZ_PRDLIMIT_BEGIN) {
                (*m_senderTraderMap)[limit.GetIp().s_addr] = limit.szLimitTrader;
                m_store.MarkProductLimitsDeleted(limit.szLimitTrader);
            }
            return;
        }
        case LCExchTraderLimitList_cc: {
            auto& list = *static_cast<LCExchTraderLimitList*>(record);
            if (code == codes::QZ_EXCHTRD_REPLY || code == codes::QZ_EXCHTRD_END) {
                const bool end = code == codes::QZ_EXCHTRD_END;
                HandleList(list, end,
                           end ? "PalvServ IP was not found in map for Exch Trader end"
                               : "PalvServ IP was not found in map for Exch Trader reply",
                           [&](const std::string& key) {
                               m_store.ApplyExchTraders(key, list);
                               if (end) m_store.SweepExchTraders(key);
                           });
            }
            return;
        }
        case LCProductLimitList_cc: {
            auto& list = *static_cast<LCProductLimitList*>(record);
            if (code == codes::QZ_PRDLIMIT_REPLY || code == codes::QZ_PRDLIMIT_END) {
                const bool end = code == codes::QZ_PRDLIMIT_END;
                HandleList(list, end,
                           end ? "PalvServ IP was not found in map for Product Limit end"
                               : "PalvServ IP was not found in map for Product Limit reply",
                           [&](const std::string& key) {
                               m_store.ApplyProductLimits(key, list);
                               if (end) m_store.SweepProductLimits(key);
                           });
            }
            return;
        }
        default:
            return;
    }
}

template <class List, class Apply>
void TrdLimitDbClient::HandleList(List& list, bool end, const char* dropText, Apply apply) {
    const auto at = m_senderTraderMap->find(list.GetIp().s_addr);
    if (at == m_senderTraderMap->end()) {
        DropStatement(dropText);
        return;
    }
    const std::string key = at->second;
    apply(key);
    if (end) m_senderTraderMap->erase(at);
}

bool TrdLimitDbClient::AcceptBeginOrEnd(const TrdLimitHeader& record, const std::string& key, const char* what,
                                        const char* keyLabel) {
    const std::string current = CurrentLoad();
    const bool followed = IsFollowedTrader(key);
    const bool answer = key == current || (m_state == kClientAllTradersLoad && key == m_requestedTrader);
    if (answer && record.GetIp().s_addr != 0) m_answeringServers.insert(record.GetIp().s_addr);
    if (m_state == kClientAllTradersLoad || key == current) return true;
    if (record.GetServerIp().s_addr == 0 && followed && IsKnownServer(record.GetIp())) return true;
    std::string text = std::string(what) + " -> State: " + std::to_string(m_state) + " IsLoggedIn: " +
                       (followed ? " TRUE " : " FALSE ") + keyLabel + key + " cCurrTrader: " + current;
    if (record.GetServerIp().s_addr == 0 && followed)
        text += " (unsolicited from " + AddressText(record.GetIp().s_addr) + ", which answered no load)";
    DropStatement(text);
    return false;
}

void TrdLimitDbClient::HandleTraderBegin(TraderLimit& record) {
    const std::string key = TraderKeyOf(record.stTraderInfo);
    if (!AcceptBeginOrEnd(record, key, "TRD_LIMIT_BEGIN", " cTrader: ")) return;
    if (m_settings.auditSwitch) OpenRiskAuditFile(key);
    const auto& info = record.stTraderInfo.BlockData();
    const auto& credit = record.stCreditLimit.BlockData();
    qz_log::LogLineStream log(GetRiskLimitsLogger(), qz_log::kSeverityInfo, 0);
    log << "Received QZ_TRDLIMIT_BEGIN: " << GetFixedText(info.szMember) << GetFixedText(info.szGroup)
        << GetFixedText(info.szTrader) << " Alias: " << GetFixedText(info.szAlias)
        << " Acct: " << record.stTraderInfo.szBofAccount << " new credit: " << credit.iCredit
        << " curr: " << GetFixedText(credit.szCurrency) << " P/L: " << (credit.eIgnorePL == 1 ? "Yes " : "No ")
        << " Perm: " << (credit.eTradingPermitted == 1 ? "Yes " : "No ")
        << " RCheck: " << (credit.eRiskCheck == 0 ? "On." : "Off.");
    log.Flush();
    if (m_settings.loginAccepted) {
        m_store.StoreTraderLimit(record, m_settings.loginMember.c_str(), m_settings.loginGroup.c_str(),
                                 m_settings.loginTrader.c_str());
    } else {
        m_store.StoreTraderLimit(record);
    }
}

void TrdLimitDbClient::HandleTraderEnd(LCTraderLimit& record) {
    const std::string key = record.szLimitTrader;
    if (!AcceptBeginOrEnd(record, key, "TRD_LIMIT_END", " LimitTrader: ")) return;
    const bool current = !m_loadQueue.empty() && key == m_loadQueue.front().name;
    LCTraderInfo info;
    if (m_store.GetTraderInfo(key, info)) {
        if (!current && m_settings.followFromLimits) {
            const std::string traderKey = TraderKeyOf(info);
            if (!FindEntry(m_followedTraders, traderKey)) m_followedTraders.push_back({traderKey, 0, 0});
        }
        m_store.SetTraderModified(key, 0);
        NotifyObservers(codes::QZ_TRDLIMIT_END, -1, -1, &info);
    }
    if (current) {
        LimitLoadSucceeded();
        if (!m_settings.republishSubject.empty() && m_settings.primarySession != nullptr) {
            LCTraderLimit copy(record);
            copy.szLimitTrader = key;
            RunPaced([this, copy] {
                SendTraderLimits(copy, *m_settings.primarySession, m_settings.republishSubject.substr(0, 127));
            });
        }
    } else if (m_state == kClientAllTradersLoad && !RequestTrader(1)) {
        m_state = kClientIdle;
        NotifyObservers(codes::QZ_ALL_TRADERS_END, -1, -1, nullptr);
    }
    if (m_settings.auditSwitch) CloseRiskAuditFile();
}

void TrdLimitDbClient::HandleDelete(qz_core_ns::Request& request) {
    auto* deletion = dynamic_cast<TrdLimitDel*>(request.Payload());
    if (deletion == nullptr) return;
    const std::string trader = GetFixedText(deletion->Names().szTrader);
    // The server passes on only deletions that this host originated (m_ip), with the Palv server
    // it routed them to (m_serverIp); either must be a server that answered a load of this client.
    if (!IsKnownServer(deletion->GetIp()) && !IsKnownServer(deletion->GetServerIp())) {
        DropStatement("QZ_TRDLIMIT_DELETE of " + trader + " from " + AddressText(deletion->GetIp().s_addr) + " via " +
                      AddressText(deletion->GetServerIp().s_addr) + ", no server that answered a load, dropped");
        return;
    }
    if (m_settings.auditSwitch) OpenRiskAuditFile(trader);
    m_store.DeleteTrader(trader);
    NotifyObservers(codes::QZ_TRDLIMIT_DELETE, request.header.requestId(), -1, nullptr);
    if (m_settings.auditSwitch) CloseRiskAuditFile();
}

void TrdLimitDbClient::HandleLoginAnswer(qz_core_ns::Reply& reply, bool accepted) {
    const auto* login = dynamic_cast<const qz_core_ns::LoginReq*>(reply.Payload());
    if (login == nullptr || m_state != kClientLoginPending) return;
    const auto& f = login->Fields();
    if (GetFixedText(f.memberId) != m_settings.loginMember || GetFixedText(f.groupId) != m_settings.loginGroup ||
        GetFixedText(f.traderId) != m_settings.loginTrader)
        return;
    const std::string trader = GetFixedText(f.traderId);
    if (!accepted) {
        m_settings.loginMember.clear();
        m_settings.loginGroup.clear();
        m_settings.loginTrader.clear();
        ModifierIdentity modifier = m_store.GetModifierIdentity();
        modifier.user.clear();
        m_store.SetModifierIdentity(modifier);
    }
    m_state = kClientIdle;
    m_settings.loginAccepted = accepted;
    NotifyObservers(accepted ? codes::QZ_LOGIN_ACCEPT : codes::QZ_LOGIN_REJECT, reply.header.requestId(), -1,
                    trader.c_str());
}

// ---- Loads

int TrdLimitDbClient::QueueLimitLoad(const std::string& name, int32_t exchange, uint32_t server, bool keepOwnList) {
    if (name.size() > kMaxLoadName) {
        qz_log::QZLogger::Log(qz_log::GetCoreLogger(), qz_log::kSeverityError, 0,
                              "Trader name of %zu characters refused for a limit load: %.27s...", name.size(),
                              name.c_str());
        return 1;
    }
    AppendLoad({name, exchange, server});
    if (!keepOwnList) AddOwnTrader(name);
    if (m_loadTimer == nullptr && !m_loadQueue.empty()) StartNextLimitLoad();
    return 1;
}

void TrdLimitDbClient::AppendLoad(const LimitLoadEntry& entry) {
    const bool queued = std::any_of(m_loadQueue.begin(), m_loadQueue.end(),
                                    [&](const LimitLoadEntry& e) { return e.name == entry.name; });
    if (!queued) m_loadQueue.push_back(entry);
}

bool TrdLimitDbClient::StartNextLimitLoad() {
    if (m_loadQueue.empty()) return false;
    const LimitLoadEntry& head = m_loadQueue.front();
    qz_core_ns::SAR_char name(256);
    FillTextArray(name, head.name);
    qz_core_ns::Request request(&name);
    request.header.trnCode() = codes::QZ_TRDLIMIT_REQUEST;
    request.header.exchange() = head.exchange;
    request.header.requestId() = static_cast<int32_t>(head.server);
    qz_log::QZLogger::Log(qz_log::GetCoreLogger(), qz_log::kSeverityInfo, 10000895, "Loading %s limits from Palvserver.",
                          head.name.c_str());
    qz_log::QZLogger::Log(qz_log::GetCoreLogger(), qz_log::kSeverityInfo, 10000896,
                          "QZ_TRDLIMIT_REQUEST sent on CLIENT_TO_PALVOREN_SUBJ, for exch: %s, iSvraddr = %s",
                          qz_core_ns::AEnum_ExchIds::AsString(head.exchange).c_str(), AddressText(head.server).c_str());
    if (m_settings.primarySession == nullptr) return true;
    try {
        m_settings.primarySession->CreateSender(kClientToPalvoren, 0).SendWithReply(request, m_settings.clientInbox);
    } catch (const QZMException& e) {
        LogQZMException(e);
    }
    if (m_loadTimer == nullptr) {
        m_loadTimer = new RequestTimeoutCallback(*this, *m_settings.primarySession, m_settings.loadTimeoutMs);
    } else {
        // The time-out of the previous head: its timer is re-armed for this one.
        m_loadTimer->ResetTimer(m_settings.loadTimeoutMs, false);
    }
    return true;
}

bool TrdLimitDbClient::LimitLoadSucceeded() {
    if (m_loadQueue.empty()) return false;
    qz_log::QZLogger::Log(qz_log::GetCoreLogger(), qz_log::kSeverityInfo, 10000897, "%s limits successfully loaded.",
                          m_loadQueue.front().name.c_str());
    m_loadQueue.pop_front();
    if (m_loadTimer != nullptr) {
        RequestTimeoutCallback* timer = m_loadTimer;
        m_loadTimer = nullptr;
        timer->Close();
    }
    if (m_loadTimer == nullptr && !m_loadQueue.empty()) StartNextLimitLoad();
    return true;
}

void TrdLimitDbClient::LoadTimedOut() {
    // Runs on the timer's own tick: the timer stays and is re-armed for the next head, or is
    // cancelled when nothing is left (closing it here would delete it inside its own tick).
    if (m_loadQueue.empty()) {
        if (m_loadTimer != nullptr) m_loadTimer->CancelTimer();
        return;
    }
    LimitLoadEntry head = m_loadQueue.front();
    qz_log::QZLogger::Log(qz_log::GetCoreLogger(), qz_log::kSeverityInfo, 10000898, "%s limits transaction timed out.",
                          head.name.c_str());
    m_loadQueue.pop_front();
    m_loadQueue.push_back(head);
    StartNextLimitLoad();
}

void TrdLimitDbClient::HandleLimitsUpdated(qz_core_ns::Reply& reply) {
    std::set<std::string> names;
    for (const std::string& name : Split(ArrayText(reply.Payload()), ';')) {
        if (name.empty()) continue;
        if (name.size() > kMaxLoadName) {
            qz_log::QZLogger::Log(qz_log::GetCoreLogger(), qz_log::kSeverityWarning, 0,
                                  "QZ_TRDLIMIT_UPDATED names a trader of %zu characters, ignored: %.27s...",
                                  name.size(), name.c_str());
            continue;
        }
        names.insert(name);
    }
    const int32_t exchange = reply.header.exchange();
    const uint32_t server = static_cast<uint32_t>(reply.header.connectionId());
    const std::vector<LimitLoadEntry> own = m_ownTraders;
    for (const LimitLoadEntry& e : own) {
        if (names.empty()) return;
        if (names.erase(e.name) != 0) QueueLimitLoad(e.name, exchange, server, false);
    }
    auto followAndLoad = [&](const std::string& name) {
        AppendLoad({name, exchange, server});
        if (m_loadTimer == nullptr && !m_loadQueue.empty()) StartNextLimitLoad();
    };
    for (const LimitLoadEntry& e : m_followedTraders) {
        if (names.empty()) return;
        if (names.erase(e.name) != 0) followAndLoad(e.name);
    }
    if (!m_settings.followFromLimits || !m_settings.followFromUpdates) return;
    for (const std::string& name : names) {
        m_followedTraders.push_back({name, 0, 0});
        followAndLoad(name);
    }
}

int TrdLimitDbClient::HandleAllTradersList(qz_core_ns::Reply& reply, const char* loginMember,
                                           const char* loginGroup, const char* loginTrader) {
    for (const std::string& item : Split(ArrayText(reply.Payload()), ';')) {
        if (item.empty()) continue;
        std::vector<std::string> ids = Split(item, ',');
        ids.resize(3);
        const std::string& member = ids[0];
        const std::string& group = ids[1];
        const std::string& trader = ids[2];
        if (member.size() > 11 || group.size() > 3 || trader.size() > 11) {
            qz_log::QZLogger::Log(qz_log::GetCoreLogger(), qz_log::kSeverityWarning, 0,
                                  "All-traders list item refused, an id is longer than its field: %.80s", item.c_str());
            continue;
        }
        const std::string key = MakeTraderKey(member, group, trader);
        if (TraderDB* known = m_store.FindTrader(key)) {
            known->BlockData().iDeleteFlag = 0;
            continue;
        }
        if (loginMember != nullptr && !PermissionTest(loginMember, loginGroup, loginTrader, member, group)) continue;
        LCTraderInfo info;
        SetFixedText(info.BlockData().szMember, member);
        SetFixedText(info.BlockData().szGroup, group);
        SetFixedText(info.BlockData().szTrader, trader);
        m_store.UpsertTraderInfo(&info);
        m_store.SetTraderModified(key, 0);
    }
    return 1;
}

bool TrdLimitDbClient::RequestTrader(int mode) {
    std::string key;
    const int found = mode == 0 ? m_store.GetFirstTraderKey(key, m_requestCursor)
                                : m_store.GetNextTraderKey(key, m_requestCursor);
    if (found == 0 || m_settings.primarySession == nullptr) return false;
    m_requestedTrader = key;
    qz_core_ns::SAR_char name(256);
    FillTextArray(name, key);
    qz_core_ns::Request request(&name);
    request.header.trnCode() = codes::QZ_TRDLIMIT_REQUEST;
    try {
        m_settings.primarySession->CreateSenderFromString(m_settings.limitRequestSubject, 0)
            .SendWithReply(request, m_settings.clientInbox);
    } catch (const QZMException& e) {
        LogQZMException(e);
        return false;
    }
    return true;
}

}  // namespace qz_deprecated_core_ns
