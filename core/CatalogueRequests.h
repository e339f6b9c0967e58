#pragma once
#include <netinet/in.h>

#include <cstdint>
#include <string>

#include "core/EncryptedData.h"
#include "core/ProdID.h"
#include "core/SeriesID.h"
#include "stream/CoreClass.h"
#include "stream/DoesNotSupportFaster.h"

// The members every catalogue record declares: construction, the named form and the class
// identity; records are copied member by member.
#define QZ_CATALOGUE_RECORD(Class)                                                          \
public:                                                                                     \
    Class();                                                                                \
    Class(const Class&) = default;                                                          \
    Class& operator=(const Class&) = default;                                               \
    ~Class() override;                                                                      \
    qz_stream_ns::StreamContext& Stream(qz_stream_ns::StreamContext& ctx, int mode) override; \
    qz_stream_ns::VerClsId GetVerClsId() const override;

namespace qz_core_ns {

using CatalogueBase = qz_stream_ns::DoesNotSupportFasterNoQZLinkDLL<qz_stream_ns::CoreClass>;

// Price subscription request for a whole product (class code 15).
class ProdPriceReq : public CatalogueBase {
    QZ_CATALOGUE_RECORD(ProdPriceReq)
    std::string networkId;
    in_addr address{};
    ProdID prod;
    SeriesID srs;
    int32_t m_reserved = 0;
    in_addr cltAddr{};
    char exchMember[12] = {};
    char exchGroup[4] = {};
    char exchTrader[12] = {};
    // Sent to the peers as they need it; a text dump shows a mask.
    char exchPasswd[32] = {};
    bool bSubscribe = true;
    bool bResubscribe = true;
};

// Price subscription request for one series (class code 17); its enciphered part comes first.
class SrsPriceReq : public qz_stream_ns::DoesNotSupportFasterNoQZLinkDLL<EncryptedData> {
    QZ_CATALOGUE_RECORD(SrsPriceReq)
    SeriesID srs;
    int32_t m_reserved = 0;
    in_addr srvAddr{};
    in_addr cltAddr{};
    char exchMember[12] = {};
    char exchGroup[4] = {};
    char exchTrader[12] = {};
    // Sent to the peers as they need it; a text dump shows a mask.
    char exchPasswd[32] = {};
    bool bSubscribe = true;
    std::string networkId;
};

// Request for log-file entries (class code 31).
class LogFileReq : public CatalogueBase {
    QZ_CATALOGUE_RECORD(LogFileReq)
    char szLastReadLogMsg[512] = {};
    int32_t iQuantity = 0;
    in_addr stIPAddress{};
};

// Fill-sequence request (class code 35).
class FillSeqReq : public CatalogueBase {
    QZ_CATALOGUE_RECORD(FillSeqReq)
    int32_t seqNo = 0;
    char member[16] = {};
};

// Synchronisation request of an order server (class code 39).
class OrderSrvSyncReq : public CatalogueBase {
    QZ_CATALOGUE_RECORD(OrderSrvSyncReq)
    in_addr sender{};
    int32_t PID = 0;
};

// One integer as a message (class code 43).
class Integer : public CatalogueBase {
    QZ_CATALOGUE_RECORD(Integer)
    int32_t i = 0;
};

// A server key with its bounds (class code 59).
class Key : public CatalogueBase {
    QZ_CATALOGUE_RECORD(Key)
    char ServerKey[16] = {};
    char LowBound[8] = {};
    char HighBound[8] = {};
};

// Keep-alive of a process (class code 501).
class KeepAlive : public CatalogueBase {
    QZ_CATALOGUE_RECORD(KeepAlive)
    int32_t exchange = 0;
    int32_t service = 0;
    int32_t pid = 0;
    in_addr ipAddr{};
};

// An order key whose later fields depend on its message type (class code 325).
class OrderKeyMessage : public CatalogueBase {
public:
    enum msgtype_t : int32_t { kTypeOnly = 1, kWithKey = 2, kWithRetail = 3 };
    OrderKeyMessage(msgtype_t type, bool retailFlag, const std::string& keyText);
    QZ_CATALOGUE_RECORD(OrderKeyMessage)
    msgtype_t msgtype = kWithRetail;
    bool retail = false;
    std::string key;
};

}  // namespace qz_core_ns
