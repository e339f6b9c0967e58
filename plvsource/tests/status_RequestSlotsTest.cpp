// The request slots, the request time-outs with a hand-driven timer service, and the queue of
// requests that wait for a file transfer.
#include <gtest/gtest.h>

#include <cstring>

#include "core/CatalogueRequests.h"
#include "core/TransactionCodes.h"
#include "plvsource/status/PendingRequestQueue.h"
#include "plvsource/status/RequestSlotTable.h"
#include "plvsource/status/RequestTimeoutTable.h"
#include "plvsource/tests/StatusTestSupport.h"

using namespace palvoren_status;

namespace {

qz_core_ns::Request MakeRequest(int32_t trnCode) {
    qz_core_ns::Request r;
    r.header.trnCode() = trnCode;
    return r;
}

TEST(RequestSlots, NinetyNineSlotsThenOverflow) {
    status_test::UseTestProcessEnvironment();
    config_test::Log().Clear();
    RequestSlotTable table;
    for (int32_t i = 1; i <= 99; ++i) ASSERT_EQ(table.AddRequest(MakeRequest(i), "_INBOX." + std::to_string(i)), i);
    EXPECT_EQ(table.AddRequest(MakeRequest(100), "_INBOX.100"), 0);
    EXPECT_EQ(config_test::CountOf(config_test::Log().Take(), "ERROR | 10001177 | AddRequest::overflow\n"), 1);
    EXPECT_EQ(table.ReleaseRequest(5), 1);
    EXPECT_EQ(table.AddRequest(MakeRequest(500), "_INBOX.500"), 5);
    // Slot 0 is never handed out, and releasing it frees nothing usable.
    EXPECT_EQ(table.ReleaseRequest(0), 1);
    EXPECT_EQ(table.AddRequest(MakeRequest(1), "x"), 0);
}

TEST(RequestSlots, GetCopiesOutAndChecksOnlyTheRange) {
    RequestSlotTable table;
    ASSERT_EQ(table.AddRequest(MakeRequest(18350), "_INBOX.gui"), 1);
    qz_core_ns::Request out;
    std::string subject;
    EXPECT_EQ(table.GetRequest(1, out, subject), 1);
    EXPECT_EQ(out.header.trnCode(), 18350);
    EXPECT_EQ(subject, "_INBOX.gui");
    table.ReleaseRequest(1);
    EXPECT_EQ(table.GetRequest(1, out, subject), 1);
    EXPECT_EQ(subject, "_INBOX.gui");
    for (int32_t bad : {100, -1, 1000}) EXPECT_EQ(table.GetRequest(bad, out, subject), 0) << bad;
    EXPECT_EQ(table.ReleaseRequest(100), 1);
    EXPECT_EQ(table.ReleaseRequest(-1), 1);
}

TEST(RequestSlots, PayloadTravelsWithTheRequest) {
    RequestSlotTable table;
    qz_core_ns::Integer value;
    value.i = 42;
    qz_core_ns::Request request(&value);
    ASSERT_EQ(table.AddRequest(request, "s"), 1);
    qz_core_ns::Request out;
    std::string subject;
    table.GetRequest(1, out, subject);
    auto* payload = dynamic_cast<qz_core_ns::Integer*>(out.Payload());
    ASSERT_NE(payload, nullptr);
    EXPECT_EQ(payload->i, 42);
}

// Timers that fire when the test says so.
class ManualTimers : public RequestTimerService {
public:
    struct State {
        uint32_t ms = 0;
        std::function<void()> expiry;
        bool closed = false;
    };
    class Timer : public RequestTimer {
    public:
        explicit Timer(std::shared_ptr<State> s) : m_state(std::move(s)) {}
        void Close() override { m_state->closed = true; }

    private:
        std::shared_ptr<State> m_state;
    };
    std::unique_ptr<RequestTimer> StartOneShot(uint32_t ms, std::function<void()> expiry) override {
        auto s = std::make_shared<State>();
        s->ms = ms;
        s->expiry = std::move(expiry);
        timers.push_back(s);
        return std::make_unique<Timer>(s);
    }
    // Fires every timer still running; the number fired.
    int FireAll() {
        int n = 0;
        for (size_t i = 0; i < timers.size(); ++i) {
            std::shared_ptr<State> s = timers[i];
            if (s->closed) continue;
            s->closed = true;  // one-shot
            std::function<void()> expiry = s->expiry;
            expiry();
            ++n;
        }
        return n;
    }
    std::vector<std::shared_ptr<State>> timers;
};

struct Told {
    int32_t code, requestId, exchange, userValue;
    std::string text;
};
std::vector<Told> g_told;
void Callback(int32_t code, int32_t requestId, int32_t exchange, const char* text, int32_t userValue) {
    g_told.push_back({code, requestId, exchange, userValue, text == nullptr ? "<null>" : text});
}
void OtherCallback(int32_t, int32_t, int32_t, const char*, int32_t) {}

qz_core_ns::Header RequestHeader(int32_t requestId, int32_t exchange = 3) {
    qz_core_ns::Header h;
    h.requestId() = requestId;
    h.exchange() = exchange;
    h.trnCode() = qz_core_ns::QZ_PRODTBL_LOADREQ;
    return h;
}

class RequestTimeouts : public ::testing::Test {
protected:
    void SetUp() override {
        status_test::UseTestProcessEnvironment();
        config_test::Log().Clear();
        g_told.clear();
    }
    ManualTimers timers;
    RequestTimeoutTable table;
};

TEST_F(RequestTimeouts, UnansweredRequestIsToldOnce) {
    table.AddRequestTimeout(timers, RequestHeader(21), qz_core_ns::QZ_REQUEST_TIMEOUT, 30000, &Callback, 8);
    ASSERT_EQ(timers.timers.size(), 1u);
    EXPECT_EQ(timers.timers[0]->ms, 30000u);
    EXPECT_EQ(timers.FireAll(), 1);
    EXPECT_EQ(timers.FireAll(), 0);
    ASSERT_EQ(g_told.size(), 1u);
    EXPECT_EQ(g_told[0].code, qz_core_ns::QZ_REQUEST_TIMEOUT);
    EXPECT_EQ(g_told[0].requestId, 21);
    EXPECT_EQ(g_told[0].exchange, 3);
    EXPECT_EQ(g_told[0].userValue, 8);
    EXPECT_EQ(g_told[0].text, "<null>");
    EXPECT_EQ(table.RunningTimers(), 0u);
    EXPECT_EQ(config_test::CountOf(config_test::Log().Take(),
                                   "WARNING | 10001204 | RequestTimeoutTCB: Timer fired! exch 3 reqId 21 trnCode 18479\n"),
              1);
}

TEST_F(RequestTimeouts, AnsweredRequestIsCancelled) {
    table.AddRequestTimeout(timers, RequestHeader(21), 402, 30000, &Callback, 0);
    table.AddRequestTimeout(timers, RequestHeader(22), 402, 30000, &Callback, 0);
    table.CancelRequestTimeout(timers, 21);
    EXPECT_TRUE(timers.timers[0]->closed);
    EXPECT_EQ(timers.FireAll(), 1);
    ASSERT_EQ(g_told.size(), 1u);
    EXPECT_EQ(g_told[0].requestId, 22);
    table.CancelRequestTimeout(timers, -1);
    table.CancelRequestTimeout(timers, 77);
}

TEST_F(RequestTimeouts, SecondRegistrationOfAnIdKeepsOneTimer) {
    table.AddRequestTimeout(timers, RequestHeader(17), 402, 1000, &Callback, 0);
    table.AddRequestTimeout(timers, RequestHeader(17), 402, 1000, &Callback, 0);
    EXPECT_EQ(timers.timers.size(), 1u);
    EXPECT_EQ(table.RunningTimers(), 1u);
    // Another request takes a free entry, not the one whose id was cleared.
    table.AddRequestTimeout(timers, RequestHeader(18), 402, 1000, &Callback, 0);
    table.CancelRequestTimeout(timers, 17);
    EXPECT_TRUE(timers.timers[0]->closed);
    EXPECT_FALSE(timers.timers[1]->closed);
    EXPECT_EQ(table.RunningTimers(), 1u);
}

TEST_F(RequestTimeouts, SixtyFifthRequestIsToldAtOnce) {
    for (int32_t id = 1; id <= 64; ++id) table.AddRequestTimeout(timers, RequestHeader(id), 402, 1000, &Callback, 0);
    EXPECT_TRUE(g_told.empty());
    table.AddRequestTimeout(timers, RequestHeader(65, 5), 402, 1000, &Callback, 4);
    ASSERT_EQ(g_told.size(), 1u);
    EXPECT_EQ(g_told[0].code, qz_core_ns::QZ_ERROR);
    EXPECT_EQ(g_told[0].requestId, 65);
    EXPECT_EQ(g_told[0].exchange, 5);
    EXPECT_EQ(g_told[0].userValue, 4);
    EXPECT_EQ(g_told[0].text, "Request queue overflow at id 65.");
    EXPECT_EQ(config_test::CountOf(config_test::Log().Take(), "WARNING | 10001203 | Request list overflow [65]\n"), 1);
    EXPECT_EQ(timers.timers.size(), 64u);
}

TEST_F(RequestTimeouts, NegativeIdsAreIgnoredAndCallbacksCancelTogether) {
    table.AddRequestTimeout(timers, RequestHeader(-4), 402, 1000, &Callback, 0);
    EXPECT_TRUE(timers.timers.empty());
    table.AddRequestTimeout(timers, RequestHeader(1), 402, 1000, &Callback, 0);
    table.AddRequestTimeout(timers, RequestHeader(2), 402, 1000, &OtherCallback, 0);
    table.AddRequestTimeout(timers, RequestHeader(3), 402, 1000, &Callback, 0);
    table.CancelRequestTimeoutsOfCallback(&Callback);
    EXPECT_EQ(table.RunningTimers(), 1u);
    EXPECT_EQ(timers.FireAll(), 1);
    EXPECT_TRUE(g_told.empty());
}

TEST_F(RequestTimeouts, CallbackMayRegisterAgainWhileItsTimerFires) {
    static RequestTimeoutTable* current = nullptr;
    static ManualTimers* service = nullptr;
    current = &table;
    service = &timers;
    auto again = [](int32_t, int32_t requestId, int32_t, const char*, int32_t) {
        g_told.push_back({0, requestId, 0, 0, ""});
        if (requestId == 30) current->AddRequestTimeout(*service, RequestHeader(31), 402, 1000, &Callback, 0);
    };
    table.AddRequestTimeout(timers, RequestHeader(30), 402, 1000, +again, 0);
    EXPECT_EQ(timers.FireAll(), 2);  // the one registered from within fires in the same pass
    ASSERT_EQ(g_told.size(), 2u);
    EXPECT_EQ(g_told[1].requestId, 31);
    EXPECT_EQ(table.RunningTimers(), 0u);
}

class PendingRequests : public ::testing::Test {
protected:
    PendingRequestQueue::Environment Env() {
        PendingRequestQueue::Environment e;
        e.now = [this] { return now; };
        e.isFileTransferIdle = [this] { return idle; };
        auto record = [this](const char* what) {
            return [this, what](const qz_core_ns::Header& h, const std::string& reply, uint32_t) {
                handled.push_back(std::string(what) + " " + std::to_string(h.requestId()) + " " + reply);
            };
        };
        e.loadProductTable = record("load");
        e.handleExchangeConfigRequest = record("exchcfg");
        e.receiveExchangeConfigUpdate = record("update");
        return e;
    }
    qz_core_ns::Header Header(int32_t code, int32_t id) {
        qz_core_ns::Header h;
        h.trnCode() = code;
        h.requestId() = id;
        return h;
    }
    int32_t now = 5000;
    bool idle = true;
    std::vector<std::string> handled;
    PendingRequestQueue queue{Env()};
};

TEST_F(PendingRequests, ProcessedOneAtATimeWhenTheTransferIsIdle) {
    EXPECT_EQ(queue.ProcessNext(), 0);
    queue.Push(Header(qz_core_ns::QZ_PRODTBL_LOADREQ_FTP, 1), "_INBOX.a");
    queue.Push(Header(qz_core_ns::QZ_LOAD_EXCHCFG, 2), "_INBOX.b");
    queue.Push(Header(qz_core_ns::QZ_UPDATE_EXCHCFG, 3), "_INBOX.c");
    queue.Push(Header(qz_core_ns::QZ_ERROR, 4), "_INBOX.d");
    queue.Push(Header(qz_core_ns::QZ_PRODTBL_LOADREQ_FTP_BINARY, 5), "_INBOX.e");
    idle = false;
    EXPECT_EQ(queue.ProcessNext(), 1);
    EXPECT_TRUE(handled.empty());
    idle = true;
    while (queue.ProcessNext() == 1) {
    }
    EXPECT_EQ(handled, (std::vector<std::string>{"load 1 _INBOX.a", "exchcfg 2 _INBOX.b", "update 3 _INBOX.c",
                                                 "load 5 _INBOX.e"}));
}

TEST_F(PendingRequests, EntriesOlderThanThirtySecondsAreDropped) {
    queue.Push(Header(qz_core_ns::QZ_PRODTBL_LOADREQ, 1), "old");
    now += 1;
    queue.Push(Header(qz_core_ns::QZ_PRODTBL_LOADREQ, 2), "fresh");
    now += 30;  // 1 is 31 seconds old, 2 is 30
    EXPECT_EQ(queue.ProcessNext(), 1);
    EXPECT_EQ(handled, (std::vector<std::string>{"load 2 fresh"}));
    EXPECT_EQ(queue.Size(), 0u);
}

}  // namespace

namespace {

TEST(PendingRequestQueueInstance, WithoutHandlersRequestsAreDropped) {
    PendingRequestQueue& queue = GetPendingRequestQueue();
    EXPECT_EQ(&queue, &GetPendingRequestQueue());
    qz_core_ns::Header h;
    h.trnCode() = qz_core_ns::QZ_PRODTBL_LOADREQ;
    queue.Push(h, "_INBOX.x");
    EXPECT_EQ(queue.ProcessNext(), 1);
    EXPECT_EQ(queue.ProcessNext(), 0);
}

}  // namespace
