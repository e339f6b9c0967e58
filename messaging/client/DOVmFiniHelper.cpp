#include "messaging/client/DOVmFiniHelper.h"

#include <atomic>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <sstream>

#include "coreutils/log/QZLogger.h"
#include "coreutils/osabstraction/LeakTracer.h"
#include "messaging/sys/CommandLine.h"
#include "messaging/util/ThreadUtil.h"

namespace qz_stream_ns::detail {

namespace {

std::atomic<int32_t> g_useCount{0};
uint8_t g_startedByFacade = 0;
std::unique_ptr<qz_coreutils_ns::LeakTracer> g_dovLeaks;

struct ExitHookRegistration {
    ExitHookRegistration() { std::atexit(&DOVmFiniHelper::ExitHook); }
};
const ExitHookRegistration g_exitHook;

}  // namespace

DOVmFiniHelper::~DOVmFiniHelper() { Release(); }

void DOVmFiniHelper::Hold() {
    m_holds = 1;
    if (g_dovLeaks) g_dovLeaks->AddObject(this);
}

bool DOVmFiniHelper::Init(const QZMInitSettings* settings) {
    if (m_holds != 0) return true;
    if (g_useCount.fetch_add(1) == 0) {
        if (settings != nullptr) {
            if (!InitializeQZM(*settings)) {
                g_useCount.fetch_sub(1);
                return false;
            }
            g_startedByFacade = 1;
        }
        if (!g_dovLeaks && qzm::sys::HasSwitch(qzm::sys::GetProcessCommandLine(), "traceDovLeaks", true)) {
            g_dovLeaks = std::make_unique<qz_coreutils_ns::LeakTracer>();
        }
        qzm::util::CheckMessageTimestampingSwitch();
    }
    Hold();
    return true;
}

bool DOVmFiniHelper::Acquire() {
    if (m_holds != 0) return true;
    if (g_useCount.fetch_add(1) == 0) {
        g_useCount.fetch_sub(1);
        return false;
    }
    Hold();
    return true;
}

void DOVmFiniHelper::Release() {
    if (m_holds == 0) return;
    m_holds = 0;
    if (g_useCount.fetch_sub(1) == 1 && g_startedByFacade != 0) {
        g_startedByFacade = 0;
        ShutdownQZM();
    }
    if (g_dovLeaks) g_dovLeaks->RemoveObject(this);
}

bool DOVmFiniHelper::IsApiActive() { return g_useCount.load() != 0; }

int32_t DOVmFiniHelper::UseCount() { return g_useCount.load(); }

void DOVmFiniHelper::ExitHook() {
    if (g_useCount.load() == 0) return;
    if (g_dovLeaks) {
        std::ostringstream report;
        g_dovLeaks->Dump(report);
        if (qz_log::QZLogger* logger = qz_log::GetCoreLogger()) logger->LogText(report.str().c_str(), -1, 0);
        g_dovLeaks.reset();
    }
    if (g_startedByFacade != 0) {
        g_startedByFacade = 0;
        ShutdownQZM();
    }
}

}  // namespace qz_stream_ns::detail
