#include "usersetup/palvoren_hub/PalvorenHubHandler.h"

#include "config/CoreConfig.h"
#include "coreutils/log/QZLogger.h"
#include "coreutils/osabstraction/SysFiles.h"
#include "usersetup/hub/CommonProtocols.h"
#include "usersetup/palvoren_hub/PalvorenHubVersionImpl.h"

namespace qz_usersetup {

namespace {

constexpr const char* kLineEnd = "\r\n";
constexpr const char* kSeparator = ", ";

void LogLine(int32_t severity, uint32_t id, const char* text) {
    qz_log::QZLogger::Log(GetAppLogger(), severity, id, "%s", text);
}

std::string LanguageCells(int languageId) {
    return std::to_string(languageId) + kSeparator + LanguageName(languageId);
}

// The heading with the count, the header line, one line per entry and an empty line.
template <class List, class Line>
std::string Section(const char* title, const char* header, const List& list, const Line& line) {
    std::string text = std::string(title) + ": (" + std::to_string(list.size()) + ")" + kLineEnd + header + kLineEnd;
    for (const auto& entry : list) text += line(entry) + kLineEnd;
    return text + kLineEnd;
}

}  // namespace

PalvorenHubCallback::~PalvorenHubCallback() = default;

void PalvorenHubCallback::OnShutdownComplete(PalvorenHubHandler& handler) {
    qz_handler_ns::BlockingShutdownCallback<PalvorenHubHandler>::OnShutdownComplete(handler);
}

HubFastSession::HubFastSession()
    : qz_stream_ns::FastSessionThreadBase(CoreConfig::GetDaemonConnectString(1), CoreConfig::GetMessagingService(0)) {}

PalvorenHubHandler::PalvorenHubHandler(const std::string& folder, const std::string& customerId, bool multibroker,
                                       uint32_t waitMs)
    : m_waitMs(waitMs) {
    qz_coreutils_ns::SysConditionInit(m_done, true);
    const std::string path = folder + "/" + kFileName;
    m_file.reset(qz_coreutils_ns::SysOpenFileShared(path.c_str(), "wb", 0, nullptr));
    if (!m_file) {
        LogLine(qz_log::kSeverityError, 10136930, "Failed to create VersionSnapshot.txt file");
        return;
    }
    Write(std::string("Customer ID: ") + (multibroker ? kMultibrokerCustomer : customerId) + kLineEnd);
}

PalvorenHubHandler::~PalvorenHubHandler() {
    m_file.reset();
    qz_coreutils_ns::SysConditionDestroy(m_done);
}

bool PalvorenHubHandler::GetVersionSnapshot() {
    m_versionHub = std::make_unique<detail::PalvorenHubVersionImpl>(*this);
    bool started = m_versionHub->Initialize(m_session, this, qz_stream_ns::FastDataHandler::OnDataType::NonQueueable);
    if (started) started = m_session.StartSessionThread("PalvorenHubReceivingThread");
    if (!started) {
        LogLine(qz_log::kSeverityError, 10136931, "Failed to startup Palvoren version hub");
        // A hub that started half way may still be reachable from its handlers and, without a
        // running session thread, never hears the end of a shutdown: it is left, not freed.
        (void)m_versionHub.release();
        return false;
    }
    bool answer = true;
    if (!qz_coreutils_ns::SysConditionWait(m_done, m_waitMs)) {
        Write(std::string(kTimeoutLine) + kLineEnd);
        LogLine(qz_log::kSeverityError, 10136932, "Palvoren version hub has timed out getting server information");
        answer = false;
    }
    m_versionHub->Shutdown(this);
    WaitForShutdownComplete(-1);
    m_session.Shutdown();
    m_versionHub.reset();
    return answer;
}

void PalvorenHubHandler::ExecuteAction(Hub&, qz_stream_ns::detail::FastDataHandlerAction&) {}

void PalvorenHubHandler::OnServerVersionList(std::shared_ptr<const ServerVersionList> list) {
    qz_log::QZLogger::Log(GetAppLogger(), qz_log::kSeverityInfo, 10136907, "PalvorenHub::OnServerVersionList: %d",
                          static_cast<int>(list->size()));
    Write(Section("Server Versions",
                  "Market Name, Gateway Name, Product Name, Version, Last Seen DateTime, Language ID, Language Name",
                  *list, [](const ServerVersionEntry& e) {
                      return e.m_marketName + kSeparator + e.m_gatewayName + kSeparator + e.m_productName +
                             kSeparator + e.m_version + kSeparator + e.m_lastSeen + kSeparator +
                             LanguageCells(e.m_languageId);
                  }));
    Settle(kServerListSettled);
}

void PalvorenHubHandler::OnClientVersionList(std::shared_ptr<const ClientVersionList> list) {
    qz_log::QZLogger::Log(GetAppLogger(), qz_log::kSeverityInfo, 10136908, "PalvorenHub::OnClientVersionList: %d",
                          static_cast<int>(list->size()));
    Write(Section("Client Versions", "Product Name, Version, Last Seen DateTime, Language ID, Language Name", *list,
                  [](const ClientVersionEntry& e) {
                      return e.m_productName + kSeparator + e.m_version + kSeparator + e.m_lastSeen + kSeparator +
                             LanguageCells(e.m_languageId);
                  }));
    Settle(kClientListSettled);
}

void PalvorenHubHandler::OnSendMessageError(int messageType) {
    qz_log::QZLogger::Log(GetAppLogger(), qz_log::kSeverityError, 10136934,
                          "Got an OnSendMessageError in the palvoren handler with type %d", messageType);
    SettleByType(messageType);
}

void PalvorenHubHandler::OnTimeout(int messageType) {
    qz_log::QZLogger::Log(GetAppLogger(), qz_log::kSeverityError, 10136935,
                          "Got an OnTimeout in the palvoren handler with type %d", messageType);
    SettleByType(messageType);
}

void PalvorenHubHandler::SettleByType(int messageType) {
    if (messageType == kRecentServerVersionsType) {
        Settle(kServerListSettled);
    } else if (messageType == kRecentClientVersionsType) {
        Settle(kClientListSettled);
    } else if (messageType == kLoginType) {
        qz_coreutils_ns::SysConditionSignal(m_done);
    }
}

void PalvorenHubHandler::Settle(uint16_t bit) {
    constexpr uint16_t both = kServerListSettled | kClientListSettled;
    if (((m_listFlags.fetch_or(bit) | bit) & both) == both)
        qz_coreutils_ns::SysConditionSignal(m_done);
}

void PalvorenHubHandler::Write(const std::string& text) {
    std::lock_guard<std::mutex> guard(m_fileLock);
    if (!m_file) return;
    std::fwrite(text.data(), 1, text.size(), m_file.get());
    std::fflush(m_file.get());
}

}  // namespace qz_usersetup
