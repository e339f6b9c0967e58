#pragma once
// A peer of the product-table store in the test process (a client application, a Palv server,
// a third process): its own session and event loop, listening on an inbox subject of its own
// (and on further subjects when given), recording every product-table message it hears and
// answering from its event loop as the test says.
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/BlindCarrier.h"
#include "core/CatalogueReplies.h"
#include "core/Header.h"
#include "messaging/api/DOVmCallback.h"
#include "messaging/api/DOVmSender.h"
#include "messaging/api/DOVmSession.h"
#include "messaging/client/DOVmFiniHelper.h"
#include "messaging/client/QZMInit.h"
#include "platform/testing/TestEnvironment.h"
#include "stream/SAR_Array.h"
#include "tables/ProdTableRecords.h"
#include "tables/ProdTableStore.h"
#include "tables/tests/ProdTableTestSupport.h"

namespace pt_test {

struct Heard {
    std::string on;
    int32_t code = 0;
    int32_t exchange = 0;
    int32_t requestId = 0;
    int32_t nElements = 0;
    int32_t trnNumber = 0;
    int32_t connectionId = 0;
    std::string replySubject;
    std::vector<qz_core_ns::ProdID> rows;  // the filled rows of a chunk
    std::string text;                      // a character payload (the END's counter)
    std::string tickTable;                 // the name of a tick table payload
};

class TablePeer {
public:
    using Answer = std::function<void(TablePeer& peer, const Heard& heard)>;

    TablePeer(uint16_t port, const std::string& name, const std::vector<std::string>& subjects = {}) {
        QZMInitSettings settings;
        settings.usRequestPort = port;
        m_up = m_facade.Init(&settings);
        if (!m_up) return;
        m_session = std::make_unique<qz_stream_ns::DOVmSession>("tablepeer", "0", "", 0);
        m_inbox = "PTPEER." + std::to_string(::getpid()) + "." + name;
        std::vector<std::string> all{m_inbox};
        all.insert(all.end(), subjects.begin(), subjects.end());
        for (const std::string& s : all) {
            m_listeners.push_back(std::make_unique<Listener>(*this, s));
            m_session->CreateListener(s.c_str(), m_listeners.back().get());
        }
        m_loop = std::thread([this] { m_session->ProcessEvents(); });
        m_up = qz_platform_testing::WaitUntil(
            [&] {
                Send(m_inbox, Message(kProbe, 0));
                return qz_platform_testing::WaitUntil([&] { return !HeardCode(kProbe).empty(); }, 100);
            },
            5000);
    }
    ~TablePeer() {
        if (m_session) m_session->Stop();
        if (m_loop.joinable()) m_loop.join();
        for (auto& l : m_listeners) l->Close();
        m_session.reset();
        if (m_facade.Holds()) m_facade.Release();
    }
    bool Up() const { return m_up; }
    const std::string& Inbox() const { return m_inbox; }
    qz_stream_ns::DOVmSubject InboxSubject() const { return qz_stream_ns::DOVmSubject(m_inbox, 0); }

    static qz_core_ns::Reply Message(int32_t code, int32_t exchange, int32_t requestId = 0) {
        qz_core_ns::Reply r;
        r.header.trnCode() = code;
        r.header.exchange() = exchange;
        r.header.requestId() = requestId;
        return r;
    }
    // Sends with this peer's inbox as reply address.
    void Send(const std::string& subject, const qz_stream_ns::Streamable& record) {
        qz_stream_ns::DOVmSender(qz_stream_ns::DOVmSubject(subject, 0)).SendWithReply(record, InboxSubject());
    }
    void OnMessage(Answer answer) {
        std::lock_guard<std::mutex> guard(m_lock);
        m_answer = std::move(answer);
    }
    std::vector<Heard> HeardCode(int32_t code) {
        std::lock_guard<std::mutex> guard(m_lock);
        std::vector<Heard> out;
        for (const Heard& h : m_heard)
            if (h.code == code) out.push_back(h);
        return out;
    }
    std::vector<Heard> All() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_heard;
    }
    std::vector<Heard> Wait(int32_t code, size_t count, int timeoutMs = 5000) {
        qz_platform_testing::WaitUntil([&] { return HeardCode(code).size() >= count; }, timeoutMs);
        return HeardCode(code);
    }

private:
    static constexpr int32_t kProbe = -4711;

    class Listener : public qz_stream_ns::NonSelfDeletingDOVmCallback {
    public:
        Listener(TablePeer& peer, std::string on) : m_peer(peer), m_on(std::move(on)) {}
        void HandleData(qz_stream_ns::DOVmSession&, const qz_stream_ns::DOVmSubject&, qz_stream_ns::DOVmSender* reply,
                        qz_stream_ns::Streamable* object, const qz_stream_ns::DOVmListenerHandle&) override {
            auto* message = dynamic_cast<qz_core_ns::Reply*>(object);
            if (message == nullptr) return;
            Heard h;
            h.on = m_on;
            h.code = message->header.trnCode();
            h.exchange = message->header.exchange();
            h.requestId = message->header.requestId();
            h.nElements = message->header.nElements();
            h.trnNumber = message->header.trnNumber();
            h.connectionId = message->header.connectionId();
            if (reply != nullptr) h.replySubject = reply->GetSubject().GetText();
            if (auto* rows = dynamic_cast<qz_core_ns::SAR_ProdTblReply*>(message->Payload())) {
                for (uint32_t i = 0; i < rows->Size() && static_cast<int32_t>(i) < h.nElements; ++i)
                    h.rows.push_back((*rows)[i].stProd);
            }
            if (auto* text = dynamic_cast<qz_core_ns::SAR_char*>(message->Payload()))
                h.text = std::string(&(*text)[0], strnlen(&(*text)[0], text->Size()));
            if (auto* ticks = dynamic_cast<qz_core_ns::TickTable*>(message->Payload()))
                h.tickTable = std::string(ticks->szName, strnlen(ticks->szName, sizeof ticks->szName));
            Answer answer;
            {
                std::lock_guard<std::mutex> guard(m_peer.m_lock);
                m_peer.m_heard.push_back(h);
                answer = m_peer.m_answer;
            }
            if (answer && h.code != kProbe) answer(m_peer, h);
        }

    private:
        TablePeer& m_peer;
        std::string m_on;
    };

    qz_stream_ns::detail::DOVmFiniHelper m_facade;
    bool m_up = false;
    std::unique_ptr<qz_stream_ns::DOVmSession> m_session;
    std::string m_inbox;
    std::vector<std::unique_ptr<Listener>> m_listeners;
    std::thread m_loop;
    std::mutex m_lock;
    std::vector<Heard> m_heard;
    Answer m_answer;
};

// A Palv server's full broadcast of the exchange's table on the subject: the tick table "TT1",
// BEGIN, one chunk of the products (type 1, at most 50), END with the counter.
inline void BroadcastTable(TablePeer& palv, const std::string& subject, int32_t exchange,
                           const std::vector<std::string>& products, int32_t counter) {
    using namespace qz_core_ns;
    Reply m = TablePeer::Message(QZ_TICKTBL_BEGIN, exchange, -1);
    m.header.nElements() = 1;
    palv.Send(subject, m);
    TickTable ticks = Ticks("TT1", {{1000, 1}});
    m.header.trnCode() = QZ_TICKTBL_REPLY;
    m.SetPayload(&ticks, false);
    palv.Send(subject, m);
    m.header.trnCode() = QZ_TICKTBL_END;
    palv.Send(subject, m);
    m.SetPayload(nullptr, false);
    m.header.trnCode() = QZ_PRODTBL_BEGIN;
    palv.Send(subject, m);
    SAR_ProdTblReply rows(50);
    for (size_t i = 0; i < products.size() && i < rows.Size(); ++i)
        PTItemToRow(Item(exchange, products[i].c_str()), rows[static_cast<uint32_t>(i)], 0);
    m.header.trnCode() = QZ_PRODTBL_REPLY;
    m.header.nElements() = static_cast<int32_t>(products.size());
    m.SetPayload(&rows, false);
    palv.Send(subject, m);
    SAR_char text(256);
    std::snprintf(&text[0], 21, "%d", counter);
    m.SetPayload(&text, false);
    m.header.trnCode() = QZ_PRODTBL_END;
    palv.Send(subject, m);
    m.SetPayload(nullptr, false);
}

}  // namespace pt_test
