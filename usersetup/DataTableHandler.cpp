#include "usersetup/DataTableHandler.h"

#include <atomic>
#include <chrono>
#include <map>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <boost/noncopyable.hpp>

#include "coreutils/log/QZLogger.h"
#include "usersetup/fast_sender/FastSender.h"

namespace qz_datatable_ns {

using qz_stream_ns::FastDataHandler;
using qz_stream_ns::FastSender;
using qz_stream_ns::FastSessionThreadBase;
using qz_stream_ns::SharedSubject;

namespace {

void LogCore(int32_t severity, uint32_t id, const std::string& text) {
    qz_log::QZLogger::Log(qz_log::GetCoreLogger(), severity, id, "%s", text.c_str());
}

std::string Printed(const StringPart& part) {
    std::ostringstream out;
    part.Print(out);
    std::string text = out.str();
    // The printed part ends with a NUL of its own.
    if (!text.empty() && text.back() == '\0') text.pop_back();
    return text;
}

std::string SubjectText(const SharedSubject& subject) { return subject ? subject->GetText() : std::string(); }

int64_t SteadyMilliseconds() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

void DataTableCallback::ExecuteAction(DataTableHandler&, qz_stream_ns::detail::FastDataHandlerAction& action) {
    action.Run();
}

namespace detail {

class DataTableHandlerImplementation : private boost::noncopyable, public qz_stream_ns::FastDataHandlerCallback {
public:
    DataTableHandlerImplementation(DataTableHandler& owner, const DataTableHandler::Options& options)
        : m_owner(owner), m_options(options) {
        if (!m_options.clock) m_options.clock = &SteadyMilliseconds;
        if (!m_options.pause)
            m_options.pause = [](int32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); };
    }

    bool Initialize(FastSessionThreadBase& session, DataTableCallback* callback, FastDataHandler::OnDataType type) {
        m_callback = callback;
        m_session = session;
        if (m_inbox.Initialize(m_session, this, type)) m_initialized.fetch_add(1);
        if (m_notification.Initialize(m_session, this, type, kNotificationSubject)) m_initialized.fetch_add(1);
        return m_initialized.load() == 2;
    }

    void Shutdown(DataTableCallback* callback) {
        m_callback = callback;
        // Each data handler reports its end once, also when it never initialised.
        m_open.store(2);
        m_inbox.Shutdown(this);
        m_notification.Shutdown(this);
    }

    bool Send(const std::string& subject, DataTableMsg& message) {
        if (message.m_messageName.empty()) {
            LogCore(qz_log::kSeverityError, 10003905, "DataTableMsg.m_sMessageName is blank");
            throw DatatableException("DataTableMsg.m_sMessageName is blank");
        }
        message.RemoveVersionTable();
        DataTable& version = message.GetOrAddTable(kVersionTableName);
        version.DefineColumn(kVersionTableName, DataTableDataType::Int);
        version.AddRow();
        version.SetInt(kVersionTableName, kDataTableVersion);
        const std::string text = message.WriteTablesText();

        FastSender sender;
        if (!sender.CreateSender(m_session, subject.c_str())) {
            qz_log::QZLogger::Log(GetAppLogger(), qz_log::kSeverityError, 10003909, "Failed to create sender for %s",
                                  subject.c_str());
            return true;
        }
        const SharedSubject reply = m_inbox.GetSubject();
        const size_t full = text.size() / kPartCharacters;
        const size_t rest = text.size() % kPartCharacters;
        const auto total = static_cast<int32_t>(full + (rest != 0 ? 1 : 0));
        StringPart part(message);
        part.m_totalParts = total;
        for (size_t k = 1; k <= full; ++k) {
            part.m_thisPart = static_cast<int32_t>(k);
            part.m_string.assign(text, (k - 1) * kPartCharacters, kPartCharacters);
            sender.Send(part, reply);
            m_options.pause(kPartPauseMs);
        }
        if (rest != 0) {
            part.m_thisPart = total;
            part.m_string.assign(text, full * kPartCharacters, rest);
            sender.Send(part, reply);
        }
        return true;
    }

    SharedSubject GetInboxSubject() const { return m_inbox.GetSubject(); }

    // ---- the data handlers' owner ----

    void OnShutdownComplete(FastDataHandler&) override {
        if (m_open.fetch_sub(1) == 1) {
            if (DataTableCallback* callback = m_callback) callback->OnShutdownComplete(m_owner);
        }
    }

    void ExecuteAction(FastDataHandler&, qz_stream_ns::detail::FastDataHandlerAction& action) override {
        if (DataTableCallback* callback = m_callback) callback->ExecuteAction(m_owner, action);
    }

    void OnFastData(FastDataHandler&, uint16_t classCode, qz_stream_ns::FasterStreamContext& reader,
                    const SharedSubject&, FastSessionThreadBase&, FastSender& reply) override {
        Receive(classCode, reply, [&](qz_stream_ns::Streamable& record) { record.FasterRead(reader); });
    }

    void OnData(FastDataHandler&, uint16_t classCode, qz_stream_ns::StreamContext& reader, const SharedSubject&,
                FastSessionThreadBase&, FastSender& reply) override {
        Receive(classCode, reply,
                [&](qz_stream_ns::Streamable& record) { record.Stream(reader, qz_stream_ns::kStreamRead); });
    }

    void OnException(FastDataHandler&, uint16_t classCode, const SharedSubject& subject, FastSessionThreadBase&,
                     FastSender& reply, const std::exception& error) override {
        const std::string outgoing = reply.IsCreated() ? SubjectText(reply.GetSubject()) : std::string("None");
        qz_log::QZLogger::Log(GetAppLogger(), qz_log::kSeverityError, 10102222,
                              "%s OnData callback threw an exception! DovCode: %i; IncommingSubject: '%s'; "
                              "OutgoingSubject: '%s'; Exception: '%s'; ActionBeingTaken: '%s'",
                              "FastDataHandler(Catch All Exceptions)", classCode, SubjectText(subject).c_str(),
                              outgoing.c_str(), error.what(), "Ignoring Message");
    }

    void OnRawData(FastDataHandler&, qz_stream_ns::FastStreamBuffer&, const SharedSubject&, FastSessionThreadBase&,
                   FastSender&) override {
        qz_log::QZLogger::Log(GetAppLogger(), qz_log::kSeverityError, 10003907,
                              "Unhandled DataTableHandler functionality with raw incoming messages.");
        throw std::logic_error("Unhandled functionality");
    }

private:
    struct Pending {
        std::unique_ptr<StringPart> part;
        int64_t since = 0;
    };

    template <class Read>
    void Receive(uint16_t classCode, FastSender& reply, Read read) {
        if (classCode == DataTableMsg_cc) {
            DataTableMsg message;
            read(message);
            message.m_inboxOfSender = ReplyText(reply);
            Deliver(message);
        } else if (classCode == StringPart_cc) {
            StringPart part;
            read(part);
            ReceivePart(part, reply);
        } else {
            qz_log::QZLogger::Log(GetAppLogger(), qz_log::kSeverityInfo, 10003904,
                                  "DataTableMsgCallback::OnData -  received unexpected classcode %d", classCode);
        }
    }

    static std::string ReplyText(const FastSender& reply) {
        return reply.IsCreated() ? SubjectText(reply.GetSubject()) : std::string();
    }

    void Deliver(DataTableMsg& message) {
        if (DataTableCallback* callback = m_callback) callback->OnDataTableMsg(message);
    }

    void LogDropped(const std::string& why, const StringPart& part) {
        LogCore(qz_log::kSeverityError, 10003908, "DataTableMsgCallback::OnData - " + why + Printed(part));
    }

    // Drops the messages whose first part came too long ago.
    void DropExpired(int64_t now) {
        for (auto it = m_pending.begin(); it != m_pending.end();) {
            if (now - it->second.since >= m_options.pendingTimeoutMs) {
                LogDropped("unfinished after " + std::to_string(now - it->second.since) + " ms, dropped",
                           *it->second.part);
                it = m_pending.erase(it);
            } else {
                ++it;
            }
        }
    }

    void ReceivePart(StringPart& part, FastSender& reply) {
        const std::string key = part.GetPendingKey();
        const int64_t now = m_options.clock();
        DropExpired(now);
        std::unique_ptr<StringPart> complete;
        const auto it = m_pending.find(key);
        if (it != m_pending.end()) {
            StringPart& stored = *it->second.part;
            if (part.m_thisPart != stored.m_thisPart + 1) {
                LogCore(qz_log::kSeverityError, 10003902,
                        "DataTableMsgCallback::OnData -  unexpected sequence" + Printed(part));
                return;
            }
            if (stored.m_string.size() + part.m_string.size() > m_options.maxCharacters) {
                LogDropped("message of more than " + std::to_string(m_options.maxCharacters) + " characters, dropped",
                           part);
                m_pending.erase(it);
                return;
            }
            stored.m_string += part.m_string;
            stored.m_thisPart = part.m_thisPart;
            if (part.m_totalParts != part.m_thisPart) return;
            complete = std::move(it->second.part);
            m_pending.erase(it);
        } else {
            if (part.m_thisPart != 1) {
                LogCore(qz_log::kSeverityError, 10003902,
                        "DataTableMsgCallback::OnData -  unexpected sequence" + Printed(part));
                return;
            }
            part.m_inboxOfSender = ReplyText(reply);
            if (part.m_totalParts >= 2) {
                if (part.m_totalParts > m_options.maxParts || part.m_string.size() > m_options.maxCharacters) {
                    LogDropped("message of " + std::to_string(part.m_totalParts) + " parts, dropped", part);
                    return;
                }
                if (m_pending.size() >= m_options.maxPendingMessages) {
                    LogDropped(std::to_string(m_pending.size()) + " messages pending, dropped", part);
                    return;
                }
                m_pending.emplace(key, Pending{std::make_unique<StringPart>(part), now});
                return;
            }
            if (part.m_totalParts != part.m_thisPart) return;
            complete = std::make_unique<StringPart>(part);
        }
        // Out of the map before its text is parsed: a malformed message leaves nothing behind.
        DataTableMsg message(*complete);
        complete.reset();
        if (!m_pending.empty()) {
            LogCore(qz_log::kSeverityError, 10003906,
                    "Map of pending messages still has " + std::to_string(m_pending.size()) +
                        " entries. If you see this message continue in the log, it could indicate that expected QZM "
                        "messages never arrived.");
            for (const auto& [pendingKey, pending] : m_pending)
                qz_log::QZLogger::Log(GetAppLogger(), qz_log::kSeverityInfo, 10003903, "Pending message: %s",
                                      pending.part->m_messageName.c_str());
        }
        Deliver(message);
    }

    DataTableHandler& m_owner;
    DataTableHandler::Options m_options;
    std::atomic<DataTableCallback*> m_callback{nullptr};
    std::atomic<int32_t> m_initialized{0};
    std::atomic<int32_t> m_open{0};
    FastDataHandler m_inbox;
    FastDataHandler m_notification;
    FastSessionThreadBase m_session;
    std::map<std::string, Pending> m_pending;
};

}  // namespace detail

DataTableHandler::DataTableHandler() : DataTableHandler(Options()) {}

DataTableHandler::DataTableHandler(const Options& options)
    : m_implementation(std::make_unique<detail::DataTableHandlerImplementation>(*this, options)) {}

DataTableHandler::~DataTableHandler() = default;

bool DataTableHandler::Initialize(FastSessionThreadBase& session, DataTableCallback* callback,
                                  FastDataHandler::OnDataType type) {
    return m_implementation->Initialize(session, callback, type);
}

void DataTableHandler::Shutdown(DataTableCallback* callback) { m_implementation->Shutdown(callback); }

bool DataTableHandler::Send(const std::string& subject, DataTableMsg& message) {
    return m_implementation->Send(subject, message);
}

SharedSubject DataTableHandler::GetInboxSubject() const { return m_implementation->GetInboxSubject(); }

}  // namespace qz_datatable_ns
