#include "messaging/api/QZMListenerBase.h"

#include "messaging/client/QZMClientConfigInfo.h"
#include "messaging/sys/QZM_Log_Msg.h"

namespace qzm::api {

using qzm::sys::QZMLog;

cQZMListenerBase::~cQZMListenerBase() { DisassociateFromReceiver(); }

bool cQZMListenerBase::AssociateWithReceiver(const std::shared_ptr<cQZMReceiver>& receiver) {
    if (!receiver) {
        QZMLog(0, 10119868, "cQZMListenerBase::AssociateWithReceiver; passed in receiver is NULL!");
        return false;
    }
    if (m_receiver) {
        QZMLog(0, 10119869,
               "cQZMListenerBase::AssociateWithReceiver; listener is already associated with a receiver, call "
               "DisassociateFromReceiver before trying to associate it with a new receiver.!");
        return false;
    }
    m_receiver = receiver;
    return m_receiver->AddListener(this);
}

void cQZMListenerBase::DisassociateFromReceiver() {
    if (!m_receiver) return;
    m_receiver->RemoveListener(this);
    m_receiver.reset();
}

qzm::client::cSubscriber* cQZMListenerBase::Start(qzm::message::cSubject& subject, bool flag, uint32_t valueA,
                                                  uint32_t valueB) {
    if (!m_receiver) {
        QZMLog(0, 10119866, "cQZMListenerBase::Start; AssociateWithReceiver needs to be called first!");
        return nullptr;
    }
    if (subject.GetKind() == qzm::message::cSubject::kAddressInbox) {
        if (qzm::client::cQZMClientConfigInfo::Current()->IsProxyService(subject.GetServiceNumber())) {
            subject.MakeUniqueInbox();
        } else {
            subject.SetAddressInbox(0, 0);
        }
    }
    std::shared_ptr<qzm::client::cReceiver> receiver = m_receiver;
    return cListenerBase::Start(receiver, &subject, flag, true, valueA, valueB);
}

}  // namespace qzm::api
