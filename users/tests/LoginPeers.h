#pragma once
// Peers of the universal login in the test process, each with its own messaging session: a
// recorder of what is published on its subjects (the GUI, the clients), and login servers that
// hear the requests on "DODOD.ZQ.CCoreUser" and answer them on the reply address as their
// policy says.
#include <unistd.h>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/BlindCarrier.h"
#include "core/CoreRegistration.h"
#include "core/Header.h"
#include "messaging/api/DOVmCallback.h"
#include "messaging/api/DOVmSender.h"
#include "messaging/client/DOVmFiniHelper.h"
#include "messaging/client/QZMInit.h"
#include "platform/testing/TestEnvironment.h"
#include "stream/DOVFactoryRegistry.h"
#include "stream/StreamContext.h"
#include "users/UserRecords.h"
#include "users/tests/LoginServerKeys.h"

namespace users_test {

// One message as a peer heard it, with the record's named form to rebuild it from.
struct HeardRecord {
    std::string on;
    std::string replySubject;
    uint16_t classCode = 0;
    int32_t trnCode = 0;
    int32_t exchange = 0;
    std::string bytes;

    // The record rebuilt into a T (the envelope's payload is made by its class code).
    template <class T>
    T As() const {
        T record;
        qz_stream_ns::FastStreamBuffer buffer(bytes.data(), static_cast<uint32_t>(bytes.size()));
        qz_stream_ns::StreamContext ctx(buffer, false);
        ctx.ReadStreamable(record);
        return record;
    }
    // A text attachment of an envelope; empty when absent.
    std::string Attachment(int16_t key) const {
        std::string value;
        As<qz_core_ns::Reply>().GetAttachment(key, value);
        return value;
    }
};

class RecordingPeer {
public:
    RecordingPeer(uint16_t daemonPort, const std::vector<std::string>& subjects) {
        qz_core_ns::RegisterCoreRecordClasses();
        QZMInitSettings settings;
        settings.usRequestPort = daemonPort;
        m_facadeUp = m_up = m_facade.Init(&settings);
        if (!m_up) return;
        m_session = std::make_unique<qz_stream_ns::DOVmSession>("loginpeer", "0", "", 0);
        static int peers = 0;
        const std::string probe = "LOGINPEER." + std::to_string(::getpid()) + "." + std::to_string(++peers);
        for (const std::string& subject : subjects) Listen(subject);
        Listen(probe, true);
        m_loop = std::thread([this] { m_session->ProcessEvents(); });
        // The daemon takes subscriptions in the background: once the probe subject, subscribed
        // last, hears itself, the others are in place.
        m_up = qz_platform_testing::WaitUntil(
            [&] {
                qz_core_ns::Header h;
                Send(probe, h);
                return qz_platform_testing::WaitUntil([&] { return !Heard(probe).empty(); }, 100);
            },
            5000);
    }
    virtual ~RecordingPeer() {
        StopLoop();
        for (auto& r : m_recorders) r->Close();
        m_session.reset();
        if (m_facadeUp) m_facade.Release();
    }
    RecordingPeer(const RecordingPeer&) = delete;
    RecordingPeer& operator=(const RecordingPeer&) = delete;

    bool Up() const { return m_up; }

    void Send(const std::string& subject, const qz_stream_ns::Streamable& record) {
        qz_stream_ns::DOVmSender(qz_stream_ns::DOVmSubject(subject, 0)).Send(record);
    }

    // What was heard on the subject, of the transaction code when one is given (0: any).
    std::vector<HeardRecord> Heard(const std::string& on, int32_t trnCode = 0) {
        std::lock_guard<std::mutex> guard(m_lock);
        std::vector<HeardRecord> out;
        for (const HeardRecord& h : m_heard)
            if (h.on == on && (trnCode == 0 || h.trnCode == trnCode)) out.push_back(h);
        return out;
    }
    std::vector<HeardRecord> Wait(const std::string& on, int32_t trnCode, size_t count, int timeoutMs = 5000) {
        qz_platform_testing::WaitUntil([&] { return Heard(on, trnCode).size() >= count; }, timeoutMs);
        return Heard(on, trnCode);
    }

protected:
    // Runs on the peer's event loop for each message; answers go from there.
    virtual void OnRecord(const HeardRecord&, qz_stream_ns::Streamable&) {}
    // Ends the event loop; a derived peer does so first in its destructor.
    void StopLoop() {
        if (m_session) m_session->Stop();
        if (m_loop.joinable()) m_loop.join();
    }

private:
    void Listen(const std::string& subject, bool probe = false) {
        m_recorders.push_back(std::make_unique<Recorder>(*this, subject, probe));
        m_session->CreateListener(subject.c_str(), m_recorders.back().get());
    }

    class Recorder : public qz_stream_ns::NonSelfDeletingDOVmCallback {
    public:
        Recorder(RecordingPeer& peer, std::string subject, bool probe)
            : m_peer(peer), m_on(std::move(subject)), m_probe(probe) {}
        void HandleData(qz_stream_ns::DOVmSession&, const qz_stream_ns::DOVmSubject&, qz_stream_ns::DOVmSender* reply,
                        qz_stream_ns::Streamable* object, const qz_stream_ns::DOVmListenerHandle&) override {
            if (object == nullptr) return;
            HeardRecord h;
            h.on = m_on;
            h.classCode = object->GetVerClsId().GetClassCode();
            const qz_core_ns::Header* header = dynamic_cast<qz_core_ns::Header*>(object);
            if (auto* carrier = dynamic_cast<qz_core_ns::BlindCarrierMessage*>(object)) header = &carrier->header;
            if (header != nullptr) {
                h.trnCode = header->trnCode();
                h.exchange = header->exchange();
            }
            if (reply != nullptr) h.replySubject = reply->GetSubject().GetText();
            qz_stream_ns::FastStreamBuffer buffer(0, true);
            qz_stream_ns::StreamContext ctx(buffer, true);
            ctx.WriteStreamable("object", *object);
            h.bytes = buffer.ToString();
            {
                std::lock_guard<std::mutex> guard(m_peer.m_lock);
                m_peer.m_heard.push_back(h);
            }
            // The probe is heard while a derived peer is still being built: it is not handed
            // to OnRecord, whose object is not whole yet.
            if (!m_probe) m_peer.OnRecord(h, *object);
        }

    private:
        RecordingPeer& m_peer;
        std::string m_on;
        bool m_probe;
    };

    qz_stream_ns::detail::DOVmFiniHelper m_facade;
    bool m_facadeUp = false;
    bool m_up = false;
    std::unique_ptr<qz_stream_ns::DOVmSession> m_session;
    std::vector<std::unique_ptr<Recorder>> m_recorders;
    std::thread m_loop;
    std::mutex m_lock;
    std::vector<HeardRecord> m_heard;
};

inline constexpr const char* kLoginRequests = "DODOD.ZQ.CCoreUser";

// A login server: it records each request and answers it on the reply address with what its
// policy makes of it (nothing when the policy gives none).
class LoginServerPeer : public RecordingPeer {
public:
    using Policy = std::function<std::optional<qz_core_ns::CCoreUser>(LoginServerPeer&, const qz_core_ns::CCoreUser&)>;

    LoginServerPeer(uint16_t daemonPort, const std::string& domain, const char* address)
        : RecordingPeer(daemonPort, {kLoginRequests}), keys(domain, address) {}
    ~LoginServerPeer() override { StopLoop(); }

    void SetPolicy(Policy policy) {
        std::lock_guard<std::mutex> guard(m_policyLock);
        m_policy = std::move(policy);
    }
    std::vector<HeardRecord> Requests() { return Heard(kLoginRequests); }

    // An answer that decides nothing: the login refused without a reason.
    qz_core_ns::CCoreUser Open(const qz_core_ns::CCoreUser& request) const {
        qz_core_ns::CCoreUser answer;
        answer.m_sName = request.m_sName;
        answer.Fields().requestTime = request.Fields().requestTime;
        answer.Fields().m_bLoginOK = false;
        return answer;
    }
    // The password (and a new one) deciphered and enciphered back for the sender, with the
    // attachments given; false in m_bLoginOK when not accepted. Empty when the request was not
    // enciphered for this server.
    std::optional<qz_core_ns::CCoreUser> Accept(const qz_core_ns::CCoreUser& request, bool loginOk = true) {
        qz_core_ns::CCoreUser answer = Open(request);
        answer.Fields().m_bLoginOK = loginOk;
        // Every item goes back for the sender's key of the request's last item: the one its
        // agreement holds now.
        std::vector<std::string> texts;
        for (const std::string& blob : request.m_encryptedData) {
            texts.emplace_back();
            if (!keys.Decipher(blob, texts.back())) return std::nullopt;
        }
        for (const std::string& text : texts) answer.m_encryptedData.push_back(keys.EncipherForSender(text));
        std::string newPassword;
        if (request.GetAttachment(qz_core_ns::kNewPasswordKey, newPassword))
            answer.SetAttachment(qz_core_ns::kNewPasswordKey, "");
        return answer;
    }
    // A success as a peer that cannot read the request makes it: each item (as many as the
    // request's) the text enciphered under this peer's own key for the sender of the request's
    // last item.
    qz_core_ns::CCoreUser Forged(const qz_core_ns::CCoreUser& request, const std::string& text) {
        qz_core_ns::CCoreUser answer = Open(request);
        answer.Fields().m_bLoginOK = true;
        for (size_t i = 0; i < request.m_encryptedData.size(); ++i)
            answer.m_encryptedData.push_back(keys.EncipherForSenderOf(request.m_encryptedData.back(), text));
        std::string newPassword;
        if (request.GetAttachment(qz_core_ns::kNewPasswordKey, newPassword))
            answer.SetAttachment(qz_core_ns::kNewPasswordKey, "");
        return answer;
    }
    // Adds an exchange login whose password travels enciphered for the sender.
    void AddLogin(qz_core_ns::CCoreUser& answer, int32_t exchange, const std::string& trader, const std::string& password,
                  bool primary) {
        qz_core_ns::CLogin& l = answer.m_mapLogins[exchange];
        l.Fields().m_iId = exchange;
        l.Fields().m_iPreferredServer = 0x0500000A;
        l.Fields().m_bPrimary = primary;
        l.m_sMember = "MEM";
        l.m_sGroup = "GRP";
        l.m_sTrader = trader;
        l.m_sClearingFirm = "CLR";
        l.m_encryptedData.push_back(keys.EncipherForSender(password));
    }

    LoginServerKeys keys;

protected:
    void OnRecord(const HeardRecord& heard, qz_stream_ns::Streamable& record) override {
        auto* request = dynamic_cast<qz_core_ns::CCoreUser*>(&record);
        if (request == nullptr || heard.replySubject.empty()) return;
        std::lock_guard<std::mutex> guard(m_policyLock);
        if (!m_policy) return;
        std::optional<qz_core_ns::CCoreUser> answer = m_policy(*this, *request);
        if (answer) qz_stream_ns::DOVmSender(qz_stream_ns::DOVmSubject(heard.replySubject, 0)).Send(*answer);
    }

private:
    std::mutex m_policyLock;
    Policy m_policy;
};

}  // namespace users_test
