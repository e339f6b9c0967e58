#include "usersetup/FastAdvisoryHandler.h"

#include <atomic>

#include <boost/noncopyable.hpp>

#include "messaging/client/DOVmFiniHelper.h"
#include "usersetup/FastDataCallback.h"

namespace qz_stream_ns::detail {

class FastAdvisoryHandlerImplementation : private boost::noncopyable, public FastDataCallback {
public:
    explicit FastAdvisoryHandlerImplementation(FastAdvisoryHandler& owner) : m_owner(owner) {}
    ~FastAdvisoryHandlerImplementation() override { DisassociateFromReceiver(); }

    bool Initialize(FastSessionThreadBase& session, FastAdvisoryHandlerCallback* callback) {
        m_callback = callback;
        if (!session.IsInitialized()) return false;
        if (!AssociateWithReceiver(session.GetReceiver())) return false;
        if (m_facade.Acquire()) return true;
        DisassociateFromReceiver();
        return false;
    }

    void Shutdown() {
        DisassociateFromReceiver();
        m_facade.Release();
        onClose();
    }

    void OnDaemonConnected() override {
        if (FastAdvisoryHandlerCallback* callback = m_callback) callback->OnDaemonConnected(m_owner);
    }
    void OnDaemonDisconnected() override {
        if (FastAdvisoryHandlerCallback* callback = m_callback) callback->OnDaemonDisconnected(m_owner);
    }
    // The listener subscribes to nothing.
    void onData(qzm::client::cSubscriber*, qz_smq_ns::PoolSlotHandle&) override {}
    void onClose() override {
        if (FastAdvisoryHandlerCallback* callback = m_callback.exchange(nullptr)) callback->OnShutdownComplete(m_owner);
    }

private:
    FastAdvisoryHandler& m_owner;
    std::atomic<FastAdvisoryHandlerCallback*> m_callback{nullptr};
    DOVmFiniHelper m_facade;
};

}  // namespace qz_stream_ns::detail

namespace qz_stream_ns {

using detail::FastAdvisoryHandlerImplementation;

FastAdvisoryHandler::FastAdvisoryHandler() = default;
FastAdvisoryHandler::~FastAdvisoryHandler() = default;

bool FastAdvisoryHandler::Initialize(FastSessionThreadBase& session, FastAdvisoryHandlerCallback* callback) {
    BeginInitialize(callback);
    StoreImplementation(new FastAdvisoryHandlerImplementation(*this));
    return FinishInitialize(GetImplementation()->Initialize(session, callback));
}

void FastAdvisoryHandler::Shutdown(FastAdvisoryHandlerCallback* callback) {
    BeginShutdown(callback);
    if (FastAdvisoryHandlerImplementation* implementation = GetImplementation()) {
        implementation->Shutdown();
        return;
    }
    callback->OnShutdownComplete(*this);
}

}  // namespace qz_stream_ns
