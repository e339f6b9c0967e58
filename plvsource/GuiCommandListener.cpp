#include "plvsource/GuiCommandListener.h"

#include <exception>

#include "core/BlindCarrier.h"
#include "core/Header.h"
#include "core/TransactionCodes.h"
#include "coreutils/log/QZLogger.h"
#include "messaging/QZMException.h"
#include "plvsource/ClientRelay.h"
#include "plvsource/ControlState.h"
#include "plvsource/ExchangeLogin.h"
#include "plvsource/ListenThread.h"
#include "plvsource/WanRouting.h"

std::unique_ptr<qz_core_ns::LoginReq> PendingClientLogin;

namespace {
constexpr int32_t kGlobalExchange = 79;
// The wait before the listener thread comes back after a switch to the router: 5 s.
constexpr int32_t kWanSwitchRestartDelayUs = 5000000;
}

void LSPalvGUI::DeliverPendingClientLogin() {
    std::unique_ptr<qz_core_ns::LoginReq> login = std::move(PendingClientLogin);
    if (!login) return;
    try {
        qz_core_ns::Request request(login.get());
        request.header.trnCode() = qz_core_ns::QZ_SETUP_REQUEST;
        GlobalSession().CreateSender("_LOCAL.DODOD.Palvoren2GUI", 0).Send(request);
    } catch (const QZMException& e) {
        qz_log::QZLogger::Log(qz_log::GetCoreLogger(), qz_log::kSeverityError, 10136058, "QZMException: %s",
                              e.what().c_str());
    } catch (const std::exception& e) {
        qz_log::QZLogger::Log(qz_log::GetCoreLogger(), qz_log::kSeverityError, 10136059, "Exception: %s", e.what());
    }
}

void LSPalvGUI::HandleMessage(const ListenerMessage& message) {
    qz_stream_ns::Streamable* const record = message.record;
    LastActivityTime.store(CurrentTime32());
    m_iLine = __LINE__;
    DeliverPendingClientLogin();
    if (ClassCodeOf(record) == kRequestClassCode) {
        const auto* request = dynamic_cast<const qz_core_ns::Request*>(record);
        if (request == nullptr) return;
        qz_core_ns::Header header(request->header);
        m_iLine = __LINE__;
        // The universal login of exchange 79 is the user manager's.
        if (header.trnCode() == qz_core_ns::QZ_LOGIN_REQUEST && header.exchange() != kGlobalExchange)
            HandleExchangeLogin(message.reply, message.session, *request);
        return;
    }
    if (record == nullptr || record->GetVerClsId().GetClassCode() != kHeaderClassCode) return;
    const auto* header = dynamic_cast<const qz_core_ns::Header*>(record);
    if (header == nullptr) return;
    m_iLine = __LINE__;
    switch (header->trnCode()) {
        case qz_core_ns::QZ_COMM_RESTART:
            // The GUI gives the wait in milliseconds.
            RestartDelay.store(header->requestId() * 1000);
            ShutdownComponents();
            break;
        case qz_core_ns::QZ_GLOBAL_EXIT:
            ShutdownComponents();
            break;
        case qz_core_ns::QZ_INIT_WAN_ROUTING:
            if (!IsWanRouterRunning()) CheckDaemonServices();
            break;
        case qz_core_ns::QZ_START_WAN_ROUTING:
            // The run routine starts the router before it restarts the listener thread.
            RestartDelay.store(kWanSwitchRestartDelayUs);
            WanRouterRequest.store(1);
            ShutdownComponents();
            break;
        case qz_core_ns::QZ_STOP_WAN_ROUTING:
            WanRouterRequest.store(0);
            StopWanRouter();
            ShutdownComponents();
            break;
        default:
            break;
    }
}
