#pragma once
// Test support for the receiving side: a listener that records what it is given, an observer of
// receiver events, and a receive loop run on a thread of the test.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "messaging/client/ListenerBase.h"
#include "messaging/client/QZMReceiver.h"
#include "messaging/client/Receiver.h"
#include "messaging/client/StreamingDataBufferWriter.h"
#include "messaging/ipc/PoolManager.h"
#include "messaging/message/MessageHeaderWriter.h"
#include "messaging/message/MessageLayout.h"
#include "messaging/smq/MMSharedPool.h"
#include "platform/testing/TestEnvironment.h"

namespace recv_testing {

// A data message of the pool on the subject with an empty payload, routed to the callback
// identifier.
inline bool MakeEmptyData(const qz_smq_ns::MMSharedPoolPtr& pool, int64_t callbackId, qz_smq_ns::PoolSlotHandle* message,
                          const char* subjectText, uint16_t service) {
    using namespace qzm::message;
    if (!pool->AllocateSlot(message, 100)) return false;
    const uint32_t room = pool->UsableBufferSize();
    uint8_t* b = message->Buffer();
    InitDataBuffer(b, room);
    sOptionBlock* o = OptionBlockOf(b);
    const uint16_t n = CollectorCapacity(b, room);
    o->transportHeaderOffset = TransportHeaderOffset(n);
    o->messageHeaderOffset = MessageHeaderOffset(n);
    o->serviceNumber = service;
    cSubject subject(subjectText, service);
    MessageHeaderWriter writer(b, room);
    if (!writer.Start() || !writer.WriteSubject(subject) || !writer.WriteLength(0)) return false;
    o->currentLength = o->payloadOffset;
    const auto id = static_cast<uint64_t>(callbackId);
    return message->SetRoutingWords(static_cast<uint32_t>(id), static_cast<uint32_t>(id >> 32));
}

// A data message of the pool on the subject, carrying the text (with its NUL), routed to the
// callback identifier.
inline bool MakeData(const qz_smq_ns::MMSharedPoolPtr& pool, int64_t callbackId, const std::string& text,
                     qz_smq_ns::PoolSlotHandle* message, const char* subjectText = "T", uint16_t service = 1) {
    using namespace qzm::message;
    if (!MakeEmptyData(pool, callbackId, message, subjectText, service)) return false;
    const uint32_t room = pool->UsableBufferSize();
    uint8_t* b = message->Buffer();
    sOptionBlock* o = OptionBlockOf(b);
    std::memcpy(OptionBytes(b) + o->currentLength, text.c_str(), text.size() + 1);
    o->currentLength += static_cast<uint32_t>(text.size() + 1);
    MessageHeaderWriter rewrite(b, room);
    return rewrite.Start() && rewrite.WriteLength(o->currentLength - o->payloadOffset);
}

// A data message whose payload is streamed as a publisher streams it, a buffer of the chain per
// 1460 bytes of transport data.
inline bool MakeChainedData(const qz_smq_ns::MMSharedPoolPtr& pool, int64_t callbackId, const std::string& payload,
                            qz_smq_ns::PoolSlotHandle* message) {
    if (!MakeEmptyData(pool, callbackId, message, "T", 1)) return false;
    qzm::client::cStreamingDataBufferWriter writer(message, 1460);
    return writer.Write(payload.data(), static_cast<uint32_t>(payload.size()));
}

// The whole payload of a message, along its chain.
inline std::string PayloadOf(const qz_smq_ns::PoolSlotHandle& message) {
    std::string out;
    return qzm::message::CopyPayload(message.Pool().get(), message.Buffer(), &out) ? out : std::string("<invalid>");
}

// The text a message made by MakeData carries.
inline std::string TextOf(const qz_smq_ns::PoolSlotHandle& message) {
    qzm::message::DataMessageView view(message.Buffer(), message.Pool()->UsableBufferSize());
    uint32_t here = 0;
    const uint8_t* p = view.IsValid() ? view.Payload(&here) : nullptr;
    return p != nullptr ? std::string(reinterpret_cast<const char*>(p), strnlen(reinterpret_cast<const char*>(p), here))
                        : std::string("<invalid>");
}

// Records the text of every message; onData waits for a permit while gated.
class RecordingListener : public qzm::client::cListenerBase {
public:
    void onData(qzm::client::cSubscriber* subscription, qz_smq_ns::PoolSlotHandle& message) override {
        std::unique_lock<std::mutex> g(m_lock);
        m_texts.push_back(TextOf(message));
        m_subjects.push_back(subscription != nullptr ? subscription->SubjectText() : "");
        m_changed.notify_all();
        // Bounded, so that a failed test does not hold its loop for ever.
        m_changed.wait_for(g, std::chrono::seconds(5), [&] { return !m_gated || m_permits > 0; });
        if (m_gated && m_permits > 0) --m_permits;
    }
    void onClose() override { ++closed; }
    void OnDataDropped(qzm::client::cSubscriber*, qz_smq_ns::PoolSlotHandle&) override { ++dropped; }
    void OnDaemonConnected() override { ++connected; }
    void OnDaemonDisconnected() override { ++disconnected; }

    void Gate() {
        std::lock_guard<std::mutex> g(m_lock);
        m_gated = true;
    }
    void Permit(int n) {
        std::lock_guard<std::mutex> g(m_lock);
        m_permits += n;
        m_changed.notify_all();
    }
    void Open() {
        std::lock_guard<std::mutex> g(m_lock);
        m_gated = false;
        m_changed.notify_all();
    }
    std::vector<std::string> Texts() {
        std::lock_guard<std::mutex> g(m_lock);
        return m_texts;
    }
    std::vector<std::string> Subjects() {
        std::lock_guard<std::mutex> g(m_lock);
        return m_subjects;
    }
    size_t Count() {
        std::lock_guard<std::mutex> g(m_lock);
        return m_texts.size();
    }
    bool WaitForCount(size_t n, int timeoutMs = 3000) {
        std::unique_lock<std::mutex> g(m_lock);
        return m_changed.wait_for(g, std::chrono::milliseconds(timeoutMs), [&] { return m_texts.size() >= n; });
    }

    std::atomic<int> closed{0};
    std::atomic<int> dropped{0};
    std::atomic<int> connected{0};
    std::atomic<int> disconnected{0};

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<std::string> m_texts;
    std::vector<std::string> m_subjects;
    bool m_gated = false;
    int m_permits = 0;
};

// Records receiver events in order.
class EventObserver : public qzm::client::cReceiverObserver {
public:
    void OnReceiverReinitialized() override { Add("reinitialized"); }
    void OnDaemonConnected() override { Add("connected"); }
    void OnDaemonDisconnected() override { Add("disconnected"); }
    void OnProxyConnected(const char* name, int32_t number) override {
        Add("proxy up " + std::string(name) + " " + std::to_string(number));
    }
    void OnProxyDisconnected(const char* name, int32_t number) override {
        Add("proxy down " + std::string(name) + " " + std::to_string(number));
    }
    std::vector<std::string> Events() {
        std::lock_guard<std::mutex> g(m_lock);
        return m_events;
    }
    bool WaitForCount(size_t n, int timeoutMs = 3000) {
        return qz_platform_testing::WaitUntil(
            [&] {
                std::lock_guard<std::mutex> g(m_lock);
                return m_events.size() >= n;
            },
            timeoutMs);
    }

private:
    void Add(const std::string& e) {
        std::lock_guard<std::mutex> g(m_lock);
        m_events.push_back(e);
    }
    std::mutex m_lock;
    std::vector<std::string> m_events;
};

// The receive loop of a receiver on a thread of its own, stopped and joined at the end.
// Opens a gated listener when it goes out of scope (declare it after the loop's thread, so
// that the loop is never left held on the listener when a check fails).
class GateOpener {
public:
    explicit GateOpener(RecordingListener* listener) : m_listener(listener) {}
    ~GateOpener() { m_listener->Open(); }
    GateOpener(const GateOpener&) = delete;
    GateOpener& operator=(const GateOpener&) = delete;

private:
    RecordingListener* m_listener;
};

class LoopThread {
public:
    explicit LoopThread(std::shared_ptr<qzm::client::cReceiver> receiver) : m_receiver(std::move(receiver)) {
        m_thread = std::thread([r = m_receiver] { qzm::client::cReceiver::ReceiveData(r); });
        qz_platform_testing::WaitUntil([&] { return m_receiver->IsReaderAlive(); }, 3000);
    }
    ~LoopThread() { Stop(); }
    void Stop() {
        if (!m_thread.joinable()) return;
        m_receiver->Stop();
        m_thread.join();
    }

private:
    std::shared_ptr<qzm::client::cReceiver> m_receiver;
    std::thread m_thread;
};

inline bool PushData(qzm::client::cReceiver& receiver, int64_t callbackId, const std::string& text) {
    qz_smq_ns::PoolSlotHandle message;
    return MakeData(receiver.Pool()->Pool(), callbackId, text, &message) && receiver.PostToQueue(&message) == 0;
}

// n copies of one message (entries on one buffer) pushed onto the receiver's queue.
inline size_t PushCopies(qzm::client::cReceiver& receiver, int64_t callbackId, const std::string& text, size_t n) {
    qz_smq_ns::PoolSlotHandle original;
    if (!MakeData(receiver.Pool()->Pool(), callbackId, text, &original)) return 0;
    size_t pushed = 0;
    for (size_t i = 0; i < n; ++i) {
        qz_smq_ns::PoolSlotHandle copy;
        if (!original.Duplicate(&copy, 100) || !copy.SetRoutingWords(original.Entry()->word2, original.Entry()->word3))
            break;
        if (receiver.PostToQueue(&copy) != 0) break;
        ++pushed;
    }
    return pushed;
}

}  // namespace recv_testing
