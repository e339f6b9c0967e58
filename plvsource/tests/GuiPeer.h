#pragma once
// The administration GUI as the server's peer, in the test process: it sends bare headers on
// the GUI's command subject and hears what is published there.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "core/CoreRegistration.h"
#include "coreutils/osabstraction/NamedMutex.h"
#include "coreutils/osabstraction/SysThreadCondition.h"
#include "platform/KernelObjects.h"
#include "platform/testing/TestEnvironment.h"
#include "core/Header.h"
#include "messaging/api/DOVmCallback.h"
#include "messaging/api/DOVmSender.h"
#include "messaging/client/DOVmFiniHelper.h"
#include "messaging/client/QZMInit.h"

namespace palvoren_testing {

// The administration GUI's single-instance mutex, held by a thread of the test process until
// Release: while the GUI runs the server's stop routine waits for it.
class GuiMutexHolder {
public:
    GuiMutexHolder() {
        m_thread = std::thread([this] {
            qz_coreutils_ns::NamedMutex mutex;
            if (!mutex.Create("Global\\Mutex_PalvorenMFC_Is_Running") ||
                mutex.Wait(1000) != qz_coreutils_ns::kSysWaitObject0) {
                m_step = -1;
                return;
            }
            m_step = 1;
            while (m_step == 1) std::this_thread::sleep_for(std::chrono::milliseconds(5));
            mutex.Release();
        });
        qz_platform_testing::WaitUntil([this] { return m_step != 0; }, 2000);
    }
    ~GuiMutexHolder() { Release(); }
    bool Held() const { return m_step == 1; }
    void Release() {
        if (m_step == 1) m_step = 2;
        if (m_thread.joinable()) m_thread.join();
    }

private:
    std::atomic<int> m_step{0};
    std::thread m_thread;
};

// The GUI's side of one named event. The signals are counted by the event itself: two sets of
// an auto-reset event that no wait took in between would release one wait only, as a waiting
// thread kept off the CPU meets them. A thread waits on the event as the GUI does and notes the
// count each time it wakes.
class EventCounter {
public:
    explicit EventCounter(const char* name) {
        m_ok = qz_coreutils_ns::SysNamedEventCreate(m_event, false, name);
        m_counted = qz_platform::KernelEvent::Create(name, false, false);
        m_ok = m_ok && m_counted != nullptr;
        if (m_ok) m_base = m_counted->SetCount();
        m_thread = std::thread([this] {
            while (!m_stop)
                if (qz_coreutils_ns::SysConditionTimedWait(m_event, 50)) {
                    std::lock_guard<std::mutex> guard(m_lock);
                    m_seen.push_back(Count());
                }
        });
    }
    ~EventCounter() {
        m_stop = true;
        m_thread.join();
    }
    bool Ok() const { return m_ok; }
    // The signals since the counter was made.
    int Count() const { return m_ok ? static_cast<int>(m_counted->SetCount() - m_base) : 0; }
    // Whether the waiting thread woke to this count: the signal after it had not come yet.
    bool WokeAt(int count) {
        std::lock_guard<std::mutex> guard(m_lock);
        return std::find(m_seen.begin(), m_seen.end(), count) != m_seen.end();
    }

private:
    qz_coreutils_ns::SysHandleHolder m_event;
    std::unique_ptr<qz_platform::KernelEvent> m_counted;
    uint32_t m_base = 0;
    bool m_ok = false;
    std::atomic<bool> m_stop{false};
    std::mutex m_lock;
    std::vector<int> m_seen;
    std::thread m_thread;
};

class GuiPeer {
public:
    explicit GuiPeer(uint16_t daemonPort) {
        qz_core_ns::RegisterCoreRecordClasses();
        QZMInitSettings settings;
        settings.usRequestPort = daemonPort;
        m_up = m_facade.Init(&settings);
        if (!m_up) return;
        m_session = std::make_unique<qz_stream_ns::DOVmSession>("guipeer", "0", "", 0);
        m_session->CreateListener(kCommands, &m_heard);
        m_loop = std::thread([this] { m_session->ProcessEvents(); });
        m_sender = std::make_unique<qz_stream_ns::DOVmSender>(qz_stream_ns::DOVmSubject(kCommands, 0));
    }
    ~GuiPeer() {
        if (m_session) m_session->Stop();
        if (m_loop.joinable()) m_loop.join();
        m_heard.Close();
        m_sender.reset();
        m_session.reset();
        if (m_up) m_facade.Release();
    }
    bool Up() const { return m_up; }

    void Send(int32_t trnCode, int32_t requestId = 0) {
        qz_core_ns::Header header;
        header.trnCode() = trnCode;
        header.requestId() = requestId;
        m_sender->Send(header);
    }
    // The transaction codes of the headers heard on the command subject so far.
    std::vector<int32_t> Heard() {
        std::lock_guard<std::mutex> guard(m_heard.lock);
        return m_heard.codes;
    }

private:
    static constexpr const char* kCommands = "_LOCAL.DODOD.GUI2Palvoren";

    class Recorder : public qz_stream_ns::NonSelfDeletingDOVmCallback {
    public:
        void HandleData(qz_stream_ns::DOVmSession&, const qz_stream_ns::DOVmSubject&, qz_stream_ns::DOVmSender*,
                        qz_stream_ns::Streamable* object, const qz_stream_ns::DOVmListenerHandle&) override {
            if (auto* h = dynamic_cast<qz_core_ns::Header*>(object)) {
                std::lock_guard<std::mutex> guard(lock);
                codes.push_back(h->trnCode());
            }
        }
        std::mutex lock;
        std::vector<int32_t> codes;
    };

    qz_stream_ns::detail::DOVmFiniHelper m_facade;
    bool m_up = false;
    Recorder m_heard;
    std::unique_ptr<qz_stream_ns::DOVmSession> m_session;
    std::thread m_loop;
    std::unique_ptr<qz_stream_ns::DOVmSender> m_sender;
};

}  // namespace palvoren_testing
