#pragma once
#include <memory>

#include "messaging/client/PublishResult.h"
#include "messaging/ipc/QZMPool.h"
#include "messaging/message/MessageLayout.h"
#include "messaging/smq/Queue.h"

namespace qzm::client {

// The proxy part of a publisher: a writer on the daemon's "ProxyQueue", from which the daemon
// forwards messages to its proxy peers.
class cProxyPublisher {
public:
    // Opens the queue in the pool; a writer that is not open is reported at publish time.
    explicit cProxyPublisher(std::shared_ptr<qzm::ipc::cQZMPool> pool);

    // 0 pushed (the handle consumed), 2 the queue was full without the wait flag, 3 failed.
    PublishResult PublishData(qzm::message::sIPCMessagePtr* message, bool wait);
    bool IsOpen() const { return m_writer.IsOpen(); }

private:
    std::shared_ptr<qzm::ipc::cQZMPool> m_pool;
    qz_smq_ns::QueueWriter m_writer;
};

}  // namespace qzm::client
