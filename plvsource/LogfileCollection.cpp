#include "plvsource/LogfileCollection.h"

#include <atomic>
#include <exception>
#include <mutex>
#include <utility>

#include "core/BlindCarrier.h"
#include "coreutils/log/QZLogger.h"
#include "messaging/message/Subject.h"
#include "plvsource/ClientRelay.h"
#include "plvsource/status/RequestSlotTable.h"
#include "tables/qz_support/QZSupport.h"
#include "usersetup/palvoren_hub/PalvorenHubHandler.h"

namespace {

// The support component's collection, with what it asks of the server: the requester kept in
// the pending-request slot and whether that requester may receive the archive.
class SupportCollector : public LogfileCollector {
public:
    bool IsCollectLogRunning() override { return qz_support::IsCollectLogRunning(true); }
    void StartLogfileCollection(int32_t collectionId, LogCollectionSettings settings, int32_t slot) override {
        std::call_once(m_hooksInstalled, [] {
            qz_support::CollectionHooks hooks;
            hooks.takeRequester = [](int32_t taken) {
                palvoren_status::RequestSlotTable& slots = palvoren_status::GetRequestSlotTable();
                qz_core_ns::Request request;
                std::string replySubject;
                if (slots.GetRequest(taken, request, replySubject) == 0) replySubject.clear();
                slots.ReleaseRequest(taken);
                return replySubject;
            };
            hooks.isTrustedRequester = [](const std::string& replySubject) {
                return IsTrustedLogRequester(qz_stream_ns::DOVmSubject(replySubject, 0));
            };
            hooks.versionSnapshot = [](const std::string& folder, const std::string& customerId, bool multibroker) {
                const VersionSnapshotHook snapshot = GetVersionSnapshotHook();
                return snapshot && snapshot(folder, customerId, multibroker);
            };
            qz_support::InstallCollectionHooks(std::move(hooks));
        });
        // A collection that did not start answers nobody: its slot is not needed any more.
        if (!qz_support::StartLogfileCollection(collectionId, {settings.text, settings.flag}, slot) && slot != 0)
            palvoren_status::GetRequestSlotTable().ReleaseRequest(slot);
    }

private:
    std::once_flag m_hooksInstalled;
};

SupportCollector g_support;
std::atomic<LogfileCollector*> g_collector{nullptr};
std::atomic<bool> g_refused{false};
std::mutex g_snapshotLock;
VersionSnapshotHook g_snapshot;

}  // namespace

LogfileCollector& GetLogfileCollector() {
    LogfileCollector* installed = g_collector.load();
    return installed != nullptr ? *installed : g_support;
}

void InstallLogfileCollector(LogfileCollector* collector) { g_collector.store(collector); }

bool IsLogCollectionRefused() { return g_refused.load(); }
void RefuseLogCollection() { g_refused.store(true); }

void SetVersionSnapshotHook(VersionSnapshotHook hook) {
    std::lock_guard<std::mutex> guard(g_snapshotLock);
    g_snapshot = std::move(hook);
}

VersionSnapshotHook GetVersionSnapshotHook() {
    std::lock_guard<std::mutex> guard(g_snapshotLock);
    return g_snapshot;
}

void InstallVersionSnapshot(uint32_t waitMs) {
    SetVersionSnapshotHook([waitMs](const std::string& folder, const std::string& customerId, bool multibroker) {
        try {
            qz_usersetup::PalvorenHubHandler handler(folder, customerId, multibroker, waitMs);
            return handler.GetVersionSnapshot();
        } catch (const std::exception& e) {
            // No session for the version hub: the collection logs the failed snapshot and goes on.
            qz_log::QZLogger::Log(GetAppLogger(), qz_log::kSeverityError, 0, "Version snapshot: %s", e.what());
            return false;
        }
    });
}
