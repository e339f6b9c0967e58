#pragma once
// The base of every subject listener of the server: subscribes itself when built and hands
// each message to its handler, catching what the handler throws.
#include <cstdint>
#include <string>

#include "coreutils/log/QZLogger.h"
#include "messaging/api/DOVmCallback.h"
#include "messaging/api/DOVmSender.h"

// One received message as a listener's handler gets it.
struct ListenerMessage {
    qz_stream_ns::DOVmSession& session;
    const qz_stream_ns::DOVmSubject& subject;
    qz_stream_ns::DOVmSender* reply;  // the reply address, when the message carries one
    qz_stream_ns::Streamable* record;
    const qz_stream_ns::DOVmListenerHandle& handle;
};

class ListenerCallback : public qz_stream_ns::DOVmCallback {
public:
    // Subscribes on the subject with the session's service number.
    ListenerCallback(const char* subject, qz_stream_ns::DOVmSession& session);
    // Subscribes on the subject with the given service number.
    ListenerCallback(const char* subject, uint16_t service, qz_stream_ns::DOVmSession& session);
    // Subscribes on a new inbox subject of the session.
    explicit ListenerCallback(qz_stream_ns::DOVmSession& session);
    ~ListenerCallback() override;

    // The protected dispatch: m_iLine is 0, then HandleMessage; an exception is logged with the
    // line the handler reached last and the message dropped.
    void HandleData(qz_stream_ns::DOVmSession& session, const qz_stream_ns::DOVmSubject& subject,
                    qz_stream_ns::DOVmSender* reply, qz_stream_ns::Streamable* record,
                    const qz_stream_ns::DOVmListenerHandle& handle) override;
    // Deletes the object.
    void CloseReaction() override;

    const qz_stream_ns::DOVmListenerHandle& GetHandle() const { return m_handle; }

    // A line about what a peer sent, followed by " (subject S, sender R)" with the message's
    // subject and reply address. As peers can repeat bad input without end, each id is written
    // for its first 20 reports, then for every 1000th, with its count. Lines without an id of
    // their own (0) are counted by the key given instead.
    static void LogPeerInput(const ListenerMessage& message, qz_log::QZLogger* logger, int32_t severity,
                             uint32_t messageId, const std::string& text, uint64_t key = 0);

protected:
    virtual void HandleMessage(const ListenerMessage& message) = 0;

    int32_t m_iLine = 0;
    qz_stream_ns::DOVmListenerHandle m_handle;
};
