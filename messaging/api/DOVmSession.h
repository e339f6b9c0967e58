#pragma once
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "messaging/api/DOVmSender.h"
#include "messaging/client/DOVmFiniHelper.h"
#include "messaging/message/Subject.h"

namespace qzm::api {
class cQZMReceiver;
}

namespace qz_stream_ns {

class DOVmCallback;
class DOVmDataCallbackBase;
class DOVmTimerCallbackBase;
struct DOVmListenerHandle;
struct DOVmTimerHandle;

// A messaging session: one receiver on which listeners, inboxes, senders and timers are made,
// and one reference on the messaging facade. Copies share the receiver and hold their own
// reference. Failures throw DOVmException.
class DOVmSession {
public:
    // Parses the service text as a decimal number (a leading "-" negates it) and keeps its low
    // 16 bits; the second text is not used. Takes the facade reference and makes a receiver.
    DOVmSession(const char* name, const char* service, const char* secondText, uint32_t options);
    // The empty session of a callback: no receiver, no facade reference.
    DOVmSession() = default;
    DOVmSession(const DOVmSession& other);
    DOVmSession& operator=(const DOVmSession& other);
    ~DOVmSession();

    // Takes the facade reference and shares the given receiver, or makes one.
    void Init(const std::shared_ptr<qzm::api::cQZMReceiver>& receiver);

    DOVmListenerHandle CreateListener(const char* subject, DOVmCallback* callback);
    DOVmListenerHandle CreateListenerForService(const char* subject, uint16_t service, DOVmCallback* callback);
    DOVmListenerHandle CreateInbox(DOVmCallback* callback);

    // Senders; the text forms build the subject with the session's service number. Flag A
    // (unrecoverable) and flag B (channel) go to the publisher unchanged.
    DOVmSender CreateSenderForSubject(const DOVmSubject& subject, int32_t flagB);
    DOVmSender CreateSender(const char* subject, int32_t flagB);
    DOVmSender CreateSenderFromString(const std::string& subject, int32_t flagB);
    DOVmSender CreateSenderWithOptions(const char* subject, bool flagA, int32_t flagB);
    DOVmSender InternalCreateSender(const qzm::message::cSubject* subject, bool flagA, int32_t flagB);

    DOVmTimerHandle CreateTimer(DOVmTimerCallbackBase* callback, int32_t intervalMs, bool repeat);

    // Runs the event loop on this thread until the receiver stops.
    void ProcessEvents();
    // Asks the receiver to stop; a receiver whose loop never ran is dropped at once.
    void Stop();
    // Drops the receiver and the facade reference.
    void ReleaseReceiver();

    const std::string& GetName() const { return m_name; }
    uint16_t GetServiceNumber() const { return m_service; }
    uint32_t GetOptions() const { return m_options; }
    // A copy: another thread (a stop, a sender) may read it while the event loop's thread drops it.
    std::shared_ptr<qzm::api::cQZMReceiver> GetReceiver() const;
    bool HoldsFacade() const { return m_helper.Holds(); }

    // The service number of a service text.
    static uint16_t ParseServiceNumber(const char* text);

private:
    void MatchHolder(const DOVmSession& other);

    std::string m_name;
    uint16_t m_service = 0;
    uint32_t m_options = 0;
    mutable std::mutex m_receiverLock;  // guards m_receiver
    std::shared_ptr<qzm::api::cQZMReceiver> m_receiver;
    detail::DOVmFiniHelper m_helper;
};

// The event loop of the session on the calling thread; the second does nothing without one.
void ProcessEvents(DOVmSession& session);
void ProcessEventsIfSession(DOVmSession* session);

}  // namespace qz_stream_ns
