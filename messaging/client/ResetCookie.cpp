#include "messaging/client/ResetCookie.h"

#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <sstream>

#include "messaging/smq/MMSharedPool.h"
#include "messaging/sys/QZMSettings.h"
#include "messaging/sys/QZM_Log_Msg.h"
#include "platform/CreationMode.h"

namespace qzm::client {

namespace {

std::atomic<bool> g_leakTrace{false};

bool EnvIsTrue(const char* name) {
    const char* v = std::getenv(name);
    return v != nullptr && strcasecmp(v, "TRUE") == 0;
}

void DumpLeakReport(const std::string& poolName, const std::string& report) {
    const std::string& folder = qzm::sys::GetLogFolder();
    if (report.empty() || folder.empty()) return;
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    const std::string path = folder + "/qzm_smq_leak_trace_" + std::to_string(getpid()) + "_" +
                             std::to_string(local.tm_hour) + "_" + std::to_string(local.tm_min) + "_" +
                             std::to_string(local.tm_sec) + ".txt";
    const int fd = qz_platform::OpenCreating(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0) return;
    const std::string text = "SMQ Pool Name:" + poolName + "\n\n" + report;
    for (size_t done = 0; done < text.size();) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n <= 0 && errno != EINTR) break;
        if (n > 0) done += static_cast<size_t>(n);
    }
    ::close(fd);
    qzm::sys::QZMLog(2, 10118519, "Dumped SMQ resource leaks trace to file %s", path.c_str());
}

}  // namespace

void ReadLeakTraceFlag() {
    if (EnvIsTrue("QZM_SMQ_LEAK_TRACE")) g_leakTrace.store(true);
}

bool IsLeakTraceOn() { return g_leakTrace.load(); }

cResetCookie::cResetCookie(std::shared_ptr<qzm::ipc::cQZMPool> pool, Origin origin)
    : m_pool(std::move(pool)), m_origin(origin) {}

cResetCookie::~cResetCookie() {
    if (!m_pool) return;
    const qz_smq_ns::MMSharedPoolPtr& shared = m_pool->Pool();
    const std::string name = shared ? shared->Name() : std::string();
    if (!EnvIsTrue("QZM_SKIP_SMQ_LEAK_TRACE")) {
        const bool onlyReference = m_pool.use_count() == 1;
        if (onlyReference) {
            qzm::sys::QZMLog(2, 10118518, "SMQ Pool %s successfully released", name.c_str());
        } else if (m_origin == Origin::kTakenAwayByDaemon) {
            qzm::sys::QZMLog(2, 10119952, "SMQ Pool %s of the lost daemon let go", name.c_str());
        } else if (IsLeakTraceOn()) {
            qz_coreutils_ns::LeakTracer* tracer = shared ? shared->HolderTracer() : nullptr;
            std::ostringstream report;
            if (tracer != nullptr) tracer->Dump(report);
            DumpLeakReport(name, report.str());
            qzm::sys::QZMLog(0, 10118516, "SMQ resource leaks detected with pool %s.", name.c_str());
        } else {
            qzm::sys::QZMLog(0, 10118517,
                             "SMQ resource leaks detected with pool %s. Try rerunning with QZM_SMQ_LEAK_TRACE set to "
                             "true.",
                             name.c_str());
        }
    }
    m_pool.reset();
}

}  // namespace qzm::client
