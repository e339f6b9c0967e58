#pragma once
// A kind of request the hub sends to the user-setup servers: its subject, how the request is
// built from a parameter list, and how its reply is read and handed to an observer.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "usersetup/DataTableMsg.h"
#include "usersetup/hub/ProtocolVersion.h"

namespace qz_stream_ns {
class StreamContext;
}

namespace qz_usersetup {

class Hub;
class HubObserver;

// The descriptive block of a protocol.
struct ProtocolInfo {
    struct RevisionState {
        int32_t m_rowCount = 0;
        std::string m_maxDate;
    };
    // The data kinds the protocol's replies hold, and those it depends on.
    uint32_t m_dataBits = 0;
    uint32_t m_dependencyBits = 0;
    // The name under which the protocol's data is subscribed and revised.
    std::string m_dataName;
    // The reply table searched first.
    std::string m_tableName;
    // Per user, the row count and latest date of the data the protocol holds.
    std::map<std::string, RevisionState> m_revisionState;
    std::string m_revisionText;
};

class AbstractMessageProtocol {
public:
    struct ParameterListType {
        std::vector<std::string> m_parameters;
        // Every request message carries it in m_userData.
        std::string m_userName;
    };

    AbstractMessageProtocol() = default;
    virtual ~AbstractMessageProtocol();
    AbstractMessageProtocol(const AbstractMessageProtocol&) = delete;
    AbstractMessageProtocol& operator=(const AbstractMessageProtocol&) = delete;

    virtual bool HasCachedData() = 0;
    // write true: the cached data into the stream; false: read it back.
    virtual bool StoreInCache(Hub& hub, qz_stream_ns::StreamContext& ctx, bool write) = 0;
    virtual void ClearCache(const std::string& userLogin) = 0;
    virtual bool ReadFromCache(int cookie, const ParameterListType& parameters, HubObserver* observer) = 0;
    virtual bool ProcessReply(Hub* hub, const qz_datatable_ns::DataTableMsg& reply, int cookie,
                              const ParameterListType* parameters, HubObserver* observer) = 0;
    virtual const ProtocolVersion& GetProtocolVersion() = 0;
    // The chosen server's subject once the hub has chosen one; empty before (the request waits).
    virtual std::string GetSubject(const Hub& hub);
    virtual void Subscribe(Hub* hub, const std::string& user, const ParameterListType& parameters);
    virtual bool ExpectsReply();
    // The table m_tableName when named and present, else "rs".
    virtual const qz_datatable_ns::DataTable* FindResultTable(const qz_datatable_ns::DataTableMsg& message);
    virtual ProtocolInfo& GetInfo();
    // A new request owned by the caller, or none.
    virtual qz_datatable_ns::DataTableMsg* CreateRequest(const ParameterListType& parameters, bool flag,
                                                         const Hub& hub);
    virtual qz_datatable_ns::DataTableMsg* BuildRequest(const ParameterListType& parameters, const Hub& hub) = 0;
    virtual int ReservedOperation();

protected:
    ProtocolInfo m_info;
};

// A protocol that keeps no data: each usable reply is parsed into a new T and delivered.
template <class T>
class AbstractMessageProtocolNonCached : public AbstractMessageProtocol {
public:
    bool HasCachedData() override { return false; }
    bool StoreInCache(Hub&, qz_stream_ns::StreamContext&, bool) override { return true; }
    void ClearCache(const std::string&) override {}
    bool ReadFromCache(int, const ParameterListType&, HubObserver*) override { return false; }
    bool ProcessReply(Hub* hub, const qz_datatable_ns::DataTableMsg& reply, int cookie,
                      const ParameterListType* /*parameters*/, HubObserver* observer) override {
        auto data = std::make_shared<T>();
        if (!ParseReply(hub, reply, data)) return false;
        DeliverReply(cookie, reply.m_userData, std::shared_ptr<const T>(data), observer);
        return true;
    }

    virtual bool ParseReply(Hub* hub, const qz_datatable_ns::DataTableMsg& reply, std::shared_ptr<T> data) = 0;
    virtual void DeliverReply(int cookie, const std::string& user, std::shared_ptr<const T> data,
                              HubObserver* observer) = 0;
};

}  // namespace qz_usersetup
