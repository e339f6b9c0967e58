#pragma once
#include <memory>

#include "messaging/client/ListenerBase.h"
#include "messaging/client/QZMReceiver.h"

namespace qzm::api {

// A listener of the API: associated with one receiver, on which it starts its subscriptions.
class cQZMListenerBase : public qzm::client::cListenerBase {
public:
    cQZMListenerBase() = default;
    // Disassociates from the receiver.
    ~cQZMListenerBase() override;

    // False (with a warning) for a null receiver or when already associated.
    bool AssociateWithReceiver(const std::shared_ptr<cQZMReceiver>& receiver);
    void DisassociateFromReceiver();
    // Subscribes to the subject on the associated receiver; an address inbox becomes a unique
    // "_IB." inbox on a proxy service, else the daemon completes its address. Null on failure.
    qzm::client::cSubscriber* Start(qzm::message::cSubject& subject, bool flag, uint32_t valueA, uint32_t valueB);

    const std::shared_ptr<cQZMReceiver>& GetReceiver() const { return m_receiver; }

private:
    std::shared_ptr<cQZMReceiver> m_receiver;
};

}  // namespace qzm::api
