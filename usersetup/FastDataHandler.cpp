#include "usersetup/FastDataHandler.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "coreutils/log/QZLogger.h"
#include "messaging/QZMException.h"
#include "messaging/client/Subscriber.h"
#include "messaging/message/MessageLayout.h"
#include "messaging/smq/MMSharedPool.h"
#include "messaging/util/ThreadUtil.h"
#include "stream/StreamExceptions.h"
#include "usersetup/FastDataCallback.h"

namespace qz_stream_ns {

namespace detail {

namespace {

// The stamp of a message's arrival at a fast data handler.
constexpr uint32_t kArrivalStamp = 50;
// Room reserved for a message before its bytes are copied; a longer one grows the buffer as it
// is copied, so that a length word alone never sizes memory.
constexpr uint32_t kMaxReserve = 65536;

// The payload of a received message, along its buffer chain, appended to the buffer; false when
// the chain holds fewer bytes than the length word says.
bool CopyPayload(qz_smq_ns::MMSharedPool& pool, const uint8_t* first, FastStreamBuffer& buffer) {
    const uint32_t room = pool.UsableBufferSize();
    const qzm::message::DataMessageView view(first, room);
    const uint32_t length = view.PayloadLength();
    if (length == 0) return true;
    uint32_t here = 0;
    const uint8_t* data = view.Payload(&here);
    if (data == nullptr) return false;
    uint32_t copied = std::min(here, length);
    buffer.Write(data, copied);
    auto* current = const_cast<uint8_t*>(first);
    while (copied < length) {
        if (pool.NextChainedBuffer(&current) == nullptr) return false;
        data = qzm::message::ContinuationData(current, room, &here);
        if (data == nullptr || here == 0) return false;
        const uint32_t take = std::min(here, length - copied);
        buffer.Write(data, take);
        copied += take;
    }
    return true;
}

void LogDropped(const char* why) {
    qz_log::QZLogger::Log(qz_log::GetCoreLogger(), qz_log::kSeverityError, 0, "FastDataHandler: message dropped: %s",
                          why);
}

}  // namespace

// What the three kinds of handler share: the subscription, the session and the owner.
class FastDataHandlerImplementation : private boost::noncopyable, public FastDataCallback {
public:
    explicit FastDataHandlerImplementation(FastDataHandler& owner) : m_owner(owner) {}
    ~FastDataHandlerImplementation() override { DisassociateFromReceiver(); }

    // Subscribes to the subject text, or to the session's inbox for a null text.
    bool Initialize(FastSessionThreadBase& session, FastDataHandlerCallback* callback, const char* text) {
        qzm::message::cSubject subject(text, session.GetService(), 1);
        if (text == nullptr) {
            subject.SetAddressInbox(0, 0);
            subject.SetServiceNumber(session.GetService());
        }
        m_callback = callback;
        if (!session.IsInitialized()) return false;
        m_session = session;
        AssociateWithReceiver(m_session.GetReceiver());
        qzm::client::cSubscriber* subscription = Start(subject, true, 0, 0);
        m_subscriptions.push_back(subscription);
        return subscription != nullptr;
    }

    void Shutdown() {
        if (!m_subscriptions.empty()) DisassociateFromReceiver();
        // The close notification follows, at once when nothing is subscribed.
        if (!StopListening())
            qz_log::QZLogger::Log(qz_log::GetCoreLogger(), qz_log::kSeverityError, 0,
                                  "FastDataHandler::Shutdown: a subscription could not be stopped");
    }

    SharedSubject GetSubject() const {
        if (m_subscriptions.empty()) return SharedSubject();
        if (m_subscriptions.size() != 1)
            throw std::logic_error("Called GetSubject with many subjects, should call GetAllSubjects");
        const qzm::client::cSubscriber* subscription = m_subscriptions.front();
        if (subscription == nullptr || !subscription->Subject()) return SharedSubject();
        return DOVmSubject::MakeSharedSubject(*subscription->Subject());
    }

    FastDataHandler& Owner() { return m_owner; }
    FastDataHandlerCallback* Callback() const { return m_callback.load(); }

    void onData(qzm::client::cSubscriber*, qz_smq_ns::PoolSlotHandle& message) override {
        if (!message.IsValid()) return;
        if (qzm::util::IsMessageTimestampingOn()) qzm::message::AddMessageStamp(message, kArrivalStamp);
        qz_smq_ns::MMSharedPool& pool = *message.Pool();
        const uint32_t room = pool.UsableBufferSize();
        const qzm::message::DataMessageView view(message.Buffer(), room);
        qzm::message::cSubject subject;
        qzm::message::cSubject reply;
        if (!view.IsValid() || !qzm::message::ReadDestinationSubject(message.Buffer(), room, &subject) ||
            !qzm::message::ReadReplySubject(message.Buffer(), room, &reply)) {
            LogDropped("its header could not be read");
            return;
        }
        std::unique_ptr<FastStreamBuffer> buffer = MakeBuffer(view.PayloadLength());
        if (!CopyPayload(pool, message.Buffer(), *buffer)) {
            LogDropped("its payload is shorter than its length");
            return;
        }
        message.Release();
        // What the owner does with a message (a peer may send anything) never ends the reader
        // thread: an exception is logged and the message dropped.
        try {
            FastSender replySender;
            if (IsUsableSubject(reply)) replySender.CreateSender(reply.GetText(), m_session.GetService(), 1, false, 0);
            Deliver(std::move(buffer), DOVmSubject::MakeSharedSubject(subject), replySender);
        } catch (const QZMException& e) {
            LogDropped(e.what().c_str());
        } catch (const std::exception& e) {
            LogDropped(e.what());
        }
    }

protected:
    // A buffer for a message of the payload length.
    virtual std::unique_ptr<FastStreamBuffer> MakeBuffer(uint32_t length) {
        return std::make_unique<FastStreamBuffer>(length == 0 ? 1024 : std::min(length, kMaxReserve), true);
    }
    virtual void Deliver(std::unique_ptr<FastStreamBuffer> buffer, const SharedSubject& subject, FastSender& reply) = 0;

    // The end of the shutdown: the owner hears of it once.
    void Finish() {
        m_subscriptions.clear();
        m_session = FastSessionThreadBase();
        if (FastDataHandlerCallback* callback = m_callback.exchange(nullptr)) callback->OnShutdownComplete(m_owner);
    }

    FastSessionThreadBase m_session;

private:
    std::atomic<FastDataHandlerCallback*> m_callback{nullptr};
    std::vector<qzm::client::cSubscriber*> m_subscriptions;
    FastDataHandler& m_owner;
};

class QueueableFastDataHandlerImplementation : public FastDataHandlerImplementation {
public:
    using FastDataHandlerImplementation::FastDataHandlerImplementation;

    void onClose() override { Release(); }
    void AddAction() { m_liveActions.fetch_add(1); }
    // A linked action went, or the listener closed: the last of them finishes the shutdown.
    void Release() {
        if (m_liveActions.fetch_sub(1) == 0) Finish();
    }

protected:
    std::unique_ptr<FastStreamBuffer> MakeBuffer(uint32_t length) override {
        std::unique_ptr<FastStreamBuffer> buffer = FastStreamBufferPool::Instance().Take();
        buffer->Empty();
        const uint32_t reserve = std::min(length, kMaxReserve);
        if (buffer->Capacity() < reserve) buffer->Grow(reserve);
        return buffer;
    }
    void Deliver(std::unique_ptr<FastStreamBuffer> buffer, const SharedSubject& subject, FastSender& reply) override {
        FastDataHandlerAction action(std::move(buffer), this, subject, m_session, reply);
        if (FastDataHandlerCallback* callback = Callback()) callback->ExecuteAction(Owner(), action);
    }

private:
    std::atomic<int32_t> m_liveActions{0};
};

class NonQueueableFastDataHandlerImplementation : public FastDataHandlerImplementation {
public:
    using FastDataHandlerImplementation::FastDataHandlerImplementation;
    void onClose() override { Finish(); }

protected:
    void Deliver(std::unique_ptr<FastStreamBuffer> buffer, const SharedSubject& subject, FastSender& reply) override {
        ProcessMessage(*this, *buffer, subject, m_session, reply);
    }
};

class RawDataFastDataHandlerImplementation : public FastDataHandlerImplementation {
public:
    using FastDataHandlerImplementation::FastDataHandlerImplementation;
    void onClose() override { Finish(); }

protected:
    void Deliver(std::unique_ptr<FastStreamBuffer> buffer, const SharedSubject& subject, FastSender& reply) override {
        if (FastDataHandlerCallback* callback = Callback())
            callback->OnRawData(Owner(), *buffer, subject, m_session, reply);
    }
};

// ---- decoding ----

bool UnscrambleFastBody(FastStreamBuffer& buffer) {
    if (buffer.Remaining() <= kFastFormHeaderSize) return false;
    auto* bytes = reinterpret_cast<uint8_t*>(const_cast<char*>(buffer.Data())) + buffer.ReadPos();
    if ((bytes[3] & kFastFormScrambledFlag) == 0) return false;
    bytes[3] = static_cast<uint8_t>(bytes[3] & ~kFastFormScrambledFlag);
    uint8_t* p = bytes + kFastFormHeaderSize;
    uint8_t* const end = bytes + buffer.Remaining();
    // Eight bytes at a time, then the rest one by one: the same as XORing every byte.
    uint64_t pattern;
    std::memset(&pattern, kFastFormScrambleByte, sizeof pattern);
    for (; end - p >= 8; p += 8) {
        uint64_t word;
        std::memcpy(&word, p, 8);
        word ^= pattern;
        std::memcpy(p, &word, 8);
    }
    for (; p < end; ++p) *p = static_cast<uint8_t>(*p ^ kFastFormScrambleByte);
    return true;
}

void ScrambleFastBody(FastStreamBuffer& buffer) {
    if (buffer.Remaining() <= kFastFormHeaderSize) return;
    auto* bytes = reinterpret_cast<uint8_t*>(const_cast<char*>(buffer.Data())) + buffer.ReadPos();
    if ((bytes[3] & kFastFormScrambledFlag) != 0) return;
    bytes[3] = static_cast<uint8_t>(bytes[3] | kFastFormScrambledFlag);
    // The unscrambling of a marked body is its scrambling too.
    UnscrambleFastBody(buffer);
    bytes[3] = static_cast<uint8_t>(bytes[3] | kFastFormScrambledFlag);
}

namespace {

// The class header of the fast form: tag, class code, version 8.0.
uint16_t ReadFastHeader(FasterStreamContext& reader) {
    reader.ReadBytes(reader.Tag().bytes, 4);
    if (reader.Tag().bytes[0] != 'D' || reader.Tag().bytes[1] != 'O' || reader.Tag().bytes[2] != 'V')
        throw StreamUnderflow(kTagMissing);
    reader.Tag().readPending = 0;
    VerClsId id;
    id.FasterRead(reader);
    ClsVersion version;
    version.FasterRead(reader);
    if (version.VersionCode() != kFastFormVersion) throw WrongProtocolVersion(id, version);
    reader.m_bHeaderDone = true;
    return id.GetClassCode();
}

// The owner's decoding of one record; what it throws is reported to it and the message dropped.
template <class Call>
void CallOwner(FastDataHandlerCallback& callback, FastDataHandler& owner, uint16_t code, const SharedSubject& subject,
               FastSessionThreadBase& session, FastSender& reply, Call call) {
    try {
        call();
    } catch (const QZMException& e) {
        const std::runtime_error error(e.what());
        callback.OnException(owner, code, subject, session, reply, error);
    } catch (const std::exception& e) {
        callback.OnException(owner, code, subject, session, reply, e);
    }
}

}  // namespace

void ProcessMessage(FastDataHandlerImplementation& implementation, FastStreamBuffer& buffer,
                    const SharedSubject& subject, FastSessionThreadBase& session, FastSender& reply) {
    FastDataHandlerCallback* callback = implementation.Callback();
    if (callback == nullptr) return;
    FastDataHandler& owner = implementation.Owner();
    // The class version bytes of the record header: 8, 0 for the fast form.
    const char* bytes = buffer.Data() + buffer.ReadPos();
    const uint32_t remaining = buffer.Remaining();
    if (remaining < kFastFormHeaderSize)
        qz_log::QZLogger::Log(qz_log::GetCoreLogger(), qz_log::kSeverityWarning, 0, "Unable to read protocol version");
    const uint8_t major = remaining > 6 ? static_cast<uint8_t>(bytes[6]) : 0;
    const uint8_t minor = remaining > 7 ? static_cast<uint8_t>(bytes[7]) : 0;
    if (major == 8 && minor == 0) {
        UnscrambleFastBody(buffer);
        FasterStreamContext reader(buffer);
        uint16_t code = 0;
        try {
            code = ReadFastHeader(reader);
        } catch (const StreamUnderflow&) {
            buffer.SetReadPos(0);
            callback->OnRawData(owner, buffer, subject, session, reply);
            return;
        }
        CallOwner(*callback, owner, code, subject, session, reply,
                  [&] { callback->OnFastData(owner, code, reader, subject, session, reply); });
        return;
    }
    StreamContext reader(buffer, false);
    VerClsId id;
    ClsVersion version;
    try {
        reader.ReadClassHeader(id, version);
    } catch (const StreamUnderflow&) {
        buffer.SetReadPos(0);
        callback->OnRawData(owner, buffer, subject, session, reply);
        return;
    }
    const uint16_t code = id.GetClassCode();
    CallOwner(*callback, owner, code, subject, session, reply,
              [&] { callback->OnData(owner, code, reader, subject, session, reply); });
}

// ---- actions ----

FastDataHandlerAction::FastDataHandlerAction(std::unique_ptr<FastStreamBuffer> buffer,
                                             QueueableFastDataHandlerImplementation* link, SharedSubject subject,
                                             const FastSessionThreadBase& session, const FastSender& reply)
    : PooledFastStreamBufferHolder(std::move(buffer)),
      m_link(link),
      m_subject(std::move(subject)),
      m_session(session),
      m_reply(reply) {
    if (m_link != nullptr) m_link->AddAction();
}

FastDataHandlerAction::~FastDataHandlerAction() {
    // The session, the reply sender and the subject go before the link may finish the shutdown.
    QueueableFastDataHandlerImplementation* link = m_link;
    m_link = nullptr;
    m_reply = FastSender();
    m_session = FastSessionThreadBase();
    m_subject.reset();
    if (link != nullptr) link->Release();
}

void FastDataHandlerAction::Run() {
    if (m_link == nullptr || PooledBuffer() == nullptr) return;
    ProcessMessage(*m_link, *PooledBuffer(), m_subject, m_session, m_reply);
}

FastDataHandlerAction* FastDataHandlerAction::Move() {
    auto* moved = new FastDataHandlerAction(TakePooledBuffer(), nullptr, m_subject, m_session, m_reply);
    moved->m_link = m_link;
    m_link = nullptr;
    return moved;
}

}  // namespace detail

// ---- the owner's defaults ----

void FastDataHandlerCallback::ExecuteAction(FastDataHandler&, detail::FastDataHandlerAction& action) { action.Run(); }
void FastDataHandlerCallback::OnFastData(FastDataHandler&, uint16_t, FasterStreamContext&, const SharedSubject&,
                                         FastSessionThreadBase&, FastSender&) {}
void FastDataHandlerCallback::OnData(FastDataHandler&, uint16_t, StreamContext&, const SharedSubject&,
                                     FastSessionThreadBase&, FastSender&) {}
void FastDataHandlerCallback::OnException(FastDataHandler&, uint16_t, const SharedSubject&, FastSessionThreadBase&,
                                          FastSender&, const std::exception&) {}
void FastDataHandlerCallback::OnRawData(FastDataHandler&, FastStreamBuffer&, const SharedSubject&,
                                        FastSessionThreadBase&, FastSender&) {}

// ---- the public handler ----

FastDataHandler::FastDataHandler() = default;
FastDataHandler::~FastDataHandler() = default;

bool FastDataHandler::Initialize(FastSessionThreadBase& session, FastDataHandlerCallback* callback, OnDataType type) {
    return InitializeOn(session, callback, type, nullptr);
}

bool FastDataHandler::Initialize(FastSessionThreadBase& session, FastDataHandlerCallback* callback, OnDataType type,
                                 const char* subject) {
    return InitializeOn(session, callback, type, subject != nullptr ? subject : "");
}

bool FastDataHandler::InitializeOn(FastSessionThreadBase& session, FastDataHandlerCallback* callback,
                                   OnDataType type, const char* subject) {
    BeginInitialize(callback);
    detail::FastDataHandlerImplementation* implementation = nullptr;
    switch (type) {
        case OnDataType::Queueable:
            implementation = new detail::QueueableFastDataHandlerImplementation(*this);
            break;
        case OnDataType::NonQueueable:
            implementation = new detail::NonQueueableFastDataHandlerImplementation(*this);
            break;
        case OnDataType::RawData:
            implementation = new detail::RawDataFastDataHandlerImplementation(*this);
            break;
    }
    StoreImplementation(implementation);
    return FinishInitialize(GetImplementation()->Initialize(session, callback, subject));
}

void FastDataHandler::Shutdown(FastDataHandlerCallback* callback) {
    BeginShutdown(callback);
    if (detail::FastDataHandlerImplementation* implementation = GetImplementation()) {
        implementation->Shutdown();
        return;
    }
    callback->OnShutdownComplete(*this);
}

SharedSubject FastDataHandler::GetSubject() const {
    if (!IsUsable()) return SharedSubject();
    return GetImplementation()->GetSubject();
}

}  // namespace qz_stream_ns
