#include "plvsource/LogfileCollection.h"

#include <atomic>

#include "coreutils/log/QZLogger.h"
#include "plvsource/status/RequestSlotTable.h"

namespace {

class UnavailableCollector : public LogfileCollector {
public:
    bool IsCollectLogRunning() override { return false; }
    void StartLogfileCollection(int32_t collectionId, LogCollectionSettings, int32_t slot) override {
        qz_log::QZLogger::Log(qz_log::GetCoreLogger(), qz_log::kSeverityWarning, 0,
                              "Log-file collection %d not started: the collection is not available in this server",
                              collectionId);
        if (slot != 0) palvoren_status::GetRequestSlotTable().ReleaseRequest(slot);
    }
};

UnavailableCollector g_unavailable;
std::atomic<LogfileCollector*> g_collector{nullptr};
std::atomic<bool> g_refused{false};

}  // namespace

LogfileCollector& GetLogfileCollector() {
    LogfileCollector* installed = g_collector.load();
    return installed != nullptr ? *installed : g_unavailable;
}

void InstallLogfileCollector(LogfileCollector* collector) { g_collector.store(collector); }

bool IsLogCollectionRefused() { return g_refused.load(); }
void RefuseLogCollection() { g_refused.store(true); }
