#pragma once
// The listeners of the user manager: CUMListener on the server's inbox (the login servers'
// answers) or on the subject the server publishes its user records on (the client variant),
// and CUMBroadcaster, which listens for the updates of every user who logged in through this
// server and passes each on to the local clients. Both delete themselves once closed.
#include <cstdint>
#include <string>
#include <vector>

#include "messaging/api/DOVmCallback.h"
#include "messaging/api/DOVmSession.h"

namespace qz_core_ns {

class CUMListener : public qz_stream_ns::SelfDeletingDOVmCallback {
public:
    // On a fresh inbox of the session.
    CUMListener(qz_stream_ns::DOVmSession& session, int32_t first, int32_t second);
    // On the subject.
    CUMListener(qz_stream_ns::DOVmSession& session, const char* subject, int32_t first, int32_t second);
    ~CUMListener() override;

    // A user record with a name: to the manager's HandleUserData while a login is in progress,
    // and to the manager's observer.
    void HandleData(qz_stream_ns::DOVmSession& session, const qz_stream_ns::DOVmSubject& subject,
                    qz_stream_ns::DOVmSender* reply, qz_stream_ns::Streamable* object,
                    const qz_stream_ns::DOVmListenerHandle& handle) override;

    const qz_stream_ns::DOVmSubject& GetSubject() const { return m_handle.subject; }

private:
    qz_stream_ns::DOVmListenerHandle m_handle;
    [[maybe_unused]] int32_t m_iFirst;  // handed in by the manager; no further effect
    [[maybe_unused]] int32_t m_iSecond;
};

class CUMBroadcaster : public qz_stream_ns::SelfDeletingDOVmCallback {
public:
    // Listens on nothing until StartListening.
    CUMBroadcaster(int32_t first, int32_t second, qz_stream_ns::DOVmSession* publishSession);
    ~CUMBroadcaster() override;

    // Listens on "DODOD.User." + the user name, once per name.
    void StartListening(qz_stream_ns::DOVmSession& session, const std::string& user);
    // An update of a user: on to the clients without its passwords.
    void HandleData(qz_stream_ns::DOVmSession& session, const qz_stream_ns::DOVmSubject& subject,
                    qz_stream_ns::DOVmSender* reply, qz_stream_ns::Streamable* object,
                    const qz_stream_ns::DOVmListenerHandle& handle) override;

    // The subjects listened on, in the order of subscription.
    std::vector<std::string> Subjects() const;

private:
    std::vector<qz_stream_ns::DOVmListenerHandle> m_subjects;
    [[maybe_unused]] int32_t m_iFirst;  // handed in by the manager; no further effect
    [[maybe_unused]] int32_t m_iSecond;
    qz_stream_ns::DOVmSession* m_pPublishSession;
};

// The listeners of the process's user manager, between its Start and Stop; read and changed
// under GetUserManagerLock.
struct UserManagerListeners {
    CUMListener* inbox = nullptr;
    CUMBroadcaster* broadcaster = nullptr;
    CUMListener* client = nullptr;
};
UserManagerListeners& ProcessUserManagerListeners();

}  // namespace qz_core_ns
