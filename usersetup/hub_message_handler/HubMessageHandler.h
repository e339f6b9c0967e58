#pragma once
// Moves the hub's requests to the user-setup servers and their replies back: a queue of
// requests, a send thread that keeps at most a window of requests awaiting replies, one reply
// timer per request in flight, and the reply path to the protocol the request was sent with.
#include <cstdint>
#include <memory>

#include "usersetup/FastDataHandler.h"
#include "usersetup/FastHandlerBase.h"
#include "usersetup/FastSession.h"
#include "usersetup/hub/AbstractMessageProtocol.h"

namespace qz_usersetup {

class Hub;
class HubMessageHandler;
class HubObserver;

namespace detail {
class HubMessageHandlerImplementation;
}

// One queued request.
struct MessageParam {
    int m_cookie = 0;
    AbstractMessageProtocol::ParameterListType m_parameters;
    // Told about errors and replies (the hub when the caller gave none).
    HubObserver* m_observer = nullptr;
    int m_messageType = 0;
    // Handed to CreateRequest.
    bool m_flag = false;
    // The protocol chosen for the request, or none yet.
    AbstractMessageProtocol* m_protocol = nullptr;
    // The hub's server choice (Hub::ServerChoice) when the request was made.
    uint32_t m_serverChoice = 0;
};

// The send errors observers hear.
inline constexpr int kNoProtocolForServer = -99;
inline constexpr int kRequestNotBuilt = -98;
// The log id of the hub's failures that have no line of their own (a reply timer that cannot
// start, a cache file that cannot be used).
inline constexpr uint32_t kHubFailureLogId = 10004755;

class HubMessageHandlerCallback : public qz_handler_ns::BlockingShutdownCallback<HubMessageHandler> {
public:
    // Runs the action by default.
    virtual void ExecuteAction(HubMessageHandler& handler, qz_stream_ns::detail::FastDataHandlerAction& action);
};

class HubMessageHandler : public HubMessageHandlerCallback {
public:
    HubMessageHandler();
    ~HubMessageHandler() override;
    HubMessageHandler(const HubMessageHandler&) = delete;
    HubMessageHandler& operator=(const HubMessageHandler&) = delete;

    // Starts the data-table and advisory sub-handlers on the session and, when asked, the
    // thread "HubMessageSendThread"; false when a sub-handler cannot start.
    bool Initialize(qz_stream_ns::FastSessionThreadBase& session, bool startThread,
                    qz_stream_ns::FastDataHandler::OnDataType type, Hub* hub, HubMessageHandlerCallback* owner,
                    unsigned maxInFlight, unsigned sendDelay);
    // Stops and joins the send thread, then shuts both sub-handlers down; the owner hears
    // OnShutdownComplete once both have.
    void Shutdown(HubMessageHandlerCallback* owner);
    void Enqueue(MessageParam& message);
    void SetMaxInFlight(int value);
    void SetSendDelay(int value);
    void SetTimeout(int value);
    // The send loop on the calling thread; returns once Shutdown cleared the running flag.
    void SendMessages();
    // The hub's server choice (Hub::ServerChoice) that the request in flight under the sent id
    // belongs to: when it went to the chosen server, when it was made for a broadcast; false
    // when no such request is in flight.
    bool ServerChoiceOf(uint32_t sentId, uint32_t* choice) const;
    // Requests awaiting a reply, and requests queued.
    size_t InFlightCount() const;
    size_t QueuedCount() const;

    void OnShutdownComplete(HubMessageHandler& handler) override;
    void ExecuteAction(HubMessageHandler& handler, qz_stream_ns::detail::FastDataHandlerAction& action) override;

private:
    std::unique_ptr<detail::HubMessageHandlerImplementation> m_implementation;
    Hub* m_hub = nullptr;
};

}  // namespace qz_usersetup
