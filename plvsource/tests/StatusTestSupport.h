#pragma once
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "config/agile/ExchangeIdTable.h"
#include "config/tests/ConfigTestSupport.h"
#include "core/BlindCarrier.h"
#include "core/StatusPKT.h"
#include "coreutils/osabstraction/ConfigLookup.h"
#include "platform/testing/TestEnvironment.h"
#include "plvsource/status/StatusSender.h"

namespace status_test {

// The process's own registry root, object namespace and the exchanges the tests use
// (named "Exch_<id>").
inline void UseTestProcessEnvironment() {
    static qz_platform_testing::TestEnvironment* environment = [] {
        auto* e = new qz_platform_testing::TestEnvironment();  // kept until the process ends
        for (int id : {3, 5, 7, 12}) ExchangeIdTable::AddUnknownExchange(id);
        return e;
    }();
    static_cast<void>(environment);
}

// Configuration values of a test, installed as the process's configuration look-up.
class TestSettings : public qz_coreutils_ns::ConfigLookup {
public:
    TestSettings() { qz_coreutils_ns::InstallConfigLookup(this); }
    ~TestSettings() override { qz_coreutils_ns::InstallConfigLookup(nullptr); }
    void Set(const std::string& key, const std::string& value) { m_values[key] = value; }
    bool IsLoaded() const override { return true; }
    bool GetBool(const char*, bool*) const override { return false; }
    bool GetInt(const char* key, int* value) const override {
        std::string text;
        if (!GetString(key, &text)) return false;
        *value = std::atoi(text.c_str());
        return true;
    }
    bool GetString(const char* key, std::string* value) const override {
        const auto it = m_values.find(key);
        if (it == m_values.end()) return false;
        *value = it->second;
        return true;
    }

private:
    std::map<std::string, std::string> m_values;
};

// One publication seen by the fake session.
struct Sent {
    std::string subject;
    std::string replyAddress;
    int32_t trnCode = 0;
    int32_t exchange = 0;
    int32_t requestId = 0;
    int32_t nElements = 0;
    std::vector<qz_core_ns::StatusPKT> packets;
};

// A session that records what is published, or fails every send when asked to.
class FakeSender : public palvoren_status::StatusSender {
public:
    explicit FakeSender(bool hasReceiver = true) : m_hasReceiver(hasReceiver) {}
    bool HasReceiver() const override { return m_hasReceiver; }
    void Send(const std::string& subject, qz_stream_ns::Streamable& record, const std::string& replyAddress) override {
        if (fail) throw std::runtime_error("send failed");
        auto& reply = dynamic_cast<qz_core_ns::Reply&>(record);
        Sent s;
        s.subject = subject;
        s.replyAddress = replyAddress;
        s.trnCode = reply.header.trnCode();
        s.exchange = reply.header.exchange();
        s.requestId = reply.header.requestId();
        s.nElements = reply.header.nElements();
        if (auto* packets = dynamic_cast<qz_core_ns::SAR_StatusPKT*>(reply.Payload())) {
            for (uint32_t i = 0; i < packets->Size(); ++i) s.packets.push_back((*packets)[i]);
        }
        sent.push_back(s);
        if (onSend) onSend(s);
    }
    std::vector<Sent> sent;
    bool fail = false;
    std::function<void(const Sent&)> onSend;

private:
    bool m_hasReceiver;
};

inline uint32_t Address(const char* dotted) {
    in_addr a{};
    inet_pton(AF_INET, dotted, &a);
    return a.s_addr;
}

inline qz_core_ns::StatusPKT ServerPacket(int32_t exchange, int32_t service, int32_t pid, const char* address,
                                          int32_t status = 4) {
    qz_core_ns::StatusPKT p;
    auto& b = p.BlockData();
    b.exchange = exchange;
    b.appOrService = service;
    b.pid = pid;
    b.srvAddr = Address(address);
    b.status = status;
    return p;
}

inline qz_core_ns::StatusPKT ClientPacket(int32_t exchange, int32_t application, int32_t api, int32_t pid,
                                          int32_t connectionId = 1) {
    qz_core_ns::StatusPKT p;
    auto& b = p.BlockData();
    b.exchange = exchange;
    b.appOrService = application;
    b.iCltCode = api;
    b.pid = pid;
    b.connectionId = connectionId;
    return p;
}

// A status reply of the exchange holding the packets; the element count is the number of
// packets unless given.
class StatusReply {
public:
    StatusReply(int32_t exchange, const std::vector<qz_core_ns::StatusPKT>& packets, int32_t nElements = -1)
        : m_packets(static_cast<uint32_t>(packets.size())), reply(&m_packets) {
        for (uint32_t i = 0; i < packets.size(); ++i) m_packets[i] = packets[i];
        reply.header.exchange() = exchange;
        reply.header.nElements() = nElements < 0 ? static_cast<int32_t>(packets.size()) : nElements;
    }

private:
    qz_core_ns::SAR_StatusPKT m_packets;

public:
    qz_core_ns::Reply reply;
};

inline int Count(const std::string& text, const std::string& what) { return config_test::CountOf(text, what); }

}  // namespace status_test
