#pragma once
// A receiver that records what the daemon monitor tells it.
#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "messaging/client/QZMReceiver.h"

class RecordingReceiver : public qzm::api::cQZMReceiver {
public:
    bool SendDaemonConnected(const qzm::client::ResetCookiePtr&) override { return ++connected, true; }
    bool SendDaemonDisconnected() override { return ++disconnected, true; }
    bool SendProxyAdvisory(const char* name, int32_t number, int32_t kind) override {
        std::lock_guard<std::mutex> g(m_lock);
        m_advisories.push_back(std::string(name) + ":" + std::to_string(number) + ":" + std::to_string(kind));
        return true;
    }
    std::vector<std::string> Advisories() {
        std::lock_guard<std::mutex> g(m_lock);
        return m_advisories;
    }
    std::atomic<int> connected{0};
    std::atomic<int> disconnected{0};

private:
    std::mutex m_lock;
    std::vector<std::string> m_advisories;
};
