#include "usersetup/palvoren_hub/PalvorenHubVersionImpl.h"

#include <cstdarg>
#include <stdexcept>

#include "coreutils/log/QZLogger.h"
#include "usersetup/hub/CommonProtocols.h"

namespace qz_usersetup::detail {

namespace {

// The oldest user-setup server that keeps the two version lists.
constexpr int64_t kLowestServerVersion = 70400000;

__attribute__((format(printf, 3, 4))) void Log(int32_t severity, uint32_t id, const char* format, ...) {
    va_list args;
    va_start(args, format);
    qz_log::QZLogger::LogV(GetAppLogger(), severity, id, format, args);
    va_end(args);
}

void LogLine(int32_t severity, uint32_t id, const char* text) {
    qz_log::QZLogger::Log(GetAppLogger(), severity, id, "%s", text);
}

}  // namespace

PalvorenHubVersionImpl::PalvorenHubVersionImpl(PalvorenHubHandler& handler) : m_handler(handler) {}

PalvorenHubVersionImpl::~PalvorenHubVersionImpl() = default;

bool PalvorenHubVersionImpl::Initialize(qz_stream_ns::FastSessionThreadBase& session, PalvorenHubCallback* callback,
                                        qz_stream_ns::FastDataHandler::OnDataType type) {
    if (callback == nullptr) throw std::logic_error("Invalid callback for the Palvoren hub Handler.");
    if (m_callback != nullptr)
        throw std::logic_error("Palvoren hub Handler has already been initialized. Only call Initialize() once!");
    m_callback = callback;
    if (!Hub::Initialize(session, this, type, true, "", 40, 20)) {
        LogLine(qz_log::kSeverityError, 10136909, "Failed to initialize PalvorenHub");
        return false;
    }
    if (!RegisterMessageProtocol(kRecentServerVersionsType, new GetRecentServerVersionsMessage)) {
        LogLine(qz_log::kSeverityError, 10136910, "Failed to register GetRecentServerVersionsMessage");
        return false;
    }
    if (!RegisterMessageProtocol(kRecentClientVersionsType, new GetRecentClientVersionsMessage)) {
        LogLine(qz_log::kSeverityError, 10136911, "Failed to register GetRecentClientVersionsMessage");
        return false;
    }
    return true;
}

void PalvorenHubVersionImpl::Shutdown(PalvorenHubCallback* callback) {
    if (m_callback != nullptr && m_callback != callback)
        throw std::logic_error("Invalid shutdown callback. Palvoren hub has been initialized with a difference callback.");
    LogLine(qz_log::kSeverityInfo, 10136912, "PalvorenHub is shutting down");
    Hub::Shutdown(this);
}

void PalvorenHubVersionImpl::OnShutdownComplete(Hub&) {
    // The handler may delete this hub once told.
    m_handler.OnShutdownComplete(m_handler);
}

void PalvorenHubVersionImpl::ExecuteAction(Hub& hub, qz_stream_ns::detail::FastDataHandlerAction& action) {
    m_handler.ExecuteAction(hub, action);
}

void PalvorenHubVersionImpl::OnServerInfo(int cookie, const std::string& user,
                                          std::shared_ptr<const ServerInfoData> info) {
    ProtocolVersion version;
    version.Parse(info->m_version);
    if (version.ToNumber() >= kLowestServerVersion) {
        Hub::OnServerInfo(cookie, user, info);
        // They wait in the queue until a server is chosen.
        EnqueueMessage(GetCookie(), kRecentServerVersionsType, ParameterListType{}, this, false);
        EnqueueMessage(GetCookie(), kRecentClientVersionsType, ParameterListType{}, this, false);
        return;
    }
    Log(qz_log::kSeverityInfo, 10136905, "Hub::OnServerInfo: %s|%s|%s|%s|%s|%s|%s", info->m_version.c_str(),
        info->m_ipAddress.c_str(), info->m_masterOrSlave.c_str(), info->m_multibrokerMode ? "1" : "0",
        info->m_useQzusRisk.c_str(), info->m_atLeast7310 ? "1" : "0", info->m_runningSince.c_str());
}

bool PalvorenHubVersionImpl::OnTimeout(int, const std::string&, int) { return true; }

bool PalvorenHubVersionImpl::OnTimeout(int cookie, const std::string& user, int sentId, int messageType) {
    switch (messageType) {
        case kPublicKeyType:
            Log(qz_log::kSeverityWarning, 10136914,
                "Received a timeout for Public Key Message with cookie %d and sent message id %d", cookie, sentId);
            break;
        case kRecentServerVersionsType:
            Log(qz_log::kSeverityWarning, 10136915,
                "Received a timeout for Recent Server Message with cookie %d and sent message id %d", cookie, sentId);
            break;
        case kRecentClientVersionsType:
            Log(qz_log::kSeverityWarning, 10136916,
                "Received a timeout for Recent client Message with cookie %d and sent message id %d", cookie, sentId);
            break;
        default:
            Log(qz_log::kSeverityWarning, messageType == kServerInfoType ? 10136913 : 10136917,
                "Received a timeout for Server Info Message with cookie %d and sent message id %d", cookie, sentId);
            break;
    }
    Hub::OnTimeout(cookie, user, sentId, messageType);
    m_handler.OnTimeout(messageType);
    return true;
}

void PalvorenHubVersionImpl::OnSendMessageError(int cookie, const ParameterListType&, int messageType,
                                                int errorCode) {
    if (messageType == kRecentClientVersionsType) {
        Log(qz_log::kSeverityError, 10136920,
            "Received a OnSendMessageError for message Client Version Message with cookie %d and error type %d",
            cookie, errorCode);
    } else if (messageType == kRecentServerVersionsType) {
        Log(qz_log::kSeverityError, 10136921,
            "Received a OnSendMessageError for message Server Version Message with cookie %d and error type %d",
            cookie, errorCode);
    } else {
        Log(qz_log::kSeverityError, 10136922,
            "Received a OnSendMessageError for message id %d with cookie %d and error type %d", messageType, cookie,
            errorCode);
    }
    m_handler.OnSendMessageError(messageType);
}

void PalvorenHubVersionImpl::OnServerUp(ServerInfoData&) {}
void PalvorenHubVersionImpl::OnServerDown(ServerInfoData&) {}
void PalvorenHubVersionImpl::OnAffectedUser(const std::string&, int) {}

void PalvorenHubVersionImpl::OnServerVersionList(int, std::shared_ptr<const ServerVersionList> list) {
    LogLine(qz_log::kSeverityInfo, 10136918, "Received a new OnServerVersionList message");
    m_handler.OnServerVersionList(std::move(list));
}

void PalvorenHubVersionImpl::OnClientVersionList(int, std::shared_ptr<const ClientVersionList> list) {
    LogLine(qz_log::kSeverityInfo, 10136919, "Received a new OnClientVersionList message");
    m_handler.OnClientVersionList(std::move(list));
}

}  // namespace qz_usersetup::detail
