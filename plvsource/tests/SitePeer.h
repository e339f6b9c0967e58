#pragma once
// A peer of the server in the test process (a client application, a Palv server): it listens
// on the subjects it is given and on inboxes of its own, records every message it hears and
// publishes records, with a reply address when asked; as a peer of this host, or of another
// host when told so.
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/BlindCarrier.h"
#include "core/CatalogueReplies.h"
#include "core/CoreRegistration.h"
#include "core/DHParams.h"
#include "core/Header.h"
#include "core/LoginReq.h"
#include "core/SAR_Arrays.h"
#include "core/StatusPKT.h"
#include "limits/TrdLimitRecords.h"
#include "messaging/api/DOVmCallback.h"
#include "messaging/api/DOVmSender.h"
#include "messaging/client/DOVmFiniHelper.h"
#include "messaging/client/QZMInit.h"
#include "messaging/testing/HostStampedSender.h"
#include "orders/OrderRequests.h"
#include "platform/testing/TestEnvironment.h"
#include "tables/CurrencyTable.h"

namespace palvoren_testing {

// One message as the peer heard it.
struct HeardMessage {
    std::string on;  // the subject of the listener (or inbox) that heard it
    uint16_t classCode = 0;
    uint16_t payloadClass = 0;
    int32_t trnCode = 0;
    int32_t exchange = 0;
    int32_t requestId = 0;
    int32_t connectionId = 0;
    int32_t nElements = 0;
    std::string replySubject;
    std::vector<int32_t> services;      // the availability flags of an exchange status
    std::vector<int32_t> packetServices;  // appOrService of each status packet
    int32_t tableVersion = 0;             // the version of a currency table
    std::string passwd;                  // of a login request: the 32 bytes of its password field
    std::vector<std::string> encrypted;  // of a login request: its enciphered items
    std::string dhParams;                // of Diffie-Hellman parameters: the iPGParamsLen bytes
    int32_t wanStatus = 0;               // of a WAN status: iStatus and stWanRouterIP of its first record
    uint32_t wanRouterIP = 0;
    std::string text;   // a character-array payload's text; the trader a limit record names
    size_t items = 0;   // the rows of a limit list, the positions of a position array
    uint32_t ip = 0;    // m_ip and m_serverIp of a limit record
    uint32_t serverIp = 0;
    std::chrono::steady_clock::time_point at;  // when it was heard
};

class SitePeer {
public:
    // The subjects are heard on the service number given, the inboxes on theirs (where a server
    // whose default service it is answers a reply address).
    SitePeer(uint16_t daemonPort, const std::vector<std::string>& subjects, int inboxes = 1, uint16_t service = 0,
             uint16_t inboxService = 0) {
        qz_core_ns::RegisterCoreRecordClasses();
        QZMInitSettings settings;
        settings.usRequestPort = daemonPort;
        m_up = m_facade.Init(&settings);
        if (!m_up) return;
        m_session = std::make_unique<qz_stream_ns::DOVmSession>("sitepeer", "0", "", 0);
        for (const std::string& subject : subjects) {
            m_recorders.push_back(std::make_unique<Recorder>(*this, subject, service));
            m_session->CreateListenerForService(subject.c_str(), service, m_recorders.back().get());
        }
        // Each reply address is a plain subject of this peer alone.
        static int peers = 0;
        const int peer = ++peers;
        for (int i = 0; i < inboxes; ++i) {
            const std::string inbox =
                "TESTPEER." + std::to_string(::getpid()) + "." + std::to_string(peer) + "." + std::to_string(i);
            m_recorders.push_back(std::make_unique<Recorder>(*this, inbox, inboxService));
            m_session->CreateListenerForService(inbox.c_str(), inboxService, m_recorders.back().get());
            m_inboxes.emplace_back(inbox, inboxService);
        }
        m_loop = std::thread([this] { m_session->ProcessEvents(); });
        m_up = WaitSubscribed();
    }
    ~SitePeer() {
        if (m_session) m_session->Stop();
        if (m_loop.joinable()) m_loop.join();
        for (auto& r : m_recorders) r->Close();
        m_inboxes.clear();
        m_session.reset();
        if (m_up) m_facade.Release();
    }
    bool Up() const { return m_up; }

    const qz_stream_ns::DOVmSubject& Inbox(size_t i = 0) const { return m_inboxes.at(i); }
    std::string InboxText(size_t i = 0) const { return m_inboxes.at(i).GetText(); }

    // From now on what the peer sends comes as from the host (network byte order), as a daemon
    // hands on what it took in from another host; 0: from this host again.
    void ActAsHost(uint32_t host) { m_host = host; }

    void Send(const std::string& subject, const qz_stream_ns::Streamable& record, uint16_t service = 0) {
        if (const uint32_t host = m_host.load(); host != 0)
            qzm_testing::SendFromHost(host, qz_stream_ns::DOVmSubject(subject, service), record);
        else
            qz_stream_ns::DOVmSender(qz_stream_ns::DOVmSubject(subject, service)).Send(record);
    }
    void SendWithReply(const std::string& subject, const qz_stream_ns::Streamable& record,
                       const qz_stream_ns::DOVmSubject& reply, uint16_t service = 0) {
        if (const uint32_t host = m_host.load(); host != 0)
            qzm_testing::SendFromHost(host, qz_stream_ns::DOVmSubject(subject, service), record, &reply);
        else
            qz_stream_ns::DOVmSender(qz_stream_ns::DOVmSubject(subject, service)).SendWithReply(record, reply);
    }

    // What was heard on the subject (or inbox text) with the transaction code.
    std::vector<HeardMessage> Heard(const std::string& on, int32_t trnCode) {
        std::lock_guard<std::mutex> guard(m_lock);
        std::vector<HeardMessage> out;
        for (const HeardMessage& m : m_heard)
            if (m.on == on && m.trnCode == trnCode) out.push_back(m);
        return out;
    }
    // Everything heard on the subject, in order.
    std::vector<HeardMessage> HeardOn(const std::string& on) {
        std::lock_guard<std::mutex> guard(m_lock);
        std::vector<HeardMessage> out;
        for (const HeardMessage& m : m_heard)
            if (m.on == on) out.push_back(m);
        return out;
    }
    std::vector<HeardMessage> Wait(const std::string& on, int32_t trnCode, size_t count, int timeoutMs = 4000) {
        qz_platform_testing::WaitUntil([&] { return Heard(on, trnCode).size() >= count; }, timeoutMs);
        return Heard(on, trnCode);
    }
    // Runs for every message heard, on the peer's event loop (answers go from there).
    void OnMessage(std::function<void(const HeardMessage&)> f) {
        std::lock_guard<std::mutex> guard(m_lock);
        m_onMessage = std::move(f);
    }

private:
    static constexpr int32_t kProbe = -4711;

    // The daemon takes subscriptions in the background: a probe on each subject of the peer
    // tells when it hears them.
    bool WaitSubscribed() {
        for (const auto& r : m_recorders) {
            const std::string subject = r->on;
            const uint16_t service = r->service;
            const bool heard = qz_platform_testing::WaitUntil(
                [&] {
                    qz_core_ns::Header probe;
                    probe.trnCode() = kProbe;
                    Send(subject, probe, service);
                    return qz_platform_testing::WaitUntil([&] { return !Heard(subject, kProbe).empty(); }, 100);
                },
                5000);
            if (!heard) return false;
        }
        return true;
    }

    class Recorder : public qz_stream_ns::NonSelfDeletingDOVmCallback {
    public:
        Recorder(SitePeer& peer, std::string subject, uint16_t serviceNumber = 0)
            : on(std::move(subject)), service(serviceNumber), m_peer(peer) {}
        void HandleData(qz_stream_ns::DOVmSession&, const qz_stream_ns::DOVmSubject&, qz_stream_ns::DOVmSender* reply,
                        qz_stream_ns::Streamable* object, const qz_stream_ns::DOVmListenerHandle&) override {
            if (object == nullptr) return;
            HeardMessage m;
            m.on = on;
            m.classCode = object->GetVerClsId().GetClassCode();
            const qz_core_ns::Header* header = dynamic_cast<qz_core_ns::Header*>(object);
            if (auto* carrier = dynamic_cast<qz_core_ns::BlindCarrierMessage*>(object)) {
                header = &carrier->header;
                if (carrier->Payload() != nullptr) m.payloadClass = carrier->Payload()->GetVerClsId().GetClassCode();
                if (auto* status = dynamic_cast<qz_core_ns::ExchangeStatus*>(carrier->Payload())) m.services = status->bService;
                if (auto* packets = dynamic_cast<qz_core_ns::SAR_StatusPKT*>(carrier->Payload()))
                    for (uint32_t i = 0; i < packets->Size(); ++i) m.packetServices.push_back((*packets)[i].BlockData().appOrService);
                if (auto* login = dynamic_cast<qz_core_ns::LoginReq*>(carrier->Payload())) {
                    m.passwd.assign(login->Fields().passwd, sizeof login->Fields().passwd);
                    m.encrypted = login->m_encryptedData;
                }
                if (auto* wan = dynamic_cast<qz_core_ns::SAR_WanStatusReply*>(carrier->Payload()); wan && wan->Size() > 0) {
                    m.wanStatus = (*wan)[0].iStatus;
                    m.wanRouterIP = (*wan)[0].stWanRouterIP.s_addr;
                }
                if (auto* params = dynamic_cast<qz_core_ns::DHParam*>(carrier->Payload())) {
                    const auto& b = params->BlockData();
                    if (b.iPGParamsLen >= 0 && static_cast<size_t>(b.iPGParamsLen) <= sizeof b.szPGParams)
                        m.dhParams.assign(b.szPGParams, static_cast<size_t>(b.iPGParamsLen));
                }
            }
            DescribeLimits(object, m);
            m.at = std::chrono::steady_clock::now();
            if (header != nullptr) {
                m.trnCode = header->trnCode();
                m.exchange = header->exchange();
                m.requestId = header->requestId();
                m.connectionId = header->connectionId();
                m.nElements = header->nElements();
            }
            if (auto* table = dynamic_cast<qz_core_ns::CCurrencyTable*>(object)) m.tableVersion = table->GetVersion();
            if (reply != nullptr) m.replySubject = reply->GetSubject().GetText();
            std::function<void(const HeardMessage&)> f;
            {
                std::lock_guard<std::mutex> guard(m_peer.m_lock);
                m_peer.m_heard.push_back(m);
                f = m_peer.m_onMessage;
            }
            if (f) f(m);
        }
        std::string on;
        uint16_t service;

    private:
        static void DescribeLimits(qz_stream_ns::Streamable* object, HeardMessage& m) {
            using namespace qz_deprecated_core_ns;
            qz_stream_ns::Streamable* payload = object;
            if (auto* carrier = dynamic_cast<qz_core_ns::BlindCarrierMessage*>(object)) payload = carrier->Payload();
            if (auto* chars = dynamic_cast<qz_core_ns::SAR_char*>(payload); chars != nullptr && chars->Size() != 0)
                m.text.assign(&(*chars)[0], strnlen(&(*chars)[0], chars->Size()));
            if (auto* positions = dynamic_cast<qz_core_ns::SAR_Position*>(payload)) m.items = positions->Size();
            if (auto* limit = dynamic_cast<TrdLimitHeader*>(object)) {
                m.ip = limit->GetIp().s_addr;
                m.serverIp = limit->GetServerIp().s_addr;
            }
            if (auto* named = dynamic_cast<LCTraderLimit*>(object)) m.text = named->szLimitTrader;
            if (auto* begin = dynamic_cast<TraderLimit*>(object)) {
                const auto& b = begin->stTraderInfo.BlockData();
                m.text = GetFixedText(b.szMember) + GetFixedText(b.szGroup) + GetFixedText(b.szTrader);
            }
            if (auto* list = dynamic_cast<LCExchTraderLimitList*>(object)) m.items = list->exchTraderVec.size();
            if (auto* list = dynamic_cast<LCProductLimitList*>(object)) m.items = list->prodLimitList.size();
        }
        SitePeer& m_peer;
    };

    qz_stream_ns::detail::DOVmFiniHelper m_facade;
    bool m_up = false;
    std::unique_ptr<qz_stream_ns::DOVmSession> m_session;
    std::vector<std::unique_ptr<Recorder>> m_recorders;
    std::vector<qz_stream_ns::DOVmSubject> m_inboxes;
    std::thread m_loop;
    std::mutex m_lock;
    std::vector<HeardMessage> m_heard;
    std::function<void(const HeardMessage&)> m_onMessage;
    std::atomic<uint32_t> m_host{0};
};

// Every log file of the folder, concatenated.
inline std::string AllLogs(const std::string& dir) {
    std::string text;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(dir, ec)) text += qz_platform_testing::Slurp(e.path().string());
    return text;
}

}  // namespace palvoren_testing
